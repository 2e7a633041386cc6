#include "CYUVShow.h"

#include "LogSender.h"

#include <cstdint>
#include <exception>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr int kPoolSize = 2;

size_t bytesFor(int width, int height, int format)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (format == 2) return pixels * 4;
    if (format == 3) return pixels * 3;
    return pixels * 3 / 2;
}

// A fresh picture buffer is written whole by the next picture: taking all
// its pages from the kernel in one call costs far less than one page fault
// per page as the copy reaches them. Failure (an older kernel) only leaves
// the page faults.
void populate(uint8_t* buffer, size_t size)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t begin = (at + page - 1) & ~(page - 1); // whole pages of the buffer only
    const uintptr_t end = (at + size) & ~(page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)buffer;
    (void)size;
#endif
}

void freeRecord(YUVPicture* p)
{
    delete[] p->buffer;
    delete p;
}

} // namespace

CYUVShow::~CYUVShow() { clear(); }

void CYUVShow::setOwner(IYUVShowOwner* owner) { m_owner = owner; }

void CYUVShow::append(YUVPicture*& head, YUVPicture*& tail, YUVPicture* picture)
{
    picture->next = nullptr;
    if (tail)
        tail->next = picture;
    else
        head = picture;
    tail = picture;
}

YUVPicture* CYUVShow::takeHead(YUVPicture*& head, YUVPicture*& tail)
{
    YUVPicture* p = head;
    if (!p) return nullptr;
    head = p->next;
    if (!head) tail = nullptr;
    p->next = nullptr;
    return p;
}

void CYUVShow::allocBuffers()
{
    // Cleared here rather than when run() starts: a stop() that comes before
    // the new thread first runs must not be lost, or its join would wait forever.
    m_bStop = false;
    for (int i = 0; i < kPoolSize; ++i) putValidYUV(new YUVPicture());
}

YUVPicture* CYUVShow::getValidYUV(int width, int height, int format)
{
    CORE::Mutex::ScopedLock guard(m_queueLock);
    YUVPicture* p = m_validHead;
    if (!p) {
        m_producerWaits = true; // the caller waits next: the next returned record wakes it
        return nullptr;
    }
    if (p->width != width || p->height != height || p->format != format || !p->buffer) {
        // The buffer is only remade when the bytes needed change; a record
        // that held a window-scaled picture keeps its buffer.
        const size_t need = width > 0 && height > 0 ? bytesFor(width, height, format) : 0;
        if (need != static_cast<size_t>(p->bufferSize) || !p->buffer) {
            delete[] p->buffer;
            p->buffer = nullptr;
            p->bufferSize = 0;
            if (need > 0) {
                p->buffer = new uint8_t[need];
                p->bufferSize = static_cast<int>(need);
                populate(p->buffer, need);
            }
        }
        p->width = width;
        p->height = height;
        p->format = format;
    }
    return takeHead(m_validHead, m_validTail);
}

void CYUVShow::putUsedYUV(YUVPicture* picture)
{
    if (!picture) return;
    bool wake;
    {
        CORE::Mutex::ScopedLock guard(m_queueLock);
        append(m_usedHead, m_usedTail, picture);
        ++m_usedCount;
        wake = m_showWaits;
        m_showWaits = false;
    }
    if (wake) m_usedEvent.set();
}

YUVPicture* CYUVShow::getUsedYUV()
{
    CORE::Mutex::ScopedLock guard(m_queueLock);
    YUVPicture* p = takeHead(m_usedHead, m_usedTail);
    if (p) --m_usedCount;
    return p;
}

void CYUVShow::putValidYUV(YUVPicture* picture)
{
    if (!picture) return;
    bool wake;
    {
        CORE::Mutex::ScopedLock guard(m_queueLock);
        append(m_validHead, m_validTail, picture);
        wake = m_producerWaits;
        m_producerWaits = false;
    }
    if (wake) m_validEvent.set();
}

int CYUVShow::getUsedCount()
{
    CORE::Mutex::ScopedLock guard(m_queueLock);
    return m_usedCount;
}

void CYUVShow::clear()
{
    CORE::Mutex::ScopedLock guard(m_queueLock);
    while (YUVPicture* p = takeHead(m_validHead, m_validTail)) {
        VLOG("---------CYUVShow::ValidYUV-------- ");
        freeRecord(p);
    }
    while (YUVPicture* p = takeHead(m_usedHead, m_usedTail)) {
        VLOG("---------CYUVShow::UsedYUV-------- ");
        freeRecord(p);
    }
    m_usedCount = 0;
}

void CYUVShow::stop()
{
    {
        CORE::Mutex::ScopedLock guard(m_queueLock);
        m_bStop = true;
    }
    m_usedEvent.set();
    m_validEvent.set();
}

// The show thread wakes once per picture. Under the ordinary policy each
// wake-up preempts the decode thread in the middle of its picture, so the
// decoder's cache is cold again when it resumes. As a batch thread it waits
// for the running thread's time slice instead (a few milliseconds at most,
// and not at all on an idle core). A host that gave its threads another
// policy (real time, say) keeps it; failure leaves the ordinary policy.
void CYUVShow::yieldOnWakeup()
{
#if defined(__linux__) && defined(SCHED_BATCH)
    if (sched_getscheduler(0) != SCHED_OTHER) return;
    sched_param param{};
    param.sched_priority = 0;
    (void)sched_setscheduler(0, SCHED_BATCH, &param);
#endif
}

void CYUVShow::run()
{
    yieldOnWakeup();
    bool firstPass = true;
    while (!m_bStop) {
        YUVPicture* p = nullptr;
        {
            CORE::Mutex::ScopedLock guard(m_queueLock);
            // Showing starts only once two pictures wait, so the decode thread
            // is one picture ahead from the start.
            if (!firstPass || m_usedCount >= kPoolSize) {
                p = takeHead(m_usedHead, m_usedTail);
                if (p) --m_usedCount;
            }
            if (!p) m_showWaits = true; // the next queued picture wakes this thread
        }
        if (!p) {
            m_usedEvent.wait();
            continue;
        }
        try {
            if (m_owner) m_owner->showPicture(p);
        } catch (...) {
            VLOG("VideoShow thread has a error");
        }
        firstPass = false;
        putValidYUV(p);
    }
}
