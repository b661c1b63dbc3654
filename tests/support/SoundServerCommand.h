#pragma once

#include <QString>
#include <QStringList>

namespace ravelt {

// Runs pactl against the test's sound server, fails the test when it fails, and returns its
// output (a loaded module's index, for one).
QString pactl(const QStringList& arguments);

// The names of the sources that the sound server's record streams record from, one per
// stream, sorted.
QStringList recordedSources();

} // namespace ravelt
