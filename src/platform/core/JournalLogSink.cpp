/*
 * Sends each log record to the systemd journal, which counts as available when the journal's
 * socket exists, tagging it with a syslog priority and the record's subsystem and category fields.
 */
#include "platform/core/JournalLogSink.h"

#include <QFileInfo>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace ravelt {

bool JournalLogSink::isAvailable()
{
    return QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
}

void JournalLogSink::write(const LogRecord& record)
{
    // Error maps to LOG_ERR, Info to LOG_INFO, and anything else, Debug included, to LOG_DEBUG.
    const int priority = record.level == LogLevel::Error  ? LOG_ERR
                         : record.level == LogLevel::Info ? LOG_INFO
                                                          : LOG_DEBUG;
    sd_journal_send("MESSAGE=%s", record.message.toUtf8().constData(), "PRIORITY=%d", priority,
                    "SYSLOG_IDENTIFIER=ravelt", "RAVELT_SUBSYSTEM=%s",
                    record.subsystem.toUtf8().constData(), "RAVELT_CATEGORY=%s",
                    record.category.toUtf8().constData(), nullptr);
}

} // namespace ravelt
