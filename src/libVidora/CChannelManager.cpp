/*
 * Maps integer handles to a fixed table of channels and forwards each operation to the channel
 * found, or to one of two audio elements. Most operations take m_lock, look the handle up and call
 * the channel while still holding the lock, so no other thread can change the table between lookup
 * and use. Closing a channel's video is the exception and runs unlocked. The main audio element is
 * attached to at most one channel at a time: playAudio moves it and pauseAudio detaches it.
 */
#include "CChannelManager.h"

#include "LogSender.h"

#include <cerrno>

CChannelManager* CChannelManager::getInstance()
{
    static CChannelManager s_manager; // thread-safe first-use construction
    return &s_manager;
}

CChannelManager::CChannelManager()
{
    VLOG("@@@@@@@@@@@@@@ CChannelManager init @@@@@@@@@@@@@@");
}

CChannelManager::~CChannelManager() = default;

// Handle 0 is refused before the scan: openVideo takes it as the request for a generated handle
// and returns it on failure, so it can never name a channel.
CChannel* CChannelManager::findChannel(int handle)
{
    if (handle == 0)
        return nullptr;
    for (auto& c : m_channels)
        if (c.getHandle() == handle)
            return &c;
    return nullptr;
}

CChannel* CChannelManager::getFreeChannel()
{
    for (auto& c : m_channels)
        if (!c.isUsed())
            return &c;
    return nullptr;
}

// The lock covers only the lookup; the caller then uses the channel without it.
CChannel* CChannelManager::channelOf(int handle)
{
    CORE::Mutex::ScopedLock g(m_lock);
    return findChannel(handle);
}

// Clears the pointer in every slot, so callers need not know which channel held the main element.
void CChannelManager::detachAudio()
{
    for (auto& c : m_channels)
        c.setAudioElement(nullptr);
}

// Returns the channel's handle, or 0 when no slot is free or the open throws. A nonzero hwnd
// serves as its own handle; for hwnd 0 the number comes from m_nextHandle, so two successful calls
// on a fresh manager give 1 and then 2. A handle already in the table has its old channel closed
// first.
int CChannelManager::openVideo(int hwnd, int mode, int pType, int mode2)
{
    VLOG("CChannelManager::enter the openVideo:" << hwnd);
    m_lock.lock();
    int handle = hwnd;
    if (handle == 0) {
        // Skips 0, which findChannel would never find.
        if (m_nextHandle == 0)
            m_nextHandle = 1;
        handle = m_nextHandle++;
    }
    if (CChannel* old = findChannel(handle)) {
        VLOG("CChannelManager::video is existed:" << handle);
        // Closing joins the channel's threads; a callback of theirs may be
        // waiting for this lock, so close outside it.
        m_lock.unlock();
        old->closeVideo();
        m_lock.lock();
    }
    int result = 0;
    // Searched only now, under the retaken lock, because the table may have changed while the old
    // channel was being closed.
    if (CChannel* c = getFreeChannel()) {
        // The lock is held by hand here, without a ScopedLock, so an exception that left the
        // function would skip the unlock below and block every later call.
        try {
            c->openVideo(handle, hwnd, mode, mode2, pType);
            result = handle;
        } catch (...) {
            result = 0;
        }
    }
    m_lock.unlock();
    return result;
}

int CChannelManager::openAudio(int hwnd)
{
    CORE::Mutex::ScopedLock g(m_lock); // taken first: m_audioref is read for the log
    VLOG("======= openAudio handle:" << hwnd << " m_audioref:" << m_audioref << "=======");
    int handle = hwnd;
    if (handle == 0)
        handle = m_nextHandle++;
    // Handles 111 and 2184 go to the auxiliary element; any other handle opens the main one,
    // whichever handle it served before.
    if (isAux(handle))
        m_auxAudio.openAudio(handle, hwnd);
    else
        m_mainAudio.openAudio(handle, hwnd);
    ++m_audioref;
    return 0;
}

// An unknown handle is ignored and still gives 0, as in pauseVideo, setSpeed and picture, so the
// result does not tell whether a channel was reached.
int CChannelManager::playVideo(int handle)
{
    VLOG("CChannelManager::enter the playVideo:" << handle);
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle))
        c->playVideo();
    return 0;
}

int CChannelManager::pauseVideo(int handle)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle))
        c->pauseVideo();
    return 0;
}

int CChannelManager::playAudio(int handle)
{
    VLOG("======= playAudio =======");
    CORE::Mutex::ScopedLock g(m_lock);
    if (isAux(handle)) {
        m_auxAudio.playAudio();
        return 0;
    }
    // With the main element open for 5, playAudio(7) first takes it away from all channels, so
    // none keeps a pointer to it during the reopen, and then reopens it as 7.
    if (m_mainAudio.getHandle() != handle) {
        detachAudio();
        m_mainAudio.reopenAudio(handle, handle);
    }
    m_mainAudio.playAudio();
    // Done again even when the handle did not change, so that the channel found below is the only
    // one holding the element. Without such a channel the audio plays unattached.
    detachAudio();
    if (CChannel* c = findChannel(handle)) {
        VLOG("======= setAudio =======");
        c->setAudioElement(&m_mainAudio);
    }
    return 0;
}

