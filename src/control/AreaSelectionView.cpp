/*
 * One screen's selection panel, run as a small state machine. A press while idle starts Drawing,
 * and a release turns a large enough rectangle into Adjusting. From Adjusting, a press on a handle
 * resizes, one inside moves, and one outside starts a new drawing. Pointer positions enter model
 * coordinates once, in positionOf, and every rule of size and placement comes from
 * AreaSelectionGeometry; toQt makes the Qt rectangles used for painting and placing widgets.
 * Confirm and Cancel live in a child container that exists only while Adjusting, and signals tell
 * the owner of a confirmation, a cancel or a new drawing.
 */
#include "control/AreaSelectionView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ravelt {

using namespace AreaSelectionGeometry;

namespace {

const QColor confirmColour(52, 199, 89);
const QColor cancelColour(255, 59, 48);
constexpr double borderWidth = 1.5;
constexpr int buttonSpacing = 8;
constexpr int buttonMinimumWidth = 120;
constexpr int buttonHeight = 36;
// A ratio as computed by contrast(), which runs from 1 for equal colours to 21 for black on white.
constexpr double readableContrast = 4.5;

// Relative luminance: each channel's sRGB curve is undone, then the channels are weighted, green
// most. White gives 1, black 0.
double luminance(const QColor& colour)
{
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Adding 0.05 to both keeps black from dividing by zero: white on black gives 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A share of 1 gives top and 0 gives bottom; the result is opaque whatever the inputs' alpha.
QColor blended(const QColor& top, float share, const QColor& bottom)
{
    return QColor::fromRgbF(top.redF() * share + bottom.redF() * (1 - share),
                            top.greenF() * share + bottom.greenF() * (1 - share),
                            top.blueF() * share + bottom.blueF() * (1 - share));
}

// The button's colour, darkened on a light plate or lightened on a dark one until it reads.
QColor readableOn(const QColor& plate, const QColor& wanted)
{
    // Where black and white stand out of a colour equally.
    constexpr double middleLuminance = 0.18;
    const QColor towards = luminance(plate) > middleLuminance ? QColor(Qt::black) : QColor(Qt::white);
    QColor colour = wanted;
    // Moves towards black or white in 5% steps, stopping at the first step that reads. After 20
    // steps the colour is black or white itself and is returned even if still below the ratio.
    for (int step = 1; step <= 20 && contrast(colour, plate) < readableContrast; ++step)
        colour = blended(towards, float(step) / 20, wanted);
    return colour;
}

QFont sizeLabelFont()
{
    // A fixed-pitch font gives every digit the same advance.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

Qt::CursorShape resizeCursor(ResizeHandle handle)
{
    switch (handle) {
    case ResizeHandle::topLeft:
    case ResizeHandle::bottomRight:
        return Qt::SizeFDiagCursor;
    case ResizeHandle::topRight:
    case ResizeHandle::bottomLeft:
        return Qt::SizeBDiagCursor;
    case ResizeHandle::top:
    case ResizeHandle::bottom:
        return Qt::SizeVerCursor;
    case ResizeHandle::left:
    case ResizeHandle::right:
        return Qt::SizeHorCursor;
    }
    return Qt::CrossCursor;
}

} // namespace

AreaSelectionView::AreaSelectionView(const Screen& screen, const QPixmap& frozenScreen, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_frozenScreen(frozenScreen)
{
    // Move events arrive without a pressed button too, so the cursor can follow the handles.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    // Only without a picture; with one, paintEvent covers the whole rectangle with it.
    if (m_frozenScreen.isNull())
        setAttribute(Qt::WA_TranslucentBackground);
}

QString AreaSelectionView::sizeLabelText() const
{
    return AreaSelectionGeometry::sizeLabelText(pixelSize(m_selection, m_screen.scaleFactor));
}

void AreaSelectionView::reset()
{
    // The owner calls this on every other panel when one begins a selection, so only one screen
    // shows a rectangle.
    m_selection = {};
    m_state = Idle{};
    m_showOverlay = false;
    hideButtons();
    update();
}

void AreaSelectionView::keyPressEvent(QKeyEvent* event)
{
    // Both keys go through confirmSelection, which ignores a selection below the minimum size.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        confirmSelection();
        break;
    case Qt::Key_Escape:
        emit areaSelectionViewDidCancel();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AreaSelectionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mouseDown(positionOf(event), false);
}

// Qt reports the second press of a double-click as its own event.
void AreaSelectionView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mouseDown(positionOf(event), true);
}

void AreaSelectionView::mouseDown(Point p, bool doubleClick)
{
    // A press makes this screen's panel take the keys.
    if (isVisible())
        grabKeyboard();
    // The first press of a double-click inside began a move, and its release returned to
    // Adjusting, so this second press finds Adjusting again and confirms.
    if (doubleClick && isAdjusting() && m_selection.contains(p)) {
        confirmSelection();
        return;
    }
    // A press while already Drawing, Moving or Resizing changes nothing.
    if (std::holds_alternative<Idle>(m_state)) {
        startDrawing(p);
    } else if (isAdjusting()) {
        // Handles are tried before the inside, since their zones reach 12 points to either side of
        // the edges.
        if (const auto handle = hitTestHandle(m_selection, p)) {
            hideButtons();
            m_state = Resizing{*handle};
        } else {
            const bool inside = m_selection.contains(p);
            hideButtons();
            // The offset keeps the pointer's place within the selection: after a press 10 right of
            // the origin, the origin stays 10 to the pointer's left.
            if (inside)
                m_state = Moving{{p.x - m_selection.x(), p.y - m_selection.y()}};
            else
                startDrawing(p);
        }
    }
    update();
}

void AreaSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    // Without the left button only the cursor changes, from the unclamped position.
    if (!(event->buttons() & Qt::LeftButton)) {
        updateCursor(positionOf(event));
        return;
    }
    // Clamped, so a drawn or resized edge never leaves the screen.
    const Point p = clampedTo(positionOf(event), bounds());
    if (const auto* drawing = std::get_if<Drawing>(&m_state))
        m_selection = spanned(drawing->origin, p);
    else if (const auto* moving = std::get_if<Moving>(&m_state))
        m_selection = moved(m_selection, moving->offset, p, bounds());
    else if (const auto* resizing = std::get_if<Resizing>(&m_state))
        m_selection = resized(m_selection, resizing->handle, p);
    update();
}

void AreaSelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (std::holds_alternative<Drawing>(m_state)) {
        // A drawing below 24 points either way is dropped, back to the idle look without dimming.
        if (isConfirmable(m_selection)) {
            m_state = Adjusting{};
            showButtons();
        } else {
            m_selection = {};
            m_state = Idle{};
            m_showOverlay = false;
        }
    } else if (std::holds_alternative<Moving>(m_state)) {
        m_state = Adjusting{};
        showButtons();
    } else if (std::holds_alternative<Resizing>(m_state)) {
        // Corner drags may leave the rectangle below the minimum; it is raised here, once, at
        // release.
        m_selection = settledAfterResize(m_selection);
        m_state = Adjusting{};
        showButtons();
    }
    update();
}

