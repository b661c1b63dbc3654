#pragma once

#include <QString>
#include <cstdarg>
#include <memory>

namespace ravelt {

enum class LogLevel { Debug, Info, Error };

struct LogRecord {
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::Info;
    QString message;
};

// Where log records go. Implementations must be thread-safe: every thread logs.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// One logger per type: subsystem is the application identifier (or "ravelt" when there is
// none) and category the type's name. Messages are printf-style; besides the C forms,
// "%{bool}d" prints true/false and "%{public}s"/"%{private}s" print the text.
class Logger {
public:
    explicit Logger(QString category);
    Logger(QString subsystem, QString category);

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    void debug(const char* format, ...) const;
    void info(const char* format, ...) const;
    void error(const char* format, ...) const;
    void log(LogLevel level, const char* format, va_list args) const;

    static QString format(const char* format, ...);
    static QString vformat(const char* format, va_list args);

    // Process-wide sink; by default journald when it runs, else stderr. It lasts to the
    // process's very end: statics and threads may log while it ends.
    static void setSink(std::shared_ptr<LogSink> sink);
    static std::shared_ptr<LogSink> sink();
    static std::shared_ptr<LogSink> defaultSink();

private:
    QString m_subsystem;
    QString m_category;
};

QString toString(LogLevel level);

} // namespace ravelt
