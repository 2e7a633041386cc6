// A channel: open/close, the decode thread and the show step; intake; control
// operations; snapshots and the recording hand-off. The frame queue and the
// key-frame search are CFrameQueue and CKeyFrameGate; their log lines are
// written here, so that every channel message names this file.
#include "Channel.h"

#include "CConfigManager.h"
#include "LogSender.h"
#include "MediaCodes.h"
#include "Tranzo.h"
#include "audio/CAudioElement.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"
#include "osd/COsdImpl.h"
#include "video/VideoDecode_ff.h"
#include "video/VideoShow_SDL.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#define CH_PREFIX "[" << getHandle() << "] "
#define WND_PREFIX "[" << m_hwnd << "] "

namespace {
std::atomic<int> g_openCount{0};
constexpr int kMaxBackStepCacheKB = 1024 * 1024;
constexpr int kMaxBackStepPictures = 250;
constexpr int kMaxDecodeThreads = 16;

CData setting(int id)
{
    CData v;
    getConfigManager().getValue(id, v);
    return v;
}

// Size of a native window, for scaling pictures down to it; a failed lookup
// (no display, a closed window) just means "do not scale". Read by the display
// under its lock and X error handler: swapping the process-wide handler here
// could undo the display's.
bool windowSize(int hwnd, int* w, int* h)
{
    return CVideoShow_SDL::getWindowSize(hwnd, w, h) == 0;
}
} // namespace

CChannel::CChannel()
{
    m_sync.setOwner(this);
}

CChannel::~CChannel()
{
    VLOG("---------~CChannel---------- ");
    closeVideo();
}

CChannel::DataCallback CChannel::dataCallback()
{
    std::lock_guard<std::mutex> g(m_cbLock);
    return {m_callback, m_callbackKind, m_callbackUser};
}

void CChannel::resetFields()
{
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        m_callback = nullptr;
        m_callbackKind = 0;
        m_callbackUser = nullptr;
        m_picCallback = nullptr;
        m_picUser = nullptr;
    }
    m_outFormat = 1;
    m_recording = false;
    m_recordMode = 0;
    {
        std::lock_guard<std::mutex> g(m_snapLock);
        m_snapRequested = false;
        std::memset(m_snapPath, 0, sizeof m_snapPath);
        std::strcpy(m_snapPath, "pic.bmp");
    }
    m_streamKind = -1;
    m_bytesWithoutPat = 0;
    m_toldUnrecognised = false;
    m_firstBlock = true;
    m_isExit = false;
    m_audioPaused = true;
    m_bPreStep = false;
    {
        std::lock_guard<std::mutex> g(m_stepReqLock);
        m_stepReqs.clear();
    }
    m_bDecodeWait = false;
    m_lastKind = 0;
    std::memset(m_info, 0, sizeof m_info);
    m_lastPicTime = kNoPicTime;
    m_curLen = 0;
    std::lock_guard<std::mutex> g(m_lastPicLock);
    m_lastShown = nullptr;
}

void CChannel::readSettings()
{
    const int maxFrames = std::clamp(setting(CONFIG_MAX_FRAME_COUNT).convertInt(), 1, 100);
    m_queue.setCapacity(maxFrames);
    VLOG(CH_PREFIX << "m_MaxFrameCount: " << maxFrames);

    m_sync.setLog(false);
    if (setting(CONFIG_PRINT_DELAY) == "true")
        m_sync.setLog(true);

    int maxBuf = setting(CONFIG_MAX_BUF_LEN).convertInt();
    int minBuf = setting(CONFIG_MIN_BUF_LEN).convertInt();
    if (maxBuf < 1)
        maxBuf = 1;
    if (maxBuf >= maxFrames) {
        maxBuf = maxFrames - 1;
        if (maxBuf < 1)
            maxBuf = 1;
    }
    if (minBuf >= maxBuf)
        minBuf = maxBuf - 1;
    if (minBuf < 1)
        minBuf = 0;
    m_maxBufLen = maxBuf;
    m_minBufLen = minBuf;
    VLOG(CH_PREFIX << "MaxBufLen: " << m_maxBufLen);
    VLOG(CH_PREFIX << "MinBufLen: " << m_minBufLen);
    // Negative would lengthen the waits it is meant to shorten.
    m_delayInterval = std::max(setting(CONFIG_DELAY_INTERVAL).convertInt(), 0);

    m_gate.reset(setting(CONFIG_PPPOE_MODE) != "false");

    m_bIsMedialFilter = setting(CONFIG_MEDIAL_FILTER) == "true";
    VLOG("@@@@@@ m_bIsMedialFilter = " << m_bIsMedialFilter);
    m_bSWS_BILINEAR = setting(CONFIG_SWS_BILINEAR) == "true";
    VLOG("@@@@@@ SWS_BILINEAR = " << m_bSWS_BILINEAR);
    m_bSWS_GAUSS = setting(CONFIG_SWS_GAUSS) == "true";
    VLOG("@@@@@@ SWS_GAUSS = " << m_bSWS_GAUSS);
    m_bSWS_AREA = setting(CONFIG_SWS_AREA) == "true";
    VLOG("@@@@@@ m_bSWS_AREA = " << m_bSWS_AREA);
    m_directShow = setting(CONFIG_DECODE_THREAD_CALLBACK) == "true";
    VLOG(CH_PREFIX << "callbacks on the decode thread: " << m_directShow.load());

    const int cacheKB = std::clamp(setting(CONFIG_BACKSTEP_CACHE_KB).convertInt(), 0, kMaxBackStepCacheKB);
    m_backCache.configure(static_cast<size_t>(cacheKB) * 1024);
    m_stepper.setPictureLimit(std::clamp(setting(CONFIG_BACKSTEP_PICTURES).convertInt(), 2, kMaxBackStepPictures));
    m_decodeThreads = std::clamp(setting(CONFIG_DECODE_THREADS).convertInt(), 0, kMaxDecodeThreads);
    VLOG(CH_PREFIX << "BackStepCacheKB: " << cacheKB << " DecodeThreads: " << m_decodeThreads);
}

