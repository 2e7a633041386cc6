#include "SyncStrategy.h"

#include "CConfigManager.h"
#include "LogSender.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

class SystemClock : public ISyncClock {
public:
    int64_t nowMs() override { return CORE::Timestamp().epochMicroseconds() / 1000; }
    bool waitMs(int milliseconds, CORE::Event& wake) override { return wake.tryWait(milliseconds); }
};

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}

constexpr float kMaxSpeed = 16.0f;
constexpr float kMinSpeed = 0.0625f;

int clampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

} // namespace

SyncStrategy::SyncStrategy() : m_clock(&systemClock()) {}

int64_t SyncStrategy::systemNowMs() { return systemClock().nowMs(); }

void SyncStrategy::setClock(ISyncClock* clock)
{
    CORE::Mutex::ScopedLock guard(m_lock);
    m_clock = clock ? clock : &systemClock();
}

void SyncStrategy::setOwner(ISyncOwner* owner)
{
    CORE::Mutex::ScopedLock guard(m_lock);
    m_owner = owner;
}

void SyncStrategy::loadConfig()
{
    CData value;
    getConfigManager().getValue(CONFIG_NO_SYNC_MAX, value);
    m_noSyncMax = value.convertInt();
    VLOG("NoSyncMax: " << m_noSyncMax);
}

void SyncStrategy::setSpeed(int code)
{
    const float current = m_speed.load(std::memory_order_relaxed);
    float speed;
    switch (code) {
    case 1: speed = 1.0f; break;
    case 2: speed = 2.0f; break;
    case 4: speed = 4.0f; break;
    case 8: speed = 8.0f; break;
    case 16: speed = 16.0f; break;
    case -2: speed = 0.5f; break;
    case -4: speed = 0.25f; break;
    case -8: speed = 0.125f; break;
    case -16: speed = 0.0625f; break;
    case 255: speed = 255.0f; break;
    case 256: speed = 256.0f; break;
    case 1000: speed = std::min(current * 2.0f, kMaxSpeed); break;
    case 1001: speed = std::max(current / 2.0f, kMinSpeed); break;
    default: speed = 1.0f; break;
    }
    m_speed.store(speed, std::memory_order_relaxed);
    VLOG("Sync speed:" << code << " " << speed);
    m_wake.set(); // a wait in progress is computed again for the new speed
}

void SyncStrategy::cutWait()
{
    m_cut.store(true);
    m_wake.set();
}

int64_t SyncStrategy::delayFor(float speed, int spacing, int elapsed, bool catchUp, bool log, int64_t* late) const
{
    int64_t delay = static_cast<int64_t>(std::trunc(static_cast<float>(spacing) / speed)) - elapsed - m_lag;
    // Lateness is made up at the speed it was lost at; a new speed starts afresh.
    if (speed == m_lateSpeed)
        delay -= m_late;
    if (log) VLOG(" real delay: " << delay << " speed: " << speed);
    if (catchUp)
        delay -= m_owner->getDelayInterval();
    if (late)
        *late = delay < 0 && speed != 255.0f && speed != 256.0f ? -delay : 0;
    if (delay < 0) {
        if (log) VLOG(" delay too small: " << delay);
        delay = 0;
    }
    if (speed == 255.0f || speed == 256.0f) {
        if (log) VLOG(" m_speed==255||256,fast decode ");
        delay = 0;
    }
    int cap = 1000;
    if (speed < 1.0f) cap = static_cast<int>(std::trunc(1000.0f / speed));
    if (delay > cap) {
        if (log) VLOG(" delay too large: " << delay);
        delay = cap;
    }
    return delay;
}

void SyncStrategy::sync(int64_t pts, bool noCatchUp, int64_t readyMs)
{
    CORE::Mutex::ScopedLock guard(m_lock);
    const bool log = m_bLog.load(std::memory_order_relaxed);
    const int64_t now = m_clock->nowMs();
    m_enterTime = now;
    // Saturated rather than wrapped: the first call (no previous picture) and
    // the first after a long pause find a very large gap, which means "late",
    // never a random wait.
    const int elapsed = clampToInt(now - m_lastShowTime);
    float speed = m_speed.load(std::memory_order_relaxed);
    const int spacing = static_cast<int32_t>(pts - m_lastPts.load(std::memory_order_relaxed));
    m_lastPts.store(pts, std::memory_order_relaxed);
    // Catch up while the queue is long, and while the pictures of a live
    // source sit behind their frames: a picture that came in while the show
    // thread waited out its predecessor's time leaves the queue empty at the
    // start of every wait, yet each picture after it is shown a frame
    // interval after its push, for as long as the pushes keep their pace (a
    // burst after a stall left a live view there for minutes). Only with
    // nothing queued: a caller that keeps frames pushed ahead on purpose
    // (a stored file, a MaxBufLen above its lead) has every picture shown
    // long after its push, and catching up on those would play the file
    // fast. Catching up never shows a picture before it is decoded, so a
    // source pushed in real time is at worst shown as its frames come.
    const int queued = m_owner ? m_owner->getBufCount() : 0;
    const bool behind =
        m_owner && queued == 0 && readyMs != kNoTime && now - readyMs > m_owner->getDelayInterval();
    const bool catchUp = m_owner && !noCatchUp && (queued >= m_owner->getMaxBufLen() || behind);
    int64_t late = 0;
    int64_t delay = delayFor(speed, spacing, elapsed, catchUp, log, &late);

    bool cut = m_cut.exchange(false);
    while (!cut && delay > 0) {
        const int64_t left = m_enterTime + delay - m_clock->nowMs();
        if (left <= 0)
            break;
        // Timed out: the time left has passed (a clock set back meanwhile
        // must not stretch the wait).
        if (!m_clock->waitMs(clampToInt(std::min(left, delay)), m_wake))
            break;
        cut = m_cut.exchange(false);
        const float nowSpeed = m_speed.load(std::memory_order_relaxed);
        if (!cut && nowSpeed != speed) {
            speed = nowSpeed;
            delay = delayFor(speed, spacing, elapsed, catchUp, false);
        }
    }
    const int64_t then = m_clock->nowMs();
    m_lastShowTime = then;
    const int64_t overrun = then - m_enterTime - delay;
    const int64_t reach = std::max(m_noSyncMax, 0);
    m_late = 0;
    m_lateSpeed = speed;
    if (cut) {
        m_lag = 0; // a cut wait has no overrun to make up for
    } else if (late + overrun <= reach) {
        // Late, but within reach: the next waits make up for it.
        m_lag = clampToInt(overrun);
        m_late = late;
    } else if (readyMs != kNoTime && then >= readyMs && then - readyMs <= reach) {
        // Out of reach: the pace starts afresh from the push of this
        // picture's frame, so that the next ones are due as they come.
        m_lag = clampToInt(then - readyMs);
    } else {
        m_lag = clampToInt(overrun);
    }
}
