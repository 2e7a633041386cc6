// The compressed frames of a channel's last GOPs, kept for stepping backwards.
//
// Threads: the decode thread only (it adds each frame it decodes and, in step
// mode, reads them back for the back stepper); nothing here takes a lock.
//
// The frames live in one ring of bytes of the configured size, mapped when
// configured (its pages are taken as the frames come near them, see
// CLargeBuffer) and kept until the channel closes, so a playing channel does
// not allocate per frame. The cache always holds whole GOPs in a row, from a
// key frame to the newest frame decoded: room for a new frame is made by
// dropping the oldest GOP. A GOP that alone outgrows the ring is not kept at
// all (the frames up to the next key frame are left out), since without its
// key frame none of it decodes.
#pragma once
#include "CLargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class CBackStepCache {
public:
    struct Frame {
        size_t offset = 0; // into the ring
        int len = 0;
        int64_t seq = 0;   // position in decode order since the channel opened
        int64_t ptsMs = 0;
        bool key = false;
        int codec = 0;
    };

    // A frame count bound as well: tiny frames must not grow the index without end.
    static constexpr size_t kMaxFrames = 4096;

    CBackStepCache() = default;
    CBackStepCache(const CBackStepCache&) = delete;
    CBackStepCache& operator=(const CBackStepCache&) = delete;

    // Bytes of the ring, mapped now; 0 turns the cache off. Forgets what is held.
    void configure(size_t capacityBytes);
    // Forgets every frame (the ring stays).
    void clear();
    // Frees the ring too.
    void release();
    bool enabled() const { return m_capacity > 0; }

    void add(const uint8_t* data, int len, int64_t ptsMs, bool key, int codec);

    size_t count() const { return m_frames.size(); }
    bool empty() const { return m_frames.empty(); }
    const Frame& frame(size_t i) const { return m_frames[i]; }
    const uint8_t* bytes(const Frame& f) const { return m_ring.data() + f.offset; }
    // Index of the frame with this sequence number, or -1.
    long indexOf(int64_t seq) const;
    // The newest frame with this time stamp, or -1.
    long newestWithPts(int64_t ptsMs) const;
    // The key frame that starts the GOP of frame i, and one past its last frame.
    size_t gopStart(size_t i) const;
    size_t gopEnd(size_t start) const;

    size_t capacity() const { return m_capacity; }
    // Bytes the frames take (always within capacity()).
    size_t bytesUsed() const { return m_used; }

private:
    bool place(int len, size_t* offset) const;
    void dropOldestGop();

    CLargeBuffer m_ring; // taken at the first frame kept
    size_t m_capacity = 0;
    size_t m_used = 0;
    std::deque<Frame> m_frames;
    int64_t m_nextSeq = 0;
    bool m_skipToKey = true; // frames wait for a key frame to start a GOP
};
