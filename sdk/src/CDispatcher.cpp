#include "CDispatcher.h"

namespace tevra::sdk {

namespace {

bool isFinal(int status)
{
    switch (status) {
    case TEVRASDK_UPG_REQUEST_SEND_FAILED:
    case TEVRASDK_UPG_REQUEST_FAILED:
    case TEVRASDK_UPG_PACKAGE_REQ_SEND_FAILED:
    case TEVRASDK_UPG_PACKAGE_REQ_RECV_FAILED:
    case TEVRASDK_UPG_OPEN_FILE_FAILED:
    case TEVRASDK_UPG_READ_FILE_FAILED:
    case TEVRASDK_UPG_PACKAGE_SEND_FAILED:
    case TEVRASDK_UPG_DEVICE_UNPACK_ERROR:
    case TEVRASDK_UPG_DONE:
    case TEVRASDK_UPG_CONNECT_FAILED: return true;
    default: return false;
    }
}

} // namespace

CDispatcher::~CDispatcher() { stop(); }

void CDispatcher::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread([this] { loop(); });
}

void CDispatcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // it returns to loop(), finds m_stopping and ends
    else
        m_thread.join();
}

void CDispatcher::report(const std::shared_ptr<CReportStream>& s, int status, int percent)
{
    // A percent of a running upload may wait for the pace; anything else may not.
    const bool urgent = status != TEVRASDK_UPG_PACKAGE_SENDING;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (status == s->m_last.status && percent == s->m_last.percent)
            return; // a device repeating itself says nothing new
        auto& pending = s->m_pending;
        if (!pending.empty() && pending.back().status == status && !isFinal(status)) {
            pending.back().percent = percent; // the receiver is behind: only the newest percent matters
        } else if (pending.size() >= CReportStream::kMaxPending && !isFinal(pending.back().status)) {
            pending.back() = {status, percent}; // never reached by a sane upload; keeps the bound
        } else if (pending.size() < CReportStream::kMaxPending || isFinal(status)) {
            pending.push_back({status, percent});
        }
        s->m_last = {status, percent};
        if (m_stopping)
            return;
        if (!s->m_queued) {
            s->m_queued = true;
            m_queue.push_back(s);
        } else if (!urgent) {
            return; // already waiting for the thread
        }
        if (urgent)
            m_urgent = true;
        else if (Clock::now() < m_paceEnd)
            return; // the thread takes it when the pace allows
    }
    m_wake.notify_one();
}

void CDispatcher::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        if (!m_urgent && !m_stopping && Clock::now() < m_paceEnd) {
            // Percent reports only: wait for the pace, or for a report that may not wait.
            m_wake.wait_until(lock, m_paceEnd, [&] { return m_urgent || m_stopping; });
            continue;
        }
        m_urgent = false;
        m_paceEnd = Clock::now() + kProgressPace;
        while (!m_queue.empty()) {
            auto s = std::move(m_queue.front());
            m_queue.pop_front();
            while (!s->m_pending.empty()) {
                auto r = s->m_pending.front();
                s->m_pending.pop_front();
                lock.unlock();
                m_gate.deliver(s->m_ticket, [&] { s->m_callback(s->m_index, r.status, r.percent, s->m_ticket->user); });
                lock.lock();
            }
            s->m_queued = false;
        }
        m_urgent = false; // whatever could not wait has gone out with the rest
    }
}

} // namespace tevra::sdk
