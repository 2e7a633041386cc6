// Single-step mode of a channel: the queue of step requests, and the back
// steps served from the GOP cache on the decode thread.
//
// Threads: requestStep and backStep run on the caller's thread (manager
// lock); everything else on the decode thread, which in step mode waits in
// waitStep after each forward picture, or in serveStepsWhileIdle when no
// frame is queued. Every step, also a forward one, goes through the request
// queue, so that steps are served in the order they were asked for.
#include "Channel.h"

#include "LogSender.h"

#define CH_PREFIX "[" << getHandle() << "] "

void CChannel::requestStep(StepRequest r)
{
    {
        std::lock_guard<std::mutex> g(m_stepReqLock);
        if (m_stepReqs.size() >= kMaxStepRequests) {
            VLOG(CH_PREFIX << "step ignored: " << m_stepReqs.size() << " steps wait already");
            return;
        }
        m_stepReqs.push_back(r);
    }
    m_stepEvent.set();
    m_queue.wake(); // the decode thread may be waiting for frames
    // The step's picture is due now, not after the pacing of the one before.
    m_sync.cutWait();
}

void CChannel::backStep()
{
    if (!m_handle)
        return;
    if (!m_bPreStep) {
        VLOG(CH_PREFIX << "back step ignored: not in single-step mode");
        return;
    }
    requestStep(StepBack);
}

void CChannel::waitStep()
{
    // The host looks at this picture: the stepper decodes its GOP meanwhile.
    m_stepper.prepare();
    for (;;) {
        m_stepEvent.wait();
        if (m_isExit)
            return;
        if (!m_bPreStep) {
            endStepping();
            return;
        }
        if (serveStepRequests(false))
            return;
    }
}

void CChannel::serveStepsWhileIdle()
{
    if (m_isExit)
        return;
    if (!m_bPreStep) {
        if (m_stepper.holdsAnything())
            endStepping();
        return;
    }
    if (!m_stepper.away())
        m_stepper.prepare();
    serveStepRequests(true);
    // Stepped back: frames that come meanwhile wait in the queue until the
    // forward steps are back at the newest picture.
    while (m_stepper.away() && !m_isExit) {
        m_stepEvent.wait();
        if (m_isExit)
            return;
        if (!m_bPreStep) {
            endStepping();
            return;
        }
        serveStepRequests(true);
    }
}

bool CChannel::serveStepRequests(bool idle)
{
    for (;;) {
        StepRequest r;
        {
            std::lock_guard<std::mutex> g(m_stepReqLock);
            if (m_stepReqs.empty())
                return false;
            r = m_stepReqs.front();
            const bool forwardDecoder = r == StepRelease || (r == StepForward && !m_stepper.away());
            m_stepReqs.pop_front();
            // Waiting for frames, the decode thread shows the next picture
            // when its frame comes and waits after it: that is this step's.
            if (forwardDecoder && idle)
                continue;
            if (forwardDecoder) {
                if (!m_stepReqs.empty())
                    m_stepEvent.set(); // served after that picture
                return true;
            }
        }
        if (m_isExit || !m_bPreStep)
            return true;
        const CBackStepper::Result res = r == StepBack ? m_stepper.back() : m_stepper.forward();
        switch (res) {
        case CBackStepper::Result::Shown:
            showStepPicture();
            break;
        case CBackStepper::Result::StartOfCache:
            VLOG(CH_PREFIX << "back step: start of cache (" << m_backCache.count() << " frames cached)");
            m_events.raise(VIDORA_EVENT_START_OF_CACHE, 0, 0, "start of cache");
            break;
        case CBackStepper::Result::AtHead:
            // Forward past the newest picture: the forward decoder takes over
            // (waiting for frames: with the next one, as above).
            if (idle)
                break;
            {
                std::lock_guard<std::mutex> g(m_stepReqLock);
                if (!m_stepReqs.empty())
                    m_stepEvent.set();
            }
            return true;
        case CBackStepper::Result::Failed:
            VLOG(CH_PREFIX << "back step: the cached frames did not decode");
            break;
        }
    }
}

// A picture of the stepper takes the forward path's way from here: the pool,
// then the callback, snapshot and window, on the show thread or (when so
// chosen) here.
void CChannel::showStepPicture()
{
    CIVideoDecode& dec = m_stepper.decoder();
    int width = 0, height = 0;
    dec.getVideoSize(&width, &height);
    if (m_mode == 1) {
        width = kFixedWidth;
        height = kFixedHeight;
    }
    if (width < 1 || height < 1)
        return;
    const int format = m_outFormat;
    // Window-less channels with callbacks on the decode thread show stepped
    // pictures from here too (the decode thread holds the pool's records).
    const bool direct = m_hwnd == 0 && m_directShow;
    YUVPicture* pic = takeRecord(width, height, format, direct);
    if (!pic)
        return;
    pic->isKeyStart = 0;
    pic->format = format;
    pic->timestamp = m_stepper.pictureTime();
    pic->readyMs = SyncStrategy::kNoTime; // no push of its own
    fillFrom(dec, pic, &width, &height);
    processPicture(pic, width, height);
    pic->width = width;
    pic->height = height;
    handOver(pic, direct);
    m_sync.cutWait();
}

void CChannel::endStepping()
{
    {
        std::lock_guard<std::mutex> g(m_stepReqLock);
        m_stepReqs.clear();
    }
    // The stepper's pictures and decoder are for step mode only.
    m_stepper.leave();
}
