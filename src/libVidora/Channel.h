// One playback channel: frames come in on the caller's thread (under the
// manager lock), a decode thread decodes them into the two-picture show pool,
// and the pool's show thread hands each picture to the caller, the snapshot,
// the window and the pacing clock.
#pragma once
#include "Bastra.h"
#include "FrameBuffer.h"
#include "IDateOwner.h"
#include "ChannelDeps.h"
#include "SyncStrategy.h"
#include "video/CYUVShow.h"
#include "video/YUVDrawFun.h"
#include "vidora.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CAudioElement;
class CIVideoDecode;
class CIVideoShow;
class COsdImpl;
class CMpegPsDux;
class TSDemux;
class CChannel;

enum VideoState {
    VideoState_Stop = 0,
    VideoState_Find_IFrame = 1,
    VideoState_Play = 2,
    VideoState_Pause = 3,
    VideoState_ReSync = 4,
    VideoState_ReFind_IFrame = 6,
};

// Body of a channel's snapshot thread.
class CPictureRunable : public CORE::Runnable {
public:
    ~CPictureRunable() override = default;
    void run() override;
    std::atomic<CChannel*> m_owner{nullptr}; // null while idle
};

class CChannel : public CORE::Runnable, public IDateOwner, public ISyncOwner, public IYUVShowOwner {
public:
    static constexpr int kInfoLen = 552;
    static constexpr int kPathLen = 200;
    static constexpr int kFixedWidth = 704;  // mode 1 picture size
    static constexpr int kFixedHeight = 576;

    CChannel();
    ~CChannel() override;
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Decode thread body.
    void run() override;

    virtual int initVideoDecode(int codec);
    virtual void uninitVideoDecode();
    virtual int initDisplay();
    virtual void decodeFrame(FrameBuffer* frame);

    // -- open / close (caller's thread)
    int openVideo(int handle, int hwnd, int mode, int mode2, int pType);
    void closeVideo();
    bool isUsed() const { return m_handle.load() != 0; }
    int getHandle() const { return m_handle.load(); }

    // -- control (caller's thread, manager lock)
    void playVideo();
    void pauseVideo();
    void setPreStep();
    void refindIFrame();
    void setSpeed(int speedCode);
    void setYUVCallback(int type, void* callback, void* user);
    void SetParameterInfo(int id, intptr_t value, void* user);
    void setAudioElement(CAudioElement* element) { m_audio.store(element); }
    CAudioElement* audioElement() const { return m_audio.load(); }

    // -- intake (caller's thread, manager lock)
    void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                     int codecType, int unused) override;
    void onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType) override;
    void notifyError() override;
    void pushStreamData(const uint8_t* data, int len);

    FrameBuffer* getValidBuffer(int size);
    // True when the decode thread found the queue empty since the last push:
    // only then does the data event need setting.
    bool pushBuffer(FrameBuffer* buf);
    // Null when the queue is empty; the decode thread then waits for the next push.
    FrameBuffer* popBuffer();
    void DestoryUsedBuf();

    // -- snapshot and recording
    int picture(const char* path);
    int startSaveFile(const char* path, int convertType, int recordMode);
    void stopSaveFile();
    void savePicture(); // snapshot thread

    // -- show thread (CYUVShow owner)
    void showPicture(YUVPicture* pic) override;

    // -- read by the sync strategy without a lock
    int getBufCount() const override { return m_bufCount.load(std::memory_order_relaxed); }
    int getMaxBufLen() const override { return m_maxBufLen; }
    int getDelayInterval() const override { return m_delayInterval; }

    // -- for tests
    int videoState() const { return m_videoState.load(); }
    int maxFrameCount() const { return m_MaxFrameCount; }
    bool waitIFrame() const { return m_bWaitIFrame; }
    int outputFormat() const { return m_outFormat.load(); }
    float speed() { return m_sync.getSpeed(); }

