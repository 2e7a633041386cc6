/*
 * Lets a paused channel step through pictures it has already shown, by decoding cached GOPs again
 * from their key frames. A step works out the output index it needs, takes that picture from m_run
 * or m_ahead if it is there, and otherwise queues a new run and waits for it. One worker thread
 * takes the runs from m_jobs in order and publishes each picture under m_lock, with a notify on
 * m_changed. A step replaces m_run after its picture has been selected, so a step that finds none
 * normally leaves the current picture as it was.
 */
#include "CBackStepper.h"

#include "Bastra.h"
#include "LogSender.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// A stop index no picture reaches: the run ends at its stopSeq or at the end of the GOP.
constexpr size_t kNoIndex = std::numeric_limits<size_t>::max();
constexpr int64_t kNoSeq = -1;
constexpr int kMaxThreads = 8;
} // namespace

// Runs when the last RunPtr goes, which may be the worker's own, so a cancelled run keeps its
// pictures until the worker lets go of it.
CBackStepper::Run::~Run()
{
    for (Picture& p : kept)
        av_frame_free(&p.frame);
}

// ---- decode thread

CBackStepper::RunPtr CBackStepper::start(int64_t gopSeq, size_t keepFrom, size_t stopIndex, int64_t stopSeq,
                                         bool ahead)
{
    const long first = m_cache.indexOf(gopSeq);
    // The GOP may have been dropped from the cache since the caller noted its number.
    if (first < 0 || !m_cache.frame(static_cast<size_t>(first)).key)
        return nullptr;
    const size_t begin = static_cast<size_t>(first);
    const size_t end = m_cache.gopEnd(begin);
    auto run = std::make_shared<Run>();
    run->gop = gopSeq;
    run->codec = m_cache.frame(begin).codec;
    run->limit = m_limit;
    run->keepFrom = keepFrom;
    run->stopIndex = stopIndex;
    run->stopSeq = stopSeq;
    // The worker decodes a copy: the decode thread adds frames to the cache
    // (and may drop old GOPs) while a run goes on.
    size_t total = 0;
    for (size_t i = begin; i < end; ++i)
        total += static_cast<size_t>(m_cache.frame(i).len);
    // Sized once, with frames located by offset: lengths 100, 40 and 60 give 200 bytes and offsets
    // 0, 100 and 140.
    run->bytes.resize(total);
    run->frames.reserve(end - begin);
    size_t at = 0;
    for (size_t i = begin; i < end; ++i) {
        const CBackStepCache::Frame& f = m_cache.frame(i);
        std::memcpy(run->bytes.data() + at, m_cache.bytes(f), static_cast<size_t>(f.len));
        run->frames.push_back({at, f.len, f.seq, f.ptsMs});
        at += static_cast<size_t>(f.len);
    }
    {
        // Cancelling comes before the push, or the new run would be cancelled with the others.
        std::lock_guard<std::mutex> g(m_lock);
        if (!ahead)
            cancelAll(nullptr);
        m_jobs.push_back(run);
        if (!m_worker.joinable()) {
            m_stop = false;
            m_worker = std::thread(&CBackStepper::workerLoop, this);
        }
    }
    // The run m_ahead points to has just been cancelled if it was unfinished, so it must not be
    // taken for a later step.
    if (!ahead)
        m_ahead.reset();
    m_changed.notify_all();
    return run;
}

// m_lock held.
void CBackStepper::cancelAll(const Run* except)
{
    // This sets a flag and does not wait; the worker sees it before its next coded frame. Finished
    // runs have left m_jobs, so they stay uncancelled and their pictures remain usable.
    for (const RunPtr& r : m_jobs) {
        if (r.get() != except)
            r->cancelled = true;
    }
}

// m_lock held.
bool CBackStepper::keptLocked(const Run& run, size_t index) const
{
    return std::any_of(run.kept.begin(), run.kept.end(), [&](const Picture& p) { return p.index == index; });
}

bool CBackStepper::waitPicture(const RunPtr& run, size_t index)
{
    std::unique_lock<std::mutex> lk(m_lock);
    // A picture already evicted again does not end the wait; the run's end does, and the answer is
    // then false.
    m_changed.wait(lk, [&] { return keptLocked(*run, index) || run->done; });
    return keptLocked(*run, index);
}

