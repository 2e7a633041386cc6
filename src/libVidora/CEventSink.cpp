/*
 * Moves channel events from the threads that raise them to one dispatcher thread, which calls the
 * callbacks. All sinks share the dispatcher's lock, which guards the queue, the list of waiting
 * counts and the fields of each sink. Single events go straight into the queue; counted ones
 * gather in a slot per kind until their interval is over and are then queued as one event. The
 * lock is released around each callback, and m_running records that call so that close can wait
 * for it.
 */
#include "CEventSink.h"

#include "LogSender.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds a bare sink pointer, which is valid because close waits for or erases the sink's events
// before it returns. The handle and the text are copies, so the raiser's string may go away at
// once.
struct Event {
    CEventSink* sink;
    int handle;
    int event;
    int64_t a, b;
    std::string text;
};

// The one thread that calls every channel's event callback. Made on first
// use; lives as long as the process (it sleeps without events).
class CEventDispatcher {
public:
    static CEventDispatcher& get()
    {
        static CEventDispatcher* d = new CEventDispatcher(); // never destroyed: outlives every channel
        return *d;
    }

    std::mutex lock;
    std::condition_variable wake;    // an event or a due count to deliver
    std::condition_variable settled; // a call finished (close waits on it)
    std::deque<Event> queue;
    std::vector<CEventSink*> counting; // sinks with a coalesced count waiting for its time
    std::thread::id threadId;

    CEventDispatcher()
    {
        std::thread t([this] { loop(); });
        // Read before detach, since a detached std::thread object no longer reports its id; close
        // compares against it.
        threadId = t.get_id();
        t.detach();
    }

private:
    static int eventOf(int kind)
    {
        return kind == CEventSink::CountDecodeError ? VIDORA_EVENT_DECODE_ERROR : VIDORA_EVENT_FRAMES_DROPPED;
    }

    // Counts whose quiet time is over become events. Lock held.
    std::chrono::steady_clock::time_point flushCounts()
    {
        using clock = std::chrono::steady_clock;
        auto now = clock::now();
        auto next = clock::time_point::max();
        for (size_t i = 0; i < counting.size();) {
            CEventSink* s = counting[i];
            bool waiting = false;
            for (int k = 0; k < CEventSink::kCountedKinds; ++k) {
                CEventSink::Slot& slot = s->m_slots[static_cast<size_t>(k)];
                if (!slot.due)
                    continue;
                // With the last event at 0 ms, drops at 100, 150 and 200 ms stay in the slot and
                // go out at 250 ms as one event with count 3.
                auto at = slot.last + std::chrono::milliseconds(CEventSink::kCoalesceMs);
                if (at <= now) {
                    push(s, k, now);
                } else {
                    waiting = true;
                    next = std::min(next, at);
                }
            }
            if (waiting) {
                ++i;
            } else {
                // Removes by moving the last entry into this place; i stays put so that the moved
                // entry is examined too.
                counting[i] = counting.back();
                counting.pop_back();
            }
        }
        return next;
    }

public:
    // Queues the count of one kind as an event. Lock held.
    void push(CEventSink* s, int kind, std::chrono::steady_clock::time_point now)
    {
        CEventSink::Slot& slot = s->m_slots[static_cast<size_t>(kind)];
        if (slot.pending > 0) {
            if (kind == CEventSink::CountDecodeError)
                queue.push_back({s, s->m_handle, eventOf(kind), slot.code, slot.pending, {}});
            else
                queue.push_back({s, s->m_handle, eventOf(kind), slot.pending,
                                 kind == CEventSink::CountQueueFull ? VIDORA_DROP_QUEUE_FULL : VIDORA_DROP_WAITING_KEY,
                                 {}});
            wake.notify_one();
        }
        slot.pending = 0;
        slot.due = false;
        slot.last = now;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            auto next = flushCounts();
            if (queue.empty()) {
                if (next == std::chrono::steady_clock::time_point::max())
                    wake.wait(g);
                else
                    wake.wait_until(g, next);
                // Starts over after any wake-up, so a spurious one does no harm and counts that
                // became due are flushed first.
                continue;
            }
            Event e = std::move(queue.front());
            queue.pop_front();
            // The callback is read at delivery, so an event raised before setCallback goes to the
            // new callback.
            VidoraEventCallback cb = e.sink->m_cb;
            void* user = e.sink->m_user;
            // The event is dropped, but it has left the queue, and a close may be waiting for just
            // that.
            if (!cb) {
                settled.notify_all();
                continue;
            }
            // Raised before the lock is released: the event is no longer in the queue, so this
            // count is the only sign to close that the sink is still in use.
            ++e.sink->m_running;
            g.unlock();
            // Without the catch, an exception would end the process and m_running would never come
            // down.
            try {
                cb(e.handle, e.event, e.a, e.b, e.text.empty() ? nullptr : e.text.c_str(), user);
            } catch (...) {
                VLOG("[" << e.handle << "] event callback error");
            }
            g.lock();
            // Touches the sink after the callback has returned, so a callback that closes its own
            // channel must leave the sink object alive.
            --e.sink->m_running;
            settled.notify_all();
        }
    }
};

} // namespace

