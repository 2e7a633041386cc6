// One SDK thread that delivers progress reports in order. Reports go
// through it so the reports of one upload never overlap or overtake each
// other, and no worker waits on a slow receiver.
//
// Memory stays bounded however fast a device repeats itself and however slow
// the receiver is: each upload has one CReportStream holding at most
// kMaxPending reports, a repeated report is not queued again, a new percent
// of the same state replaces the one still waiting, and a stream waits in the
// dispatcher's queue at most once.
//
// Percent reports of a running upload are paced: the thread takes them at
// most once per kProgressPace (the newest percent of each upload then), so a
// batch of uploads does not wake it for every percent of every device. Every
// other report (a new state, a final one) wakes it at once, and the percent
// reports still waiting go out with it, in order.
#pragma once

#include "CCallbackGate.h"

#include <TevraSdk.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tevra::sdk {

class CDispatcher;

// The reports of one upload on their way to its progress callback.
class CReportStream {
public:
    CReportStream(std::shared_ptr<CallbackTicket> ticket, TEVRASDK_ProgressCallback callback, unsigned index)
        : m_ticket(std::move(ticket)), m_callback(callback), m_index(index)
    {
    }

    static constexpr size_t kMaxPending = 16;

private:
    friend class CDispatcher;
    struct Report {
        int status;
        int percent;
    };
    // -- guarded by the dispatcher's mutex
    std::deque<Report> m_pending;
    Report m_last{0, 0}; // the latest report accepted (queued or delivered)
    bool m_queued = false; // waits in the dispatcher's queue

    const std::shared_ptr<CallbackTicket> m_ticket;
    const TEVRASDK_ProgressCallback m_callback;
    const unsigned m_index;
};

class CDispatcher {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kProgressPace{50};

    explicit CDispatcher(CCallbackGate& gate) : m_gate(gate) {}
    ~CDispatcher();
    CDispatcher(const CDispatcher&) = delete;
    CDispatcher& operator=(const CDispatcher&) = delete;

    void start();
    // Delivers what is queued (to receivers not cancelled), then ends the
    // thread. Called on the dispatcher's own thread (a host exiting from a
    // callback) it lets the thread go instead of waiting for itself.
    void stop();
    // Queues one report of the stream; any thread, never blocks on the
    // receiver. A repeat of the stream's latest report is dropped.
    void report(const std::shared_ptr<CReportStream>& stream, int status, int percent);

private:
    void loop();

    CCallbackGate& m_gate;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // -- guarded by m_mutex
    std::deque<std::shared_ptr<CReportStream>> m_queue; // each stream at most once
    bool m_stopping = false;
    bool m_urgent = false;          // a report other than a percent waits
    Clock::time_point m_paceEnd{};  // percent reports alone wait until then
    std::thread m_thread;
};

} // namespace tevra::sdk
