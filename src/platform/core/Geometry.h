#pragma once

#include <algorithm>
#include <cmath>

namespace ravelt {

// Geometry in the model's convention: global screen coordinates in points, origin at the
// bottom-left corner of the primary screen, y growing upwards. Points are Qt's
// device-independent units and pixels the X server's; a length in pixels is its length in
// points times the scale factor of the screen it is measured on (Qt's device pixel ratio:
// 1.5 at Xft.dpi 144, 2 at 192). Conversion to Qt's top-left coordinates lives in Screen only.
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
// A length in points as pixels at a scale. A pixel length divided by a fractional scale and
// multiplied back comes out a hair off the whole number it was; that error is taken away, so
// that 400 pixels at 1.5 stay 400 and never round up to 402.
inline double pixelsOf(double points, double scale)
{
    const double pixels = points * scale;
    const double whole = std::round(pixels);
    return std::abs(pixels - whole) < 1e-6 ? whole : pixels;
}

// The even number of pixels, rounded up, that covers a length in points at a scale: the size
// a drawn area is labelled with and recorded at (encoders want even sides).
inline int evenPixelsOf(double points, double scale)
{
    return 2 * int(std::ceil(pixelsOf(points, scale) / 2));
}

inline Rect flippedVertically(const Rect& rect, double primaryScreenHeight)
{
    return {rect.x(), primaryScreenHeight - rect.maxY(), rect.width(), rect.height()};
}

} // namespace ravelt
