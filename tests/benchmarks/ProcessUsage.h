#pragma once

namespace ravelt::test {

// CPU time (user + system) this process has used so far, in seconds.
double processCpuSeconds();
// Peak resident memory of this process, in MiB (0 when it cannot be read).
double peakResidentMiB();
// The machine's load average over the last minute (-1 when it cannot be read).
double loadAverage();

} // namespace ravelt::test
