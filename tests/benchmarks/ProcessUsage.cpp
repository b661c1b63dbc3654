/*
 * Reads this process's CPU time through getrusage and its peak memory and the load average from
 * Linux /proc files, returning 0 or -1 when a file cannot be read.
 */
#include "ProcessUsage.h"

#include <fstream>
#include <string>
#include <sys/resource.h>

namespace ravelt::test {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    // VmHWM is given in kB, so dividing by 1024 gives MiB.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = -1;
    file >> load;
    return file ? load : -1;
}

} // namespace ravelt::test
