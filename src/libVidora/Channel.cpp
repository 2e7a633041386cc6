// Channel open/close, the decode thread and the show step.
#include "Channel.h"

#include "CConfigManager.h"
#include "LogSender.h"
#include "audio/CAudioElement.h"
#include "video/VideoDecode_ff.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#define CH_PREFIX "[" << getHandle() << "] "

namespace {
std::atomic<int> g_openCount{0};

CData setting(int id)
{
    CData v;
    getConfigManager().getValue(id, v);
    return v;
}

// Size of a native window, for scaling pictures down to it. X11 only; a
// failed lookup (no display, a closed window) just means "do not scale".
bool windowSize(int hwnd, int* w, int* h)
{
    if (!std::getenv("DISPLAY"))
        return false;
    // Read by the display under its lock and X error handler: swapping the
    // process-wide handler here could undo the display's.
    return CVideoShow_SDL::getWindowSize(hwnd, w, h) == 0;
}
// Bytes of one picture in an output format.
int pictureBytes(int format, int w, int h)
{
    if (format == 2)
        return w * h * 4;
    if (format == 3)
        return w * h * 3;
    return w * h * 3 / 2;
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
    freePicture(&m_snapPic);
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
    m_firstBlock = true;
    m_isExit = false;
    m_audioPaused = true;
    m_bPreStep = false;
    m_bDecodeWait = false;
    m_lastKind = 0;
    std::memset(m_info, 0, sizeof m_info);
    m_lastPicTime = 0;
    m_curLen = 0;
    std::lock_guard<std::mutex> g(m_lastPicLock);
    m_lastShown = nullptr;
}

void CChannel::readSettings()
{
    m_MaxFrameCount = std::clamp(setting(CONFIG_MAX_FRAME_COUNT).convertInt(), 1, 100);
    VLOG(CH_PREFIX << "m_MaxFrameCount: " << m_MaxFrameCount);

    m_sync.setLog(false);
    if (setting(CONFIG_PRINT_DELAY) == "true")
        m_sync.setLog(true);

    int maxBuf = setting(CONFIG_MAX_BUF_LEN).convertInt();
    int minBuf = setting(CONFIG_MIN_BUF_LEN).convertInt();
    if (maxBuf < 1)
        maxBuf = 1;
    if (maxBuf >= m_MaxFrameCount) {
        maxBuf = m_MaxFrameCount - 1;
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
    m_delayInterval = setting(CONFIG_DELAY_INTERVAL).convertInt();

    m_bWaitIFrame = true;
    m_bFindIFrame = false;
    m_bDecodedIFrame = false;
    if (setting(CONFIG_PPPOE_MODE) == "false")
        m_bWaitIFrame = false;

    m_bIsMedialFilter = setting(CONFIG_MEDIAL_FILTER) == "true";
    VLOG("@@@@@@ m_bIsMedialFilter = " << m_bIsMedialFilter);
    m_bSWS_BILINEAR = setting(CONFIG_SWS_BILINEAR) == "true";
    VLOG("@@@@@@ SWS_BILINEAR = " << m_bSWS_BILINEAR);
    m_bSWS_GAUSS = setting(CONFIG_SWS_GAUSS) == "true";
    VLOG("@@@@@@ SWS_GAUSS = " << m_bSWS_GAUSS);
    m_bSWS_AREA = setting(CONFIG_SWS_AREA) == "true";
    VLOG("@@@@@@ m_bSWS_AREA = " << m_bSWS_AREA);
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
    m_dataEvent.reset();
    m_hwnd = hwnd;
    m_mode = mode;
    m_mode2 = mode2;
    m_handle = handle;
    m_startFlag = true;

    m_sync.setOwner(this);
    m_sync.loadConfig();
    setSpeed(1);
    DestoryUsedBuf();
    m_curLen = 0;

    if (initDisplay() < 0) {
        VLOG("initDisplay error");
        return -1;
    }
    searchKeyFrame();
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
    m_showThread.join();
    m_showThread.stop();

    m_dataEvent.set();
    m_stepEvent.set();
    m_decodeThread.join();
    m_decodeThread.stop();

    // A snapshot thread still writing reads only its own copy of the picture.
    m_picThread.join();

    {
        std::lock_guard<std::mutex> g(m_osdLock);
        if (m_osdImpl)
            m_osdImpl->uninit();
        delete m_osdImpl;
        m_osdImpl = nullptr;
    }
    DestoryUsedBuf();
    freeSpares();
    {
        std::lock_guard<std::mutex> g(m_lastPicLock);
        m_lastShown = nullptr;
    }
    m_showPool.clear();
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
    if (!m_decoder)
        m_decoder = new CVideoDecode_ff();
    else
        m_decoder->close();
    return m_decoder->init(codec);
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
#if VIDORA_HAVE_DISPLAY
    if (!m_display)
        m_display = new CVideoShow_SDL();
#endif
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
            searchKeyFrame();
        }
        FrameBuffer* frame = popBuffer();
        while (!frame && !m_isExit && m_videoState != VideoState_ReFind_IFrame) {
            m_bDecodeWait = true;
            m_dataEvent.wait();
            m_bDecodeWait = false;
            frame = popBuffer();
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
            searchKeyFrame();
            VLOG(CH_PREFIX << "Decode thread has a error");
        }
        recycleBuffer(frame);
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
        m_decoder->decode(frame->payload(), frame->payloadLen(), gotPicture);
    } catch (...) {
        *gotPicture = 0;
        VLOG("------resetDecoder: " << m_codec);
        m_decoder->close();
        m_decoder->init(m_codec);
        searchKeyFrame();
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

    // A decoder that reorders (B-frames) gives no picture for the key frame
    // itself: once the key frame is in, the frames after it are decoded too,
    // and the search ends with the first picture.
    if (m_videoState == VideoState_Find_IFrame) {
        if (type == 0) {
            VLOG("++++++ Find I Frame ++++++");
        } else if (!m_keyFrameFed) {
            VLOG("Not Find I Frame");
            return;
        }
    }
    int got = 0;
    bool decoded = false;
    if (!decodePayload(frame, &got, &decoded)) {
        if (m_bWaitIFrame)
            m_bDecodedIFrame = false;
        VLOG("-----decode error----got_picture:" << got << " Frame type:" << type);
        return;
    }
    // A key frame that reached no decoder (none yet) ends no search: the
    // frames after it have nothing to refer to.
    if (type == 0 && decoded) {
        m_keyFrameFed = true;
        if (m_bWaitIFrame)
            m_bDecodedIFrame = true;
    }
    if (!got) {
        VLOG("-----decode got_picture:" << 0 << " Frame type:" << type);
        return;
    }
    if (m_bWaitIFrame && !m_bDecodedIFrame)
        return;
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> g(m_decoderLock);
        if (m_decoder)
            m_decoder->getVideoSize(&width, &height);
    }
    if (m_mode == 1) {
        width = kFixedWidth;
        height = kFixedHeight;
    }
    if (width < 1 || height < 1)
        return;
    int format = m_outFormat;
    {
        // The pool may reuse (and reallocate) the picture shown last; a paused
        // snapshot must not read it any more.
        std::lock_guard<std::mutex> g(m_lastPicLock);
        m_lastShown = nullptr;
    }
    YUVPicture* pic = m_showPool.getValidYUV(width, height, format);
    while (!pic && !m_isExit) {
        m_showPool.waitValid();
        pic = m_showPool.getValidYUV(width, height, format);
    }
    if (!pic)
        return;
    pic->isKeyStart = frame->isKeyStart ? 1 : 0;
    pic->format = format;
    pic->timestamp = static_cast<int64_t>(hdr.ptsMs);
    fillPicture(pic, &width, &height);
    processPicture(pic, width, height);
    pic->width = width;
    pic->height = height;
    m_showPool.putUsedYUV(pic);

