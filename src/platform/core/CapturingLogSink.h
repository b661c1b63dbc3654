#pragma once

#include "platform/core/Logger.h"

#include <QStringList>
#include <mutex>
#include <vector>

namespace ravelt {

// Keeps every record so that tests can assert exact log lines, levels and their order.
class CapturingLogSink : public LogSink {
public:
    void write(const LogRecord& record) override;

    std::vector<LogRecord> records() const;
    // Messages of one category (all when empty), in order.
    QStringList messages(const QString& category = {}) const;
    QStringList messages(const QString& category, LogLevel level) const;
    bool contains(const QString& message) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

} // namespace ravelt
