#include "RunningApp.h"

#include "platform/desktop/DesktopTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>

namespace ravelt::test {

namespace {

QRect rectOf(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    if (array.size() != 4)
        return {};
    return QRect(array[0].toInt(), array[1].toInt(), array[2].toInt(), array[3].toInt());
}

} // namespace

RunningApp::RunningApp()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    environment.remove(QStringLiteral("XDG_VIDEOS_DIR"));
    environment.insert(QStringLiteral("RAVELT_CONTROL_MAP"), m_home.filePath(QStringLiteral("controls.json")));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += QString::fromUtf8(m_process.readAll()); });
}

RunningApp::~RunningApp()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool RunningApp::start()
{
    QFile::remove(m_home.filePath(QStringLiteral("controls.json")));
    m_process.start(QStringLiteral(RAVELT_PROGRAM), {});
    if (!m_process.waitForStarted())
        return false;
    return QTest::qWaitFor([&] { return trayGeometry().has_value(); }, 15000);
}

bool RunningApp::terminate(int limitMilliseconds)
{
    ::kill(pid_t(m_process.processId()), SIGTERM);
    const bool ended = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, limitMilliseconds);
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QJsonObject RunningApp::map()
{
    QFile file(m_home.filePath(QStringLiteral("controls.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::optional<QRect> RunningApp::control(const QString& name)
{
    const QJsonValue value = map().value(QStringLiteral("controls")).toObject().value(name);
    if (value.isUndefined())
        return std::nullopt;
    return rectOf(value);
}

bool RunningApp::waitForControl(const QString& name, int limitMilliseconds)
{
    return QTest::qWaitFor([&] { return control(name).has_value(); }, limitMilliseconds);
}

bool RunningApp::waitUntilSettled(const QString& name)
{
    std::optional<QRect> last = control(name);
    return QTest::qWaitFor([&] {
        QTest::qWait(250);
        const std::optional<QRect> now = control(name);
        const bool settled = now && now == last;
        last = now;
        return settled;
    }, 5000);
}

QString RunningApp::state()
{
    return map().value(QStringLiteral("state")).toString();
}

bool RunningApp::panelVisible()
{
    return map().value(QStringLiteral("panelVisible")).toBool();
}

std::optional<QRect> RunningApp::trayGeometry()
{
    const QJsonValue value = map().value(QStringLiteral("tray")).toObject().value(QStringLiteral("geometry"));
    if (value.isUndefined())
        return std::nullopt;
    return rectOf(value);
}

QString RunningApp::trayToolTip()
{
    return map().value(QStringLiteral("tray")).toObject().value(QStringLiteral("toolTip")).toString();
}

void RunningApp::click(const QString& name)
{
    const std::optional<QRect> rect = control(name);
    ASSERT_TRUE(rect) << qPrintable(name) << " is not shown";
    clickAt(rect->center());
}

void RunningApp::clickAt(const QPoint& point)
{
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

bool RunningApp::openPanel()
{
    const std::optional<QRect> tray = trayGeometry();
    if (!tray)
        return false;
    clickAt(tray->center());
    return QTest::qWaitFor([&] { return panelVisible() && control(QStringLiteral("menuBarPanel")); }, 5000);
}

} // namespace ravelt::test