int CChannel::openVideo(int handle, int hwnd, int mode, int mode2, int pType)
{
    VLOG("-------------------------------------------------------");
    VLOG("openVideo handle: " << handle << " hwnd: " << hwnd << " mode :" << mode << " mode2: " << mode2
                              << " pType: " << pType);
    if (m_handle != 0) {
        VLOG("---------openVideo failed, m_handle:" << getHandle() << " --------");
        return -1;
    }
    resetFields();
    {
        std::lock_guard<std::mutex> g(m_osdLock);
        if (!m_osdImpl)
            m_osdImpl = new COsdImpl();
        m_osdImpl->init();
    }
    readSettings();

    // Wake-ups left by the previous close of this slot must not count.
    m_stepEvent.reset();
    m_queue.resetEvent();
    m_sync.resetWait();
    m_hwnd = hwnd;
    m_mode = mode;
    m_mode2 = mode2;
    m_handle = handle;
    m_startFlag = true;

    m_events.open(handle);
    m_keyAwaited = true;
    m_waitReason = VIDORA_WAIT_OPEN;
    m_firstShown = false;
    m_ptsUnwrap.reset();
    m_lastIntakeMs = kNoIntake;
    m_stampsStepBack = false;
    m_lastWidth = m_lastHeight = 0;
    m_keyStartPending = false;

    m_sync.setOwner(this);
    m_sync.loadConfig();
    setSpeed(1);
    DestoryUsedBuf();
    m_curLen = 0;

    if (initDisplay() < 0) {
        VLOG("initDisplay error");
        return -1;
    }
    m_videoState = VideoState_Play;
    m_decodeThread.setPriority(2);
    m_decodeThread.start(*this);
    m_showPool.setOwner(this);
    m_showPool.allocBuffers();
    m_showThread.setPriority(2);
    m_showThread.start(m_showPool);

    VLOG("@@@@@@ [" << handle << "] " << "openVideo ok @@@@@@");
    VLOG("@@@@@@ openVideo Count = " << ++g_openCount);
    return 0;
}

void CChannel::closeVideo()
{
    VLOG(" ----------- close video --------- ");
    m_isExit = true;

    m_showPool.stop();
    m_sync.cutWait(); // the show thread may be in a pacing wait of many seconds
    m_showThread.join();
    m_showThread.stop();

    m_queue.wake();
    m_stepEvent.set();
    m_decodeThread.join();
    m_decodeThread.stop();

    // A snapshot thread still writing reads only its own copy of the picture.
    m_picThread.join();
    // A closed slot keeps no snapshot buffers.
    std::vector<uint8_t>().swap(m_snapYuv);
    std::vector<uint8_t>().swap(m_snapBgr);

    {
        std::lock_guard<std::mutex> g(m_osdLock);
        if (m_osdImpl)
            m_osdImpl->uninit();
        delete m_osdImpl;
        m_osdImpl = nullptr;
    }
    DestoryUsedBuf();
    m_queue.freeSpares();
    {
        std::lock_guard<std::mutex> g(m_lastPicLock);
        m_lastShown = nullptr;
    }
    m_showPool.clear();
    m_stepper.leave();
    m_backCache.release();
    uninitVideoDecode();
    delete m_display;
    m_display = nullptr;
    {
        CORE::Mutex::ScopedLock g(m_stateLock);
        delete m_psDemux;
        m_psDemux = nullptr;
        delete m_tsDemux;
        m_tsDemux = nullptr;
    }
    stopSaveFile(); // before the reset, which forgets the recording
    // The last events (a recording stopped by the close) are told before
    // closeStream returns; none after.
    m_events.close();
    resetFields();
    m_isExit = true; // stays set while closed: pushes to a closed slot are dropped
    m_audio = nullptr;
    m_videoState = VideoState_Stop;
    m_handle = 0;
}

int CChannel::initVideoDecode(int codec)
{
    std::lock_guard<std::mutex> g(m_decoderLock);
    m_codec = codec;
    auto* decoder = dynamic_cast<CVideoDecode_ff*>(m_decoder);
    if (!decoder)
        m_decoder = decoder = new CVideoDecode_ff();
    else
        decoder->close();
    decoder->setThreads(m_decodeThreads);
    return decoder->init(codec);
}

void CChannel::uninitVideoDecode()
{
    std::lock_guard<std::mutex> g(m_decoderLock);
    if (m_decoder) {
        m_decoder->close();
        delete m_decoder;
        m_decoder = nullptr;
    }
}

int CChannel::initDisplay()
{
    if (!m_display)
        m_display = new CVideoShow_SDL();
    return 0;
}

void CChannel::run()
{
    if (!m_startFlag)
        return;
    try {
        decodeLoop();
    } catch (...) {
        VLOG("--------- decodeThread error----------");
    }
    // Back to the pool, which frees its records at close.
    releaseDirectRecords();
}

void CChannel::decodeLoop()
{
    m_bDecodeWait = false;
    m_startFlag = false;
    for (;;) {
        if (m_isExit)
            m_videoState = VideoState_Stop;
        if (m_videoState == VideoState_ReFind_IFrame) {
            CORE::Mutex::ScopedLock g(m_stateLock);
            VLOG("---------VideoState_ReFind_IFrame---------- ");
            DestoryUsedBuf();
            m_gate.research();
            int refind = VideoState_ReFind_IFrame;
            m_videoState.compare_exchange_strong(refind, VideoState_Play);
        }
        FrameBuffer* frame = m_queue.pop();
        while (!frame && !m_isExit && m_videoState != VideoState_ReFind_IFrame) {
            m_bDecodeWait = true;
            m_queue.waitForData();
            m_bDecodeWait = false;
            serveStepsWhileIdle();
            frame = m_queue.pop();
        }
        if (!frame && m_isExit) {
            VLOG(" --------- dataStruct=0 && true==m_isExit, break -------- ");
            break;
        }
        if (!frame)
            continue;
        try {
            int state = m_videoState;
            if (state == VideoState_Stop) {
                VLOG("++++[" << getHandle() << "] " << "Start VideoState_Stop");
                freeFrameBuffer(frame);
                uninitVideoDecode();
                m_audio = nullptr;
                break;
            }
            if (state == VideoState_ReSync)
                resync(frame);
            decodeFrame(frame);
        } catch (...) {
            m_gate.research();
            VLOG(CH_PREFIX << "Decode thread has a error");
        }
        m_queue.recycle(frame);
    }
}