    if (m_videoState == VideoState_Find_IFrame) {
        m_videoState = VideoState_ReSync;
        VLOG(CH_PREFIX << "VideoState_Find_IFrame");
    } else if (m_bPreStep && !m_isExit) {
        m_stepEvent.wait();
    }
}

void CChannel::fillPicture(YUVPicture* pic, int* width, int* height)
{
    std::lock_guard<std::mutex> g(m_decoderLock);
    if (!m_decoder)
        return;
    int format = pic->format;
    if (m_mode == 1) {
        int sw = 0, sh = 0;
        m_decoder->getVideoSize(&sw, &sh);
        m_decoder->scale(pic->buffer, sw, sh, kFixedWidth, kFixedHeight, 1, 4);
        pic->format = 1;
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
                int flags = m_bSWS_GAUSS ? 0x80 : (m_bSWS_BILINEAR ? 2 : 0x20);
                m_decoder->scale(pic->buffer, *width, *height, ww, wh, format, flags);
                *width = ww;
                *height = wh;
                return;
            }
        }
    }
    m_decoder->getPicture(pic->buffer, width, height, format);
}

void CChannel::processPicture(YUVPicture* pic, int width, int height)
{
    PictureDesc desc;
    ::fillPicture(&desc, pic->buffer, PICTURE_FORMAT_YUV420P, width, height);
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
    {
        std::lock_guard<std::mutex> g(m_osdLock);
        if (m_osdImpl)
            m_osdImpl->selectBySize(pic->width, pic->height);
    }
    auto [cb, kind, user] = dataCallback();
    if (cb && kind == PLAY_YUVDATA_COMM) {
        int len = pictureBytes(pic->format, pic->width, pic->height);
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
    if (!pic->isKeyStart) {
        m_sync.setLastPts(0);
        int64_t d = pic->timestamp - m_lastPicTime;
        m_sync.sync(d < 0 ? -d : d, m_mode2 != 0);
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
