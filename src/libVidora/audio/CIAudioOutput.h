// The abstract sound device of an audio element. The device pulls PCM from a
// fill callback on its own thread; it never buffers audio itself.
#pragma once
#include <cstdint>

// Called on the device's thread whenever it needs `len` more bytes. The buffer
// is already silence; the callback overwrites as much of it as it has PCM for.
using AudioFillCallback = void (*)(void* context, uint8_t* stream, int len);

class CIAudioOutput {
public:
    virtual ~CIAudioOutput() = default;
    virtual int init(int iHandle, int frequency, int channels) = 0; // 0 or -1
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void close() = 0;
    // Installs the fill callback; this opens the device and starts pulling PCM.
    virtual void setCallback(AudioFillCallback callback, void* context) = 0;
    virtual void setSampleFormat(int format) = 0;
    virtual int setUserValue(int value) = 0;
    virtual void setAudioInfo(int frequency, int channels, int extra) = 0;
    virtual void getAudioInfo(int* frequency, int* channels, int* extra) = 0;
};