void CBackStepper::waitDone(const RunPtr& run)
{
    std::unique_lock<std::mutex> lk(m_lock);
    m_changed.wait(lk, [&] { return run->done; });
}

bool CBackStepper::selectIn(const RunPtr& run, size_t index)
{
    // The lock spans the search and the hand-over, so the worker cannot evict and free the frame
    // in between.
    std::lock_guard<std::mutex> g(m_lock);
    for (const Picture& p : run->kept) {
        if (p.index != index)
            continue;
        m_pictureTs = p.ptsMs;
        m_decoder.usePicture(p.frame, p.ptsMs);
        m_index = index;
        return true;
    }
    return false;
}

bool CBackStepper::locateHead()
{
    if (m_headTs == CIVideoDecode::kNoTimestamp)
        return false;
    const long head = m_cache.newestWithPts(m_headTs);
    if (head < 0)
        return false;
    m_headSeq = m_cache.frame(static_cast<size_t>(head)).seq;
    m_headGop = m_cache.frame(m_cache.gopStart(static_cast<size_t>(head))).seq;
    return true;
}

bool CBackStepper::headRunOn() const
{
    // The stopSeq test rejects a run made for an earlier head in the same GOP, which would end at
    // the wrong picture.
    return m_run && m_run->gop == m_headGop && m_run->stopSeq == m_headSeq && !m_run->cancelled;
}

void CBackStepper::prepare()
{
    if (m_away || !locateHead() || headRunOn())
        return;
    m_run = start(m_headGop, 0, kNoIndex, m_headSeq);
}

bool CBackStepper::findHead()
{
    if (!locateHead())
        return false;
    if (!headRunOn())
        m_run = start(m_headGop, 0, kNoIndex, m_headSeq);
    if (!m_run)
        return false;
    waitDone(m_run);
    std::lock_guard<std::mutex> g(m_lock);
    // The run stops at the head, so the head must be the last entry. With frames 10 (I), 11 (P),
    // 12 and 13 (B) the output order is 10, 12, 13, 11; a head coded in frame 11 gets index 3.
    if (m_run->order.empty() || m_run->order.back() != m_headSeq)
        return false;
    m_headIndex = m_run->order.size() - 1;
    m_index = m_headIndex;
    return true;
}

// What the next back steps need beyond the current run's pictures: the
// window before its oldest kept picture, or the GOP before.
void CBackStepper::decodeAhead()
{
    if (m_ahead || !m_run)
        return;
    size_t front = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_run->kept.empty())
            return;
        front = m_run->kept.front().index;
    }
    // With a limit of 25 and pictures 40 to 64 kept, this run stops at 39 and holds 15 to 39. At
    // front 0 the GOP's start is already held, so the GOP before is next.
    if (front > 0) {
        m_ahead = start(m_run->gop, 0, front - 1, kNoSeq, true);
        return;
    }
    const long first = m_cache.indexOf(m_run->gop);
    if (first <= 0)
        return;
    const int64_t previous = m_cache.frame(m_cache.gopStart(static_cast<size_t>(first) - 1)).seq;
    m_ahead = start(previous, 0, kNoIndex, kNoSeq, true);
}

