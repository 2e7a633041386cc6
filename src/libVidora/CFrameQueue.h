// A channel's frame queue: the bounded list of frames waiting for the decode
// thread, the spare buffers kept for the next frames, and the data event that
// wakes the decode thread.
//
// Threads:
// - caller's thread (under the manager lock): acquire, push;
// - decode thread: pop, waitForData, recycle;
// - open/close path, or the decode thread while it refinds: clear, freeSpares,
//   setCapacity, wake, resetEvent.
// One lock guards the list, the count and the spares; buffers are filled
// before push and read after pop, outside the lock. The queue writes no log:
// acquire says why it gave no buffer and the channel reports it.
#pragma once
#include "Bastra.h"
#include "FrameBuffer.h"

#include <atomic>

class CFrameQueue {
public:
    enum class AcquireResult { Ok, Full, NoNode, NoData };

    CFrameQueue() = default;
    ~CFrameQueue();
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    // Frames the queue holds at most (the channel's MaxFrameCount).
    void setCapacity(int frames) { m_capacity = frames; }
    int capacity() const { return m_capacity; }
    int count() const { return m_count.load(std::memory_order_relaxed); }

    // A buffer for a frame of `size` bytes, header included (0 or less: the
    // largest frame); a spare one when one is big enough. Null when the queue
    // is full or memory ran out, and *why says which.
    FrameBuffer* acquire(int size, AcquireResult* why);
    // Appends a filled buffer and wakes the decode thread if it found the
    // queue empty. Never blocks: the bound is enforced by acquire.
    void push(FrameBuffer* buf);
    // The oldest frame, or null when the queue is empty; then the next push
    // sets the data event.
    FrameBuffer* pop();
    // Blocks until a push, wake() or a set left over from before.
    void waitForData() { m_dataEvent.wait(); }
    // Ends a waitForData (close, refind).
    void wake() { m_dataEvent.set(); }
    // Forgets a wake-up left by the previous run of the channel.
    void resetEvent() { m_dataEvent.reset(); }
    // A frame the decode thread is done with: kept as a spare when small
    // enough and the spares are not full, freed otherwise.
    void recycle(FrameBuffer* buf);
    // Frees every queued frame (not the spares); returns how many there were.
    int clear();
    void freeSpares();

    // Bytes of spare buffers kept, and the largest buffer kept: enough for a
    // caller that pushes frames in bursts, up to the queue bound, to take
    // nearly every frame from the spares, little enough that a channel holds
    // little memory for them.
    static constexpr int kMaxSpareTotal = 512 * 1024;
    static constexpr int kMaxSpareBytes = 256 * 1024;
    // Size of a fresh buffer: up to the spare limit, the next power of two (at
    // least 4 KiB), so that the following frames, which vary in size, fit again.
    static int bufferSizeFor(int size);

private:
    CORE::Mutex m_lock;
    FrameBuffer* m_head = nullptr;
    FrameBuffer* m_tail = nullptr;
    std::atomic<int> m_count{0}; // written under m_lock, read without it by the pacing
    bool m_consumerWaits = false; // pop found the queue empty
    int m_capacity = 25;
    FrameBuffer* m_spares = nullptr;
    int m_spareBytes = 0; // capacity of the spares together
    CORE::Event m_dataEvent{true};
};
