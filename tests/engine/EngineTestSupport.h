#pragma once

#include "engine/SettingsStore.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/core/Error.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace ravelt {

// The error an operation fails with, or nothing when it succeeds.
template <typename T>
QCoro::Task<std::optional<Error>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const Error& error) {
        co_return error;
    }
    co_return std::nullopt;
}

// Runs what has been posted to the main thread so far.
inline void runPostedWork()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A settings store over empty user defaults of its own, and every log line captured.
class SettingsAndLogFixture {
public:
    SettingsAndLogFixture() { Logger::setSink(log); }
    ~SettingsAndLogFixture() { Logger::setSink(Logger::defaultSink()); }

    QTemporaryDir directory;
    UserDefaults defaults{directory.path()};
    SettingsStore settings{defaults};
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
};

} // namespace ravelt
