/*
 * Splits one row loop into bands. The calling thread runs band 0, and each of the threadCount - 1
 * workers runs the band of its own index. run() returns only after every worker has reported back.
 * A generation counter makes each worker take every call exactly once.
 */
#include "platform/capture/ParallelRows.h"

namespace ravelt {

ParallelRows::ParallelRows(int threadCount)
{
    for (int i = 1; i < threadCount; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

ParallelRows::~ParallelRows()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ParallelRows::run(int rows, int step, const std::function<void(int, int)>& work)
{
    const int bandCount = int(m_workers.size()) + 1;
    // Rows per band, rounded up to a multiple of step. For example, 100 rows, 3 bands and step 2
    // give 34, so the bands are [0,34), [34,68) and [68,100).
    const int perBand = ((rows + bandCount - 1) / bandCount + step - 1) / step * step;
    // With fewer than 64 rows, or with no workers, the whole range runs on the calling thread.
    if (m_workers.empty() || rows < 64) {
        work(0, rows);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_bands.assign(size_t(bandCount), {0, 0});
        for (int i = 0; i < bandCount; ++i)
            m_bands[size_t(i)] = {std::min(rows, i * perBand), std::min(rows, (i + 1) * perBand)};
        m_work = &work;
        m_pending = bandCount - 1;
        ++m_generation;
    }
    m_wake.notify_all();
    work(m_bands[0].first, m_bands[0].second);
    std::unique_lock lock(m_mutex);
    // m_work points at the caller's function, so run() must not return while any worker may still
    // call it.
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_work = nullptr;
}

void ParallelRows::workerLoop(int index)
{
    unsigned seen = 0;
    for (;;) {
        std::pair<int, int> band;
        const std::function<void(int, int)>* work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
            band = m_bands[size_t(index)];
            work = m_work;
        }
        if (band.first < band.second)
            (*work)(band.first, band.second);
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_done.notify_one();
    }
}

} // namespace ravelt
