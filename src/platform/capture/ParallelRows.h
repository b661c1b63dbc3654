#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelt {

// Runs one row loop in bands on a few worker threads and waits for all of them. Used by the
// pixel conversions, which at 4K would not keep up on one core.
class ParallelRows {
public:
    explicit ParallelRows(int threadCount);
    ~ParallelRows();
    ParallelRows(const ParallelRows&) = delete;
    ParallelRows& operator=(const ParallelRows&) = delete;

    // Calls work(begin, end) for bands that together cover [0, rows); begin and end of every
    // band but the last are multiples of step.
    void run(int rows, int step, const std::function<void(int begin, int end)>& work);

private:
    void workerLoop(int index);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int, int)>* m_work = nullptr;
    std::vector<std::pair<int, int>> m_bands;
    unsigned m_generation = 0;
    int m_pending = 0;
    bool m_stopping = false;
};

} // namespace ravelt
