// A window of another application with content that changes on every frame, for recordings
// of real screen content: a bar sweeping across stripes whose colours cycle.
//   ravelt_pattern_window X Y WIDTH HEIGHT
// The window sits frameless at X, Y (top-left origin) and prints "ready" once it is shown.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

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

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const qint64 ms = m_clock.elapsed();
        const int stripes = 8;
        for (int i = 0; i < stripes; ++i) {
            const int hue = int((i * 45 + ms / 4) % 360);
            painter.fillRect(i * width() / stripes, 0, width() / stripes + 1, height(), QColor::fromHsv(hue, 200, 160));
        }
        const int barX = int((ms * width() / 1500) % width());
        painter.fillRect(barX, 0, width() / 20 + 1, height(), Qt::white);
        if (!m_announced) {
            m_announced = true;
            QTimer::singleShot(100, [] {
                std::puts("ready");
                std::fflush(stdout);
            });
        }
    }

private:
    QElapsedTimer m_clock;
    bool m_announced = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ravelt-test-pattern"));
    const QStringList args = QApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    PatternWindow window;
    window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    window.show();
    return app.exec();
}
