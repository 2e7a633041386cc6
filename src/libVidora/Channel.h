// One playback channel.
//
// Threads, and what each runs:
// - caller's thread (the exports, under the manager lock): open/close, the
//   control operations, intake (onVideoData, pushStreamData and the
//   demultiplexers' callbacks), picture and recording;
// - decode thread (run): takes frames from the frame queue, decodes them and
//   fills the two-picture show pool; stops after each picture in step mode.
//   A channel without a window whose callbacks run on the decode thread
//   (CallbackOnDecodeThread, PLAY_DECODECALLBACK_COMM) holds both pool
//   records instead and calls showPicture itself, pacing included;
// - show thread (the pool's run, calling showPicture): hands each picture to
//   the caller's callback, the snapshot and the window, then waits out the
//   pacing of the sync strategy, a wait that every control operation cuts
//   short or re-computes;
// - snapshot thread (CPictureRunable, one per snapshot): writes the file and
//   calls the picture callback.
// In single-step mode the decode thread also steps backwards through the GOP
// cache (CBackStepCache, CBackStepper; ChannelBackStep.cpp) when asked.
// The frame queue (CFrameQueue) and the key-frame search (CKeyFrameGate) are
// objects of their own; every channel log line is written here, in
// Channel.cpp, so that all of them name that file.
#pragma once
#include "Bastra.h"
#include "CBackStepCache.h"
#include "CBackStepper.h"
#include "CEventSink.h"
#include "CFrameQueue.h"
#include "CKeyFrameGate.h"
#include "CTimestampUnwrap.h"
#include "FrameBuffer.h"
#include "IDateOwner.h"
#include "SyncStrategy.h"
#include "video/CYUVShow.h"
#include "video/YUVDrawFun.h"
#include "vidora.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class CAudioElement;
class CIVideoDecode;
class CIVideoShow;
class COsdImpl;
class CMpegPsDux;
class TSDemux;
class CChannel;

// Playback states. The key-frame search is the gate's, not a state: a pause
// during the search does not end it.
enum VideoState {
    VideoState_Stop = 0,
    VideoState_Play = 2,
    VideoState_Pause = 3,
    VideoState_ReSync = 4,
    VideoState_ReFind_IFrame = 6,
};

// Body of a channel's snapshot thread: saves the snapshot, and the next one
// when its picture callback asked for another.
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

    int initVideoDecode(int codec);
    void uninitVideoDecode();
    int initDisplay();

    // -- open / close (caller's thread)
    int openVideo(int handle, int hwnd, int mode, int mode2, int pType);
    // Joins the channel's threads: never from a callback of this channel.
    void closeVideo();
    bool isUsed() const { return m_handle.load() != 0; }
    int getHandle() const { return m_handle.load(); }

    // -- control (caller's thread, manager lock); each takes effect at once,
    //    also in the middle of a pacing wait
    void playVideo();
    void pauseVideo();
    void setPreStep();
    // PLAY_BACKSTEP_COMM: the picture before the one shown (step mode only).
    void backStep();
    void refindIFrame();
    void setSpeed(int speedCode);
    void setYUVCallback(int type, void* callback, void* user);
    void SetParameterInfo(int id, intptr_t value, void* user);
    void setAudioElement(CAudioElement* element) { m_audio.store(element); }
    void setEventCallback(VidoraEventCallback cb, void* user);
    CAudioElement* audioElement() const { return m_audio.load(); }

    // -- intake (caller's thread, manager lock)
    // From the demultiplexers: a 33-bit PES PTS and DTS.
    void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                     int codecType, int64_t dts) override;
    // One frame with a 90 kHz pts of `ptsBits` bits (32 from pushFrameData,
    // 33 from a PES header, 64 from pushFrameDataEx: no wrap), and a decode
    // time of the same width for the recorder (IDateOwner::kNoDts: derived
    // there from the frame order). Returns a VIDORA_PUSH_* result, or -1 when
    // the channel is closing.
    int intakeFrame(const uint8_t* data, int len, int64_t pts90k, int ptsBits, int frameType, int codecType,
                    int64_t dts90k = IDateOwner::kNoDts);
    void onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType) override;
    void notifyError() override;
    void notifyUnrecognised(const char* why) override;
    void pushStreamData(const uint8_t* data, int len);

    // -- snapshot and recording (caller's thread, or any library thread for picture)
    int picture(const char* path);
    int startSaveFile(const char* path, int convertType, int recordMode);
    void stopSaveFile();

    // -- show thread (CYUVShow owner)
    void showPicture(YUVPicture* pic) override;

    // -- read by the sync strategy without a lock (the pool count takes the
    //    pool's own lock). Decoded pictures waiting for the show thread count
    //    as queued: once a late picture has pushed the pacing back, the
    //    next ones are already decoded when the wait begins, and only this
    //    lets the catch-up win the lost time back; counting only compressed
    //    frames kept a live channel up to two frames behind for good.
    int getBufCount() const override { return m_queue.count() + m_showPool.getUsedCount(); }
    int getMaxBufLen() const override { return m_maxBufLen; }
    int getDelayInterval() const override { return m_delayInterval; }

