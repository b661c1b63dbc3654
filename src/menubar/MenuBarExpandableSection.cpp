/*
 * Wraps one content widget in a collapsible control; the content layout gives the widget its
 * parent.
 */
#include "menubar/MenuBarExpandableSection.h"

#include <QVBoxLayout>

namespace ravelt {

MenuBarExpandableSection::MenuBarExpandableSection(QString title, QWidget* content, QWidget* parent)
    : ExpandableControl(std::move(title), parent)
    , m_content(content)
{
    contentLayout()->addWidget(content);
}

} // namespace ravelt