CBackStepper::Result CBackStepper::back()
{
    // The first step away from the head has to learn the head's output index, which findHead()
    // stores in m_index.
    if (!m_away && !findHead())
        return Result::StartOfCache;
    if (!m_run)
        return Result::Failed;
    if (m_index > 0) {
        const size_t target = m_index - 1;
        RunPtr run = m_run;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            have = keptLocked(*run, target);
        }
        if (!have) {
            // A run ahead fits if it stops exactly at the target: its kept window then ends there
            // and serves the following back steps too.
            if (m_ahead && m_ahead->gop == run->gop && m_ahead->stopIndex == target) {
                run = m_ahead;
                m_ahead.reset();
            } else {
                run = start(run->gop, 0, target, kNoSeq);
            }
            if (!run || !waitPicture(run, target))
                return Result::Failed;
        }
        if (!selectIn(run, target))
            return Result::Failed;
        m_run = run;
        m_away = true;
        decodeAhead();
        return Result::Shown;
    }
    // The first picture of its GOP: on to the last one of the GOP before.
    const long first = m_cache.indexOf(m_run->gop);
    // Covers both the oldest cached GOP (0) and one dropped meanwhile (-1).
    if (first <= 0)
        return Result::StartOfCache;
    const int64_t previous = m_cache.frame(m_cache.gopStart(static_cast<size_t>(first) - 1)).seq;
    RunPtr run;
    if (m_ahead && m_ahead->gop == previous) {
        run = m_ahead;
        m_ahead.reset();
    } else {
        run = start(previous, 0, kNoIndex, kNoSeq);
    }
    if (!run)
        return Result::Failed;
    // The index of the GOP's last picture is unknown until the run has ended, so waiting for a
    // single picture is not enough here.
    waitDone(run);
    size_t last = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (run->failed || !run->complete || run->order.empty())
            return Result::Failed; // the current picture stays current
        last = run->order.size() - 1;
    }
    if (!selectIn(run, last))
        return Result::Failed;
    m_run = run;
    m_away = true;
    decodeAhead();
    return Result::Shown;
}

CBackStepper::Result CBackStepper::toNextGop()
{
    const long first = m_cache.indexOf(m_run->gop);
    // If the current GOP has been dropped, end becomes count() and the step returns to the head.
    const size_t end = first < 0 ? m_cache.count() : m_cache.gopEnd(static_cast<size_t>(first));
    if (end >= m_cache.count()) {
        rejoin();
        return Result::AtHead;
    }
    const int64_t next = m_cache.frame(end).seq;
    const int64_t stopSeq = next == m_headGop ? m_headSeq : kNoSeq;
    // Handed its first picture, the run goes on with the next ones.
    const RunPtr run = start(next, 0, m_limit - 1, stopSeq);
    // Stopping at m_limit - 1 yields at most m_limit pictures, so picture 0 is not evicted before
    // it is selected.
    if (!run || !waitPicture(run, 0) || !selectIn(run, 0))
        return Result::Failed;
    m_run = run;
    return Result::Shown;
}

CBackStepper::Result CBackStepper::forward()
{
    if (!m_away)
        return Result::AtHead;
    if (!m_run)
        return Result::Failed;
    if (m_run->gop == m_headGop && m_index >= m_headIndex) {
        rejoin();
        return Result::AtHead;
    }
    const size_t target = m_index + 1;
    RunPtr run = m_run;
    // A run may still be decoding it.
    if (!waitPicture(run, target)) {
        // The size of order marks the GOP's end only for a complete run; one that stopped early
        // may have pictures left.
        auto pastEnd = [&] {
            std::lock_guard<std::mutex> g(m_lock);
            return run->complete && target >= run->order.size();
        };
        if (pastEnd())
            return toNextGop();
        const int64_t stopSeq = run->gop == m_headGop ? m_headSeq : kNoSeq;
        // Decodes from the key frame again but holds pictures from the target on: target 25 with a
        // limit of 25 keeps 25 to 49.
        run = start(run->gop, target, target + m_limit - 1, stopSeq);
        if (!run)
            return Result::Failed;
        if (!waitPicture(run, target)) {
            // The earlier run may have stopped exactly on the GOP's last picture without being
            // marked complete; this run, drained to the end, settles it.
            if (pastEnd()) {
                m_run = run;
                return toNextGop();
            }
            return Result::Failed;
        }
    }
    if (!selectIn(run, target))
        return Result::Failed;
    m_run = run;
    return Result::Shown;
}

void CBackStepper::rejoin()
{
    {
        // Does not wait for the worker, which may still finish the frame it is decoding.
        std::lock_guard<std::mutex> g(m_lock);
        cancelAll(nullptr);
    }
    m_run.reset();
    m_ahead.reset();
    m_decoder.releasePicture();
    m_away = false;
}

void CBackStepper::leave()
{
    // Cancelling first keeps the join short. After the join no other thread uses m_work, so it can
    // be closed here, and clearing m_stop lets start() launch a new worker.
    rejoin();
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_jobs.clear();
        m_stop = false;
    }
    if (m_workOpen)
        m_work.close();
    m_workOpen = false;
    m_workCodec = -1;
}

