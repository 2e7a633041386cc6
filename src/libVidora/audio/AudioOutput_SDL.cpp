/*
 * Plays 16-bit PCM through SDL, which asks for it on its own audio thread. The order is init,
 * setCallback, then play and pause, then close: init takes a reference on SDL's audio subsystem
 * and stores the format, and setCallback opens the device with that format. m_state guards the
 * order, so calls made in the wrong state return without effect.
 */
#include "AudioOutput_SDL.h"

#include "LogSender.h"

#include <SDL.h>

#include <cstring>
#include <mutex>

namespace {
// SDL's subsystem reference count and device table are not safe against two
// threads initialising or closing at once; the fill callbacks never take this.
std::mutex g_sdlAudioLock;
constexpr int kFormatS16LSB = 0x8010; // AUDIO_S16LSB
} // namespace

CAudioOutput_SDL::~CAudioOutput_SDL()
{
    close();
}

int CAudioOutput_SDL::init(int iHandle, int frequency, int channels)
{
    // Set on each call, even a repeated one, so another sample format has to be chosen between
    // init and setCallback.
    m_sampleFormat = kFormatS16LSB;
    if (m_state != Closed)
        return 0;
    m_iFrequency = frequency;
    m_Channels = channels;
    // The state stays Closed on this path, so a later setCallback stores its arguments but opens
    // no device.
    if (frequency == 0 || channels == 0) {
        VLOG("The m_iFrequency --- " << frequency << " m_Channels --- " << channels);
        return -1;
    }
    const char* driver = nullptr;
    {
        std::lock_guard<std::mutex> g(g_sdlAudioLock);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            m_deviceId = -1;
            VLOG("SDL_AudioBuild error" << " iHandle -- " << iHandle);
            return -1;
        }
        m_subsystem = true;
        driver = SDL_GetCurrentAudioDriver();
    }
    m_deviceId = 0;
    VLOG("************  Audio Driver: " << (driver ? driver : "") << " " << "************");
    m_state = Built;
    return 0;
}

void CAudioOutput_SDL::sdlCallback(void* self, uint8_t* stream, int len)
{
    auto* out = static_cast<CAudioOutput_SDL*>(self);
    // SDL 2 hands over an uninitialised buffer; whatever the element does not
    // write (paused, empty, short) must play as silence.
    std::memset(stream, 0, static_cast<size_t>(len));
    if (out->m_fill)
        out->m_fill(out->m_fillContext, stream, len);
}

void CAudioOutput_SDL::setCallback(AudioFillCallback callback, void* context)
{
    // Stored before the device is opened, because SDL's thread may call sdlCallback as soon as the
    // device is unpaused.
    m_fill = callback;
    m_fillContext = context;
    if (m_state == Closed || m_device != 0)
        return;
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = m_iFrequency;
    want.format = static_cast<SDL_AudioFormat>(m_sampleFormat);
    want.channels = static_cast<Uint8>(m_Channels);
    want.silence = 0;
    // Counted per channel: at 8000 Hz, 2048 samples are 256 ms of sound for each fill, and at
    // 44100 Hz, 4096 are about 93 ms.
    want.samples = m_iFrequency > 32000 ? 4096 : 2048;
    want.callback = &CAudioOutput_SDL::sdlCallback;
    want.userdata = this;
    SDL_AudioDeviceID dev;
    {
        std::lock_guard<std::mutex> g(g_sdlAudioLock);
        // No obtained spec: SDL converts, so the callback gets exactly this format.
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    if (dev == 0) {
        VLOG("SDL_OpenAudio error: " << SDL_GetError());
        return;
    }
    m_device = dev;
    m_requestedSamples = want.samples;
    // SDL opens a device paused; this starts the fills while the state is still Built, before play
    // is called.
    SDL_PauseAudioDevice(dev, 0);
}

void CAudioOutput_SDL::play()
{
    if (m_state != Built && m_state != Paused)
        return;
    if (m_deviceId == -1)
        VLOG("SDL not init or init failed.");
    else if (m_device != 0)
        SDL_PauseAudioDevice(m_device, 0);
    m_state = Playing;
}

void CAudioOutput_SDL::pause()
{
    if (m_state != Playing)
        return;
    if (m_device != 0)
        SDL_PauseAudioDevice(m_device, 1);
    m_state = Paused;
}

void CAudioOutput_SDL::close()
{
    if (m_state == Closed)
        return;
    pause();
    std::lock_guard<std::mutex> g(g_sdlAudioLock);
    if (m_device != 0) {
        // Returns only after a running fill callback has finished.
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    // SDL counts these references, so giving back exactly the one taken in init leaves the
    // subsystem running for other objects.
    if (m_subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystem = false;
    }
    m_requestedSamples = 0;
    m_state = Closed;
}

void CAudioOutput_SDL::setAudioInfo(int frequency, int channels, int extra)
{
    // The rate and channels are read when setCallback opens the device; one that is already open
    // keeps its format.
    m_iFrequency = frequency;
    m_Channels = channels;
    m_extra = extra;
}

void CAudioOutput_SDL::getAudioInfo(int* frequency, int* channels, int* extra)
{
    if (frequency)
        *frequency = m_iFrequency;
    if (channels)
        *channels = m_Channels;
    if (extra)
        *extra = m_extra;
}
