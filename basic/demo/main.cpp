// basic-demo: Basic at work for about two seconds.
//  - three parameter timers print their id and the period measured between
//    calls (interval + callback time + up to ~5 ms of polling);
//  - a producer thread hands reference-counted buffers to a consumer thread
//    through a queue guarded by a Mutex and an auto-reset event; the consumer
//    meters the bytes it receives.
#include "Basic.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

using namespace ZK_LIB;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps each report whole when the timer worker, the consumer and main print at the same time.
// OnTimer also updates its TimerState under it.
Mutex g_print;

struct TimerState {
    int calls = 0;
    Clock::time_point last{};
    double sumPeriodMs = 0;
};

TimerState g_timers[3];
const int kTimerIds[3] = {11, 22, 33};
const unsigned kIntervals[3] = {100, 250, 400};

void BASIC_CALL OnTimer(int id, void* parameter) {
    auto* st = static_cast<TimerState*>(parameter);
    // Read before taking g_print, so time spent waiting for another printer does not shift the
    // measured instant.
    const auto now = Clock::now();
    CAutoLock lock(&g_print);
    // The first call has no predecessor: `last` still holds the clock's epoch, so a period
    // computed from it would be meaningless.
    if (st->calls++ == 0) {
        std::printf("timer %d: first call\n", id);
    } else {
        const double ms = std::chrono::duration<double, std::milli>(now - st->last).count();
        st->sumPeriodMs += ms;
        std::printf("timer %d: call %d, period %.1f ms\n", id, st->calls, ms);
    }
    st->last = now;
}

// Shared by both threads. `lock` guards only `queue`, and each queued pointer carries one
// reference that passes to whoever pops it.
struct Channel {
    Mutex lock;
    std::deque<CAutoBuffer*> queue;
    COSEvent itemReady;  // auto-reset: one raise per batch
    COSEvent stop;       // manual-reset: stays raised
};

unsigned long BASIC_CALL Producer(void* p) {
    auto* ch = static_cast<Channel*>(p);
    for (int n = 1; n <= 12; ++n) {
        char text[32];
        // `len` leaves out the terminator: "frame 01" gives 8. CreateBuffer appends an uncounted
        // zero byte, which lets the consumer print the bytes as text.
        const int len = std::snprintf(text, sizeof text, "frame %02d", n);
        CAutoBuffer* buf = CAutoBuffer::CreateBuffer(len, text);
        if (!buf) continue;
        // Must precede the push: once the buffer is queued, the consumer may drop the last
        // reference and delete it, so it is not touched here afterwards.
        buf->ref();  // the queue's reference
        {
            CAutoLock lock(&ch->lock);
            ch->queue.push_back(buf);
        }
        SetEventEx(ch->itemReady);
        // Serves as both pacing and stop check: twelve frames at 120 ms take about 1440 ms, so all
        // are normally queued before main raises `stop` at about 1800 ms.
        if (WaitForSingleObjectEx(ch->stop, 120) == WAIT_OBJECT_0_EX) break;
    }
    return 0;
}

unsigned long BASIC_CALL Consumer(void* p) {
    auto* ch = static_cast<Channel*>(p);
    CBitStatistics meter(2);
    int items = 0;
    for (;;) {
        const unsigned long r = WaitForSingleObjectEx(ch->itemReady, 300);
        // Raises of an auto-reset event do not add up, so two pushes may cause a single wake-up.
        // Each wake-up therefore drains the queue until it is empty.
        for (;;) {
            CAutoBuffer* buf = nullptr;
            {
                CAutoLock lock(&ch->lock);
                if (ch->queue.empty()) break;
                buf = ch->queue.front();
                ch->queue.pop_front();
            }
            meter.UpdateLen(buf->BufferSize());
            ++items;
            {
                CAutoLock lock(&g_print);
                std::printf("consumer: got \"%s\" (%u bytes), rate %llu bytes/s\n",
                            reinterpret_cast<const char*>(buf->GetBuf()), buf->BufferSize(),
                            static_cast<unsigned long long>(meter.GetBitPS()));
            }
            // Dropped only after printing, because the text lives inside the buffer.
            if (buf->deref()) delete buf;
        }
        // `stop` is polled only after a 300 ms wait without a new item. Being manual-reset, it is
        // not lowered by this poll or by the producer's wait.
        if (r == WAIT_TIMEOUT_EX && WaitForSingleObjectEx(ch->stop, 0) == WAIT_OBJECT_0_EX) break;
    }
    CAutoLock lock(&g_print);
    std::printf("consumer: %d items, %llu bytes in total\n", items,
                static_cast<unsigned long long>(meter.GetTotal()));
    return 0;
}

}  // namespace

int main() {
    std::printf("basic-demo: timers %d/%d/%d at %u/%u/%u ms, producer and consumer on an event\n", kTimerIds[0],
                kTimerIds[1], kTimerIds[2], kIntervals[0], kIntervals[1], kIntervals[2]);
    for (int i = 0; i < 3; ++i) {
        if (SetTimer_Para(kTimerIds[i], kIntervals[i], OnTimer, &g_timers[i]) != kTimerIds[i]) {
            std::fprintf(stderr, "SetTimer_Para(%d) failed\n", kTimerIds[i]);
            return 1;
        }
    }
    // The id is already in use, so this prints -1 and the first timer keeps running.
    std::printf("SetTimer_Para(%d) again: %d (duplicate id)\n", kTimerIds[0],
                SetTimer_Para(kTimerIds[0], 100, OnTimer, &g_timers[0]));

    Channel ch;
    if (CreateEventExA(ch.itemReady, 0, 0) != 0 || CreateEventExA(ch.stop, 1, 0) != 0) return 1;
    COSThread producer, consumer;
    unsigned long consumerId = 0;
    // Starting suspended lets main report the thread id before the consumer can print anything.
    if (CreateThreadEx(consumer, 0, Consumer, &ch, THREAD_CREATE_SUSPENDED_EX, &consumerId) != 0 ||
        CreateThreadEx(producer, 0, Producer, &ch, 0, nullptr) != 0) {
        std::fprintf(stderr, "CreateThreadEx failed\n");
        return 1;
    }
    {
        CAutoLock lock(&g_print);
        std::printf("consumer thread %lu created suspended, resuming\n", consumerId);
    }
    ResumeThreadEx(consumer);

    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    SetEventEx(ch.stop);
    const bool joined = WaitForSingleObjectEx(producer, 3000) == WAIT_OBJECT_0_EX &&
                        WaitForSingleObjectEx(consumer, 3000) == WAIT_OBJECT_0_EX;
    // Runs before the summary because stopping the worker ends the callbacks that write g_timers,
    // which is read below without a lock.
    for (int id : kTimerIds) KillTimer_Para(id);  // the last one stops the timer worker

    std::printf("summary:\n");
    for (int i = 0; i < 3; ++i) {
        const TimerState& st = g_timers[i];
        // n calls span n - 1 periods: three calls with periods of 102 and 106 ms give 208 / 2 =
        // 104. With fewer than two calls there is no period, hence 0.
        const double mean = st.calls > 1 ? st.sumPeriodMs / (st.calls - 1) : 0.0;
        std::printf("  timer %d: interval %u ms, %d calls, mean period %.1f ms\n", kTimerIds[i], kIntervals[i],
                    st.calls, mean);
    }
    std::printf("  threads %s\n", joined ? "ended" : "did NOT end in time");
    return joined ? 0 : 1;
}