// ---- worker thread

void CBackStepper::workerLoop()
{
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        m_changed.wait(lk, [&] { return m_stop || !m_jobs.empty(); });
        // Stopping wins over queued jobs, which leave() then clears.
        if (m_stop)
            return;
        const RunPtr run = m_jobs.front();
        if (!run->cancelled) {
            lk.unlock();
            decodeRun(*run);
            lk.lock();
        }
        // Set for cancelled and failed runs as well, since waitDone() and waitPicture() would
        // otherwise block forever.
        run->done = true;
        m_jobs.pop_front(); // only this thread takes jobs off
        m_changed.notify_all();
    }
}

bool CBackStepper::openWorkDecoder(int codec)
{
    if (m_workOpen && m_workCodec == codec) {
        // Drops pictures left inside the decoder by a run that stopped early, so they do not come
        // out in this one.
        m_work.flush();
        return true;
    }
    if (m_workOpen)
        m_work.close();
    // A run decodes up to a whole GOP at once, with no one watching each
    // frame: frame threads on every core shorten it (their delay costs a run
    // nothing, since it ends with a drain when it must). The decoder stays
    // open from run to run and is flushed between them.
    m_work.setThreads(std::clamp(CORE::Thread::usableCores(), 1, kMaxThreads));
    m_workOpen = m_work.init(codec) == 0;
    m_workCodec = codec;
    if (!m_workOpen)
        VLOG("back step: the decoder did not open, codec " << codec);
    return m_workOpen;
}

void CBackStepper::decodeRun(Run& run)
{
    if (!openWorkDecoder(run.codec)) {
        std::lock_guard<std::mutex> g(m_lock);
        run.failed = true;
        return;
    }
    const int64_t firstSeq = run.frames.empty() ? 0 : run.frames.front().seq;
    bool stop = false;
    auto take = [&] {
        const int64_t seq = m_work.pictureTimestamp();
        const size_t index = run.order.size(); // only this thread writes it
        // Pictures before keepFrom are not held but still enter order, so indexes count from the
        // GOP's start.
        AVFrame* held = index >= run.keepFrom ? m_work.holdPicture() : nullptr;
        // Sequence numbers in a GOP are consecutive: with firstSeq 120, stamp 123 is frames[3]. A
        // stamp outside the run gets time 0.
        const int64_t at = seq - firstSeq;
        const int64_t pts =
            at >= 0 && at < static_cast<int64_t>(run.frames.size()) ? run.frames[static_cast<size_t>(at)].ptsMs : 0;
        AVFrame* evicted = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            run.order.push_back(seq);
            if (held) {
                run.kept.push_back({index, pts, held});
                // The oldest picture leaves the list under the lock, so no step can select it, and
                // is freed after the lock is released.
                if (run.kept.size() > run.limit) {
                    evicted = run.kept.front().frame;
                    run.kept.erase(run.kept.begin());
                }
            }
        }
        av_frame_free(&evicted);
        m_changed.notify_all();
        // Checked after the picture is recorded, so the stop picture itself is among those kept.
        if (index == run.stopIndex || (run.stopSeq != kNoSeq && seq == run.stopSeq))
            stop = true;
    };
    auto cancelled = [&] {
        std::lock_guard<std::mutex> g(m_lock);
        return run.cancelled;
    };
    for (const Run::Coded& f : run.frames) {
        if (stop || cancelled())
            break;
        int got = 0;
        // The frame's sequence number rides along as its stamp.
        m_work.decode(run.bytes.data() + f.offset, f.len, &got, f.seq);
        if (got) {
            take();
            while (!stop && m_work.nextPicture())
                take();
        }
    }
    const bool dropped = cancelled();
    // Reordering and frame threads hold back the last pictures, so a run that was fed its whole
    // GOP must drain them. A stopped run has what it needs.
    if (!stop && !dropped && m_work.drain()) {
        take();
        while (!stop && m_work.nextPicture())
            take();
    }
    std::lock_guard<std::mutex> g(m_lock);
    run.complete = !stop && !dropped;
}
