// Sound device on SDL 2: each object opens a device of its own with
// SDL_OpenAudioDevice, so two audio elements never act on each other's device.
#pragma once
#include "CIAudioOutput.h"

#include <cstdint>

class CAudioOutput_SDL : public CIAudioOutput {
public:
    enum State { Built = 0, Playing = 1, Paused = 2, Closed = 3 };

    CAudioOutput_SDL() = default;
    ~CAudioOutput_SDL() override;
    CAudioOutput_SDL(const CAudioOutput_SDL&) = delete;
    CAudioOutput_SDL& operator=(const CAudioOutput_SDL&) = delete;

    int init(int iHandle, int frequency, int channels) override;
    void play() override;
    void pause() override;
    void close() override;
    void setCallback(AudioFillCallback callback, void* context) override;
    void setSampleFormat(int format) override { m_sampleFormat = format; }
    int setUserValue(int value) override
    {
        m_userValue = value;
        return 0;
    }
    void setAudioInfo(int frequency, int channels, int extra) override;
    void getAudioInfo(int* frequency, int* channels, int* extra) override;

    int state() const { return m_state; }
    // Samples per fill the device was asked for (0 while not open).
    int requestedSamples() const { return m_requestedSamples; }
    bool isDeviceOpen() const { return m_device != 0; }

private:
    // SDL's audio thread; silences the buffer, then lets the element fill it.
    static void sdlCallback(void* self, uint8_t* stream, int len);

    int m_deviceId = 0;        // -1: no audio subsystem; 0 after a successful init
    uint32_t m_device = 0;     // SDL_AudioDeviceID, 0 while not open
    int m_iFrequency = 0;
    int m_Channels = 0;
    int m_extra = 0;
    int m_userValue = 0;
    int m_state = Closed;
    int m_sampleFormat = 0;
    int m_requestedSamples = 0;
    bool m_subsystem = false;  // this object holds a reference on SDL's audio subsystem
    AudioFillCallback m_fill = nullptr;
    void* m_fillContext = nullptr;
};
