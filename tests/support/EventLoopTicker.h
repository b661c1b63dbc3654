#pragma once

#include <QTimer>

namespace ravelt {

// A timer that ticks on the main thread's event loop, to tell that the loop runs on while the
// code under test waits for something, such as a folder that does not answer.
class EventLoopTicker {
public:
    EventLoopTicker();

    // Whether the loop ticked a few more times within two seconds: false when the main thread
    // waited instead.
    bool turnsOn();

private:
    QTimer m_timer;
    int m_ticks = 0;
};

} // namespace ravelt
