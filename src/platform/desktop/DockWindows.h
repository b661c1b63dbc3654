#pragma once

#include <QList>
#include <QRect>
#include <optional>

class QScreen;

namespace ravelt {

// The dock windows of the X server (bars, panels and trays: _NET_WM_WINDOW_TYPE_DOCK) at one
// moment, and what they leave of each screen for ravelt's own panels. Window managers differ in
// what they tell: i3 lists no dock in _NET_CLIENT_LIST and sets no _NET_WORKAREA, some trays
// reserve no strut. So every mapped dock is found in the window tree (a client inside its
// frame, one level down), and the work area leaves out the struts of docks, the docks that lie
// along a screen's edge, and what _NET_WORKAREA leaves out. One reading takes a few batched
// requests, however many windows there are.
class DockWindows {
public:
    // A strip of the root window that a dock reserves along one of its edges.
    struct Strut {
        Qt::Edge edge;
        QRect strip; // root pixels
        bool operator==(const Strut&) const = default;
    };
    struct Dock {
        QRect frame; // root pixels
        // What it reserves (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT).
        QList<Strut> struts;
    };

    DockWindows() = default;
    DockWindows(QList<Dock> docks, std::optional<QRect> netWorkArea)
        : m_docks(std::move(docks))
        , m_netWorkArea(netWorkArea)
    {
    }

    // What the X server shows now; nothing off X11.
    static DockWindows read();

    const QList<Dock>& docks() const { return m_docks; }

    // The part of a screen (root pixels) that no dock covers or reserves.
    QRect workArea(const QRect& screenPixels) const;
    // The same for a Qt screen, in Qt's global coordinates, rounded inwards: a window placed
    // within it does not reach a pixel beyond it.
    QRect workArea(const QScreen* screen) const;
    // The frame, in Qt's global coordinates, of the dock that holds the point; none when no
    // dock is there. Each dock is measured on the screen that shows its centre.
    std::optional<QRect> frameAt(QPoint globalPosition) const;
    // An item's rectangle (Qt's global coordinates) stretched across the dock that holds it,
    // from edge to edge of a bar or side to side of an upright one, so that a window placed
    // beside the item stays off its dock; as it is where no dock holds it.
    QRect acrossItsDock(const QRect& item) const;

private:
    struct Held {
        const Dock* dock;
        QRect frame; // Qt's global coordinates
    };
    // The dock that holds the point.
    std::optional<Held> dockAt(QPoint globalPosition) const;

    QList<Dock> m_docks;
    std::optional<QRect> m_netWorkArea;
};

} // namespace ravelt
