#include "support/SoundServerCommand.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace ravelt {

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace ravelt
