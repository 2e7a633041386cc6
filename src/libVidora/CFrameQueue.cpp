/*
 * Passes frame buffers from a producer to the decode thread and back for reuse. A buffer comes
 * from acquire, is filled, goes through push and pop, and returns through recycle, which keeps it
 * as a spare or frees it. Queue and spares are singly linked through the buffer's own next field,
 * so a buffer can be in only one of them at a time.
 */
#include "CFrameQueue.h"

#include "IDateOwner.h"

CFrameQueue::~CFrameQueue()
{
    clear();
    freeSpares();
}

// 5000 becomes 8192, while 300000 is above the spare limit of 262144 and stays as it is, since
// recycle would not keep such a buffer anyway.
int CFrameQueue::bufferSizeFor(int size)
{
    if (size > kMaxSpareBytes)
        return size;
    int rounded = 4096;
    while (rounded < size)
        rounded <<= 1;
    return rounded;
}

FrameBuffer* CFrameQueue::acquire(int size, AcquireResult* why)
{
    CORE::Mutex::ScopedLock g(m_lock);
    // Only queued frames count here, not buffers handed out and not yet pushed.
    if (m_count >= m_capacity) {
        *why = AcquireResult::Full;
        return nullptr;
    }
    if (size <= 0)
        size = MAX_FRAMELEN_MAX;
    *why = AcquireResult::Ok;
    for (FrameBuffer** p = &m_spares; *p; p = &(*p)->next) {
        // Takes the first spare that is large enough, not the best fitting one.
        if ((*p)->capacity >= size) {
            FrameBuffer* buf = *p;
            *p = buf->next;
            m_spareBytes -= buf->capacity;
            buf->next = nullptr;
            return buf;
        }
    }
    bool nodeFailed = false;
    FrameBuffer* buf = allocFrameBuffer(bufferSizeFor(size), &nodeFailed);
    if (!buf)
        *why = nodeFailed ? AcquireResult::NoNode : AcquireResult::NoData;
    return buf;
}

void CFrameQueue::push(FrameBuffer* buf)
{
    bool wake;
    {
        CORE::Mutex::ScopedLock g(m_lock);
        buf->next = nullptr;
        if (m_tail)
            m_tail->next = buf;
        else
            m_head = buf;
        m_tail = buf;
        ++m_count;
        wake = m_consumerWaits;
        m_consumerWaits = false;
    }
    // Only a consumer that found the queue empty needs the event: a playing
    // channel pays no wake-up per frame.
    if (wake)
        m_dataEvent.set();
}

FrameBuffer* CFrameQueue::pop()
{
    CORE::Mutex::ScopedLock g(m_lock);
    FrameBuffer* buf = m_head;
    if (!buf) {
        // Set under the same lock as the empty check, so a push right after it sees the flag and
        // sets the event; no wake-up is lost.
        m_consumerWaits = true;
        return nullptr;
    }
    m_head = buf->next;
    if (!m_head)
        m_tail = nullptr;
    --m_count;
    buf->next = nullptr;
    return buf;
}

void CFrameQueue::recycle(FrameBuffer* buf)
{
    if (!buf)
        return;
    if (buf->capacity <= kMaxSpareBytes) {
        CORE::Mutex::ScopedLock g(m_lock);
        // A spare that would take the total above 524288 bytes is freed below instead.
        if (m_spareBytes + buf->capacity <= kMaxSpareTotal) {
            buf->len = 0;
            buf->isKeyStart = false;
            buf->next = m_spares;
            m_spares = buf;
            m_spareBytes += buf->capacity;
            return;
        }
    }
    freeFrameBuffer(buf);
}

int CFrameQueue::clear()
{
    FrameBuffer* head;
    int n;
    {
        CORE::Mutex::ScopedLock g(m_lock);
        // The list is detached under the lock and freed outside it, so other threads are not held
        // up by the freeing.
        head = m_head;
        n = m_count;
        m_head = m_tail = nullptr;
        m_count = 0;
    }
    while (head) {
        FrameBuffer* next = head->next;
        freeFrameBuffer(head);
        head = next;
    }
    return n;
}

void CFrameQueue::freeSpares()
{
    FrameBuffer* spares;
    {
        CORE::Mutex::ScopedLock g(m_lock);
        spares = m_spares;
        m_spares = nullptr;
        m_spareBytes = 0;
    }
    while (spares) {
        FrameBuffer* next = spares->next;
        freeFrameBuffer(spares);
        spares = next;
    }
}
