#include "menubar/ExpandableBody.h"

#include "menubar/MenuBarStyle.h"

#include <QEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace ravelt {

ExpandableBody::ExpandableBody(int leadingInset, QWidget* parent)
    : QWidget(parent)
    , m_leadingInset(leadingInset)
    , m_content(new QWidget(this))
    , m_layout(new QVBoxLayout(m_content))
    , m_animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_content->installEventFilter(this);
    m_animation->setDuration(MenuBarStyle::expandDurationMs);
    m_animation->setEasingCurve(MenuBarStyle::easeInOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toReal()); });
    hide();
}

void ExpandableBody::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_animation->stop();
    const qreal target = expanded ? 1.0 : 0.0;
    if (m_progress == target)
        return;
    if (expanded)
        show();
    {
        // Changing the key values reports a value at the old run's time; that is no step.
        const QSignalBlocker quiet(m_animation);
        m_animation->setStartValue(m_progress);
        m_animation->setEndValue(target);
        m_animation->setCurrentTime(0);
    }
    m_animation->start();
}

QSize ExpandableBody::sizeHint() const
{
    const QSize content = m_content->sizeHint();
    return QSize(content.width() + m_leadingInset, int(std::lround(content.height() * m_progress)));
}

QSize ExpandableBody::minimumSizeHint() const
{
    return QSize(m_leadingInset, sizeHint().height());
}

bool ExpandableBody::eventFilter(QObject* watched, QEvent* event)
{
    // Rows added or removed while open (a device plugged in) change the height to reveal.
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::eventFilter(watched, event);
}

void ExpandableBody::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    MenuBarStyle::paintListBackground(painter, this, rect());
}

void ExpandableBody::resizeEvent(QResizeEvent*)
{
    placeContent();
}

void ExpandableBody::setProgress(qreal progress)
{
    m_progress = progress;
    emit progressChanged(progress);
    updateGeometry();
    if (progress == 0.0 && !m_expanded)
        hide();
}

void ExpandableBody::placeContent()
{
    // The rows keep their full height and are uncovered from the top as the body grows.
    m_content->setGeometry(m_leadingInset, 0, width() - m_leadingInset, m_content->sizeHint().height());
}

} // namespace ravelt
