#pragma once

namespace ravelt {

// Leaves a log line for the ways a process ends behind its own back: a fatal or critical
// message from Qt (the previous message handler still runs after ours), an exception nobody
// caught, a crash signal, and exit() called from inside a library. The orderly ends (a quit,
// a termination signal, the session's end) are logged where they are handled, and main()
// reports its own return through mainReturned(). Once per process, on the main thread.
namespace ProcessExitLog {

void install();
// main() is about to return status: an orderly end, which the exit handler leaves alone.
void mainReturned(int status);

} // namespace ProcessExitLog

} // namespace ravelt
