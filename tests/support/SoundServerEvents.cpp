/*
 * Keeps a pactl subscribe running and gathers all its output; count waits up to 100 ms for more,
 * then counts matching lines over everything received since construction.
 */
#include "support/SoundServerEvents.h"

#include <QRegularExpression>

namespace ravelt {

SoundServerEvents::SoundServerEvents()
{
    m_process.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    m_process.waitForStarted();
}

SoundServerEvents::~SoundServerEvents()
{
    // subscribe never ends by itself, so it is killed.
    m_process.kill();
    m_process.waitForFinished();
}

int SoundServerEvents::count(const QString& kind, const QString& facility)
{
    m_process.waitForReadyRead(100);
    m_told += QString::fromUtf8(m_process.readAllStandardOutput());
    // Matches a line such as Event 'new' on client #5, anchored at each line's start.
    const QRegularExpression event(QStringLiteral("^Event '%1' on %2 #").arg(kind, facility),
                                   QRegularExpression::MultilineOption);
    return int(m_told.count(event));
}

} // namespace ravelt
