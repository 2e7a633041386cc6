#include "CUpgradeScheduler.h"

#include "CSdkContext.h"

#include <algorithm>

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

bool CUpgradeScheduler::submit(UpgradeJob job)
{
    // An upload asked for while the SDK stops would otherwise wait in the
    // queue and run after the next TEVRASDK_Init, its reports long cancelled.
    auto current = [&] { return !m_ctx.stopFlag().load() && job.generation == m_ctx.generation(); };
    if (!current())
        return false;
    job.reports = std::make_shared<CReportStream>(job.ticket, job.callback, job.index);
    m_ctx.setUpgradeFailure(job.index, TEVRASDK_REASON_NONE, 0);
    report(job, TEVRASDK_UPG_PACKAGE_PREPARING, 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_finished)
        t.join();
    m_finished.clear();
    if (!current())
        return false; // stopped meanwhile: its one report goes with the cancelled ticket
    m_waiting.push_back(std::move(job));
    fillSlots();
    return true;
}

void CUpgradeScheduler::limitChanged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fillSlots();
}

void CUpgradeScheduler::fillSlots()
{
    while (!m_ctx.stopFlag().load() && m_running < m_ctx.settings().maxUpgrades) {
        if (!m_staged.empty()) {
            m_staged.front()->granted = true;
            m_staged.pop_front();
            ++m_running;
            m_granted.notify_all();
        } else if (!m_waiting.empty()) {
            UpgradeJob job = std::move(m_waiting.front());
            m_waiting.pop_front();
            ++m_running;
            startThread(std::move(job));
        } else {
            break;
        }
    }
}

void CUpgradeScheduler::startThread(UpgradeJob job)
{
    m_threads.emplace_back();
    auto it = std::prev(m_threads.end());
    *it = std::thread([this, job = std::move(job), it]() mutable {
        runUpgrade(m_ctx, *this, job);
        if (job.holdsSlot)
            releaseSlot(job); // ended before its device rebooted
        std::lock_guard<std::mutex> lock(m_mutex);
        if (job.stage) { // stopped while staged
            if (job.stage->granted)
                --m_running; // a slot given to it that it never took
            auto& q = m_staged;
            q.erase(std::remove(q.begin(), q.end(), job.stage), q.end());
        }
        // Hand our own thread object over to be joined by someone else.
        m_finished.splice(m_finished.end(), m_threads, it);
    });
}

void CUpgradeScheduler::lastBytesSent(UpgradeJob& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!job.holdsSlot || m_waiting.empty() || m_ctx.stopFlag().load())
        return;
    UpgradeJob next = std::move(m_waiting.front());
    m_waiting.pop_front();
    next.holdsSlot = false;
    next.stage = std::make_shared<StageTicket>();
    m_staged.push_back(next.stage);
    startThread(std::move(next));
}

bool CUpgradeScheduler::awaitSlot(UpgradeJob& job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!job.stage)
        return true;
    m_granted.wait(lock, [&] { return job.stage->granted || m_ctx.stopFlag().load(); });
    if (!job.stage->granted)
        return false; // the thread's end takes the ticket out of the queue
    job.stage.reset();
    job.holdsSlot = true;
    return true;
}

void CUpgradeScheduler::releaseSlot(UpgradeJob& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!job.holdsSlot)
        return;
    job.holdsSlot = false;
    --m_running;
    fillSlots();
}

void CUpgradeScheduler::uploadFinished(UpgradeJob& job) { releaseSlot(job); }

void CUpgradeScheduler::stop()
{
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
        m_granted.notify_all(); // staged jobs see the stop flag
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
    for (auto& t : threads)
        t.join();
}

} // namespace tevra::sdk