void CEventSink::open(int handle)
{
    auto& d = CEventDispatcher::get();
    std::lock_guard<std::mutex> g(d.lock);
    m_handle = handle;
    // Counts and intervals of the previous channel must not show up under the new handle.
    m_slots = {};
}

void CEventSink::setCallback(VidoraEventCallback cb, void* user)
{
    auto& d = CEventDispatcher::get();
    std::lock_guard<std::mutex> g(d.lock);
    m_cb = cb;
    m_user = user;
}

bool CEventSink::hasCallback() const
{
    auto& d = CEventDispatcher::get();
    std::lock_guard<std::mutex> g(d.lock);
    return m_cb != nullptr;
}

void CEventSink::raise(int event, int64_t a, int64_t b, const char* text)
{
    auto& d = CEventDispatcher::get();
    std::lock_guard<std::mutex> g(d.lock);
    if (!m_cb)
        return;
    d.queue.push_back({this, m_handle, event, a, b, text ? std::string(text) : std::string()});
    d.wake.notify_one();
}

void CEventSink::raiseCounted(Counted kind, int64_t code)
{
    auto& d = CEventDispatcher::get();
    std::lock_guard<std::mutex> g(d.lock);
    if (!m_cb)
        return;
    Slot& slot = m_slots[static_cast<size_t>(kind)];
    ++slot.pending;
    slot.code = code;
    auto now = std::chrono::steady_clock::now();
    // After a quiet interval the first count goes out at once; only those that follow within 250
    // ms are held back.
    if (!slot.due && now - slot.last >= std::chrono::milliseconds(kCoalesceMs)) {
        d.push(this, kind, now);
        return;
    }
    // A slot already due is only counted. Otherwise the sink joins the list, once per kind, so it
    // can be there twice; flushCounts and close both cope with that. The wake-up makes the
    // dispatcher work out a new sleep time.
    if (!slot.due) {
        slot.due = true;
        d.counting.push_back(this);
        d.wake.notify_one();
    }
}

void CEventSink::close()
{
    auto& d = CEventDispatcher::get();
    std::unique_lock<std::mutex> g(d.lock);
    auto ownQueued = [&] {
        for (const Event& e : d.queue)
            if (e.sink == this)
                return true;
        return false;
    };
    if (std::this_thread::get_id() != d.threadId) {
        // What happened before the close is still told (a recording stopped
        // by it, the last drops); then the callback is gone.
        auto now = std::chrono::steady_clock::now();
        for (int k = 0; k < kCountedKinds; ++k)
            if (m_slots[static_cast<size_t>(k)].pending > 0)
                d.push(this, k, now);
        // Both conditions are needed: an event can still be queued, or already taken out and in
        // its callback. The wait releases the lock so that the dispatcher can work.
        d.settled.wait(g, [&] { return m_running == 0 && !ownQueued(); });
    } else {
        // A callback that closes another channel runs on the dispatcher:
        // waiting there would wait for itself. Its queued events are dropped.
        for (auto it = d.queue.begin(); it != d.queue.end();)
            it = it->sink == this ? d.queue.erase(it) : it + 1;
    }
    // Cleared only after the wait, because loop discards events that find no callback. The lock is
    // held from the end of the wait, so nothing can be raised in between.
    m_cb = nullptr;
    m_user = nullptr;
    for (size_t i = 0; i < d.counting.size();)
        if (d.counting[i] == this) {
            d.counting[i] = d.counting.back();
            d.counting.pop_back();
        } else {
            ++i;
        }
    m_slots = {};
}
