#pragma once

#include <algorithm>
#include <cmath>

namespace ravelt {

// Geometry in the model's convention: global screen coordinates in points, origin at the
// bottom-left corner of the primary screen, y growing upwards. Pixel values are points times
// a screen's scale factor. Conversion to Qt's top-left coordinates lives in Screen only.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height)
        : origin{x, y}
        , size{width, height}
    {
    }
    Rect(Point o, Size s)
        : origin(o)
        , size(s)
    {
    }

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool isEmpty() const { return size.isEmpty(); }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool intersects(const Rect& o) const { return !intersected(o).isEmpty(); }
    Rect intersected(const Rect& o) const
    {
        const double x0 = std::max(minX(), o.minX());
        const double y0 = std::max(minY(), o.minY());
        const double x1 = std::min(maxX(), o.maxX());
        const double y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0)
            return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    bool operator==(const Rect&) const = default;
};

} // namespace ravelt

namespace ravelt {

// Flips a rectangle between the model's bottom-left global coordinates and top-left ones
// (X11's and Qt's), given the height of the primary screen in the same unit. The flip is its
// own inverse.
inline Rect flippedVertically(const Rect& rect, double primaryScreenHeight)
{
    return {rect.x(), primaryScreenHeight - rect.maxY(), rect.width(), rect.height()};
}

} // namespace ravelt