private:
    friend class CPictureRunable;

    void resetFields();
    void readSettings();
    void decodeLoop();
    void decodeFrame(FrameBuffer* frame);
    // False when the decoder threw; *decoded tells whether a decoder took the frame.
    bool decodePayload(const FrameBuffer* frame, int* gotPicture, bool* decoded);
    // Hands the decoder's current picture to the show pool, or shows it
    // itself when callbacks run on the decode thread (decode thread).
    void emitPicture(const FrameBuffer* frame, const FrameHeader& hdr);
    // The record a picture shown from the decode thread goes into: takes
    // every pool record first, so that the show thread has shown all it had
    // (order and one showPicture at a time are kept). Null on exit.
    YUVPicture* takeRecord(int width, int height, int format, bool direct);
    void handOver(YUVPicture* pic, bool direct);
    YUVPicture* directRecord(int width, int height, int format);
    // Gives the records held for direct showing back to the pool.
    void releaseDirectRecords();
    void fillPicture(YUVPicture* pic, int* width, int* height);
    void fillFrom(CIVideoDecode& decoder, YUVPicture* pic, int* width, int* height);

    // -- step mode (ChannelBackStep.cpp), decode thread
    enum StepRequest { StepForward, StepBack, StepRelease };
    void requestStep(StepRequest r);  // any thread
    void waitStep();                  // after a forward picture, in step mode
    void serveStepsWhileIdle();       // in step mode with no frame to decode
    // Serves queued requests; true when the forward decoder is to go on.
    bool serveStepRequests(bool idle);
    void showStepPicture();
    void endStepping();
    // The channel waits for a key frame from now on (VIDORA_WAIT_* reason).
    void awaitKeyFrame(int reason);
    void keyFrameFound(int64_t ptsMs);
    // A recording write failed: tell, and end the recording (manager lock).
    void recordFailed();
    void processPicture(YUVPicture* pic, int width, int height);
    void resync(const FrameBuffer* frame);
    void audioPacing(int64_t pts);
    // The frame queue with the channel's log lines.
    FrameBuffer* getValidBuffer(int size);
    void DestoryUsedBuf();
    // Snapshot: start (m_snapLock held), save (snapshot thread), the thread's loop.
    void startSnapshot(const YUVPicture* pic);
    void savePicture();
    void snapshotThread();
    bool recording() const { return m_recording.load(); }

    // -- set at open, read by every thread
    std::atomic<int> m_handle{0};
    int m_hwnd = 0;
    int m_mode = 0;
    int m_mode2 = 0;
    std::atomic<bool> m_isExit{false};
    std::atomic<bool> m_startFlag{false};

    // -- settings, read at open
    int m_maxBufLen = 1;
    int m_minBufLen = 0;
    int m_delayInterval = 10;
    bool m_bIsMedialFilter = false;
    bool m_bSWS_BILINEAR = false;
    bool m_bSWS_GAUSS = false;
    bool m_bSWS_AREA = false;

    // -- the frame queue (its own lock) and the key-frame search (one side per thread)
    CFrameQueue m_queue;
    CKeyFrameGate m_gate;

    // -- events: the sink is thread-safe; the flags below tell each wait and
    //    first picture once (any thread)
    CEventSink m_events;
    std::atomic<bool> m_keyAwaited{false};
    std::atomic<int> m_waitReason{VIDORA_WAIT_OPEN};
    std::atomic<bool> m_firstShown{false};
    // -- intake time stamps (caller's thread)
    CTimestampUnwrap m_ptsUnwrap;
    static constexpr int64_t kNoIntake = INT64_MIN;
    // A step back longer than this is a jump (a camera restarted), not reordering.
    static constexpr int64_t kMaxReorderStepMs = 10000;
    int64_t m_lastIntakeMs = kNoIntake;
    // Set by the caller's thread, read by the decode thread: the stamps are
    // presentation times of reordered frames.
    std::atomic<bool> m_stampsStepBack{false};
    // -- decode thread: size of the last picture handed on; a key frame that
    //    ended a wait and has not given its picture yet
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    bool m_keyStartPending = false;

    // -- stream mode (caller's thread)
    int m_streamKind = -1;
    int64_t m_bytesWithoutPat = 0; // transport stream bytes before a PAT
    bool m_toldUnrecognised = false;
    bool m_firstBlock = true;
    CMpegPsDux* m_psDemux = nullptr;
    TSDemux* m_tsDemux = nullptr;
    int m_curLen = 0;
    CORE::Mutex m_stateLock; // demultiplexers vs. refind and the decode loop

    // -- playback (decode thread; the state also written by control calls)
    std::atomic<int> m_videoState{VideoState_Stop};
    int m_codec = 0;
    CIVideoDecode* m_decoder = nullptr;   // created by initVideoDecode, used by the decode thread
    std::mutex m_decoderLock;             // initVideoDecode (caller) vs. decoding (decode thread)
    std::atomic<bool> m_bDecodeWait{false};
    std::atomic<bool> m_bPreStep{false};
    CORE::Event m_stepEvent{true};
    // -- back steps: the cache and the stepper belong to the decode thread;
    //    step requests come from the caller's thread, in order
    int m_decodeThreads = 0;
    CBackStepCache m_backCache;
    CBackStepper m_stepper{m_backCache};
    std::mutex m_stepReqLock;
    std::deque<StepRequest> m_stepReqs;
    static constexpr size_t kMaxStepRequests = 256;
    int m_lastKind = 0;
    uint8_t m_info[kInfoLen] = {};
    std::atomic<int> m_outFormat{VIDORA_FORMAT_YUV420};
    // Pictures of a channel without a window are shown (callback, snapshot,
    // pacing) by the decode thread itself: set at open from the settings and
    // by PLAY_DECODECALLBACK_COMM (any thread), read per picture.
    std::atomic<bool> m_directShow{false};
    // -- decode thread: pool records held while showing directly
    YUVPicture* m_directRecords[CYUVShow::kPoolSize] = {};
    int m_directHeld = 0;

    // -- show side (show thread)
    CIVideoShow* m_display = nullptr;
    COsdImpl* m_osdImpl = nullptr;
    std::mutex m_osdLock;             // text changes (caller) vs. drawing (decode/show threads)
    SyncStrategy m_sync;
    CYUVShow m_showPool;
    CORE::Thread m_showThread;
    CORE::Thread m_decodeThread;
    static constexpr int64_t kNoPicTime = INT64_MIN;
    int64_t m_lastPicTime = kNoPicTime; // stamp of the picture shown last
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

    // -- snapshot: guarded by m_snapLock, except the picture and its size,
    //    which belong to the snapshot thread while m_snapBusy is set
    std::mutex m_snapLock;
    std::mutex m_lastPicLock;           // the last shown pool picture vs. its reuse
    YUVPicture* m_lastShown = nullptr;
    std::atomic<bool> m_snapRequested{false};
    bool m_snapBusy = false;            // a copied picture waits to be written
    bool m_snapThreadAlive = false;     // the snapshot thread has not finished its loop
    char m_snapPath[kPathLen] = {};
    // The snapshot's copy of the picture and its BGR pixels: kept from one
    // snapshot to the next (grown, never shrunk), so that a snapshot a second
    // does not churn the heap with buffers of changing sizes.
    std::vector<uint8_t> m_snapYuv;
    PictureDesc m_snapPic = {};
    // A snapshot of a packed BGR picture (output formats 2 and 3): its pixels
    // as 24-bit bottom-up BGR, taken over as they are, not read as YUV.
    std::vector<uint8_t> m_snapBgr;
    bool m_snapHasBgr = false; // m_snapBgr holds a packed picture's pixels
    int m_snapWidth = 0;
    int m_snapHeight = 0;
    CORE::Thread m_picThread;
    CPictureRunable m_picRunable;

    // -- recording (manager lock)
    std::atomic<bool> m_recording{false};
    int m_recordMode = 0;
};
