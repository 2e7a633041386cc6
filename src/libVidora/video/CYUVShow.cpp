#include "CYUVShow.h"

#include "LogSender.h"
#include "MediaCodes.h"
#include "ShowPlatform.h"

#include <cstdint>
#include <exception>

namespace {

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

void CYUVShow::fit(YUVPicture* p, int width, int height, int format)
{
    if (p->width == width && p->height == height && p->format == format && p->buffer)
        return;
    // The buffer is only remade when the bytes needed change; a record
    // that held a window-scaled picture keeps its buffer.
    const size_t need = width > 0 && height > 0 ? pictureBytes(format, width, height) : 0;
    if (need != static_cast<size_t>(p->bufferSize) || !p->buffer) {
        delete[] p->buffer;
        p->buffer = nullptr;
        p->bufferSize = 0;
        if (need > 0) {
            p->buffer = new uint8_t[need];
            p->bufferSize = static_cast<int>(need);
            // Written whole by the next picture: its pages are taken at once.
            prefaultForWrite(p->buffer, need);
        }
    }
    p->width = width;
    p->height = height;
    p->format = format;
}

YUVPicture* CYUVShow::getValidYUV(int width, int height, int format)
{
    CORE::Mutex::ScopedLock guard(m_queueLock);
    YUVPicture* p = m_validHead;
    if (!p) {
        m_producerWaits = true; // the caller waits next: the next returned record wakes it
        return nullptr;
    }
    fit(p, width, height, format);
    return takeHead(m_validHead, m_validTail);
}

YUVPicture* CYUVShow::takeValidYUV()
{
    CORE::Mutex::ScopedLock guard(m_queueLock);
    YUVPicture* p = takeHead(m_validHead, m_validTail);
    if (!p)
        m_producerWaits = true;
    return p;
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

int CYUVShow::getUsedCount() const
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

void CYUVShow::run()
{
    // The show thread wakes once per picture; it should not preempt the
    // decode thread in the middle of a picture for that.
    yieldToBusyThreads();
    while (!m_bStop) {
        YUVPicture* p = nullptr;
        {
            CORE::Mutex::ScopedLock guard(m_queueLock);
            // Each picture goes out as soon as it is queued: the first one
            // used to wait for the second, a frame interval of latency at
            // every start for nothing (the pacing runs after each picture).
            p = takeHead(m_usedHead, m_usedTail);
            if (p) --m_usedCount;
            else m_showWaits = true; // the next queued picture wakes this thread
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
        putValidYUV(p);
    }
}
