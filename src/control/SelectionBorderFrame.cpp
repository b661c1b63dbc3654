#include "control/SelectionBorderFrame.h"

#include "platform/core/Screen.h"
#include "platform/desktop/WindowTraits.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace ravelt {

namespace {

// The stroked path runs this far inside the window's edge, 2 points outside the area.
constexpr double pathInset = 6;
constexpr double darkWidth = 2;

class SelectionBorderView : public QWidget {
public:
    explicit SelectionBorderView(bool translucent)
    {
        if (translucent)
            setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Only the two strokes exist as window: everything else shows what is below, with or
        // without a compositor.
        const int outer = int(pathInset - darkWidth / 2);
        const int inner = int(pathInset + darkWidth / 2);
        setMask(QRegion(rect().adjusted(outer, outer, -outer, -outer))
                    .subtracted(QRegion(rect().adjusted(inner, inner, -inner, -inner))));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF path = QRectF(rect()).adjusted(pathInset, pathInset, -pathInset, -pathInset);
        // Without a compositor the window cannot blend, and the dark line is drawn solid.
        const QColor dark = testAttribute(Qt::WA_TranslucentBackground) ? QColor(0, 0, 0, 153) : QColor(Qt::black);
        painter.setPen(QPen(dark, darkWidth));
        painter.drawRect(path);
        QPen dashed(Qt::white, 1);
        dashed.setDashPattern({6, 4});
        painter.setPen(dashed);
        painter.drawRect(path);
    }
};

} // namespace

SelectionBorderFrame::~SelectionBorderFrame()
{
    hide();
}

void SelectionBorderFrame::show(const Rect& screenRect)
{
    hide();
    const Rect frame(screenRect.x() - expansion, screenRect.y() - expansion, screenRect.width() + 2 * expansion,
                     screenRect.height() + 2 * expansion);
    auto* panel = new SelectionBorderView(WindowTraits::compositorRunning());
    WindowTraits::makeScreenSaverLevel(panel);
    WindowTraits::makeClickThrough(panel);
    panel->setGeometry(Screen::toQt(frame).toRect());
    panel->show();
    panel->raise();
    m_panel = panel;
}

void SelectionBorderFrame::hide()
{
    if (m_panel) {
        m_panel->hide();
        m_panel->close();
    }
    m_panel = nullptr;
}

} // namespace ravelt