void CChannel::resync(const FrameBuffer* frame)
{
    int64_t pts = static_cast<int64_t>(frame->header().ptsMs);
    CAudioElement* audio = m_audio.load();
    if (audio && audio->isPlayerInit())
        audio->setAudioSyncClock(static_cast<uint32_t>(pts), static_cast<uint32_t>(static_cast<uint64_t>(pts) >> 32));
    m_sync.setLastPts(pts);
    m_videoState = VideoState_Play;
    VLOG(CH_PREFIX << "VideoState_ReSync init is : " << pts);
}

bool CChannel::decodePayload(const FrameBuffer* frame, int* gotPicture, bool* decoded)
{
    *gotPicture = 0;
    *decoded = false;
    std::lock_guard<std::mutex> g(m_decoderLock);
    if (!m_decoder)
        return true; // no decoder yet: no picture
    *decoded = true;
    try {
        // libavcodec carries the frame's stamp to the picture coded in it.
        const int64_t ts = static_cast<int64_t>(frame->header().ptsMs);
        int r = m_decoder->decode(frame->payload(), frame->payloadLen(), gotPicture, ts);
        if (r < 0)
            m_events.raiseCounted(CEventSink::CountDecodeError, r);
    } catch (...) {
        *gotPicture = 0;
        VLOG("------resetDecoder: " << m_codec);
        m_decoder->close();
        m_decoder->init(m_codec);
        m_gate.research();
        awaitKeyFrame(VIDORA_WAIT_DECODE_ERROR);
        VLOG("Decode error,we must rebuild the video and decoder  len is: " << frame->payloadLen());
        return false;
    }
    return true;
}

void CChannel::decodeFrame(FrameBuffer* frame)
{
    auto [cb, kind, user] = dataCallback();
    if (cb && kind == PLAY_FRAMEDATA_COMM) {
        uint32_t word = static_cast<uint32_t>(m_lastKind);
        std::memcpy(m_info, &word, sizeof word);
        reinterpret_cast<VidoraFrameDataCallback>(cb)(getHandle(), frame->payload(), frame->payloadLen(),
                                                      m_info, kInfoLen, 0, user);
        return;
    }
    FrameHeader hdr = frame->header();
    int type = hdr.frameType();
    m_lastKind = hdr.kind();

    switch (m_gate.beforeDecode(type)) {
    case CKeyFrameGate::Verdict::Skip:
        VLOG("Not Find I Frame");
        return;
    case CKeyFrameGate::Verdict::DecodeKey:
        VLOG("++++++ Find I Frame ++++++");
        keyFrameFound(static_cast<int64_t>(hdr.ptsMs));
        break;
    case CKeyFrameGate::Verdict::Decode:
        break;
    }
    m_backCache.add(frame->payload(), frame->payloadLen(), static_cast<int64_t>(hdr.ptsMs),
                    CKeyFrameGate::isKeyFrame(type), m_codec);
    int got = 0;
    bool decoded = false;
    if (!decodePayload(frame, &got, &decoded)) {
        VLOG("-----decode error----got_picture:" << got << " Frame type:" << type);
        return;
    }
    m_gate.onDecoded(type, decoded);
    if (!got) {
        VLOG("-----decode got_picture:" << 0 << " Frame type:" << type);
        return;
    }
    emitPicture(frame, hdr);
    // One packet may release more pictures (a codec flushing its reorder
    // buffer at a new sequence): each is shown in turn.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_decoderLock);
            if (m_isExit || !m_decoder || !m_decoder->nextPicture())
                break;
        }
        emitPicture(frame, hdr);
    }
}

void CChannel::emitPicture(const FrameBuffer* frame, const FrameHeader& hdr)
{
    int width = 0, height = 0;
    int64_t ts = CIVideoDecode::kNoTimestamp;
    {
        std::lock_guard<std::mutex> g(m_decoderLock);
        if (m_decoder) {
            m_decoder->getVideoSize(&width, &height);
            ts = m_decoder->pictureTimestamp();
        }
    }
    m_stepper.forwardShown(ts);
    // Presentation stamps (they step back in decode order when there are
    // B-frames): each picture carries the stamp of the frame it was coded in,
    // not of the frame just decoded. Stamps that only rise were given in
    // decode order: the picture takes the stamp of the frame that released
    // it, which paces such a stream evenly, as it always has.
    if (ts == CIVideoDecode::kNoTimestamp || !m_stampsStepBack)
        ts = static_cast<int64_t>(hdr.ptsMs);
    if (width >= 1 && height >= 1 && (width != m_lastWidth || height != m_lastHeight)) {
        if (m_lastWidth != 0)
            m_events.raise(VIDORA_EVENT_SIZE_CHANGED, width, height);
        m_lastWidth = width;
        m_lastHeight = height;
    }
    if (m_mode == 1) {
        width = kFixedWidth;
        height = kFixedHeight;
    }
    if (width < 1 || height < 1)
        return;
    int format = m_outFormat;
    // A window is drawn by the show thread: only window-less channels show
    // from here.
    const bool direct = m_hwnd == 0 && m_directShow;
    YUVPicture* pic = takeRecord(width, height, format, direct);
    if (!pic)
        return;
    // The key frame that ended a wait is shown unpaced; with B-frames its
    // picture comes out of a later frame, so the mark waits for a picture.
    if (frame->isKeyStart)
        m_keyStartPending = true;
    pic->isKeyStart = m_keyStartPending ? 1 : 0;
    m_keyStartPending = false;
    pic->format = format;
    pic->timestamp = ts;
    pic->readyMs = frame->intakeMs;
    fillPicture(pic, &width, &height);
    processPicture(pic, width, height);
    pic->width = width;
    pic->height = height;
    handOver(pic, direct);

    if (m_gate.onPicture()) {
        // A pause (or a refind) that came during the search stays.
        int play = VideoState_Play;
        m_videoState.compare_exchange_strong(play, VideoState_ReSync);
        VLOG(CH_PREFIX << "VideoState_Find_IFrame");
    } else if (m_bPreStep && !m_isExit) {
        waitStep();
    }
}

