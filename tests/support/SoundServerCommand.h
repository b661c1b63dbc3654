#pragma once

#include <QString>
#include <QStringList>

namespace ravelt {

// Runs pactl against the test's sound server, fails the test when it fails, and returns its
// output (a loaded module's index, for one).
QString pactl(const QStringList& arguments);

} // namespace ravelt
