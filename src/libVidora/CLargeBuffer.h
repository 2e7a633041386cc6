// A buffer of megabytes that lives as long as a channel and is written bit by
// bit over its life (the back-step cache's ring). Mapping it takes address
// space only; its pages are taken as the writer comes near them, and mostly
// not on the writer's thread:
//
// - Where the system offers huge pages, the buffer past its first 2 MiB is
//   taken in them: a fresh page costs one fault per 2 MiB instead of 512,
//   which on a virtual machine adds up to tens of microseconds per frame
//   written (every fresh page is a fault in the guest and often in the host).
// - Even one fault per 2 MiB costs milliseconds on a virtual machine, and
//   channels fed alike (a wall of cameras opened together) reach their next
//   2 MiB at the same moment: their decode threads all stood still at once,
//   long enough for a 64-channel wall to overflow frame queues. So the writer
//   says how far it will soon come (prefetch), and the pages up to there are
//   taken before it gets there, on one worker thread of the process. The
//   first 2 MiB are in small pages: the writer is in them at once and takes
//   only the few it reaches before the worker.
// A late worker costs nothing more than before: the writer takes the pages it
// reaches first itself. One implementation per platform: CLargeBuffer_linux.cpp.
//
// Threads: one owner calls everything; release() waits for the worker to be
// done with this buffer's pages before they are given back.
#pragma once
#include <cstddef>
#include <cstdint>

class CLargeBuffer {
public:
    // The unit of the worker's page taking (a huge page).
    static constexpr size_t kChunk = size_t{2} << 20;

    CLargeBuffer() = default;
    ~CLargeBuffer() { release(); }
    CLargeBuffer(const CLargeBuffer&) = delete;
    CLargeBuffer& operator=(const CLargeBuffer&) = delete;

    // Gives back what was held and maps `bytes` (0: nothing), no page taken
    // yet; false when the system refused, and then nothing is held.
    bool allocate(size_t bytes);
    void release();
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

    // The writer will soon come up to `end` (bytes from the start): the pages
    // before it not asked for yet are taken on the worker, in order. Cheap
    // when nothing is new; never waits.
    void prefetch(size_t end);

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    void* m_base = nullptr; // the mapping, which starts before m_data when aligned
    size_t m_mapped = 0;
    size_t m_prefetched = 0; // bytes from the start asked of the worker
};
