/*
 * Every 100 ms this builds a compact JSON snapshot of the visible top-level windows and their
 * named children, the tray item, the recorder's state and the primary screen's scale, and writes
 * it to the file given at construction. describe only gathers the data. write compares the
 * snapshot with the last committed bytes in m_written and saves through QSaveFile, so a reader
 * never sees a half-written file.
 */
#include "menubar/ControlMap.h"

#include "control/RecorderViewModel.h"
#include "menubar/MenuBarExtra.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/QuillenframerApp.h"
#include "platform/core/Screen.h"
#include "platform/desktop/TrayItem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSaveFile>
#include <QSystemTrayIcon>
#include <QWidget>

namespace ravelt {

namespace {

QJsonArray toJson(const QRect& rect)
{
    // The order is x, y, width, height: a 20×10 rect at (5,7) becomes [5,7,20,10].
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// In the X server's pixels, which input tools count in, from Qt's global coordinates.
QJsonArray pixelsOf(const QRect& rect)
{
    return toJson(Screen::pixelsOfQt(QRectF(rect)));
}

} // namespace

ControlMap::ControlMap(const QuillenframerApp& app, QString path, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_path(std::move(path))
{
    // The timer starts here, so the first snapshot is written about 100 ms after construction, and
    // the file is checked again on every tick after that.
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &ControlMap::write);
    m_timer.start();
}

QByteArray ControlMap::describe() const
{
    QJsonObject controls;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        // The window itself comes first, so it keeps its object name over any child with the same
        // name.
        QList<const QWidget*> named{window};
        for (const QWidget* child : window->findChildren<QWidget*>())
            named.append(child);
        for (const QWidget* widget : named) {
            // Unnamed buttons go by what they say to assistive technology, the first of a name.
            QString name = widget->objectName();
            if (name.isEmpty() && qobject_cast<const QAbstractButton*>(widget) && !widget->accessibleName().isEmpty())
                name = QStringLiteral("button:") + widget->accessibleName();
            // The first widget to claim a name keeps it; later widgets with the same name are
            // skipped.
            if (name.isEmpty() || !widget->isVisible() || controls.contains(name))
                continue;
            // The part that can be clicked: a row scrolled out of the panel is not there.
            const QRect shown = widget->visibleRegion().boundingRect();
            // The window itself is kept even with nothing exposed, and its full rect is used
            // instead.
            if (widget != window && shown.isEmpty())
                continue;
            const QRect local = widget == window ? widget->rect() : shown;
            // Only the exposed part is recorded. A child whose visible part starts at local (0,20)
            // is recorded from its global top-left plus 20 down, with the exposed size.
            controls.insert(name, pixelsOf(QRect(widget->mapToGlobal(local.topLeft()), local.size())));
        }
        if (!window->windowTitle().isEmpty())
            controls.insert(QStringLiteral("window:") + window->windowTitle(), pixelsOf(window->frameGeometry()));
    }

    const TrayItem& item = m_app.menuBarExtra().trayItem();
    QJsonObject tray;
    tray.insert(QStringLiteral("kind"), item.showsLabel() ? QStringLiteral("statusNotifierItem")
                                                          : QStringLiteral("systemTrayIcon"));
    // The geometry key is left out when the tray item cannot say where it is.
    if (const std::optional<QRect> geometry = item.geometry())
        tray.insert(QStringLiteral("geometry"), pixelsOf(*geometry));
    if (const QSystemTrayIcon* icon = item.systemTrayIcon())
        tray.insert(QStringLiteral("toolTip"), icon->toolTip());

    const RecorderViewModel& model = m_app.viewModel();
    QJsonObject root;
    root.insert(QStringLiteral("controls"), controls);
    root.insert(QStringLiteral("tray"), tray);
    root.insert(QStringLiteral("state"), QString::fromLatin1(QMetaEnum::fromType<RecorderViewModel::RecordingState>()
                                                                 .valueToKey(int(model.state()))));
    root.insert(QStringLiteral("panelVisible"), m_app.menuBarExtra().panel().isVisible());
    const std::optional<Screen> primary = Screen::primary();
    // Callers get 1.0 pixels per point when there is no primary screen.
    root.insert(QStringLiteral("pixelsPerPoint"), primary ? primary->scaleFactor : 1.0);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void ControlMap::write()
{
    const QByteArray description = describe();
    // When the snapshot is unchanged, nothing is written, so the file changes only when something
    // on screen does.
    if (description == m_written)
        return;
    QSaveFile file(m_path);
    // On failure m_written is left as it was, so the next tick tries again.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(description);
    // The snapshot counts as written only once the commit succeeds; otherwise the next tick
    // retries it.
    if (file.commit())
        m_written = description;
}

} // namespace ravelt
