#include "CLargeBuffer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/mman.h>
#include <thread>

namespace {
constexpr size_t kHugePage = CLargeBuffer::kChunk;
// Pages taken per call: the call holds the process's memory map lock (for
// reading) all along, and a thread that maps memory meanwhile waits for it.
constexpr size_t kStep = 256 * 1024;

// The one thread that takes buffers' pages ahead of their writers. Made on
// first use; lives as long as the process (it sleeps without work).
class PageTaker {
public:
    static PageTaker& get()
    {
        static PageTaker* t = new PageTaker(); // never destroyed: outlives every buffer
        return *t;
    }

    void post(const CLargeBuffer* owner, uint8_t* at, size_t len)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_jobs.push_back({owner, at, len});
        }
        m_wake.notify_one();
    }

    // No page of `owner` is being taken, nor will be, once this returns.
    void cancel(const CLargeBuffer* owner)
    {
        std::unique_lock<std::mutex> g(m_lock);
        std::erase_if(m_jobs, [owner](const Job& j) { return j.owner == owner; });
        if (m_busy == owner)
            m_cancelled = true;
        m_done.wait(g, [&] { return m_busy != owner; });
    }

private:
    struct Job {
        const CLargeBuffer* owner;
        uint8_t* at;
        size_t len;
    };

    PageTaker()
    {
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_wake.wait(g, [&] { return !m_jobs.empty(); });
            const Job j = m_jobs.front();
            m_jobs.pop_front();
            m_busy = j.owner;
            m_cancelled = false;
            for (size_t off = 0; off < j.len && !m_cancelled; off += kStep) {
                g.unlock();
#ifdef MADV_POPULATE_WRITE
                // Takes the pages as a write would, without changing a byte
                // (the writer may be in them already). Where the system lacks
                // it, the writer takes them itself, as it did before.
                (void)madvise(j.at + off, j.len - off < kStep ? j.len - off : kStep, MADV_POPULATE_WRITE);
#endif
                g.lock();
            }
            m_busy = nullptr;
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    const CLargeBuffer* m_busy = nullptr; // whose pages are being taken
    bool m_cancelled = false;             // m_busy's buffer is going: stop
};
} // namespace

bool CLargeBuffer::allocate(size_t bytes)
{
    release();
    if (bytes == 0)
        return true;
    // Huge pages need a huge-page aligned range: map one huge page more and
    // start at the first boundary inside. Below one huge page, plain pages.
    const bool huge = bytes > kHugePage;
    const size_t hugeBytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const size_t mapped = huge ? hugeBytes + kHugePage : bytes;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return false;
    auto at = reinterpret_cast<uintptr_t>(base);
    if (huge) {
        at = (at + kHugePage - 1) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
        // A hint: without transparent huge pages the range keeps small pages.
        // Not the first chunk: the writer is in it at once, and a huge page
        // there would be one fault of milliseconds on the writer's thread.
        (void)madvise(reinterpret_cast<void*>(at + kHugePage), hugeBytes - kHugePage, MADV_HUGEPAGE);
#endif
#ifdef MADV_NOHUGEPAGE
        // Nor where the system gives huge pages unasked (the `always` mode).
        (void)madvise(reinterpret_cast<void*>(at), kHugePage, MADV_NOHUGEPAGE);
#endif
    }
    m_base = base;
    m_mapped = mapped;
    m_data = reinterpret_cast<uint8_t*>(at);
    m_size = bytes;
    m_prefetched = 0;
    return true;
}

void CLargeBuffer::prefetch(size_t end)
{
    if (end <= m_prefetched)
        return;
    // Whole chunks: one job per 2 MiB written, not one per frame.
    end = (end + kHugePage - 1) & ~(kHugePage - 1);
    if (end > m_size)
        end = m_size;
    while (m_prefetched < end) {
        const size_t len = m_size - m_prefetched < kHugePage ? m_size - m_prefetched : kHugePage;
        PageTaker::get().post(this, m_data + m_prefetched, len);
        m_prefetched += len;
    }
}

void CLargeBuffer::release()
{
    if (m_base) {
        PageTaker::get().cancel(this);
        (void)munmap(m_base, m_mapped);
    }
    m_base = nullptr;
    m_mapped = 0;
    m_data = nullptr;
    m_size = 0;
    m_prefetched = 0;
}