// A handle that does not own the main element changes nothing: pausing 5 while 7 plays leaves 7
// running and attached.
int CChannelManager::pauseAudio(int handle)
{
    VLOG("======= pauseAudio =======");
    CORE::Mutex::ScopedLock g(m_lock);
    if (isAux(handle)) {
        m_auxAudio.pauseAudio();
    } else if (m_mainAudio.getHandle() == handle) {
        m_mainAudio.pauseAudio();
        detachAudio();
    }
    return 0;
}

int CChannelManager::closeVideo(int handle)
{
    VLOG("CChannelManager::enter the closeVideo:" << handle);
    CChannel* c;
    {
        // The pointer outlives this lock because channels are array members of the manager and
        // never move.
        CORE::Mutex::ScopedLock g(m_lock);
        c = findChannel(handle);
    }
    // Not under the lock: closing joins the channel's threads, whose callbacks
    // may call back into the manager.
    if (c)
        c->closeVideo();
    return 0;
}

// An unknown handle gives -1, but errno is left alone here, unlike in pushFrameDataEx and
// startSaveFile.
int CChannelManager::initVideoDecode(int handle, int codec)
{
    CORE::Mutex::ScopedLock g(m_lock);
    CChannel* c = findChannel(handle);
    return c ? c->initVideoDecode(codec) : -1;
}

void CChannelManager::pushStreamData(int handle, const uint8_t* data, int len)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle))
        c->pushStreamData(data, len);
    else
        VLOG("CChannelManager::video:" << handle);
}

void CChannelManager::pushFrameData(int handle, const uint8_t* data, int len, int pts, int frameType)
{
    CORE::Mutex::ScopedLock g(m_lock);
    // The cast keeps the 32 bits of pts but not the sign: -1 is handed on as 4294967295.
    if (CChannel* c = findChannel(handle))
        c->intakeFrame(data, len, static_cast<uint32_t>(pts), 32, frameType, 0);
}

int CChannelManager::pushFrameDataEx(int handle, const uint8_t* data, int len, int64_t pts, int frameType)
{
    CORE::Mutex::ScopedLock g(m_lock);
    CChannel* c = findChannel(handle);
    int r = c ? c->intakeFrame(data, len, pts, 64, frameType, 0) : -1;
    // A negative result from intakeFrame gets the same errno as a missing channel.
    if (r < 0)
        errno = VIDORA_ERR_NO_CHANNEL; // unknown, or closing
    return r;
}

int CChannelManager::setEventCallback(int handle, VidoraEventCallback cb, void* user)
{
    CORE::Mutex::ScopedLock g(m_lock);
    CChannel* c = findChannel(handle);
    if (!c) {
        errno = VIDORA_ERR_NO_CHANNEL;
        return -1;
    }
    c->setEventCallback(cb, user);
    return 0;
}

// There is no result, so an unknown handle shows only in the log.
void CChannelManager::setYUVCallback(int handle, int type, void* callback, void* user)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle)) {
        VLOG("--------- setYUVCallback ----------");
        c->setYUVCallback(type, callback, user);
    } else {
        VLOG(" --------- setYUVCallback faild ---------- ");
    }
}

int CChannelManager::SetParameterInfo(int handle, int id, intptr_t value, void* user)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle)) {
        VLOG("--------- SetParameterInfo ----------");
        c->SetParameterInfo(id, value, user);
    } else {
        VLOG(" --------- SetParameterInfo faild ---------- ");
    }
    return 0;
}

int CChannelManager::setSpeed(int handle, int speedCode)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle))
        c->setSpeed(speedCode);
    return 0;
}

int CChannelManager::picture(int handle, const char* path)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle))
        c->picture(path);
    return 0;
}

int CChannelManager::startSaveFile(int handle, const char* path, int convertType, int recordMode)
{
    CORE::Mutex::ScopedLock g(m_lock);
    CChannel* c = findChannel(handle);
    if (!c) {
        errno = VIDORA_ERR_NO_CHANNEL;
        return -1;
    }
    // The channel's own failure result is passed through; this function sets errno only for an
    // unknown handle.
    return c->startSaveFile(path, convertType, recordMode);
}

void CChannelManager::stopSaveFile(int handle)
{
    CORE::Mutex::ScopedLock g(m_lock);
    if (CChannel* c = findChannel(handle))
        c->stopSaveFile();
}
