/*
 * Runs each upload on a thread that holds one slot of m_running, and keeps the rest in m_waiting.
 * A slot is given up in one of two ways: uploadFinished releases it while the job still waits for
 * its device, or runLoop passes it on or drops it when runUpgrade returns. UpgradeJob::holdsSlot
 * tells the two apart, so a slot is released once. m_mutex guards the counter and the lists.
 */
#include "CUpgradeScheduler.h"

#include "CSdkContext.h"

namespace tevra::sdk {

void CUpgradeScheduler::report(const UpgradeJob& job, int status, int percent)
{
    m_ctx.dispatcher().report(job.reports, status, percent);
}

void CUpgradeScheduler::fail(const UpgradeJob& job, int status, int reason, int detail)
{
    m_ctx.setUpgradeFailure(job.index, reason, detail);
    report(job, status, -1);
}

void CUpgradeScheduler::submit(UpgradeJob job)
{
    job.reports = std::make_shared<CReportStream>(job.ticket, job.callback, job.index);
    // Cleared before the first report, so a receiver asking about this index does not find an
    // earlier upload's reason.
    m_ctx.setUpgradeFailure(job.index, TEVRASDK_REASON_NONE, 0);
    report(job, TEVRASDK_UPG_PACKAGE_PREPARING, 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_finished)
        t.join();
    m_finished.clear();
    if (m_running < m_ctx.settings().maxUpgrades)
        startThread(std::move(job));
    else
        m_waiting.push_back(std::move(job));
}

void CUpgradeScheduler::limitChanged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    startWaiting();
}

void CUpgradeScheduler::startWaiting()
{
    while (!m_waiting.empty() && !m_ctx.stopFlag().load() && m_running < m_ctx.settings().maxUpgrades) {
        UpgradeJob job = std::move(m_waiting.front());
        m_waiting.pop_front();
        startThread(std::move(job));
    }
}

void CUpgradeScheduler::startThread(UpgradeJob job)
{
    ++m_running;
    m_threads.emplace_back();
    // The list node exists before the thread, so the lambda can capture its iterator. The caller
    // holds m_mutex until the assignment is done, and the thread needs that mutex to splice the
    // node away.
    auto it = std::prev(m_threads.end());
    *it = std::thread([this, job = std::move(job), it]() mutable {
        runLoop(std::move(job));
        std::lock_guard<std::mutex> lock(m_mutex);
        // Hand our own thread object over to be joined by someone else.
        m_finished.splice(m_finished.end(), m_threads, it);
    });
}

void CUpgradeScheduler::uploadFinished(UpgradeJob& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!job.holdsSlot)
        return;
    job.holdsSlot = false;
    --m_running;
    startWaiting();
}

void CUpgradeScheduler::runLoop(UpgradeJob job)
{
    while (true) {
        runUpgrade(m_ctx, *this, job);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!job.holdsSlot)
            return; // the slot went on when the upload ended
        // This thread still counts in m_running, hence > and not >=. With the limit lowered from 4
        // to 2, two finishing threads leave (4 > 2, 3 > 2) and the next takes a waiting job.
        if (m_waiting.empty() || m_ctx.stopFlag().load() || m_running > m_ctx.settings().maxUpgrades) {
            --m_running;
            return;
        }
        job = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
}

void CUpgradeScheduler::stop()
{
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
    }
    // Running threads end soon (stop flag); wait until all have moved
    // themselves to m_finished.
    while (true) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.splice(threads.end(), m_finished);
            if (m_threads.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joined without m_mutex, which the threads needed to move themselves over.
    for (auto& t : threads)
        t.join();
}

} // namespace tevra::sdk
