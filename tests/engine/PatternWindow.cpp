// A window of another application with content that changes on every frame, for recordings
// of real screen content: a bar sweeping across stripes whose colours cycle.
//   ravelt_pattern_window X Y WIDTH HEIGHT [--flash-with-clicks]
// The window sits frameless at X, Y (top-left origin) and prints "ready" once it is shown (and
// its clicks sound steadily).
// With --flash-with-clicks it also plays a quiet 1 kHz tone into the default sink, swelling to
// a loud click of 50 ms once a second, and turns white for 150 ms at the moment each click is
// heard, so that a recording shows how far its sound lies from its picture. The tone comes
// back by itself when the sound server restarts.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunkFrames = kRate / 200; // 5 ms
constexpr int kClickFrames = kRate / 20;  // 50 ms, once a second
constexpr qint64 kFlashNs = 150000000;

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Plays the tone on a thread of its own; tells when each click starts to sound, and once when
// the sink plays it steadily (a sink that starts holds back the first second or two).
class ClickPlayer {
public:
    ClickPlayer(std::function<void(qint64 heardNs)> clicked, std::function<void()> steady)
        : m_clicked(std::move(clicked))
        , m_steady(std::move(steady))
        , m_thread([this] { run(); })
    {
    }
    ~ClickPlayer()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    void run()
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = kChunkFrames * 4 * 8; // 20 ms: a click is heard soon after it is written
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        std::vector<float> chunk(size_t(kChunkFrames) * 2);
        int64_t frame = 0;
        while (!m_stop.load()) {
            pa_simple* stream = pa_simple_new(nullptr, "ravelt-test-pattern", PA_STREAM_PLAYBACK, nullptr, "clicks",
                                              &spec, nullptr, &attributes, nullptr);
            if (!stream) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            while (!m_stop.load()) {
                for (int i = 0; i < kChunkFrames; ++i) {
                    const int64_t n = frame + i;
                    const float level = n % kRate < kClickFrames ? 0.9f : 0.15f;
                    chunk[size_t(2 * i)] = chunk[size_t(2 * i + 1)] =
                        level * float(std::sin(2 * M_PI * 1000.0 * double(n % kRate) / kRate));
                }
                if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0)
                    break;
                if (frame % kRate == 0) {
                    // The latency is that of the chunk's end; the click starts with the chunk.
                    const pa_usec_t latency = pa_simple_get_latency(stream, nullptr);
                    const qint64 heard =
                        monotonicNanoseconds() + qint64(latency) * 1000 - qint64(kChunkFrames) * 1000000000 / kRate;
                    m_clicked(heard);
                    if (std::abs(heard - m_lastClickNs - 1000000000) < 5000000 && !m_toldSteady) {
                        m_toldSteady = true;
                        m_steady();
                    }
                    m_lastClickNs = heard;
                }
                frame += kChunkFrames;
            }
            pa_simple_free(stream);
        }
    }

    std::function<void(qint64)> m_clicked;
    std::function<void()> m_steady;
    qint64 m_lastClickNs = 0;
    bool m_toldSteady = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class PatternWindow : public QWidget {
public:
    PatternWindow()
    {
        setWindowTitle(QStringLiteral("ravelt test pattern"));
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] { update(); });
        timer->start(5);
        m_clock.start();
    }

    // Ready once shown and, when it plays clicks, once they sound steadily.
    enum Readiness { Shown = 1, Steady = 2 };
    void expectSteadyClicks() { m_readiness &= ~Steady; }
    void isReady(Readiness what)
    {
        m_readiness |= what;
        if (m_readiness == (Shown | Steady) && !m_announced) {
            m_announced = true;
            std::puts("ready");
            std::fflush(stdout);
        }
    }

    // Called from any thread: turns white at `startNs` on the monotonic clock.
    void flashAt(qint64 startNs)
    {
        QMetaObject::invokeMethod(this, [this, startNs] {
            const qint64 wait = std::max<qint64>(0, startNs - monotonicNanoseconds()) / 1000000;
            QTimer::singleShot(int(wait), Qt::PreciseTimer, this, [this, startNs] {
                m_flashStartNs = startNs;
                repaint();
            });
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const qint64 now = monotonicNanoseconds();
        if (now >= m_flashStartNs && now < m_flashStartNs + kFlashNs) {
            painter.fillRect(rect(), Qt::white);
            return;
        }
        const qint64 ms = m_clock.elapsed();
        const int stripes = 8;
        for (int i = 0; i < stripes; ++i) {
            const int hue = int((i * 45 + ms / 4) % 360);
            painter.fillRect(i * width() / stripes, 0, width() / stripes + 1, height(), QColor::fromHsv(hue, 200, 160));
        }
        const int barX = int((ms * width() / 1500) % width());
        painter.fillRect(barX, 0, width() / 20 + 1, height(), Qt::white);
        if (!m_shown) {
            m_shown = true;
            QTimer::singleShot(100, this, [this] { isReady(Shown); });
        }
    }

private:
    QElapsedTimer m_clock;
    bool m_shown = false;
    int m_readiness = Steady;
    bool m_announced = false;
    qint64 m_flashStartNs = -kFlashNs;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ravelt-test-pattern"));
    const QStringList args = QApplication::arguments();
    const bool clicks = args.size() == 6 && args[5] == QStringLiteral("--flash-with-clicks");
    if (args.size() != 5 && !clicks) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [--flash-with-clicks]\n", argv[0]);
        return 2;
    }
    PatternWindow window;
    window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    if (clicks)
        window.expectSteadyClicks();
    window.show();
    std::unique_ptr<ClickPlayer> player;
    if (clicks) {
        player = std::make_unique<ClickPlayer>(
            [&window](qint64 heardNs) { window.flashAt(heardNs); },
            [&window] { QMetaObject::invokeMethod(&window, [&window] { window.isReady(PatternWindow::Steady); }); });
    }
    return app.exec();
}
