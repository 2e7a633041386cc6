/*
 * Forwards an element's play, pause and callback calls to the one sound device it owns, and
 * ignores them while there is none. init creates that device and has to succeed before uninit will
 * close and free it.
 */
#include "AudioOutputImpl.h"

#include "AudioOutput_SDL.h"
#include "LogSender.h"

CAudioOutputImpl::~CAudioOutputImpl()
{
    if (m_bInit)
        uninit();
    delete m_pAudioOutput; // an object whose init failed
}

bool CAudioOutputImpl::init(int iHandle, int frequency, uint8_t channels, int type)
{
    if (m_bInit)
        return false;
    if (type != 0)
        VLOG("Audio output init error, Type is --" << type);
    else if (!m_pAudioOutput)
        m_pAudioOutput = new CAudioOutput_SDL();
    if (!m_pAudioOutput)
        return false;
    // On failure the device object stays allocated with m_bInit false, so a later init reuses it.
    if (m_pAudioOutput->init(iHandle, frequency, channels) != -1) {
        m_bInit = true;
        return true;
    }
    VLOG("m_pAudioOutput init error.");
    return false;
}

void CAudioOutputImpl::play()
{
    if (m_pAudioOutput)
        m_pAudioOutput->play();
}

void CAudioOutputImpl::pause()
{
    if (m_pAudioOutput)
        m_pAudioOutput->pause();
}

void CAudioOutputImpl::setCallback(AudioFillCallback callback, void* context)
{
    if (m_pAudioOutput)
        m_pAudioOutput->setCallback(callback, context);
}

void CAudioOutputImpl::uninit()
{
    if (!m_bInit)
        return;
    m_pAudioOutput->close();
    delete m_pAudioOutput;
    m_pAudioOutput = nullptr;
    m_bInit = false;
}
