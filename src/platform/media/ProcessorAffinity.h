#pragma once

#include <sched.h>

namespace ravelt {

// The processor cores that this process may run on: all of the machine's, or fewer where
// taskset, a container or a scheduler policy restricts it.
class ProcessorAffinity {
public:
    // Of the calling thread, which a process's threads inherit from the one that made them.
    static ProcessorAffinity current();

    int coreCount() const;
    // Puts every thread of the process that may run on other cores back onto these. Some
    // encoders (x265) widen their threads to every core of the machine, which on a machine
    // shared by limits would take time from other processes, and crowd the process's own
    // capture threads where the limit is honoured by the scheduler of a container.
    void confineThreadsOfProcess() const;

private:
    cpu_set_t m_cores{};
};

} // namespace ravelt
