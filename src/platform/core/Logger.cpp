/*
 * Formats printf-style messages with its own scanner and hands each record to one process-wide
 * sink. vformat walks the format itself, handling %%, the %{...} annotations and the bool form,
 * and passes every other conversion, with its flags, width, precision and length, to
 * appendConversion, which formats it with snprintf. log copies the current sink under the mutex,
 * so setSink can swap it from any thread while a write goes on. debug, info and error only gather
 * their variadic arguments for log.
 */
#include "platform/core/Logger.h"

#include "platform/core/AppInfo.h"
#include "platform/core/JournalLogSink.h"
#include "platform/core/StderrLogSink.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ravelt {

namespace {

struct CurrentSink {
    std::mutex mutex;
    // Chosen when currentSink is first called, so the journal socket is checked at that moment,
    // not at load time.
    std::shared_ptr<LogSink> sink = Logger::defaultSink();
};

// Never destroyed: what runs while the process ends (the settings' last write, threads that
// nobody joins) logs after every static made later than its first use would be gone.
CurrentSink& currentSink()
{
    static CurrentSink* const current = new CurrentSink;
    return *current;
}

// Formats one conversion with the C library, taking its argument from args.
void appendConversion(QByteArray& out, const QByteArray& spec, char conversion, const char* length,
                      va_list& args)
{
    // A conversion longer than 511 characters is cut off here; only a plain %s bypasses the
    // buffer.
    char buffer[512];
    int n = 0;
    const QByteArray fmt = spec;
    switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c':
        // The length decides the type va_arg reads and must match what the caller passed: %lld
        // reads long long and %zu reads size_t, while h and no length read int, since shorter
        // integers arrive promoted.
        if (std::strcmp(length, "ll") == 0)
            n = std::snprintf(buffer, sizeof buffer, fmt.constData(), va_arg(args, long long));
        else if (std::strcmp(length, "l") == 0)
            n = std::snprintf(buffer, sizeof buffer, fmt.constData(), va_arg(args, long));
        else if (std::strcmp(length, "z") == 0)
            n = std::snprintf(buffer, sizeof buffer, fmt.constData(), va_arg(args, size_t));
        else
            n = std::snprintf(buffer, sizeof buffer, fmt.constData(), va_arg(args, int));
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        n = std::snprintf(buffer, sizeof buffer, fmt.constData(), va_arg(args, double));
        break;
    case 'p':
        n = std::snprintf(buffer, sizeof buffer, fmt.constData(), va_arg(args, void*));
        break;
    case 's': {
        const char* text = va_arg(args, const char*);
        // A null text prints as (null) rather than being handed to the C library.
        if (!text)
            text = "(null)";
        // Texts may be longer than the buffer; only width/precision forms go through snprintf.
        if (fmt == "%s") {
            out.append(text);
            return;
        }
        n = std::snprintf(buffer, sizeof buffer, fmt.constData(), text);
        break;
    }
    default:
        // An unknown conversion is copied as written and consumes no argument.
        out.append(spec);
        return;
    }
    // snprintf returns the length it wanted, which may exceed the buffer, so at most 511 bytes are
    // appended.
    if (n > 0)
        out.append(buffer, std::min<int>(n, sizeof buffer - 1));
}

} // namespace

Logger::Logger(QString category)
    : Logger(AppInfo::bundleIdentifier().value_or(QStringLiteral("ravelt")), std::move(category))
{
}

Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

QString Logger::vformat(const char* format, va_list args)
{
    QByteArray out;
    va_list ap;
    // The walk works on a copy, so the caller's args is not advanced. ap goes to appendConversion
    // by reference, so each va_arg there also moves this walk forward.
    va_copy(ap, args);
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out.append(*p++);
            continue;
        }
        if (p[1] == '%') {
            out.append('%');
            p += 2;
            continue;
        }
        const char* start = p++;
        QByteArray annotation;
        // An annotation such as {public} or {bool} sits between the percent sign and the flags. A
        // missing closing brace ends formatting at that point and drops the rest of the format.
        if (*p == '{') {
            const char* close = std::strchr(p, '}');
            if (!close)
                break;
            annotation = QByteArray(p + 1, int(close - p - 1));
            p = close + 1;
        }
        QByteArray spec("%");
        // Flags, then width and precision (digits and dots), are copied into the spec the C
        // library sees: "%-8.3f" yields the spec "%-8.3f".
        while (*p && std::strchr("-+ #0", *p))
            spec.append(*p++);
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.'))
            spec.append(*p++);
        char length[3] = {0, 0, 0};
        // Only ll is read as two characters; a lone l, z or h is one.
        if (*p == 'l' && p[1] == 'l') {
            std::strcpy(length, "ll");
            p += 2;
        } else if (*p == 'l' || *p == 'z' || *p == 'h') {
            length[0] = *p++;
        }
        // A format that ends inside a conversion, such as a trailing "%", is copied as it stands
        // and ends the walk.
        if (!*p) {
            out.append(start);
            break;
        }
        const char conversion = *p++;
        // %{bool}d reads an integer of the given length and prints true or false instead of the
        // number. Every other annotation, public and private included, is discarded, and the
        // conversion formats as usual.
        if (annotation == "bool" && (conversion == 'd' || conversion == 'i')) {
            const long long value = std::strcmp(length, "ll") == 0 ? va_arg(ap, long long)
                                    : std::strcmp(length, "l") == 0 ? va_arg(ap, long)
                                                                    : va_arg(ap, int);
            out.append(value ? "true" : "false");
            continue;
        }
        spec.append(length);
        spec.append(conversion);
        appendConversion(out, spec, conversion, length, ap);
    }
    va_end(ap);
    return QString::fromUtf8(out);
}

QString Logger::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    QString text = vformat(format, args);
    va_end(args);
    return text;
}

void Logger::log(LogLevel level, const char* format, va_list args) const
{
    // The copied pointer keeps the sink alive for this write even if another thread calls setSink
    // meanwhile. A null sink discards the record before any formatting.
    const std::shared_ptr<LogSink> target = sink();
    if (!target)
        return;
    target->write(LogRecord{m_subsystem, m_category, level, vformat(format, args)});
}

#define RAVELT_LOG_AT(level)                                                                       \
    va_list args;                                                                                  \
    va_start(args, format);                                                                        \
    log(level, format, args);                                                                      \
    va_end(args)

void Logger::debug(const char* format, ...) const { RAVELT_LOG_AT(LogLevel::Debug); }
void Logger::info(const char* format, ...) const { RAVELT_LOG_AT(LogLevel::Info); }
void Logger::error(const char* format, ...) const { RAVELT_LOG_AT(LogLevel::Error); }

#undef RAVELT_LOG_AT

// Passing null silences all logging until another sink is set.
void Logger::setSink(std::shared_ptr<LogSink> sink)
{
    CurrentSink& current = currentSink();
    std::lock_guard guard(current.mutex);
    current.sink = std::move(sink);
}

std::shared_ptr<LogSink> Logger::sink()
{
    CurrentSink& current = currentSink();
    std::lock_guard guard(current.mutex);
    return current.sink;
}

std::shared_ptr<LogSink> Logger::defaultSink()
{
    // The journal is chosen whenever its socket exists at the moment of the call; otherwise
    // records go to standard error.
    if (JournalLogSink::isAvailable())
        return std::make_shared<JournalLogSink>();
    return std::make_shared<StderrLogSink>();
}

QString toString(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("debug");
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Error:
        return QStringLiteral("error");
    }
    return {};
}

} // namespace ravelt