// A record for the next picture: one the decode thread shows itself, or one
// from the show thread's pool (which waits for a free one). The picture shown
// last is no longer a paused snapshot's to read.
YUVPicture* CChannel::takeRecord(int width, int height, int format, bool direct)
{
    {
        // The pool may reuse (and reallocate) the picture shown last; a paused
        // snapshot must not read it any more.
        std::lock_guard<std::mutex> g(m_lastPicLock);
        m_lastShown = nullptr;
    }
    if (direct)
        return directRecord(width, height, format);
    releaseDirectRecords();
    YUVPicture* pic = m_showPool.getValidYUV(width, height, format);
    while (!pic && !m_isExit) {
        m_showPool.waitValid();
        pic = m_showPool.getValidYUV(width, height, format);
    }
    return pic;
}

void CChannel::handOver(YUVPicture* pic, bool direct)
{
    if (!direct) {
        m_showPool.putUsedYUV(pic);
        return;
    }
    try {
        showPicture(pic);
    } catch (...) {
        VLOG(CH_PREFIX << "show error");
    }
}

YUVPicture* CChannel::directRecord(int width, int height, int format)
{
    // Every record the show thread had comes back only after it was shown.
    // Only the first is filled: the others are held for order alone, and a
    // buffer made for them would cost its pages for nothing.
    while (m_directHeld < CYUVShow::kPoolSize && !m_isExit) {
        if (YUVPicture* p = m_showPool.takeValidYUV())
            m_directRecords[m_directHeld++] = p;
        else
            m_showPool.waitValid();
    }
    if (m_directHeld < CYUVShow::kPoolSize)
        return nullptr;
    YUVPicture* pic = m_directRecords[0];
    CYUVShow::fit(pic, width, height, format);
    return pic;
}

void CChannel::releaseDirectRecords()
{
    if (m_directHeld == 0)
        return;
    {
        // A paused snapshot must not read a record the pool hands on.
        std::lock_guard<std::mutex> g(m_lastPicLock);
        m_lastShown = nullptr;
    }
    while (m_directHeld > 0)
        m_showPool.putValidYUV(m_directRecords[--m_directHeld]);
}

void CChannel::fillPicture(YUVPicture* pic, int* width, int* height)
{
    std::lock_guard<std::mutex> g(m_decoderLock);
    if (m_decoder)
        fillFrom(*m_decoder, pic, width, height);
}

void CChannel::fillFrom(CIVideoDecode& decoder, YUVPicture* pic, int* width, int* height)
{
    int format = pic->format;
    if (m_mode == 1) {
        int sw = 0, sh = 0;
        decoder.getVideoSize(&sw, &sh);
        decoder.scale(pic->buffer, sw, sh, kFixedWidth, kFixedHeight, VIDORA_FORMAT_YUV420, SCALER_SWS_BICUBIC);
        pic->format = VIDORA_FORMAT_YUV420;
        *width = kFixedWidth;
        *height = kFixedHeight;
        return;
    }
    if (m_bSWS_GAUSS || m_bSWS_BILINEAR || m_bSWS_AREA) {
        int ww = 0, wh = 0;
        if (m_hwnd != 0 && windowSize(m_hwnd, &ww, &wh)) {
            ww &= ~1;
            wh &= ~1;
            if (ww > 0 && wh > 0 && ww != *width && wh != *height &&
                static_cast<int64_t>(ww) * wh <= static_cast<int64_t>(*width) * *height) {
                int flags = m_bSWS_GAUSS ? SCALER_SWS_GAUSS : (m_bSWS_BILINEAR ? SCALER_SWS_BILINEAR : SCALER_SWS_AREA);
                decoder.scale(pic->buffer, *width, *height, ww, wh, format, flags);
                *width = ww;
                *height = wh;
                return;
            }
        }
    }
    decoder.getPicture(pic->buffer, width, height, format);
}

void CChannel::processPicture(YUVPicture* pic, int width, int height)
{
    // The smoothing filter and the OSD renderers work on planar YUV planes;
    // run over packed BGR bytes they would scramble the picture.
    if (pic->format != VIDORA_FORMAT_YUV420)
        return;
    PictureDesc desc;
    ::fillPicture(&desc, pic->buffer, VIDORA_FORMAT_YUV420, width, height);
    if (m_bIsMedialFilter)
        medialFilter(&desc, width, height);
    std::lock_guard<std::mutex> g(m_osdLock);
    if (!m_osdImpl)
        return;
    m_osdImpl->selectBySize(width, height);
    m_osdImpl->drawText(&desc, width, height);
    m_osdImpl->drawTime(&desc, width, height);
    m_osdImpl->drawOverlay(&desc);
}

void CChannel::showPicture(YUVPicture* pic)
{
    {
        std::lock_guard<std::mutex> g(m_lastPicLock);
        m_lastShown = pic;
    }
    if (!m_firstShown.exchange(true))
        m_events.raise(VIDORA_EVENT_FIRST_PICTURE, pic->width, pic->height);
    {
        std::lock_guard<std::mutex> g(m_osdLock);
        if (m_osdImpl)
            m_osdImpl->selectBySize(pic->width, pic->height);
    }
    auto [cb, kind, user] = dataCallback();
    if (cb && kind == PLAY_YUVDATA_COMM) {
        const int len = static_cast<int>(pictureBytes(pic->format, pic->width, pic->height));
        try {
            reinterpret_cast<VidoraYUVDataCallback>(cb)(getHandle(), pic->buffer, len, pic->width, pic->height,
                                                        pic->timestamp, VIDORA_DATA_PICTURE, user);
        } catch (...) {
            VLOG(CH_PREFIX << "m_yuvCallback error ");
        }
    }
    if (m_snapRequested) {
        std::lock_guard<std::mutex> g(m_snapLock);
        startSnapshot(pic);
    }
    if (m_hwnd != 0 && m_display) {
        if (!m_display->isInit())
            m_display->init(m_hwnd, pic->width, pic->height, 1);
        m_display->show(pic->buffer, pic->width, pic->height);
    }
    // The first picture has no predecessor to be paced against. A closing
    // channel paces nothing: the close's cut may have ended an earlier wait.
    if (!pic->isKeyStart && m_lastPicTime != kNoPicTime && !m_isExit) {
        m_sync.setLastPts(0);
        int64_t d = pic->timestamp - m_lastPicTime;
        m_sync.sync(d < 0 ? -d : d, m_mode2 != 0, pic->readyMs);
    }
    m_lastPicTime = pic->timestamp;
    audioPacing(pic->timestamp);
}

