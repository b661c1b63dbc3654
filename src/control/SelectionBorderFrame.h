#pragma once

#include "platform/core/Geometry.h"

#include <QPointer>

class QWidget;

namespace ravelt {

// Marks a drawn area on the screen: a thin dark line with a white dashed line on top, 2 points
// outside the area so that it is never recorded, above every window, on every desktop, never
// focused, and letting every click through. It is a shaped window, so it needs no compositor.
class SelectionBorderFrame {
public:
    SelectionBorderFrame() = default;
    ~SelectionBorderFrame();
    SelectionBorderFrame(const SelectionBorderFrame&) = delete;
    SelectionBorderFrame& operator=(const SelectionBorderFrame&) = delete;

    // screenRect in global model coordinates (origin bottom-left of the primary screen);
    // replaces a border that is shown.
    void show(const Rect& screenRect);
    void hide();

    // The border window while one is shown.
    QWidget* panel() const { return m_panel; }

    // How far the window reaches beyond the area on every side.
    static constexpr double expansion = 8;

private:
    QPointer<QWidget> m_panel;
};

} // namespace ravelt
