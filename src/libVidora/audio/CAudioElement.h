// The audio path of one channel with sound: encoded payloads are buffered here,
// decoded to 16-bit PCM on demand, and pulled by the sound device (with a
// window) or drained by a worker thread that hands PCM to the caller's callback
// (without one).
//
// Threads: the pushing thread (inputAudioData, bSetDecoder, setAudioParam), the
// channel's show thread (isPaused, isBufferOverflow, clearBuffer,
// setAudioSyncClock, isPlayerInit), the manager's caller thread (open, close,
// play, pause, setPCMCallback), SDL's audio thread (fillAudio) and the worker.
#pragma once
#include "AudioDecodeG711A.h"
#include "AudioDecodeG711U.h"
#include "AudioOutputImpl.h"
#include "Bastra.h"
#include "vidora.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CAudioElement : public CORE::Runnable {
public:
    static constexpr int kAudioBufLen = 524288;  // encoded bytes
    static constexpr int kThreadBufLen = 8192;   // PCM bytes per worker pass
    static constexpr int kIdleSleepMs = 40;
    static constexpr int kMinMaxLen = 200;
    static constexpr int kMaxMaxLen = 5000;
    static constexpr int kG711OverflowFactor = 10;

    CAudioElement() = default;
    ~CAudioElement() override;
    CAudioElement(const CAudioElement&) = delete;
    CAudioElement& operator=(const CAudioElement&) = delete;

    int openAudio(int handle, int hwnd);
    int reopenAudio(int handle, int hwnd);
    int closeAudio();
    void pauseAudio();
    void playAudio();
    bool isPaused() const { return m_bPause.load(std::memory_order_acquire); }

    void inputAudioData(const uint8_t* data, int len);
    void bSetDecoder(int decType);
    void setAudioParam(int rate16k, int width8, int stereo);
    void bSetPara(int sampleRate, uint8_t channels);

    bool isBufferOverflow() const;
    void clearBuffer();
    void setAudioSyncClock(uint32_t low, uint32_t high);
    int getHandle() const { return m_handle.load(std::memory_order_acquire); }
    bool isPlayerInit() const { return m_bPlayerInit.load(std::memory_order_acquire); }
    void setPCMCallback(VidoraYUVDataCallback callback, void* user);

    // Worker thread body (elements opened without a window).
    void run() override;

    // For tests: what the buffer holds and what the device looks like.
    int bufferedLen() const { return m_len.load(std::memory_order_acquire); }
    int maxLen() const { return m_maxLen; }
    bool isOpen() const { return m_bOpen; }
    CAudioOutputImpl* output() const { return m_pAuOutputImpl; }
    uint64_t syncClock() const;

    // The sound device's fill callback (SDL's audio thread).
    static void fillAudio(void* element, uint8_t* stream, int len);

private:
    void initPlayer(int sampleRate, uint8_t channels);
    void uninitPlayer();
    void probeAudioParam();
    void releaseDecoder();
    // blocking=false: give up (0 bytes) when the buffer lock is busy.
    int decodeData(uint8_t* out, int capacity, bool blocking);

    // -- guarded by m_bufLock
    CAudioDecodeImpl* m_pDecoder = nullptr; // one of the two members below, or null
    CAudioDecodeG711A m_g711a;
    CAudioDecodeG711U m_g711u;
    uint8_t* m_audioBuf = nullptr;
    int m_readPos = 0;
    uint64_t m_syncClock = 0;
    int64_t m_decodeAllCount = 0;
    std::atomic<int> m_len{0}; // also read without the lock (isBufferOverflow)
    mutable CORE::Mutex m_bufLock;

    // -- caller threads (manager lock), read by the others
    CAudioOutputImpl* m_pAuOutputImpl = nullptr;
    std::atomic<int> m_handle{0};
    int m_hwnd = 0;
    std::atomic<int> m_maxLen{0};
    std::atomic<bool> m_bPlayerInit{false};
    bool m_bOpen = false;
    std::atomic<int> m_sampleRate{0};
    std::atomic<int> m_channels{0};
    std::atomic<bool> m_bPause{true};

    // -- PCM callback, set from any thread, called on the worker
    std::mutex m_cbLock;
    VidoraYUVDataCallback m_pcmCallback = nullptr;
    void* m_pcmUser = nullptr;

    CORE::Thread m_thread;
    std::atomic<bool> m_bThreadRun{false};
    uint8_t* m_threadBuf = nullptr;

    // Device initialisation and start of every element of the process.
    static CORE::Mutex s_deviceLock;
};
