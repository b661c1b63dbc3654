#pragma once

#include <sched.h>

namespace ravelt {

// The processor cores that this process may run on (all of the machine's, or fewer where
// taskset, a container or a scheduler policy restricts it), and its scheduling priority.
class ProcessorAffinity {
public:
    // Of the calling thread, which a process's threads inherit from the one that made them.
    static ProcessorAffinity current();

    int coreCount() const;
    // Puts every thread of the process that may run on other cores back onto these, and every
    // thread of a lower priority back to this one where the system allows it. x265 widens its
    // threads to every core of the machine, which takes time from the processes the cores
    // were left to, and lowers its workers' priority (nice 10), which on a busy machine
    // starves the encoder until the recording drops most of its frames.
    void reclaimThreadsOfProcess() const;

private:
    cpu_set_t m_cores{};
    int m_nice = 0;
};

} // namespace ravelt
