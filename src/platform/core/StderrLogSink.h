#pragma once

#include "platform/core/Logger.h"

#include <mutex>

namespace ravelt {

// One line per record on standard error: "[subsystem:category] level: message".
class StderrLogSink : public LogSink {
public:
    void write(const LogRecord& record) override;

private:
    std::mutex m_mutex;
};

} // namespace ravelt
