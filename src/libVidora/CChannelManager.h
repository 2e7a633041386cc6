// The process-wide table of 64 channels and the two audio elements, behind
// the exported functions. Every operation runs on the caller's thread under
// m_lock, except the teardown part of closeVideo (it joins channel threads).
#pragma once
#include "Bastra.h"
#include "Channel.h"
#include "audio/CAudioElement.h"

#include <cstdint>

class CChannelManager {
public:
    static constexpr int kChannelCount = 64;
    static constexpr int kAuxHandle1 = 111;  // handles served by m_auxAudio
    static constexpr int kAuxHandle2 = 2184;

    // Made on first use, safely against concurrent first calls; lives until unload.
    static CChannelManager* getInstance();

    CChannelManager();
    virtual ~CChannelManager();
    CChannelManager(const CChannelManager&) = delete;
    CChannelManager& operator=(const CChannelManager&) = delete;

    int openVideo(int hwnd, int mode, int pType, int mode2 = 0);
    int openAudio(int hwnd);
    int playVideo(int handle);
    int pauseVideo(int handle);
    int playAudio(int handle);
    int pauseAudio(int handle);
    int closeVideo(int handle);
    int initVideoDecode(int handle, int codec);
    void pushStreamData(int handle, const uint8_t* data, int len);
    void pushFrameData(int handle, const uint8_t* data, int len, int pts, int frameType);
    // A VIDORA_PUSH_* result, or -1 with errno set.
    int pushFrameDataEx(int handle, const uint8_t* data, int len, int64_t pts, int frameType);
    int setEventCallback(int handle, VidoraEventCallback cb, void* user);
    void setYUVCallback(int handle, int type, void* callback, void* user);
    int SetParameterInfo(int handle, int id, intptr_t value, void* user);
    int setSpeed(int handle, int speedCode);
    int picture(int handle, const char* path);
    int startSaveFile(int handle, const char* path, int convertType, int recordMode);
    void stopSaveFile(int handle);

    // For tests.
    CChannel* channelOf(int handle);
    CAudioElement& mainAudio() { return m_mainAudio; }
    CAudioElement& auxAudio() { return m_auxAudio; }

private:
    CChannel* findChannel(int handle); // m_lock held
    CChannel* getFreeChannel();        // m_lock held
    void detachAudio();                // m_lock held
    static bool isAux(int handle) { return handle == kAuxHandle1 || handle == kAuxHandle2; }

    // Declared before the channels so that they outlive them: a channel still
    // open when the library unloads reads its audio element until it is closed.
    CAudioElement m_mainAudio;
    CAudioElement m_auxAudio;
    CChannel m_channels[kChannelCount];
    int m_audioref = 0;
    CORE::Mutex m_lock;
    int m_nextHandle = 1;
};
