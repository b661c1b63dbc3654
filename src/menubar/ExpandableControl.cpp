/*
 * This stacks an ExpandableHeader over an ExpandableBody with no gap between them. A header click
 * toggles the body, and the open state is kept only in the body, which this class forwards to.
 */
#include "menubar/ExpandableControl.h"

#include "menubar/ExpandableBody.h"
#include "menubar/ExpandableHeader.h"
#include "menubar/MenuBarStyle.h"

#include <QVBoxLayout>

namespace ravelt {

ExpandableControl::ExpandableControl(QString title, QWidget* parent)
    : QWidget(parent)
    , m_header(new ExpandableHeader(std::move(title), this))
    , m_body(new ExpandableBody(MenuBarStyle::horizontalInset, this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_body);
    // The toggle reads the body's target state, not its progress, so a click during the animation
    // reverses it.
    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!isExpanded()); });
    // The chevron's angle tracks the reveal: 0° when closed, 90° when open, and 45° halfway.
    connect(m_body, &ExpandableBody::progressChanged, m_header,
            [this](qreal progress) { m_header->setChevronAngle(90.0 * progress); });
}

QVBoxLayout* ExpandableControl::contentLayout() const
{
    return m_body->contentLayout();
}

bool ExpandableControl::isExpanded() const
{
    return m_body->isExpanded();
}

void ExpandableControl::setExpanded(bool expanded)
{
    m_body->setExpanded(expanded);
}

} // namespace ravelt
