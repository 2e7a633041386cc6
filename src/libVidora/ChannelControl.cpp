// Control operations of a channel; caller's thread, under the manager lock.
#include "Channel.h"

#include "LogSender.h"
#include "audio/CAudioElement.h"

#include <cstdio>

#define CH_PREFIX "[" << getHandle() << "] "
#define WND_PREFIX "[" << m_hwnd << "] "

namespace {
// Serialises callback registration and OSD text changes of all channels.
std::mutex g_callbackLock;
} // namespace

void CChannel::playVideo()
{
    if (!m_handle)
        return;
    if (m_bPreStep) {
        // Cleared before the event is set: the decode thread that wakes in waitStep tests this
        // flag and ends stepping only if it is already false.
        m_bPreStep = false;
        m_stepEvent.set();
    }
    if (CAudioElement* audio = m_audio.load())
        audio->playAudio();
    int paused = VideoState_Pause;
    // Only a paused channel goes to play; another state, such as a pending
    // VideoState_ReFind_IFrame, stays as it is.
    m_videoState.compare_exchange_strong(paused, VideoState_Play);
}

void CChannel::pauseVideo()
{
    if (!m_handle)
        return;
    if (CAudioElement* audio = m_audio.load())
        audio->pauseAudio();
    m_videoState = VideoState_Pause;
}

void CChannel::setPreStep()
{
    if (!m_bPreStep) {
        // Entering step mode releases nothing by itself: the picture being
        // decoded now is the one this step advances, so every step shows
        // exactly one more picture.
        m_stepEvent.reset(); // a release left over from before must not count
        m_bPreStep = true;
        return;
    }
    m_stepEvent.set();
}

void CChannel::refindIFrame()
{
    VLOG("-------- CChannel::refindIFrame()--------- ");
    {
        // pushStreamData parses program stream blocks and updates m_curLen under the same lock, so
        // the state does not change in the middle of such a block.
        CORE::Mutex::ScopedLock g(m_stateLock);
        if (m_bDecodeWait && m_bPreStep)
            VLOG("m_bDecodeWait clear m_curLen:" << m_curLen << " m_bufCount:" << getBufCount());
        else
            m_videoState = VideoState_ReFind_IFrame;
    }
    m_dataEvent.set();
    CORE::Thread::sleep(10);
    if (m_bPreStep)
        m_stepEvent.set();
}

void CChannel::setSpeed(int speedCode)
{
    m_sync.setSpeed(speedCode);
    float factor = m_sync.getSpeed();
    char text[32];
    // The text comes from the factor m_sync reports, not from the code passed in: 4.0 gives x4 and
    // 0.25 gives x1/4. At exactly 1.0 the second form is written too, but setShow below hides it.
    if (factor > 1.0f)
        std::snprintf(text, sizeof text, "x%d", static_cast<int>(factor));
    else
        std::snprintf(text, sizeof text, "x1/%d", static_cast<int>(1.0f / factor));
    // g_callbackLock is the outer lock, here of m_osdLock and in setYUVCallback of m_cbLock; new
    // code must keep that order to avoid a deadlock.
    std::lock_guard<std::mutex> g(g_callbackLock);
    std::lock_guard<std::mutex> o(m_osdLock);
    if (m_osdImpl) {
        m_osdImpl->setText(0, text, 620, 520);
        m_osdImpl->setShow(0, factor != 1.0f ? 1 : 0);
    }
}

void CChannel::setYUVCallback(int type, void* callback, void* user)
{
    std::lock_guard<std::mutex> g(g_callbackLock);
    if (type != PLAY_YUVDATA_COMM && type != PLAY_FRAMEDATA_COMM)
        return;
    {
        // Function, kind and user pointer change together under m_cbLock, so that a reader holding
        // it cannot pair a new function with an old user pointer.
        std::lock_guard<std::mutex> c(m_cbLock);
        m_callback = callback;
        m_callbackKind = type;
        m_callbackUser = user;
    }
    CAudioElement* audio = m_audio.load();
    // The YUV registration also sets the audio's PCM callback; a frame data registration leaves
    // the audio's as it was.
    if (type == PLAY_YUVDATA_COMM && audio)
        audio->setPCMCallback(reinterpret_cast<VidoraYUVDataCallback>(callback), user);
    VLOG(CH_PREFIX << "setYUVCallback id:" << type);
}

void CChannel::SetParameterInfo(int id, intptr_t value, void* user)
{
    VLOG("[ id:" << id << "] ");
    switch (id) {
    case PLAY_YUVDATA_COMM:
    case PLAY_FRAMEDATA_COMM:
        setYUVCallback(id, reinterpret_cast<void*>(value), user);
        break;
    case PLAY_OUTFORMAT_COMM:
        m_outFormat = (value == 1 || value == 2 || value == 3) ? static_cast<int>(value) : 1;
        break;
    case PLAY_PICCALLBACK_COMM: {
        std::lock_guard<std::mutex> c(m_cbLock);
        m_picCallback = reinterpret_cast<VidoraPictureCallback>(value);
        m_picUser = user;
        VLOG(WND_PREFIX << "setPictureCallback ");
        break;
    }
    case PLAY_PRESTEP_COMM:
        // A value other than 1 goes to play, which also resumes a paused channel.
        if (value == 1) {
            setPreStep();
            VLOG("PLAY_PRESTEP_COMM");
            VLOG(WND_PREFIX << "  setPreStep() ");
        } else {
            playVideo();
            VLOG("PreStep To Play");
            VLOG(WND_PREFIX << "  playVideo() ");
        }
        break;
    case PLAY_FINDIFRAME_COMM:
        refindIFrame();
        VLOG("PLAY_FINDIFRAME_COMM");
        VLOG(WND_PREFIX << "  refindIFrame() ");
        break;
    default:
        break;
    }
}
