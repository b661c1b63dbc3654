/*
 * Counts ticks of a 50 ms timer, which fire only while the owning thread's event loop runs;
 * turnsOn needs five more ticks, at least 250 ms, within 2 s.
 */
#include "support/EventLoopTicker.h"

#include <QTest>

namespace ravelt {

EventLoopTicker::EventLoopTicker()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
    m_timer.start(50);
}

bool EventLoopTicker::turnsOn()
{
    const int before = m_ticks;
    return QTest::qWaitFor([&] { return m_ticks >= before + 5; }, 2000);
}

} // namespace ravelt
