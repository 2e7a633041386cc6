// Paces a channel's pictures: after each one is shown, sync() waits so that
// pictures follow one another at the spacing of their time stamps divided by
// the playback speed, less the time already spent since the previous picture
// and less the previous wait's overrun. It also holds the channel's playback
// speed and shortens waits while the channel's frame queue is long, or while
// its pictures are shown well after their frames were pushed.
//
// A picture shown late (decoding or the machine held it up) does not move
// the pace: the time it lost is taken off the following waits, so the next
// pictures keep their places, as a player does that shows by a clock. Only
// lateness beyond NoSyncMax (a pause, a stall, a jump of the stamps) starts
// the pace afresh, from the moment the late picture's frame was pushed when
// the channel tells it: the next pictures are then due as their frames come,
// not a decoding time after.
//
// The wait is on an event, not a sleep: a speed change wakes it and the wait
// is computed again for the new speed (it may be over at once), and cutWait()
// ends it, so that the channel's controls take effect whatever the speed and
// the spacing (a 1 fps camera at 1/16 speed waits 16 s per picture).
//
// Threading:
// - sync() runs on the channel's show thread and holds the strategy's lock
//   while it waits; setOwner() takes the same lock.
// - setSpeed, getSpeed, setLastPts, setLog and cutWait take no lock and may be
//   called from any thread (the fields they touch are atomic).
// - loadConfig, resetWait and setClock are for the owner's open path, before
//   sync runs.
#pragma once
#include "Bastra.h"

#include <atomic>
#include <cstdint>

// What the strategy reads from its owner (the channel). Read without the
// owner's queue lock: each is one int, and a stale value only shifts one wait.
class ISyncOwner {
public:
    virtual ~ISyncOwner() = default;
    // Compressed frames waiting in the owner's frame queue.
    virtual int getBufCount() const = 0;
    // Queue length from which the owner catches up (MaxBufLen).
    virtual int getMaxBufLen() const = 0;
    // Milliseconds taken off a wait while catching up (DelayInterval).
    virtual int getDelayInterval() const = 0;
};

// The clock and the wait, behind a seam so tests can check computed waits
// without sleeping.
class ISyncClock {
public:
    virtual ~ISyncClock() = default;
    // Milliseconds since the epoch.
    virtual int64_t nowMs() = 0;
    // Waits up to `milliseconds` or until `wake` is set; true when woken.
    virtual bool waitMs(int milliseconds, CORE::Event& wake) = 0;
};

class SyncStrategy {
public:
    SyncStrategy();
    SyncStrategy(const SyncStrategy&) = delete;
    SyncStrategy& operator=(const SyncStrategy&) = delete;

    void setOwner(ISyncOwner* owner);
    void setLog(bool log) { m_bLog.store(log, std::memory_order_relaxed); }
    // Reads NoSyncMax from the settings.
    void loadConfig();
    // Speed code: 1, 2, 4, 8, 16, -2, -4, -8, -16, 255, 256, 1000 (double),
    // 1001 (halve); anything else is 1.0.
    void setSpeed(int code);
    float getSpeed() const { return m_speed.load(std::memory_order_relaxed); }
    void setLastPts(int64_t pts) { m_lastPts.store(pts, std::memory_order_relaxed); }
    static constexpr int64_t kNoTime = INT64_MIN;
    // Waits for a picture with time stamp `pts` (ms); noCatchUp turns off
    // the shortening for a long queue, or for a picture shown more than
    // DelayInterval after its frame's push. readyMs: when the picture's frame
    // was pushed, on the clock of systemNowMs (kNoTime: not known).
    void sync(int64_t pts, bool noCatchUp, int64_t readyMs = kNoTime);
    // The system clock's milliseconds, as sync reads them without a seam.
    static int64_t systemNowMs();
    // Ends the wait in progress at once, or the next one if none is running
    // (a control that comes just before the wait must not be lost).
    void cutWait();
    // Forgets a cut left over from the previous run of the channel.
    void resetWait() { m_cut.store(false); }

    // Replaces the system clock (null restores it). Not owned.
    void setClock(ISyncClock* clock);
    int getNoSyncMax() const { return m_noSyncMax; }

private:
    // The wait for `spacing` at `speed`, from the values taken as sync began;
    // *late (when given) gets how late the picture is (ms, 0 when on time).
    int64_t delayFor(float speed, int spacing, int elapsed, bool catchUp, bool log, int64_t* late = nullptr) const;

    std::atomic<int64_t> m_lastPts{0};
    int m_lag = 0;
    int64_t m_late = 0;        // how late the last picture was, made up by the next waits
    float m_lateSpeed = 1.0f;  // the speed m_late was lost at
    int64_t m_lastShowTime = 0;
    int64_t m_enterTime = 0;
    ISyncOwner* m_owner = nullptr;
    std::atomic<bool> m_bLog{true};
    int m_noSyncMax = 1000;
    std::atomic<float> m_speed{1.0f};
    CORE::Mutex m_lock;
    ISyncClock* m_clock;
    CORE::Event m_wake{true};    // set by setSpeed and cutWait
    std::atomic<bool> m_cut{false};
};
