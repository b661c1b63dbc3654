/*
 * Stores log records in arrival order under one mutex, so writes from any thread and reads from
 * tests do not race. Readers get copies.
 */
#include "platform/core/CapturingLogSink.h"

namespace ravelt {

void CapturingLogSink::write(const LogRecord& record)
{
    std::lock_guard guard(m_mutex);
    m_records.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const
{
    std::lock_guard guard(m_mutex);
    return m_records;
}

QStringList CapturingLogSink::messages(const QString& category) const
{
    std::lock_guard guard(m_mutex);
    QStringList out;
    for (const LogRecord& r : m_records)
        if (category.isEmpty() || r.category == category)
            out << r.message;
    return out;
}

QStringList CapturingLogSink::messages(const QString& category, LogLevel level) const
{
    std::lock_guard guard(m_mutex);
    QStringList out;
    for (const LogRecord& r : m_records)
        if ((category.isEmpty() || r.category == category) && r.level == level)
            out << r.message;
    return out;
}

bool CapturingLogSink::contains(const QString& message) const
{
    // Only an exact match against a whole message of any category counts, not a substring.
    return messages().contains(message);
}

void CapturingLogSink::clear()
{
    std::lock_guard guard(m_mutex);
    m_records.clear();
}

} // namespace ravelt
