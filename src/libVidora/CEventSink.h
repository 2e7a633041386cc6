// A channel's event callback (VidoraEventCallback) and the one process-wide
// thread that calls it.
//
// Events happen on any thread, often the caller's under the manager lock
// (a dropped frame, a failed recording). raise() only queues them; the
// dispatcher thread makes the calls, so a callback never runs under the
// library lock, and the events of one channel arrive in the order raised.
// Drops and decode errors are coalesced: per kind at most one event every
// kCoalesceMs, carrying the count since the last one.
//
// Threads: raise/raiseCounted from any thread; setCallback from the caller's
// thread; close from the closing thread, which it blocks until the events
// raised before it have been delivered and no call is running (on the
// dispatcher thread itself it drops them instead). Nothing is called after
// close returns.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "vidora.h"

class CEventSink {
public:
    static constexpr int kCoalesceMs = 250;
    // Kinds of coalesced events.
    enum Counted { CountQueueFull = 0, CountWaitingKey, CountDecodeError, kCountedKinds };

    CEventSink() = default;
    ~CEventSink() { close(); }
    CEventSink(const CEventSink&) = delete;
    CEventSink& operator=(const CEventSink&) = delete;

    // Opens the sink for a channel: events raised from now on carry `handle`.
    void open(int handle);
    void setCallback(VidoraEventCallback cb, void* user);
    bool hasCallback() const;
    // Queues one event; nothing happens without a callback.
    void raise(int event, int64_t a = 0, int64_t b = 0, const char* text = nullptr);
    // Counts one more of a coalesced kind; `code` is the latest detail (the
    // decoder's error code).
    void raiseCounted(Counted kind, int64_t code = 0);
    // Delivers what is queued, then forgets the callback.
    void close();

    // -- dispatcher side
    struct Slot {
        int64_t pending = 0;
        int64_t code = 0;
        std::chrono::steady_clock::time_point last{};
        bool due = false;
    };
    int m_handle = 0;
    VidoraEventCallback m_cb = nullptr;
    void* m_user = nullptr;
    std::array<Slot, kCountedKinds> m_slots{};
    int m_running = 0; // calls of this sink in progress on the dispatcher
};
