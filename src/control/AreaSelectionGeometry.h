#pragma once

#include "platform/core/Geometry.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace ravelt {

// The rules of drawing, moving and resizing an area on one screen, in the view's own model
// coordinates: points, origin at the bottom-left corner of the screen, y growing upwards, so
// "top" is the larger y.
namespace AreaSelectionGeometry {

constexpr double minimumSize = 24;
constexpr double handleSize = 8;
constexpr double handleHitMargin = 8;
constexpr double dimmingOpacity = 0.5;
// Space between the size label's text and its pill, and between the pill and the selection.
constexpr double labelPadding = 6;
constexpr double labelGap = 8;
// The least space between the label or the buttons and the screen's left and right sides.
constexpr double sideInset = 4;

enum class ResizeHandle : uint8_t { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };
constexpr std::array<ResizeHandle, 8> allHandles{ResizeHandle::topLeft,    ResizeHandle::top,
                                                 ResizeHandle::topRight,   ResizeHandle::left,
                                                 ResizeHandle::right,      ResizeHandle::bottomLeft,
                                                 ResizeHandle::bottom,     ResizeHandle::bottomRight};

Point handleCentre(const Rect& selection, ResizeHandle handle);
// The handle's drawn square.
Rect handleRect(const Rect& selection, ResizeHandle handle);
// The handle whose grown square holds p; corners are tried before edges.
std::optional<ResizeHandle> hitTestHandle(const Rect& selection, Point p);

Point clampedTo(Point p, Size bounds);
// The rectangle spanned by two points; no minimum applies.
Rect spanned(Point a, Point b);
// The selection moved so that its origin is p minus offset, kept inside the bounds.
Rect moved(const Rect& selection, Point offset, Point p, Size bounds);
// One drag event of a handle: corners span from the opposite corner and may flip; an edge
// never comes closer than the minimum size to the opposite edge.
Rect resized(const Rect& selection, ResizeHandle handle, Point p);
// At the end of a resize: width, then height, raised to the minimum size; the origin stays.
Rect settledAfterResize(const Rect& selection);
bool isConfirmable(const Rect& selection);

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
// The selection's size in pixels at a scale factor, rounded up to even numbers.
PixelSize pixelSize(const Rect& selection, double scaleFactor);
QString sizeLabelText(PixelSize size);
// Confirm and Cancel, as one block of the given size: centred on the selection, moved onto the
// screen when the selection is small and near its side.
Rect buttonsFrame(const Rect& selection, Size buttons, Size bounds);
// The label's pill for a text of the given size, always on the screen and clear of the buttons
// (an empty rectangle while there are none): below the selection and its buttons, above them
// when there is no room below, else inside the selection at its bottom or its top, as for an
// area of the screen's full height. Across, centred on the selection and kept off the sides.
Rect sizeLabelPill(const Rect& selection, Size textSize, Size bounds, const Rect& buttons = {});

// A view-local rectangle in global coordinates, given the frame of the view's screen.
Rect toGlobal(const Rect& local, const Rect& screenFrame);

} // namespace AreaSelectionGeometry

} // namespace ravelt
