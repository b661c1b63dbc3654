/*
 * Wraps the panel's middle content in a frameless, transparent area that scrolls only vertically.
 * It asks for the content's full size hint, so the outer layout gives it all its rows when the
 * screen allows. The constructor installs the area as an event filter on the content. Through that
 * filter, every layout change of the content re-requests the area's own geometry, so the panel
 * grows or shrinks with its rows at once.
 */
#include "menubar/MenuBarScrollArea.h"

#include "menubar/MenuBarStyle.h"

#include <QEvent>
#include <QScrollBar>

namespace ravelt {

MenuBarScrollArea::MenuBarScrollArea(QWidget* content, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With a resizable widget and no horizontal bar, the content is always laid out at the
    // viewport's width and never scrolls sideways.
    setWidgetResizable(true);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The filter is what lets eventFilter see the content's LayoutRequest events.
    content->installEventFilter(this);
    // A thin bar over the panel's background, as the panel's other marks are drawn.
    const QColor handle = MenuBarStyle::grey();
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: rgba(%1, %2, %3, 140); border-radius: 3px;"
                       " min-height: 24px; margin: 1px 2px 1px 0px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue()));
}

QSize MenuBarScrollArea::sizeHint() const
{
    // With no content the hint is an invalid QSize, leaving the decision to the layout.
    return widget() ? widget()->sizeHint() : QSize();
}

QSize MenuBarScrollArea::minimumSizeHint() const
{
    // One scroll bar wide and zero tall: the layout may squeeze the area to nothing in height, and
    // the content then scrolls instead of forcing the panel taller.
    return QSize(verticalScrollBar()->sizeHint().width(), 0);
}

bool MenuBarScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // updateGeometry makes the parent layout ask sizeHint again. The event is still passed on, so
    // the content handles its own layout as usual.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace ravelt