private:
    void resetFields();
    void readSettings();
    void decodeLoop();
    // False when the decoder threw; *decoded tells whether a decoder took the frame.
    bool decodePayload(const FrameBuffer* frame, int* gotPicture, bool* decoded);
    void resetDecoder();
    void recycleBuffer(FrameBuffer* buf); // a frame the decode thread is done with
    void freeSpares();
    void fillPicture(YUVPicture* pic, int* width, int* height);
    void processPicture(YUVPicture* pic, int width, int height);
    void resync(const FrameBuffer* frame);
    // Back to waiting for a key frame (decode thread, or before it starts).
    void searchKeyFrame()
    {
        m_keyFrameFed = false;
        m_videoState = VideoState_Find_IFrame;
    }
    void audioPacing(int64_t pts);
    void startSnapshot(const YUVPicture* pic); // holds m_snapLock
    bool recording() const { return m_recording.load(); }

    // -- set at open, read by every thread
    std::atomic<int> m_handle{0};
    int m_hwnd = 0;
    int m_mode = 0;
    int m_mode2 = 0;
    std::atomic<bool> m_isExit{false};
    std::atomic<bool> m_startFlag{false};

    // -- settings, read at open
    int m_MaxFrameCount = 25;
    int m_maxBufLen = 1;
    int m_minBufLen = 0;
    int m_delayInterval = 10;
    bool m_bIsMedialFilter = false;
    bool m_bSWS_BILINEAR = false;
    bool m_bSWS_GAUSS = false;
    bool m_bSWS_AREA = false;

    // -- frame queue: guarded by m_queueLock
    CORE::Mutex m_queueLock;
    FrameBuffer* m_head = nullptr;
    FrameBuffer* m_tail = nullptr;
    std::atomic<int> m_bufCount{0};
    bool m_decoderWaits = false; // popBuffer found the queue empty
    CORE::Event m_dataEvent{true};
    // Buffers of decoded frames kept for the next frames, so that a playing
    // channel does not allocate per frame.
    FrameBuffer* m_spares = nullptr;
    int m_spareBytes = 0; // capacity of the spares together

    // -- intake flags (pushing thread; read by the decode thread)
    std::atomic<bool> m_bWaitIFrame{true};
    std::atomic<bool> m_bFindIFrame{false};
    int m_streamKind = -1;
    bool m_firstBlock = true;
    CMpegPsDux* m_psDemux = nullptr;
    TSDemux* m_tsDemux = nullptr;
    int m_curLen = 0;
    CORE::Mutex m_stateLock; // demultiplexers vs. refind and the decode loop

    // -- playback (decode thread; state also written by control calls)
    std::atomic<int> m_videoState{VideoState_Stop};
    int m_codec = 0;
    CIVideoDecode* m_decoder = nullptr;   // created by initVideoDecode, used by the decode thread
    std::mutex m_decoderLock;             // initVideoDecode (caller) vs. decoding (decode thread)
    std::atomic<bool> m_bDecodeWait{false};
    std::atomic<bool> m_bPreStep{false};
    CORE::Event m_stepEvent{true};
    std::atomic<bool> m_bDecodedIFrame{false};
    bool m_keyFrameFed = false; // decode thread: a key frame went in since the search began
    int m_lastKind = 0;
    uint8_t m_info[kInfoLen] = {};
    std::atomic<int> m_outFormat{1};

    // -- show side (show thread)
    CIVideoShow* m_display = nullptr;
    COsdImpl* m_osdImpl = nullptr;
    std::mutex m_osdLock;             // text changes (caller) vs. drawing (decode/show threads)
    SyncStrategy m_sync;
    CYUVShow m_showPool;
    CORE::Thread m_showThread;
    CORE::Thread m_decodeThread;
    int64_t m_lastPicTime = 0;
    bool m_audioPaused = true;
    std::atomic<CAudioElement*> m_audio{nullptr};

    // -- data callbacks: written under the process-wide callback lock
    std::mutex m_cbLock; // consistent (callback, kind, user) for the threads
    struct DataCallback {
        void* fn;
        int kind;
        void* user;
    };
    DataCallback dataCallback(); // one consistent copy, taken under m_cbLock
    void* m_callback = nullptr;
    int m_callbackKind = 0;
    void* m_callbackUser = nullptr;
    VidoraPictureCallback m_picCallback = nullptr;
    void* m_picUser = nullptr;

    // -- snapshot
    std::mutex m_snapLock;              // requests, the path and the snapshot picture
    std::mutex m_lastPicLock;           // the last shown pool picture vs. its reuse
    YUVPicture* m_lastShown = nullptr;
    std::atomic<bool> m_snapRequested{false};
    char m_snapPath[kPathLen] = {};
    PictureDesc m_snapPic = {};
    // A snapshot of a packed BGR picture (output formats 2 and 3): its pixels
    // as 24-bit bottom-up BGR, taken over as they are, not read as YUV.
    std::vector<uint8_t> m_snapBgr;
    int m_snapWidth = 0;
    int m_snapHeight = 0;
    CORE::Thread m_picThread;
    CPictureRunable m_picRunable;

    // -- recording (manager lock)
    std::atomic<bool> m_recording{false};
    int m_recordMode = 0;
};
