// The audio element's handle on its sound device: creates the device object
// by output type (0 = SDL) and owns it.
#pragma once
#include "CIAudioOutput.h"

#include <cstdint>

class CAudioOutputImpl {
public:
    CAudioOutputImpl() = default;
    ~CAudioOutputImpl();
    CAudioOutputImpl(const CAudioOutputImpl&) = delete;
    CAudioOutputImpl& operator=(const CAudioOutputImpl&) = delete;

    bool init(int iHandle, int frequency, uint8_t channels, int type);
    void play();
    void pause();
    void setCallback(AudioFillCallback callback, void* context);
    void uninit();
    bool isInit() const { return m_bInit; }
    CIAudioOutput* device() const { return m_pAudioOutput; }

private:
    CIAudioOutput* m_pAudioOutput = nullptr;
    bool m_bInit = false;
};