void AreaSelectionView::confirmSelection()
{
    // Converted to global coordinates by the screen frame's origin.
    if (isConfirmable(m_selection))
        emit areaSelectionViewDidSelect(m_screen, toGlobal(m_selection, m_screen.frame));
}

void AreaSelectionView::startDrawing(Point p)
{
    m_state = Drawing{p};
    // The empty selection makes the next paint dim the whole screen until the pointer moves.
    m_selection = {};
    m_showOverlay = true;
    emit areaSelectionViewDidBeginSelection(this);
}

void AreaSelectionView::showButtons()
{
    // Built once per Adjusting phase; hideButtons discards it when a press starts a move, a resize
    // or a new drawing, and on reset.
    if (!m_buttonContainer) {
        m_buttonContainer = new QWidget(this);
        auto* layout = new QVBoxLayout(m_buttonContainer);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(buttonSpacing);
        m_confirmButton = makeSelectionButton(tr("Confirm"), confirmColour);
        m_cancelButton = makeSelectionButton(tr("Cancel"), cancelColour);
        layout->addWidget(m_confirmButton);
        layout->addWidget(m_cancelButton);
        connect(m_confirmButton, &QPushButton::clicked, this, &AreaSelectionView::confirmSelection);
        connect(m_cancelButton, &QPushButton::clicked, this, &AreaSelectionView::areaSelectionViewDidCancel);
        m_buttonContainer->show();
    }
    // This must come first, since buttonsRect reads the container's size.
    m_buttonContainer->adjustSize();
    // move takes a top-left corner in widget coordinates, so the model rectangle is converted
    // first.
    m_buttonContainer->move(toQt(buttonsRect()).topLeft().toPoint());
}

Rect AreaSelectionView::buttonsRect() const
{
    // An empty rectangle here tells sizeLabelPill there are no buttons.
    if (!m_buttonContainer)
        return {};
    const QSize size = m_buttonContainer->size();
    return buttonsFrame(m_selection, {double(size.width()), double(size.height())}, bounds());
}

void AreaSelectionView::hideButtons()
{
    // Deletion waits for the event loop, but the pointers are cleared now, so the accessors and
    // buttonsRect see no buttons at once.
    if (m_buttonContainer)
        m_buttonContainer->deleteLater();
    m_buttonContainer = nullptr;
    m_confirmButton = nullptr;
    m_cancelButton = nullptr;
}

QPushButton* AreaSelectionView::makeSelectionButton(const QString& title, const QColor& colour)
{
    // Needs m_buttonContainer to exist; showButtons creates it before calling here.
    auto* button = new QPushButton(title, m_buttonContainer);
    // Without focus, Return and Escape keep reaching the panel.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setMinimumWidth(buttonMinimumWidth);
    button->setFixedHeight(buttonHeight);
    // An opaque plate: whatever the screen shows behind it, the label keeps its contrast.
    const QColor plate = palette().color(QPalette::Base);
    // The edge shows the button's shape where the screen behind is of the plate's own colour.
    QColor edge = palette().color(QPalette::Text);
    // The alpha survives only because the colour is written in ARGB form below.
    edge.setAlphaF(0.35f);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 6px; font-size: 14px; font-weight: normal; }")
                              .arg(plate.name(), readableOn(plate, colour).name(),
                                   edge.name(QColor::HexArgb)));
    return button;
}

