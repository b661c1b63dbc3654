#pragma once

#include "menubar/ExpandableControl.h"

namespace ravelt {

// A collapsible group of arbitrary rows under a title; only its header closes it.
class MenuBarExpandableSection : public ExpandableControl {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    MenuBarExpandableSection(QString title, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
};

} // namespace ravelt