void CChannel::audioPacing(int64_t pts)
{
    CAudioElement* audio = m_audio.load();
    if (!audio)
        return;
    bool paused = audio->isPaused();
    if (paused != m_audioPaused) {
        m_audioPaused = paused;
        if (!paused) {
            m_videoState = VideoState_ReSync;
            VLOG(CH_PREFIX << "Audio is play and we sync the video");
        } else {
            VLOG(CH_PREFIX << "Audio is pause");
        }
    } else if (!paused && audio->isBufferOverflow()) {
        audio->clearBuffer();
        audio->setAudioSyncClock(static_cast<uint32_t>(pts), static_cast<uint32_t>(static_cast<uint64_t>(pts) >> 32));
        m_sync.setLastPts(pts);
    }
}

// ---- Intake: frames and stream blocks arrive on the caller's thread under the
// manager lock; the frame queue hands them to the decode thread.

namespace {
constexpr int kMaxUnparsedBlock = MAX_FRAMELEN_MAX - FrameHeader::kSize; // 2,097,128
constexpr int kPesPtsBits = 33;
// A transport stream repeats its PAT many times a second: this much without
// one is not a stream this channel can play.
constexpr int64_t kBytesBeforeUnrecognised = 1024 * 1024;
} // namespace

void CChannel::onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                           int codecType, int64_t dts)
{
    const int64_t pts = static_cast<int64_t>((static_cast<uint64_t>(ptsHi) << 32) | ptsLo);
    intakeFrame(data, len, pts, kPesPtsBits, frameType, codecType, dts);
}

namespace {
// 90 kHz ticks to milliseconds, rounding down (before zero too).
int64_t ticksToMs(int64_t ticks)
{
    return ticks >= 0 ? ticks / 90 : -((-ticks + 89) / 90);
}
} // namespace

int CChannel::intakeFrame(const uint8_t* data, int len, int64_t pts90k, int ptsBits, int frameType, int codecType,
                          int64_t dts90k)
{
    if (m_isExit) {
        VLOG("We exit");
        return -1;
    }
    if (!data || len < 0) {
        VLOG("[" << getHandle() << "] " << "onVideoData: bad frame, len:" << len);
        return -1;
    }
    // Milliseconds that keep rising through a wrap of the stamp.
    const int64_t ticks = m_ptsUnwrap.unwrap(pts90k, ptsBits);
    const int64_t ptsMs = ticksToMs(ticks);
    if (m_lastIntakeMs != kNoIntake && ptsMs < m_lastIntakeMs && m_lastIntakeMs - ptsMs < kMaxReorderStepMs)
        m_stampsStepBack = true;
    m_lastIntakeMs = ptsMs;
    FrameHeader hdr = FrameHeader::make(static_cast<uint64_t>(ptsMs), len, frameType, codecType);

    // Recorded before the key-frame wait and the queue: dropped frames are kept too.
    if (recording() && m_recordMode != 2 && codecType != INTAKE_NO_RECORD) {
        // A decode time equal to the presentation time says nothing the
        // recorder's own order does not (and a muxer may have written only the
        // PTS where the DTS would have been negative): only one that differs is given.
        int64_t dtsMs = TRANZO_NO_TIMESTAMP;
        if (dts90k != IDateOwner::kNoDts && dts90k != pts90k && ptsBits < 64) {
            // The decode time lies a little before the presentation time:
            // taken as that step from the unwrapped pts, it wraps with it.
            const int64_t range = int64_t{1} << ptsBits;
            int64_t back = (pts90k - dts90k) & (range - 1);
            if (back >= range / 2)
                back -= range;
            dtsMs = ticksToMs(ticks - back);
        }
        if (PushVideoFrameEx(getHandle(), data, len, ptsMs, dtsMs, frameType & 0xF) != 0)
            recordFailed();
    }

    const CKeyFrameGate::Admit admit = m_gate.admit(frameType, codecType);
    if (admit == CKeyFrameGate::Admit::Drop) {
        VLOG("m_bFindIFrame Not Found,return");
        m_events.raiseCounted(CEventSink::CountWaitingKey);
        return VIDORA_PUSH_DROPPED_WAITING_KEY;
    }
    if (admit == CKeyFrameGate::Admit::KeyStart)
        keyFrameFound(ptsMs);
    if (m_isExit) {
        VLOG("We exit");
        return -1;
    }
    FrameBuffer* buf = getValidBuffer(len + FrameHeader::kSize);
    if (!buf) {
        m_events.raiseCounted(CEventSink::CountQueueFull);
        if (isVideoIntake(codecType) && m_gate.rearm())
            awaitKeyFrame(VIDORA_WAIT_QUEUE_FULL);
        return VIDORA_PUSH_DROPPED_FULL;
    }
    if (len + FrameHeader::kSize > MAX_FRAMELEN_MAX)
        VLOG("(lenMH+len)>MAX_FRAMELEN_MAX  " << len + FrameHeader::kSize << ">" << MAX_FRAMELEN_MAX);
    std::memcpy(buf->data, &hdr, FrameHeader::kSize);
    if (len > 0)
        std::memcpy(buf->data + FrameHeader::kSize, data, static_cast<size_t>(len));
    buf->len = len + FrameHeader::kSize;
    buf->isKeyStart = admit == CKeyFrameGate::Admit::KeyStart;
    buf->intakeMs = SyncStrategy::systemNowMs();
    m_queue.push(buf);
    return VIDORA_PUSH_QUEUED;
}

void CChannel::awaitKeyFrame(int reason)
{
    m_waitReason = reason;
    // A refind asked for is told even when a wait was on already.
    if (!m_keyAwaited.exchange(true) || reason == VIDORA_WAIT_REFIND)
        m_events.raise(VIDORA_EVENT_WAITING_KEY_FRAME, reason);
}

