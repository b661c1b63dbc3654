#pragma once

#include "platform/core/Logger.h"

namespace ravelt {

// Sends records to the systemd journal, with the subsystem and category as fields.
class JournalLogSink : public LogSink {
public:
    static bool isAvailable();
    void write(const LogRecord& record) override;
};

} // namespace ravelt
