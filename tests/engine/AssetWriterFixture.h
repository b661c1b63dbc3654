/*
 * Gives each asset writer test a temporary folder for its defaults file and recordings, a settings
 * store on those defaults, a log sink installed for the test's duration, and a fresh writer.
 * Helpers drive the writer's coroutines to completion on the calling thread and turn thrown
 * AssetWriterError values into results. Another helper paces appends by polling an input's
 * readiness under the writer's lock.
 */
#pragma once

#include "SyntheticMedia.h"
#include "engine/AssetWriter.h"
#include "engine/SettingsStore.h"
#include "platform/core/CapturingLogSink.h"
#include "platform/core/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <variant>

namespace ravelt::test {

// A writer with its own settings, output folder and captured log.
class AssetWriterFixture : public ::testing::Test {
protected:
    // The capturing sink replaces the global one for the test and the default is put back
    // afterwards, so one test's log never reaches the next.
    void SetUp() override { Logger::setSink(log); }
    void TearDown() override { Logger::setSink(Logger::defaultSink()); }

    QUrl url(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }

    QStringList messages(LogLevel level) const { return log->messages(QStringLiteral("AssetWriter"), level); }

    // The finished file's URL, or the error finishing threw.
    std::variant<QUrl, AssetWriterError> finish()
    {
        auto run = [this]() -> QCoro::Task<std::variant<QUrl, AssetWriterError>> {
            try {
                // An AssetWriterError thrown by finishWriting becomes the variant's second
                // alternative; other exceptions are not caught here.
                co_return co_await writer->finishWriting();
            } catch (const AssetWriterError& error) {
                co_return error;
            }
        };
        return QCoro::waitFor(run());
    }

    // startWriting, awaited: the error it threw, if any (QCoro::waitFor would wait forever).
    std::optional<AssetWriterError> startWriting()
    {
        auto run = [this]() -> QCoro::Task<std::optional<AssetWriterError>> {
            try {
                co_await writer->startWriting();
            } catch (const AssetWriterError& error) {
                co_return error;
            }
            co_return std::nullopt;
        };
        return QCoro::waitFor(run());
    }
    std::optional<AssetWriterError::Code> startWritingError()
    {
        const std::optional<AssetWriterError> error = startWriting();
        // Reduces the start's outcome to its code; nullopt means the start succeeded.
        return error ? std::optional(error->errorCode()) : std::nullopt;
    }

    // Runs a synchronous action and returns the code of the AssetWriterError it throws, or nullopt
    // when it returns normally.
    static std::optional<AssetWriterError::Code> errorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const AssetWriterError& error) {
            return error.errorCode();
        }
        return std::nullopt;
    }

    // Paces synthetic media like a live source: waits until the input takes more.
    void waitUntilReady(const std::shared_ptr<MediaWriterInput>& input)
    {
        // Polls at most 10000 times with 1 ms sleeps, about ten seconds, and releases the lock
        // between polls. It returns at once when there is no input, no platform writer, or the
        // writer is not in the Writing state, so an append to a missing or stopped writer goes
        // ahead without waiting.
        for (int i = 0; i < 10000; ++i) {
            {
                std::lock_guard guard(writer->lock);
                const auto& platformWriter = writer->assetWriter();
                if (!input || !platformWriter || platformWriter->status() != MediaWriter::Status::Writing
                    || input->isReadyForMoreMediaData())
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the writer's input never became ready for more media data";
    }

    void startRecording(const QString& name, int width, int height)
    {
        // setUp's errors are not caught here. A failed start is only a non-fatal failure, so the
        // test goes on with a writer that did not start.
        writer->setUp(url(name), settings, width, height);
        if (const std::optional<AssetWriterError> error = startWriting())
            ADD_FAILURE() << "startWriting: " << error->localizedDescription().toStdString();
    }

    // `count` frames at `frameRate` from `start` seconds, each appended once the input is ready.
    void appendFrames(SyntheticVideo& video, int count, int frameRate, double start = 0)
    {
        // Frame i is stamped at start + i/frameRate, so three frames at 30 fps from 0 land at 0,
        // 33.3 and 66.7 ms.
        for (int i = 0; i < count; ++i) {
            waitUntilReady(writer->videoInput());
            writer->captureEngineDidOutputVideoSampleBuffer(video.frame(i, start + double(i) / frameRate, frameRate));
        }
    }

    // Members are built in declaration order, so the folder exists before the defaults file inside
    // it. They are destroyed in reverse, so the writer goes before the log sink and the folder it
    // writes into.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    SettingsStore settings{defaults};
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<AssetWriter> writer = std::make_shared<AssetWriter>();
};

} // namespace ravelt::test