void CChannel::keyFrameFound(int64_t ptsMs)
{
    if (m_keyAwaited.exchange(false))
        m_events.raise(VIDORA_EVENT_KEY_FRAME_FOUND, ptsMs);
}

void CChannel::setEventCallback(VidoraEventCallback cb, void* user)
{
    m_events.setCallback(cb, user);
    // A host sets its callback after openStream: the wait that began with the
    // open is told then.
    if (cb && m_keyAwaited && !m_firstShown)
        m_events.raise(VIDORA_EVENT_WAITING_KEY_FRAME, m_waitReason.load());
}

void CChannel::onAudioData(const uint8_t* data, int len, uint32_t /*ptsLo*/, int streamType)
{
    CAudioElement* audio = m_audio.load();
    if (!audio || m_sync.getSpeed() != 1.0f)
        return;
    int id;
    if (streamType == STREAM_TYPE_MPEG1_AUDIO || streamType == STREAM_TYPE_AAC)
        id = 0;
    else if (streamType == STREAM_TYPE_G711A)
        id = 4;
    else {
        VLOG("unsupport audio audioType: " << -1);
        return;
    }
    audio->bSetDecoder(id);
    audio->setAudioParam(0, 0, 0);
    audio->inputAudioData(data, len);
}

void CChannel::notifyError()
{
    if (m_gate.rearm()) {
        VLOG("******** notifyError PS Data Error ************ ");
        awaitKeyFrame(VIDORA_WAIT_DECODE_ERROR);
    }
}

void CChannel::notifyUnrecognised(const char* why)
{
    if (m_toldUnrecognised)
        return;
    m_toldUnrecognised = true;
    VLOG(CH_PREFIX << "stream not recognised: " << why);
    m_events.raise(VIDORA_EVENT_STREAM_NOT_RECOGNISED, 0, 0, why);
}

void CChannel::pushStreamData(const uint8_t* data, int len)
{
    if (m_mode2 == 0)
        return;
    if (m_isExit) {
        VLOG("We exit");
        return;
    }
    if (!data || len < 0) {
        VLOG("[" << getHandle() << "] " << "pushStreamData: bad block, len:" << len);
        return;
    }
    if (m_firstBlock) {
        m_firstBlock = false;
        if (len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA) {
            VLOG(" ******************* PS ****************");
            m_psDemux = new CMpegPsDux();
            m_psDemux->setOwner(this);
            m_streamKind = 1;
        }
    }
    if (m_psDemux) {
        CORE::Mutex::ScopedLock g(m_stateLock);
        if (m_isExit)
            return;
        delete m_tsDemux;
        m_tsDemux = nullptr;
        m_psDemux->inputData(data, len);
        m_psDemux->parse();
        m_curLen = m_psDemux->getLeftLen();
        return;
    }
    if (m_streamKind == -1) {
        if (!m_tsDemux) {
            m_tsDemux = new TSDemux();
            m_tsDemux->setOwner(this);
        }
        m_tsDemux->inputData(data, len);
        m_tsDemux->parse();
        m_bytesWithoutPat += len;
        if (m_tsDemux->hasPat()) {
            m_streamKind = 2;
            VLOG(" ******************* TS ****************");
        } else if (m_bytesWithoutPat > kBytesBeforeUnrecognised) {
            notifyUnrecognised("no program stream pack and no PAT/PMT");
        }
        if (m_streamKind != 2 && len > kMaxUnparsedBlock) {
            VLOG("push data too large: " << len);
            if (m_gate.rearm())
                awaitKeyFrame(VIDORA_WAIT_DECODE_ERROR);
        }
        return;
    }
    if (m_streamKind == 2 && !m_isExit && m_tsDemux) {
        m_tsDemux->inputData(data, len);
        m_tsDemux->parse();
    }
}

FrameBuffer* CChannel::getValidBuffer(int size)
{
    CFrameQueue::AcquireResult why;
    FrameBuffer* buf = m_queue.acquire(size, &why);
    switch (why) {
    case CFrameQueue::AcquireResult::Ok:
        break;
    case CFrameQueue::AcquireResult::Full:
        VLOG("Cann't get valid buffer:" << getBufCount());
        break;
    case CFrameQueue::AcquireResult::NoNode:
        VLOG("----getValidBuffer :buf = NULL --------");
        break;
    case CFrameQueue::AcquireResult::NoData:
        VLOG("----getValidBuffer :buf->data = NULL --------");
        break;
    }
    return buf;
}

void CChannel::DestoryUsedBuf()
{
    m_queue.clear();
    VLOG("---------DestoryUsedBuf---------- ");
}

// ---- Control operations; caller's thread, under the manager lock.

namespace {
// Serialises callback registration and OSD text changes of all channels.
std::mutex g_callbackLock;
} // namespace

void CChannel::playVideo()
{
    if (!m_handle)
        return;
    if (m_bPreStep) {
        m_bPreStep = false;
        {
            std::lock_guard<std::mutex> g(m_stepReqLock);
            m_stepReqs.clear();
        }
        m_stepEvent.set();
        m_queue.wake(); // an idle decode thread gives the stepper's pictures back
        m_sync.cutWait(); // leaving step mode: play on from the next picture at once
    }
    if (CAudioElement* audio = m_audio.load())
        audio->playAudio();
    int paused = VideoState_Pause;
    m_videoState.compare_exchange_strong(paused, VideoState_Play);
}

void CChannel::pauseVideo()
{
    if (!m_handle)
        return;
    if (CAudioElement* audio = m_audio.load())
        audio->pauseAudio();
    m_videoState = VideoState_Pause;
}

void CChannel::setPreStep()
{
    if (!m_bPreStep) {
        // Entering step mode releases nothing by itself: the picture being
        // decoded now is the one this step advances, so every step shows
        // exactly one more picture.
        m_stepEvent.reset(); // a release left over from before must not count
        {
            std::lock_guard<std::mutex> g(m_stepReqLock);
            m_stepReqs.clear();
        }
        m_bPreStep = true;
        // An idle decode thread starts decoding the shown picture's GOP for
        // the back steps to come.
        m_queue.wake();
        return;
    }
    requestStep(StepForward);
}

