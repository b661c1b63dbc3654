/*
 * Records the calling thread's cores and nice value, and later puts every thread of the process
 * back onto those cores and that priority.
 */
#include "platform/media/ProcessorAffinity.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/types.h>

namespace ravelt {

ProcessorAffinity ProcessorAffinity::current()
{
    ProcessorAffinity affinity;
    // When the mask cannot be read, every core counts as allowed, so reclaiming moves no thread to
    // other cores.
    if (sched_getaffinity(0, sizeof affinity.m_cores, &affinity.m_cores) != 0) {
        CPU_ZERO(&affinity.m_cores);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &affinity.m_cores);
    }
    // getpriority may return -1 as a real nice value, so only errno shows failure; a failure reads
    // as nice 0.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    affinity.m_nice = errno == 0 ? nice : 0;
    return affinity;
}

int ProcessorAffinity::coreCount() const
{
    return std::max(1, CPU_COUNT(&m_cores));
}

void ProcessorAffinity::reclaimThreadsOfProcess() const
{
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : threads) {
        const pid_t thread = pid_t(name.toInt());
        cpu_set_t allowed;
        if (thread <= 0 || sched_getaffinity(thread, sizeof allowed, &allowed) != 0)
            continue;
        cpu_set_t outside;
        // Allowed XOR ours, then AND allowed, leaves the thread's cores that are not ours: allowed
        // {0..7} and ours {0,1} give {2..7}, so the thread is confined.
        CPU_XOR(&outside, &allowed, &m_cores);
        CPU_AND(&outside, &outside, &allowed);
        // A thread that ended meanwhile is no matter, nor a priority that only a privileged
        // process may raise.
        if (CPU_COUNT(&outside) > 0)
            sched_setaffinity(thread, sizeof m_cores, &m_cores);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(thread));
        // A higher nice value is a lower priority, so only threads below ours are raised; none is
        // lowered.
        if (errno == 0 && nice > m_nice)
            setpriority(PRIO_PROCESS, id_t(thread), m_nice);
    }
}

} // namespace ravelt
