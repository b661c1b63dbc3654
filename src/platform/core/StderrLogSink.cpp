/*
 * Writes each record as one line to standard error.
 */
#include "platform/core/StderrLogSink.h"

#include <cstdio>

namespace ravelt {

void StderrLogSink::write(const LogRecord& record)
{
    const QByteArray line = QStringLiteral("[%1:%2] %3: %4\n")
                                .arg(record.subsystem, record.category, toString(record.level),
                                     record.message)
                                .toUtf8();
    // Formatting happens before the lock; the mutex only keeps concurrent lines from interleaving.
    std::lock_guard guard(m_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace ravelt
