// A window of another application with content that changes on every frame, for recordings
// of real screen content: a bar sweeping across stripes whose colours cycle.
//   ravelt_pattern_window X Y WIDTH HEIGHT [--coded=REDRAW_MS]
// The window sits frameless at X, Y (top-left origin) and prints "ready" once it is shown.
// With --coded it also shows a column of text scrolling by and, in its top-left corner, its
// drawing clock in milliseconds as a row of black and white blocks, so that each recorded
// frame tells which drawn frame it shows; it redraws every REDRAW_MS instead of every 5 ms.
//   ravelt_pattern_window --render WIDTH HEIGHT < CLOCKS > FRAMES
// Draws the coded frame for each clock value read (one a line) as raw BGRA on standard
// output: what the window showed at that time, for comparing a recording with.
// Told "clicks" on its standard input, it plays a quiet 1 kHz tone into the default sink,
// swelling to a loud click of 50 ms once a second, and turns white for 150 ms at the moment
// each click is heard, so that a recording shows how far its sound lies from its picture; it
// prints "steady" once the sink plays the clicks in time, and stops them when told "quiet".
// The tone comes back by itself when the sound server restarts.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextStream>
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
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunkFrames = kRate / 200; // 5 ms
constexpr int kClickFrames = kRate / 20;  // 50 ms, once a second
constexpr qint64 kFlashNs = 150000000;

// The clock code: a white and a black marker block, then the value's bits, most significant
// first, each a square of kCodeBlock pixels (white for 1).
constexpr int kCodeBlock = 16;
constexpr int kCodeBits = 24;

QImage textColumn()
{
    QImage image(640, 1600, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 80; ++line)
        painter.drawText(8, 20 + line * 20,
                         QStringLiteral("%1  The quick brown fox jumps over the lazy dog; 0123456789 (%2)")
                             .arg(line, 3)
                             .arg(line * 7919 % 100000));
    return image;
}

void drawPattern(QPainter& painter, const QSize& size, qint64 ms, bool coded)
{
    const int width = size.width();
    const int height = size.height();
    const int stripes = 8;
    for (int i = 0; i < stripes; ++i) {
        const int hue = int((i * 45 + ms / 4) % 360);
        painter.fillRect(i * width / stripes, 0, width / stripes + 1, height, QColor::fromHsv(hue, 200, 160));
    }
    if (coded) {
        // Text scrolling up at 300 pixels a second, like a document being read.
        static const QImage text = textColumn();
        const int scroll = int(ms * 300 / 1000 % text.height());
        const QRect source(0, 0, std::min(text.width(), width / 3), text.height());
        for (int y = -scroll; y < height; y += text.height())
            painter.drawImage(QPoint(width / 8, y), text, source);
    }
    const int barX = int((ms * width / 1500) % width);
    painter.fillRect(barX, 0, width / 20 + 1, height, Qt::white);
    if (coded) {
        painter.fillRect(0, 0, kCodeBlock, kCodeBlock, Qt::white);
        painter.fillRect(kCodeBlock, 0, kCodeBlock, kCodeBlock, Qt::black);
        for (int bit = 0; bit < kCodeBits; ++bit)
            painter.fillRect((bit + 2) * kCodeBlock, 0, kCodeBlock, kCodeBlock,
                             (ms >> (kCodeBits - 1 - bit)) & 1 ? Qt::white : Qt::black);
    }
}

int render(int width, int height)
{
    QImage frame(width, height, QImage::Format_RGB32);
    QTextStream input(stdin);
    for (QString line; input.readLineInto(&line);) {
        QPainter painter(&frame);
        drawPattern(painter, frame.size(), line.toLongLong(), true);
        painter.end();
        for (int y = 0; y < height; ++y)
            std::fwrite(frame.constScanLine(y), 4, size_t(width), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

void say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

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
    // codedRedrawMilliseconds: 0 for the plain pattern, redrawn every 5 ms.
    explicit PatternWindow(int codedRedrawMilliseconds)
        : m_coded(codedRedrawMilliseconds > 0)
    {
        setWindowTitle(QStringLiteral("ravelt test pattern"));
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] { update(); });
        timer->start(m_coded ? codedRedrawMilliseconds : 5);
        m_clock.start();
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
        drawPattern(painter, size(), m_clock.elapsed(), m_coded);
        if (!m_announced) {
            m_announced = true;
            QTimer::singleShot(100, [] { say("ready"); });
        }
    }

private:
    bool m_coded;
    QElapsedTimer m_clock;
    bool m_announced = false;
    qint64 m_flashStartNs = -kFlashNs;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ravelt-test-pattern"));
    const QStringList args = QApplication::arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("--render"))
        return render(args[2].toInt(), args[3].toInt());
    int codedRedrawMilliseconds = 0;
    bool valid = args.size() >= 5;
    for (const QString& option : args.mid(5)) {
        if (option.startsWith(QStringLiteral("--coded=")))
            codedRedrawMilliseconds = option.mid(8).toInt(&valid);
        else
            valid = false;
    }
    if (!valid || codedRedrawMilliseconds < 0) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [--coded=REDRAW_MS]\n"
                             "       %s --render WIDTH HEIGHT\n", argv[0], argv[0]);
        return 2;
    }
    PatternWindow window(codedRedrawMilliseconds);
    window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    window.show();

    std::unique_ptr<ClickPlayer> player;
    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        input.append(buffer, got);
        for (qsizetype end; (end = input.indexOf('\n')) >= 0; input.remove(0, end + 1)) {
            const QByteArray command = input.left(end).trimmed();
            if (command == "clicks" && !player)
                player = std::make_unique<ClickPlayer>(
                    [&window](qint64 heardNs) { window.flashAt(heardNs); }, [] { say("steady"); });
            else if (command == "quiet")
                player.reset();
        }
    });
    return app.exec();
}