void CChannel::refindIFrame()
{
    VLOG("-------- CChannel::refindIFrame()--------- ");
    {
        CORE::Mutex::ScopedLock g(m_stateLock);
        if (m_bDecodeWait && m_bPreStep)
            VLOG("m_bDecodeWait clear m_curLen:" << m_curLen << " m_bufCount:" << getBufCount());
        else
            m_videoState = VideoState_ReFind_IFrame;
    }
    awaitKeyFrame(VIDORA_WAIT_REFIND);
    m_queue.wake();
    m_sync.cutWait();
    CORE::Thread::sleep(10);
    if (m_bPreStep)
        requestStep(StepRelease);
}

void CChannel::setSpeed(int speedCode)
{
    m_sync.setSpeed(speedCode);
    float factor = m_sync.getSpeed();
    char text[32];
    if (factor > 1.0f)
        std::snprintf(text, sizeof text, "x%d", static_cast<int>(factor));
    else
        std::snprintf(text, sizeof text, "x1/%d", static_cast<int>(1.0f / factor));
    std::lock_guard<std::mutex> g(g_callbackLock);
    std::lock_guard<std::mutex> o(m_osdLock);
    if (m_osdImpl) {
        m_osdImpl->setText(0, text, 620, 520);
        m_osdImpl->setShow(0, factor != 1.0f ? 1 : 0);
    }
}

void CChannel::setYUVCallback(int type, void* callback, void* user)
{
    std::lock_guard<std::mutex> g(g_callbackLock);
    if (type != PLAY_YUVDATA_COMM && type != PLAY_FRAMEDATA_COMM)
        return;
    {
        std::lock_guard<std::mutex> c(m_cbLock);
        m_callback = callback;
        m_callbackKind = type;
        m_callbackUser = user;
    }
    CAudioElement* audio = m_audio.load();
    if (type == PLAY_YUVDATA_COMM && audio)
        audio->setPCMCallback(reinterpret_cast<VidoraYUVDataCallback>(callback), user);
    VLOG(CH_PREFIX << "setYUVCallback id:" << type);
}

void CChannel::SetParameterInfo(int id, intptr_t value, void* user)
{
    VLOG("[ id:" << id << "] ");
    switch (id) {
    case PLAY_YUVDATA_COMM:
    case PLAY_FRAMEDATA_COMM:
        setYUVCallback(id, reinterpret_cast<void*>(value), user);
        break;
    case PLAY_OUTFORMAT_COMM:
        m_outFormat = (value == VIDORA_FORMAT_YUV420 || isPackedBgr(static_cast<int>(value)))
                          ? static_cast<int>(value)
                          : VIDORA_FORMAT_YUV420;
        break;
    case PLAY_PICCALLBACK_COMM: {
        std::lock_guard<std::mutex> c(m_cbLock);
        m_picCallback = reinterpret_cast<VidoraPictureCallback>(value);
        m_picUser = user;
        VLOG(WND_PREFIX << "setPictureCallback ");
        break;
    }
    case PLAY_PRESTEP_COMM:
        if (value == 1) {
            setPreStep();
            VLOG("PLAY_PRESTEP_COMM");
            VLOG(WND_PREFIX << "  setPreStep() ");
        } else {
            playVideo();
            VLOG("PreStep To Play");
            VLOG(WND_PREFIX << "  playVideo() ");
        }
        break;
    case PLAY_DECODECALLBACK_COMM:
        m_directShow = value == 1;
        VLOG(CH_PREFIX << "callbacks on the decode thread: " << (value == 1));
        break;
    case PLAY_BACKSTEP_COMM:
        VLOG("PLAY_BACKSTEP_COMM");
        backStep();
        break;
    case PLAY_FINDIFRAME_COMM:
        refindIFrame();
        VLOG("PLAY_FINDIFRAME_COMM");
        VLOG(WND_PREFIX << "  refindIFrame() ");
        break;
    default:
        break;
    }
}

// ---- Snapshots (a thread of their own per snapshot) and the recording hand-off.
//
// A request from the snapshot thread itself (the picture callback asking for
// the next snapshot while paused) is handed to that thread, which saves it
// after its callback returns: starting a thread from the thread it replaces
// would join itself.

void CPictureRunable::run()
{
    if (CChannel* owner = m_owner.load())
        owner->snapshotThread();
}

void CChannel::snapshotThread()
{
    for (;;) {
        savePicture();
        std::lock_guard<std::mutex> g(m_snapLock);
        if (!m_snapBusy) {
            // From here on a request starts a new thread, which joins this one
            // first: nothing below takes a lock.
            m_snapThreadAlive = false;
            m_picRunable.m_owner = nullptr;
            return;
        }
    }
}

int CChannel::picture(const char* path)
{
    if (!path) {
        VLOG("[" << getHandle() << "] " << "picture: no path");
        return 0;
    }
    std::lock_guard<std::mutex> g(m_snapLock);
    if (m_snapBusy)
        return 0;
    std::memset(m_snapPath, 0, sizeof m_snapPath);
    if (std::strlen(path) < kPathLen)
        std::strcpy(m_snapPath, path);
    else
        std::strcpy(m_snapPath, "pic.bmp");
    m_snapRequested = true;
    if (m_videoState == VideoState_Pause) {
        std::lock_guard<std::mutex> l(m_lastPicLock);
        if (m_lastShown)
            startSnapshot(m_lastShown);
    }
    return 0;
}

