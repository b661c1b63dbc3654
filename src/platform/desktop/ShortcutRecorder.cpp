/*
 * A clickable field that captures one key combination for the global shortcut m_name and stores it
 * in GlobalShortcuts. startRecording pauses the global grabs and grabs the keyboard. Every key
 * press then goes through event() and keyPressEvent to record(), which ignores lone modifiers,
 * handles Escape, Backspace and Delete, and otherwise checks the combination before storing it.
 * stopRecording releases the keyboard and resumes the grabs; it is reached by storing a
 * combination, by cancelRecording or by losing focus. The destructor does the same if recording is
 * still on.
 */
#include "platform/desktop/ShortcutRecorder.h"

#include "platform/desktop/GlobalShortcuts.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFrame>

namespace ravelt {

ShortcutRecorder::ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent)
    : QWidget(parent)
    , m_shortcuts(shortcuts)
    , m_name(std::move(name))
{
    // StrongFocus lets both Tab and a click give the field focus, so Space or Return can start
    // recording from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    // Input methods are off, so key presses arrive as key events and are not composed into text.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::PointingHandCursor);
    connect(&m_shortcuts, &GlobalShortcuts::statusChanged, this, [this](const QString& changed) {
        // Only a status change for this shortcut repaints; the "in use" suffix in text() depends
        // on that status.
        if (changed == m_name)
            update();
    });
    // Repaints so that the shown combination is built again through displayText.
    connect(&m_shortcuts, &GlobalShortcuts::keyNamesChanged, this, qOverload<>(&QWidget::update));
}

ShortcutRecorder::~ShortcutRecorder()
{
    // A field destroyed while recording still releases the keyboard and resumes the paused grabs.
    if (m_recording) {
        releaseKeyboard();
        m_shortcuts.resume();
    }
}

QString ShortcutRecorder::text() const
{
    // While recording, m_message holds the last reason a combination was refused, e.g. "Used by
    // another shortcut", until one is accepted.
    if (m_recording)
        return m_message.isEmpty() ? tr("Press shortcut…") : m_message;
    const auto combination = m_shortcuts.combination(m_name);
    if (!combination)
        return m_message.isEmpty() ? tr("Record Shortcut") : m_message;
    QString text = m_shortcuts.displayText(*combination);
    if (m_shortcuts.status(m_name) == GlobalShortcuts::Status::taken)
        text += tr(" (in use by another application)");
    return text;
}

QSize ShortcutRecorder::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The width fits the longest refusal message, but is never under 160; the 16 and 10 pixels
    // leave room for the frame.
    return {qMax(160, metrics.horizontalAdvance(tr("In use by another application")) + 16), metrics.height() + 10};
}

void ShortcutRecorder::startRecording()
{
    if (m_recording)
        return;
    m_recording = true;
    m_message.clear();
    // The grabs pause before the keyboard is grabbed; stopRecording undoes both in the reverse
    // order.
    m_shortcuts.pause();
    setFocus(Qt::MouseFocusReason);
    // Holding the keyboard keeps other applications' shortcuts from taking the combination
    // before it arrives here, so that such a combination can be reported.
    grabKeyboard();
    update();
    emit recordingChanged(true);
}

void ShortcutRecorder::cancelRecording()
{
    m_message.clear();
    stopRecording();
}

void ShortcutRecorder::stopRecording()
{
    if (!m_recording)
        return;
    m_recording = false;
    releaseKeyboard();
    m_shortcuts.resume();
    update();
    emit recordingChanged(false);
}

bool ShortcutRecorder::event(QEvent* event)
{
    // Tab and Backtab are combinations to record, not focus moves, while recording.
    if (m_recording && event->type() == QEvent::KeyPress) {
        // Handled here, before QWidget::event, so that Tab and Backtab reach record() instead of
        // moving focus.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    // Accepting ShortcutOverride keeps the application's own shortcuts from taking the key, so it
    // arrives as a KeyPress.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ShortcutRecorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    // Drawn as focused while recording, which marks the field as active.
    if (m_recording)
        frame.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    const bool placeholder = m_recording || !m_shortcuts.combination(m_name);
    QColor colour = palette().color(QPalette::Text);
    // A refusal is drawn in red, a prompt in the placeholder colour, and a stored combination in
    // the normal text colour.
    if (!m_message.isEmpty())
        colour = QColor(0xd0, 0x30, 0x30);
    else if (placeholder)
        colour = palette().color(QPalette::PlaceholderText);
    painter.setPen(colour);
    // The text is elided to the width minus 12, matching the 6-pixel inset on each side.
    painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width() - 12));
}

void ShortcutRecorder::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        startRecording();
    else
        QWidget::mousePressEvent(event);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event)
{
    // Cancelling also clears m_message; when not recording, stopRecording returns at once.
    cancelRecording();
    QWidget::focusOutEvent(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event)
{
    if (!m_recording) {
        // When idle, Space or Return start recording the way a left click does; other keys get the
        // usual handling.
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)
            startRecording();
        else
            QWidget::keyPressEvent(event);
        return;
    }
    record(event);
}

void ShortcutRecorder::record(QKeyEvent* event)
{
    // A modifier or lock key pressed alone keeps recording going; the next other key pressed while
    // they are held completes the combination.
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return; // still composing the combination
    default:
        break;
    }
    // The keypad modifier is dropped, so keypad Delete counts as plain Delete.
    const auto plain = event->modifiers() & ~Qt::KeypadModifier;
    // With any modifier held, Escape, Backspace and Delete are checked as combinations like any
    // other key.
    if (plain == Qt::NoModifier && event->key() == Qt::Key_Escape)
        return cancelRecording();
    if (plain == Qt::NoModifier && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        // Clears the stored combination, then cancels, so m_message is empty afterwards.
        m_shortcuts.setCombination(m_name, std::nullopt);
        return cancelRecording();
    }

    // The native scan code is the X keycode; a key with no stored position is refused, and
    // recording goes on.
    const auto keyCode = KeyCodeTable::carbonKeyCodeForXKeycode(int(event->nativeScanCode()));
    if (!keyCode) {
        m_message = tr("This key cannot be used");
        return update();
    }
    // Modifiers come from the native X state, not from Qt's, and are converted to the stored form.
    const KeyCombination combination{*keyCode, KeyCodeTable::carbonModifiers(quint16(event->nativeModifiers()))};
    if (!combination.isAllowedGlobally()) {
        m_message = tr("Add Control, Alt or Super");
        return update();
    }
    // One combination can act for one shortcut only.
    if (const QString other = m_shortcuts.nameUsing(combination); !other.isEmpty() && other != m_name) {
        m_message = tr("Used by another shortcut");
        return update();
    }
    // Checked only after the clash between shortcuts, so that clash is reported first.
    if (m_shortcuts.isTakenByAnotherClient(combination)) {
        m_message = tr("In use by another application");
        return update();
    }
    m_message.clear();
    m_shortcuts.setCombination(m_name, combination);
    // Success clears the message and stops recording, so the field shows the stored combination
    // again.
    stopRecording();
}

} // namespace ravelt
