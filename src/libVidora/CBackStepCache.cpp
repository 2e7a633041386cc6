#include "CBackStepCache.h"

#include <cstring>

void CBackStepCache::configure(size_t capacityBytes)
{
    release();
    m_capacity = capacityBytes;
    // Mapped here, at open, so that the decode thread does not change the
    // process's memory map at its first frame (with many channels opened
    // together, they all did at once, each waiting for the others). It takes
    // no page yet. If it fails, the first frame tries again.
    if (m_capacity > 0)
        (void)m_ring.allocate(m_capacity);
}

void CBackStepCache::clear()
{
    m_frames.clear();
    m_used = 0;
    m_skipToKey = true;
}

void CBackStepCache::release()
{
    clear();
    std::deque<Frame>().swap(m_frames);
    m_ring.release();
}

// Where a frame of len bytes fits after the newest one without touching the
// oldest; false when it does not fit now.
bool CBackStepCache::place(int len, size_t* offset) const
{
    const size_t n = static_cast<size_t>(len);
    if (m_frames.empty()) {
        *offset = 0;
        return n <= m_capacity;
    }
    const size_t tail = m_frames.front().offset;
    const size_t end = m_frames.back().offset + static_cast<size_t>(m_frames.back().len);
    if (m_frames.back().offset >= tail) {
        // Held bytes run from tail to end: free space after end, then before tail.
        if (end + n <= m_capacity) {
            *offset = end;
            return true;
        }
        if (n <= tail) {
            *offset = 0;
            return true;
        }
        return false;
    }
    // Wrapped: the free space lies between end and tail.
    if (end + n <= tail) {
        *offset = end;
        return true;
    }
    return false;
}

void CBackStepCache::dropOldestGop()
{
    do {
        m_used -= static_cast<size_t>(m_frames.front().len);
        m_frames.pop_front();
    } while (!m_frames.empty() && !m_frames.front().key);
}

void CBackStepCache::add(const uint8_t* data, int len, int64_t ptsMs, bool key, int codec)
{
    const int64_t seq = m_nextSeq++;
    if (m_capacity == 0 || !data || len <= 0)
        return;
    if (key)
        m_skipToKey = false;
    if (m_skipToKey)
        return;
    if (static_cast<size_t>(len) > m_capacity) {
        // This GOP cannot be kept whole; what came before does not lead up
        // to the next key frame either.
        clear();
        return;
    }
    // A ring that could not be mapped when configured is tried again here;
    // without memory the frames wait for the next key frame to try again.
    if (!m_ring.data() && !m_ring.allocate(m_capacity)) {
        clear();
        return;
    }
    if (!m_frames.empty() && m_frames.back().seq + 1 != seq) {
        // A frame was left out since (the decoder did not get it): the cache
        // starts over, since stepping must never cross a gap.
        clear();
        m_skipToKey = !key;
        if (m_skipToKey)
            return;
    }
    size_t offset = 0;
    while (m_frames.size() >= kMaxFrames || !place(len, &offset)) {
        if (m_frames.empty())
            break;
        // Dropping the GOP this frame belongs to leaves its tail undecodable.
        const bool ownGop = gopStart(m_frames.size() - 1) == 0;
        dropOldestGop();
        if (ownGop && !key) {
            clear();
            return;
        }
    }
    Frame f;
    f.offset = offset;
    f.len = len;
    f.seq = seq;
    f.ptsMs = ptsMs;
    f.key = key;
    f.codec = codec;
    // The pages ahead are taken on a worker, so that the decode thread does
    // not stop for them when it gets there.
    m_ring.prefetch(offset + static_cast<size_t>(len) + CLargeBuffer::kChunk / 2);
    std::memcpy(m_ring.data() + offset, data, static_cast<size_t>(len));
    m_used += static_cast<size_t>(len);
    m_frames.push_back(f);
}

long CBackStepCache::indexOf(int64_t seq) const
{
    if (m_frames.empty())
        return -1;
    const int64_t i = seq - m_frames.front().seq;
    if (i < 0 || i >= static_cast<int64_t>(m_frames.size()))
        return -1;
    return static_cast<long>(i);
}

long CBackStepCache::newestWithPts(int64_t ptsMs) const
{
    for (size_t i = m_frames.size(); i-- > 0;) {
        if (m_frames[i].ptsMs == ptsMs)
            return static_cast<long>(i);
    }
    return -1;
}

size_t CBackStepCache::gopStart(size_t i) const
{
    while (i > 0 && !m_frames[i].key)
        --i;
    return i;
}

size_t CBackStepCache::gopEnd(size_t start) const
{
    size_t i = start + 1;
    while (i < m_frames.size() && !m_frames[i].key)
        ++i;
    return i;
}