// Runs with m_snapLock held (show thread, or the requesting thread while paused).
void CChannel::startSnapshot(const YUVPicture* pic)
{
    if (!m_snapRequested || m_snapBusy || !pic || m_isExit)
        return;
    try {
        m_snapWidth = pic->width;
        m_snapHeight = pic->height;
        m_snapPic = {};
        m_snapHasBgr = false;
        if (m_snapWidth > 0 && m_snapHeight > 0 && isPackedBgr(pic->format)) {
            const size_t w = static_cast<size_t>(m_snapWidth), h = static_cast<size_t>(m_snapHeight);
            m_snapBgr.resize(w * h * 3);
            m_snapHasBgr = true;
            if (pic->format == VIDORA_FORMAT_BGR24) {
                std::memcpy(m_snapBgr.data(), pic->buffer, m_snapBgr.size());
            } else {
                // B, G, R, unused top-down, to B, G, R bottom-up.
                for (size_t y = 0; y < h; ++y) {
                    const uint8_t* s = pic->buffer + y * w * 4;
                    uint8_t* d = m_snapBgr.data() + (h - 1 - y) * w * 3;
                    for (size_t x = 0; x < w; ++x, s += 4, d += 3) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                }
            }
        } else if (m_snapWidth > 0 && m_snapHeight > 0) {
            // Tightly packed 4:2:0 as allocPicture would make it, in a buffer
            // kept for the next snapshot.
            const size_t w = static_cast<size_t>(m_snapWidth), h = static_cast<size_t>(m_snapHeight);
            m_snapYuv.resize(w * h + 2 * (w / 2) * (h / 2));
            ::fillPicture(&m_snapPic, m_snapYuv.data(), VIDORA_FORMAT_YUV420, m_snapWidth, m_snapHeight);
            copyPicture(&m_snapPic, pic->buffer, VIDORA_FORMAT_YUV420, m_snapWidth, m_snapHeight);
        }
        m_snapBusy = true;
        if (m_snapThreadAlive)
            return; // the snapshot thread, in its callback, saves this one next
        m_picThread.setPriority(2);
        m_picRunable.m_owner = this;
        m_snapThreadAlive = true;
        m_picThread.start(m_picRunable);
    } catch (...) {
        m_snapBusy = false;
        m_snapThreadAlive = false;
        VLOG("*********m_picThread.start error *********");
    }
}

// Snapshot thread: the picture copied by startSnapshot is its own until it
// clears m_snapBusy.
void CChannel::savePicture()
{
    std::string path;
    VidoraPictureCallback cb;
    void* user;
    {
        std::lock_guard<std::mutex> g(m_snapLock);
        path = m_snapPath;
    }
    if (m_snapWidth < 1 || m_snapHeight < 1 || (!m_snapPic.data[0] && !m_snapHasBgr)) {
        m_snapPic = {};
        m_picThread.stop();
        std::lock_guard<std::mutex> g(m_snapLock);
        m_snapRequested = false;
        m_snapBusy = false;
        return;
    }
    if (m_snapRequested) {
        size_t n = static_cast<size_t>(m_snapWidth) * static_cast<size_t>(m_snapHeight) * 3;
        bool ok = false;
        int err = ENOMEM;
        try {
            if (!m_snapHasBgr)
                m_snapBgr.resize(n); // grows once, then serves every snapshot
            uint8_t* bgr = m_snapBgr.data();
            if (m_snapPic.data[0])
                yuvToBgr24(&m_snapPic, bgr, m_snapWidth, m_snapHeight);
            VLOG("YUV420_RGB_KP");
            if (path.find(".jpg") != std::string::npos || path.find(".JPG") != std::string::npos ||
                path.find(".jpeg") != std::string::npos)
                ok = saveJpegFile(path.c_str(), bgr, m_snapWidth, m_snapHeight);
            else
                ok = saveBmpFile(path.c_str(), bgr, m_snapWidth, m_snapHeight);
            err = ok ? 0 : errno;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        m_snapPic = {};
        if (ok) {
            m_events.raise(VIDORA_EVENT_SNAPSHOT_WRITTEN, 0, 0, path.c_str());
        } else {
            VLOG(CH_PREFIX << "snapshot not written: " << path << " errno " << err);
            m_events.raise(VIDORA_EVENT_SNAPSHOT_FAILED, err, 0, path.c_str());
        }
    }
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        cb = m_picCallback;
        user = m_picUser;
    }
    // From here on a new request may take a snapshot, also one made by the
    // callback below.
    m_picThread.stop();
    {
        std::lock_guard<std::mutex> g(m_snapLock);
        m_snapRequested = false;
        m_snapBusy = false;
    }
    if (cb) {
        VLOG("Picture Callback go !");
        try {
            cb(getHandle(), path.c_str(), user);
        } catch (...) {
            VLOG("<Picture Callback error !");
        }
    }
}

int CChannel::startSaveFile(const char* path, int convertType, int recordMode)
{
    m_recordMode = recordMode;
    if (recording())
        return 0;
    if (!path) {
        VLOG("[" << getHandle() << "] " << "startSaveFile: no path");
        errno = EINVAL;
        return -1;
    }
    int handle = getHandle();
    if (OpenConvert(handle, convertType) != 0)
        return -1;
    SetVideoInfo(handle, m_codec, 0, 0, 0);
    if (SetRecordFile(handle, path) == 0) {
        m_recording = true;
        m_events.raise(VIDORA_EVENT_RECORD_STARTED, 0, 0, path);
        return 0;
    }
    int err = errno;
    CloseConvert(handle);
    errno = err;
    return -1;
}

void CChannel::stopSaveFile()
{
    if (recording()) {
        int64_t bytes = 0, frames = 0;
        if (CloseConvertEx(getHandle(), &bytes, &frames) == 0) {
            m_events.raise(VIDORA_EVENT_RECORD_STOPPED, frames, bytes);
        } else {
            int err = errno;
            VLOG(CH_PREFIX << "recording not finished, errno " << err << " bytes " << bytes);
            m_events.raise(VIDORA_EVENT_RECORD_FAILED, err, bytes);
        }
    }
    m_recording = false;
    m_recordMode = 0;
}

void CChannel::recordFailed()
{
    int err = errno;
    int64_t bytes = 0, frames = 0;
    int state = 0;
    if (GetRecordState(getHandle(), &bytes, &frames, &state) == 0 && state != 0)
        err = state;
    VLOG(CH_PREFIX << "recording failed, errno " << err << " bytes " << bytes);
    // The recorder has already cut the file back to what plays.
    CloseConvertEx(getHandle(), &bytes, &frames);
    m_recording = false;
    m_events.raise(VIDORA_EVENT_RECORD_FAILED, err, bytes);
}
