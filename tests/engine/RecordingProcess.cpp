// A real recording in a process of its own, to be killed, starved of disk or left alone:
// the display with an animated window (or a still screen), system audio and microphone,
// through the capture engine into the movie writer, wired to stop on a write failure as the
// recorder does. It reports on standard output, one line each:
//   recording <path>           the capture runs and the file is being written
//   elapsed <seconds>          every second of recording
//   memory <seconds> <rss MiB> <peak MiB>   every 30 seconds
//   writing failed: <text>     the writer reported a failure; the recording stops
//   stopped in <ms> ms         the time the stop took (capture and file)
//   saved <path> | kept <path> | failed: <text>
//
//   ravelt_recording_process (--output FILE | --folder DIR) [--seconds N] [--recordings N]
//       [--still] [--codec h264|hevc|prores422|prores4444] [--hdr] [--container mov|mp4]
//       [--frame-rate 24|30|60|native] [--sound aac|pcm]
// Without --seconds it records until it is killed or gets SIGTERM or SIGINT. With
// --recordings, one recording follows the other at once, as a quick stop and start does.
#include "ProcessUsage.h"
#include "RecordingRig.h"
#include "engine/AssetWriter.h"
#include "engine/CaptureEngine.h"
#include "engine/SettingsStore.h"
#include "platform/capture/CaptureServices.h"
#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <functional>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

int signalSockets[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    (void)!write(signalSockets[0], &byte, 1);
}

void say(const QString& line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"output", "The movie file.", "file"},
                       {"folder", "The folder, named as the recorder names a new recording.", "folder"},
                       {"seconds", "How long to record.", "seconds"},
                       {"recordings", "How many recordings, one after the other.", "count", "1"},
                       {"still", "Nothing moves on the screen."},
                       {"codec", "h264, hevc, prores422 or prores4444.", "codec", "h264"},
                       {"hdr", "10-bit HDR, where the codec has it."},
                       {"container", "mov or mp4.", "container", "mov"},
                       {"frame-rate", "24, 30, 60 or native (the display's own).", "rate", "30"},
                       {"sound", "aac or pcm.", "codec", "aac"}});
    parser.process(app);

    socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets);
    QSocketNotifier signalled(signalSockets[1], QSocketNotifier::Read);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // A file-size limit must fail the write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);

    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(QStringLiteral("settings")));
    SettingsStore settings(defaults);
    const QMap<QString, VideoCodec> codecs{{"h264", VideoCodec::h264},
                                           {"hevc", VideoCodec::hevc},
                                           {"prores422", VideoCodec::proRes422},
                                           {"prores4444", VideoCodec::proRes4444}};
    settings.setContainerFormat(parser.value("container") == "mp4" ? ContainerFormat::mp4 : ContainerFormat::mov);
    settings.setVideoCodec(codecs.value(parser.value("codec"), VideoCodec::h264));
    settings.setCaptureHDR(parser.isSet("hdr"));
    settings.setFrameRate(fromRawValue<FrameRate>(parser.value("frame-rate").toInt()).value_or(FrameRate::fps30));
    settings.setAudioCodec(parser.value("sound") == "pcm" ? AudioCodec::pcm : AudioCodec::aac);
    settings.setCaptureSystemAudio(true);
    settings.setCaptureMicrophone(true);

    std::unique_ptr<PatternWindowProcess> pattern;
    if (!parser.isSet("still")) {
        pattern = std::make_unique<PatternWindowProcess>(Rect(100, 120, 640, 360));
        if (!pattern->isReady() || !waitUntil([&] { return pattern->findWindow().has_value(); })) {
            say(QStringLiteral("failed: the animated window did not appear"));
            return 1;
        }
    }
    SystemTone tone(1000);

    ShareableContent content;
    if (!waitUntil([&] {
            content = QCoro::waitFor(CaptureServices::system().shareableContent->currentContent());
            return !content.displays.isEmpty();
        })) {
        say(QStringLiteral("failed: no display"));
        return 1;
    }
    const ShareableDisplay display = content.displays.first();
    QUrl output;

    CaptureEngine engine;
    auto writer = std::make_shared<AssetWriter>();
    auto counter = std::make_shared<SampleCounter>(writer);
    engine.setSampleBufferDelegate(counter);
    engine.setContentFilter(ContentFilter::display(display));

    bool stopping = true;
    int exitCode = 0;
    int recordingsLeft = parser.value("recordings").toInt();
    QElapsedTimer recordingClock;
    const auto start = [&]() -> QCoro::Task<> {
        output = parser.isSet("folder") ? settings.uniqueOutputFileURL(QUrl::fromLocalFile(parser.value("folder")))
                                        : QUrl::fromLocalFile(parser.value("output"));
        try {
            writer->setUp(output, settings, display.frame.width(), display.frame.height());
            co_await writer->startWriting();
            // The next free name when the given one was taken.
            output = writer->outputURL().value_or(output);
            co_await engine.startCapture(settings, std::nullopt, display.frame.width(), display.frame.height());
        } catch (const Error& error) {
            say(QStringLiteral("failed: ") + error.localizedDescription());
            exitCode = 1;
            app.quit();
            co_return;
        }
        --recordingsLeft;
        stopping = false;
        recordingClock.start();
        say(QStringLiteral("recording ") + output.toLocalFile());
    };
    std::function<QCoro::Task<>(std::optional<Error>)> stop = [&](std::optional<Error> failure) -> QCoro::Task<> {
        if (stopping)
            co_return;
        stopping = true;
        QElapsedTimer stopClock;
        stopClock.start();
        try {
            co_await engine.stopCapture();
        } catch (const Error&) {
        }
        std::optional<QUrl> saved;
        try {
            saved = co_await writer->finishWriting();
        } catch (const Error& error) {
            failure = failure.value_or(error);
        }
        if (!saved) {
            {
                std::lock_guard guard(writer->lock);
                writer->cancel();
            }
            co_await writer->waitUntilCancelled();
        }
        say(QStringLiteral("stopped in %1 ms").arg(stopClock.elapsed()));
        const QString path = output.toLocalFile();
        if (saved)
            say(QStringLiteral("saved ") + path);
        else if (QFile::exists(path))
            say(QStringLiteral("kept ") + path + QStringLiteral(" after: ") + failure->localizedDescription());
        else
            say(QStringLiteral("failed: ") + failure->localizedDescription());
        exitCode = saved ? exitCode : 2;
        if (recordingsLeft > 0)
            co_await start();
        else
            app.quit();
    };
    writer->setWritingFailedHandler([&](const Error& error) {
        say(QStringLiteral("writing failed: ") + error.localizedDescription());
        stop(error);
    });
    QObject::connect(&signalled, &QSocketNotifier::activated, [&] { stop(std::nullopt); });

    QTimer::singleShot(0, [&] { start(); });

    const double seconds = parser.value("seconds").toDouble();
    QTimer ticks;
    int reported = -1;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (stopping)
            return;
        const qint64 elapsed = recordingClock.elapsed();
        if (elapsed / 1000 > reported) {
            reported = int(elapsed / 1000);
            say(QStringLiteral("elapsed %1").arg(reported));
            if (reported % 30 == 0)
                say(QStringLiteral("memory %1 %2 %3")
                        .arg(reported)
                        .arg(residentMiB(), 0, 'f', 1)
                        .arg(peakResidentMiB(), 0, 'f', 1));
        }
        if (seconds > 0 && elapsed >= qint64(seconds * 1000)) {
            reported = -1;
            stop(std::nullopt);
        }
    });
    ticks.start(50);
    app.exec();
    return exitCode;
}
