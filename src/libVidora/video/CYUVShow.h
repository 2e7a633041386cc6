// The hand-over between a channel's decode thread and its show thread: a pool
// of two picture records, a queue of filled pictures, and the show thread's
// body (run).
//
// Threading:
// - decode thread: getValidYUV, putUsedYUV, waitValid;
// - show thread: run (which calls getUsedYUV / putValidYUV itself);
// - the owner's control path: setOwner, allocBuffers, stop, clear.
// Every queue operation holds the queue lock for its whole length. An event
// is set only for a side that found nothing and waits (or by stop), and after
// the lock is let go: a playing channel then pays no wake-up for a side that
// is busy, and a woken thread does not run straight into the lock still held
// by its waker. The show thread never holds the queue lock while it calls the
// owner. Each record is always in exactly one place: the
// valid queue, the decode thread's hands, the used queue or the show thread's
// hands; clear() frees only what is in the queues.
#pragma once
#include "Bastra.h"

#include <atomic>
#include <cstdint>

// One pool picture.
struct YUVPicture {
    int64_t timestamp = 0;   // presentation time, ms (filled by the channel)
    uint8_t isKeyStart = 0;  // first picture after a key-frame search: not paced
    int64_t readyMs = 0;     // when the frame that released it was pushed (pacing clock, ms)
    uint8_t* buffer = nullptr; // the picture bytes, owned by the record
    int width = 0;           // size the buffer was made for, then the picture's size
    int height = 0;
    int format = 0;          // VIDORA_FORMAT_* code
    int bufferSize = 0;      // bytes allocated for buffer
    YUVPicture* next = nullptr;
};

// The channel's show-picture step, run on the show thread for each picture.
class IYUVShowOwner {
public:
    virtual ~IYUVShowOwner() = default;
    virtual void showPicture(YUVPicture* picture) = 0;
};

class CYUVShow : public CORE::Runnable {
public:
    // Records in the pool.
    static constexpr int kPoolSize = 2;

    CYUVShow() = default;
    ~CYUVShow() override; // runs clear()
    CYUVShow(const CYUVShow&) = delete;
    CYUVShow& operator=(const CYUVShow&) = delete;

    void setOwner(IYUVShowOwner* owner);
    // Creates the two empty records in the valid queue and arms the pool for
    // a new run of the show thread (clears the stop flag).
    void allocBuffers();

    // The oldest empty record, with a buffer for width x height in `format`
    // (pictureBytes of MediaCodes.h); null when none is
    // free, and then the next record put back sets the valid event.
    YUVPicture* getValidYUV(int width, int height, int format);
    // The oldest empty record as it is, buffer untouched (null as above):
    // for a caller that holds records without filling them all.
    YUVPicture* takeValidYUV();
    // Gives a record a buffer for width x height in `format` (kept when the
    // bytes needed stay the same). For a record in the caller's hands.
    static void fit(YUVPicture* picture, int width, int height, int format);
    void putUsedYUV(YUVPicture* picture);
    YUVPicture* getUsedYUV();
    void putValidYUV(YUVPicture* picture);
    // Blocks until a record returns to the pool or stop() is called.
    void waitValid() { m_validEvent.wait(); }

    // Frees every record of both queues with its buffer.
    void clear();
    // Ends run() at its next look at the stop flag; wakes both sides.
    void stop();
    bool isStopped() const { return m_bStop.load(); }

    // The show thread: shows each queued picture as it comes, in order.
    void run() override;

    int getUsedCount() const;

private:
    static void append(YUVPicture*& head, YUVPicture*& tail, YUVPicture* picture);
    static YUVPicture* takeHead(YUVPicture*& head, YUVPicture*& tail);

    YUVPicture* m_usedHead = nullptr;
    YUVPicture* m_usedTail = nullptr;
    YUVPicture* m_validHead = nullptr;
    YUVPicture* m_validTail = nullptr;
    CORE::Event m_usedEvent{true};
    CORE::Event m_validEvent{true};
    IYUVShowOwner* m_owner = nullptr;
    mutable CORE::Mutex m_queueLock; // both queues, m_usedCount and the two wait flags
    std::atomic<bool> m_bStop{false};
    int m_usedCount = 0;
    bool m_showWaits = false;     // the show thread found nothing to show
    bool m_producerWaits = false; // getValidYUV found no free record
};
