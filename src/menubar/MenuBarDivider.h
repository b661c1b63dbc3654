#pragma once

#include "menubar/SectionDivider.h"

namespace ravelt {

// Separates the groups of the tray panel; drawn exactly like a section's divider.
class MenuBarDivider : public SectionDivider {
    Q_OBJECT
public:
    using SectionDivider::SectionDivider;
};

} // namespace ravelt
