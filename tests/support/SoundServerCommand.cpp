/*
 * Runs pactl synchronously and parses its short listings.
 */
#include "support/SoundServerCommand.h"

#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

namespace ravelt {

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished();
    // A non-fatal expectation: the test is marked failed but the output is still returned.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList recordedSources()
{
    // Maps each source's index, the first column, to its name, the second.
    QMap<QString, QString> names;
    for (const QString& line :
         pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split('\n'))
        if (const QStringList fields = line.split('\t'); fields.size() > 1)
            names[fields[0]] = fields[1];
    // A source output's second column is its source's index; an index with no known source is kept
    // as it stands.
    QStringList recorded;
    for (const QString& line :
         pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}).split('\n'))
        if (const QStringList fields = line.split('\t'); fields.size() > 1)
            recorded.append(names.value(fields[1], fields[1]));
    // Sorting makes the result independent of the order the streams were listed in.
    recorded.sort();
    return recorded;
}

} // namespace ravelt