void AreaSelectionView::updateCursor(Point p)
{
    Qt::CursorShape shape = Qt::CrossCursor;
    if (isAdjusting()) {
        // Buttons are tried first, then a handle, then the inside. The buttons' geometry is in
        // widget coordinates, hence p's conversion.
        if (m_buttonContainer && QRectF(m_buttonContainer->geometry()).contains(Screen::toQt(p, QRectF(rect()))))
            shape = Qt::ArrowCursor;
        else if (const auto handle = hitTestHandle(m_selection, p))
            shape = resizeCursor(*handle);
        else if (m_selection.contains(p))
            shape = Qt::OpenHandCursor;
    }
    setCursor(shape);
}

void AreaSelectionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_frozenScreen.isNull()) {
        // Source mode writes the transparent fill itself; the default mode would leave the old
        // contents.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawPixmap(rect(), m_frozenScreen);
    }
    // Until a drawing starts, the panel shows the screen undimmed.
    if (!m_showOverlay)
        return;

    // The dimming leaves a hole where the selection is.
    const bool hasSelection = m_selection.width() > 0 && m_selection.height() > 0;
    QPainterPath dimmed;
    // With odd-even filling, the second rectangle cuts a hole in the first.
    dimmed.setFillRule(Qt::OddEvenFill);
    dimmed.addRect(rect());
    if (hasSelection)
        dimmed.addRect(toQt(m_selection));
    painter.fillPath(dimmed, QColor::fromRgbF(0, 0, 0, float(dimmingOpacity)));
    if (!hasSelection)
        return;

    QPen dashed(Qt::white, borderWidth);
    // Qt counts dash lengths in pen widths.
    dashed.setDashPattern({6 / borderWidth, 4 / borderWidth});
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(toQt(m_selection));
    // Only what follows is antialiased: the handles and the label, not the border.
    painter.setRenderHint(QPainter::Antialiasing);
    // Handles show only while Adjusting and the label also while Drawing; neither shows while
    // moving or resizing.
    if (isAdjusting()) {
        drawHandles(painter);
        drawSizeLabel(painter);
    } else if (std::holds_alternative<Drawing>(m_state)) {
        drawSizeLabel(painter);
    }
}

void AreaSelectionView::drawHandles(QPainter& painter) const
{
    QColor grey(Qt::gray);
    grey.setAlphaF(0.5f);
    painter.setPen(QPen(grey, 0.5));
    painter.setBrush(Qt::white);
    // Each handle is a circle inscribed in its 8-point square.
    for (ResizeHandle handle : allHandles)
        painter.drawEllipse(toQt(handleRect(m_selection, handle)));
}

void AreaSelectionView::drawSizeLabel(QPainter& painter) const
{
    const QString text = sizeLabelText();
    const QFont font = sizeLabelFont();
    const QFontMetricsF metrics(font);
    const Size textSize{metrics.horizontalAdvance(text), metrics.height()};
    // buttonsRect keeps the pill off Confirm and Cancel.
    const QRectF pill = toQt(sizeLabelPill(m_selection, textSize, bounds(), buttonsRect()));
    painter.setPen(Qt::NoPen);
    // Black at 179 of 255, about 70% opaque.
    painter.setBrush(QColor(0, 0, 0, 179));
    painter.drawRoundedRect(pill, 4, 4);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pill.adjusted(labelPadding, labelPadding, -labelPadding, -labelPadding),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
}

Size AreaSelectionView::bounds() const
{
    // The widget's size, used as the screen's bounds.
    return {double(width()), double(height())};
}

Point AreaSelectionView::toModel(const QPointF& qtPoint) const
{
    return Screen::fromQt(qtPoint, QRectF(rect()));
}

// Qt rounds event positions to whole points, which on a screen of 1.5 pixels a point moves a
// drawn edge off the pixel under the pointer. The server's pixel is taken while it still rounds
// to the event's point, that is while the pointer has not moved on since the event.
Point AreaSelectionView::positionOf(const QMouseEvent* event) const
{
    QPointF global = event->globalPosition();
    // The exact position is used only within half a point of the event's on both axes: with an
    // event x of 100, an exact 100.33 is taken, while an exact 101 keeps 100.
    if (const std::optional<QPointF> exact = Screen::exactPointerPosition();
        exact && std::abs(exact->x() - global.x()) <= 0.5 && std::abs(exact->y() - global.y()) <= 0.5)
        global = *exact;
    // Made relative to the panel's global top-left, then turned into model coordinates.
    return toModel(global - QPointF(mapToGlobal(QPoint())));
}

QRectF AreaSelectionView::toQt(const Rect& rect) const
{
    return Screen::toQt(rect, QRectF(this->rect()));
}

} // namespace ravelt
