/*
 * Geometry for one screen's area selection: where the handles sit and which one a point hits, how
 * each drag step changes the rectangle, and where the buttons and size label go. Every function is
 * free and stateless, taking the selection and the screen's size as arguments. The view calls
 * spanned, moved or resized on each drag event, settledAfterResize once on release, and
 * isConfirmable before reporting a rectangle.
 */
#include "control/AreaSelectionGeometry.h"

#include <algorithm>
#include <cmath>

namespace ravelt::AreaSelectionGeometry {

Point handleCentre(const Rect& s, ResizeHandle handle)
{
    switch (handle) {
    case ResizeHandle::topLeft:
        return {s.minX(), s.maxY()};
    case ResizeHandle::top:
        return {s.midX(), s.maxY()};
    case ResizeHandle::topRight:
        return {s.maxX(), s.maxY()};
    case ResizeHandle::left:
        return {s.minX(), s.midY()};
    case ResizeHandle::right:
        return {s.maxX(), s.midY()};
    case ResizeHandle::bottomLeft:
        return {s.minX(), s.minY()};
    case ResizeHandle::bottom:
        return {s.midX(), s.minY()};
    case ResizeHandle::bottomRight:
        return {s.maxX(), s.minY()};
    }
    return {};
}

Rect handleRect(const Rect& selection, ResizeHandle handle)
{
    const Point c = handleCentre(selection, handle);
    // The square is centred on the handle point: a topRight handle at (100, 50) gets the square
    // from (96, 46) to (104, 54).
    return {c.x - handleSize / 2, c.y - handleSize / 2, handleSize, handleSize};
}

std::optional<ResizeHandle> hitTestHandle(const Rect& selection, Point p)
{
    using enum ResizeHandle;
    // Each zone is the 8-point square grown by 8 on every side, 24 across, so zones overlap on
    // small selections: on one 24 wide, the topLeft and top zones share 12 points. Corners come
    // first in the list, so they win there.
    for (ResizeHandle handle : {topLeft, topRight, bottomLeft, bottomRight, top, bottom, left, right}) {
        const Rect square = handleRect(selection, handle);
        const Rect zone(square.x() - handleHitMargin, square.y() - handleHitMargin,
                        square.width() + 2 * handleHitMargin, square.height() + 2 * handleHitMargin);
        if (zone.contains(p))
            return handle;
    }
    return std::nullopt;
}

Point clampedTo(Point p, Size bounds)
{
    // The far edge is included: with bounds 1000 x 800, (-5, 900) becomes (0, 800).
    return {std::clamp(p.x, 0.0, bounds.width), std::clamp(p.y, 0.0, bounds.height)};
}

Rect spanned(Point a, Point b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

Rect moved(const Rect& s, Point offset, Point p, Size bounds)
{
    // The origin stays between 0 and the room the selection's size leaves: at width 1000 and a
    // selection 200 wide, a wanted x of 900 becomes 800. The max is applied last, so a selection
    // wider than the screen sits at 0.
    const double x = std::max(0.0, std::min(bounds.width - s.width(), p.x - offset.x));
    const double y = std::max(0.0, std::min(bounds.height - s.height(), p.y - offset.y));
    return {x, y, s.width(), s.height()};
}

Rect resized(const Rect& s, ResizeHandle handle, Point p)
{
    switch (handle) {
    // Each corner anchors at the diagonally opposite one, so dragging past it flips the rectangle
    // rather than giving it a negative size.
    case ResizeHandle::topLeft:
        return spanned({s.maxX(), s.minY()}, p);
    case ResizeHandle::topRight:
        return spanned({s.minX(), s.minY()}, p);
    case ResizeHandle::bottomLeft:
        return spanned({s.maxX(), s.maxY()}, p);
    case ResizeHandle::bottomRight:
        return spanned({s.minX(), s.maxY()}, p);
    case ResizeHandle::top:
        // With minY 100, dragging the top edge down to y 110 gives height max(110, 124) - 100 =
        // 24, not 10.
        return {s.x(), s.y(), s.width(), std::max(p.y, s.minY() + minimumSize) - s.minY()};
    case ResizeHandle::bottom: {
        const double y = std::min(p.y, s.maxY() - minimumSize);
        return {s.x(), y, s.width(), s.maxY() - y};
    }
    case ResizeHandle::left: {
        const double x = std::min(p.x, s.maxX() - minimumSize);
        return {x, s.y(), s.maxX() - x, s.height()};
    }
    case ResizeHandle::right:
        return {s.x(), s.y(), std::max(p.x, s.minX() + minimumSize) - s.minX(), s.height()};
    }
    return s;
}

Rect settledAfterResize(const Rect& s)
{
    // A corner drag that left the rectangle 10 x 30 settles to 24 x 30, keeping its origin.
    return {s.x(), s.y(), std::max(s.width(), minimumSize), std::max(s.height(), minimumSize)};
}

bool isConfirmable(const Rect& s)
{
    return s.width() >= minimumSize && s.height() >= minimumSize;
}

PixelSize pixelSize(const Rect& s, double scaleFactor)
{
    return {evenPixelsOf(s.width(), scaleFactor), evenPixelsOf(s.height(), scaleFactor)};
}

QString sizeLabelText(PixelSize size)
{
    return QString::number(size.width) + " x " + QString::number(size.height);
}

Rect buttonsFrame(const Rect& s, Size buttons, Size bounds)
{
    // The centred start is clamped between sideInset and the last start that leaves sideInset on
    // the far side. The max comes last, so a block wider than the room starts at sideInset. With
    // width 1000, a 120-wide block and midX 980, 920 becomes 876.
    const auto onScreen = [](double centred, double length, double room) {
        return std::max(std::min(centred, room - length - sideInset), sideInset);
    };
    return {onScreen(s.midX() - buttons.width / 2, buttons.width, bounds.width),
            onScreen(s.midY() - buttons.height / 2, buttons.height, bounds.height), buttons.width, buttons.height};
}

Rect sizeLabelPill(const Rect& s, Size text, Size bounds, const Rect& buttons)
{
    const double width = text.width + 2 * labelPadding;
    const double height = text.height + 2 * labelPadding;
    const double x = std::max(std::min(s.midX() - width / 2, bounds.width - width - sideInset), sideInset);
    // Outside, the pill clears the buttons too where they stand out of a small selection.
    const double bottom = buttons.isEmpty() ? s.minY() : std::min(s.minY(), buttons.minY());
    const double top = buttons.isEmpty() ? s.maxY() : std::max(s.maxY(), buttons.maxY());
    const double below = bottom - labelGap - height;
    const double above = top + labelGap;
    const double insideBottom = s.minY() + labelGap;
    const double insideTop = s.maxY() - labelGap - height;
    // Outside places only have to fit on the screen: with minY 30 and a pill 26 tall, below is -4,
    // so above is used.
    for (const double y : {below, above}) {
        if (y >= 0 && y + height <= bounds.height)
            return {x, y, width, height};
    }
    for (const double y : {insideBottom, insideTop}) {
        const Rect pill(x, y, width, height);
        if (y >= s.minY() && y + height <= s.maxY() && y >= 0 && y + height <= bounds.height
            && !pill.intersects(buttons))
            return pill;
    }
    // A screen too small for all of these: on it, even if over the buttons.
    return {x, std::max(std::min(below, bounds.height - height), 0.0), width, height};
}

Rect toGlobal(const Rect& local, const Rect& screenFrame)
{
    return {local.x() + screenFrame.x(), local.y() + screenFrame.y(), local.width(), local.height()};
}

} // namespace ravelt::AreaSelectionGeometry
