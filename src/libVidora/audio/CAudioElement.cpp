/*
 * Buffers encoded audio and decodes it only when a consumer asks. inputAudioData appends to
 * m_audioBuf, and decodeData takes bytes from its front, called by fillAudio on the device's
 * thread or by run on the worker. Nothing is decoded until bSetDecoder has picked a decoder and
 * the format is known, from setAudioParam or from probing the data; initPlayer then sets
 * m_bPlayerInit, which opens the way for both consumers. m_bufLock guards the buffer and the
 * decoder pointer.
 */
#include "CAudioElement.h"

#include "CConfigManager.h"
#include "LogSender.h"

#include <algorithm>
#include <cstring>
#include <new>

CORE::Mutex CAudioElement::s_deviceLock;

CAudioElement::~CAudioElement()
{
    // The worker reads this object; stop it before anything is freed.
    if (m_bThreadRun.exchange(false)) {
        m_thread.join();
        m_thread.stop();
    }
    // Closing the device waits for a running fill callback, so the buffers below are freed only
    // after their last reader is done.
    uninitPlayer();
    delete m_pAuOutputImpl;
    delete[] m_audioBuf;
    delete[] m_threadBuf;
}

int CAudioElement::openAudio(int handle, int hwnd)
{
    // An element that is already open keeps its handle and window; changing them takes
    // reopenAudio.
    if (m_bOpen)
        return 0;
    {
        CORE::Mutex::ScopedLock g(m_bufLock);
        m_pDecoder = nullptr;
        m_len = 0;
        m_readPos = 0;
        m_syncClock = 0;
        m_decodeAllCount = 0;
        // A failed allocation leaves null, which inputAudioData and decodeData check for under the
        // lock.
        if (!m_audioBuf)
            m_audioBuf = new (std::nothrow) uint8_t[kAudioBufLen];
    }
    m_handle = handle;
    m_hwnd = hwnd;
    m_bPause = true;
    m_bPlayerInit = false;
    m_sampleRate = 0;
    m_channels = 0;

    CData v;
    getConfigManager().getValue(CONFIG_AUDIO_MAX_LEN, v);
    // A configured 0 becomes 200 and 10000 becomes 5000, so the limit is never 0 once an element
    // has been opened.
    m_maxLen = std::clamp(v.convertInt(), kMinMaxLen, kMaxMaxLen);
    VLOG("====== Audio m_maxLen :" << m_maxLen << " ======");

    if (hwnd == 0) {
        if (!m_threadBuf)
            m_threadBuf = new (std::nothrow) uint8_t[kThreadBufLen];
        if (!m_bThreadRun) {
            // Set before the thread starts, since run leaves its loop as soon as it reads false.
            m_bThreadRun = true;
            m_thread.setPriority(2);
            m_thread.start(*this);
        }
    }
    if (!m_pAuOutputImpl)
        m_pAuOutputImpl = new CAudioOutputImpl();
    VLOG("====== openAudio :" << handle << " ======");
    m_bOpen = true;
    return 0;
}

int CAudioElement::reopenAudio(int handle, int hwnd)
{
    VLOG("======= reopenAudio ======= ");
    if (m_bOpen) {
        closeAudio();
        m_bOpen = false;
    }
    // Opening again forgets the decoder and the format and sets the pause flag, so bSetDecoder and
    // playAudio are needed once more.
    return openAudio(handle, hwnd);
}

int CAudioElement::closeAudio()
{
    VLOG("======= closeAudio ======= ");
    // run uses m_threadBuf without a lock, so the worker has to be joined before that buffer is
    // freed below.
    if (m_bThreadRun.exchange(false)) {
        m_thread.join();
        m_thread.stop();
    }
    releaseDecoder();
    uninitPlayer();
    {
        CORE::Mutex::ScopedLock g(m_bufLock);
        delete[] m_audioBuf;
        m_audioBuf = nullptr;
        m_len = 0;
        m_readPos = 0;
    }
    delete[] m_threadBuf;
    m_threadBuf = nullptr;
    m_handle = 0;
    m_bOpen = false;
    VLOG("======= closeAudio end ======= ");
    return 0;
}

void CAudioElement::pauseAudio()
{
    if (m_pAuOutputImpl) {
        m_pAuOutputImpl->pause();
        // fillAudio tests this flag but run does not, so without a window PCM is still drained
        // while paused.
        m_bPause = true;
    }
    VLOG("---- " << " pauseAudio ----");
}

void CAudioElement::playAudio()
{
    if (m_pAuOutputImpl) {
        CORE::Mutex::ScopedLock g(s_deviceLock);
        // Does nothing while no device exists yet, but the cleared flag remains, so sound starts
        // once initPlayer opens one.
        m_pAuOutputImpl->play();
        m_bPause = false;
    }
    VLOG("---- " << static_cast<bool>(m_bPause) << " playAudio ----");
}

void CAudioElement::inputAudioData(const uint8_t* data, int len)
{
    if (!m_bOpen)
        return;
    if (len > kAudioBufLen || len < 0 || (!data && len > 0)) {
        VLOG("Lost audio, len:" << len);
        return;
    }
    {
        CORE::Mutex::ScopedLock g(m_bufLock);
        if (!m_audioBuf)
            return;
        int cur = m_len;
        // Old G.711 data is dropped as a whole when the reader falls behind. With m_maxLen 1000
        // the buffer is emptied above 10000 bytes, which is 1.25 s at 8000 bytes per second, and
        // the new block is then stored.
        if (m_pDecoder && m_maxLen != 0) {
            int t = m_pDecoder->getDecType();
            if ((t == AUDIO_DECODER_G711A || t == AUDIO_DECODER_G711U) &&
                cur > kG711OverflowFactor * m_maxLen) {
                VLOG("m_len too large:" << cur << "  len:" << len << ",clear buffer!!");
                m_len = cur = 0;
                m_readPos = 0;
            }
        }
        // With 500000 bytes waiting, a block of 30000 reaches 530000, over the 524288 limit: the
        // waiting bytes and the new block are both dropped.
        if (cur + len >= kAudioBufLen) {
            VLOG("Lost audio, len:" << len << " m_len:" << cur);
            m_len = 0;
            m_readPos = 0;
            return;
        }
        // The data would fit, but not behind the read position. With m_readPos 400000, 100000
        // bytes waiting and 30000 new, the waiting bytes move to the front. The ranges may
        // overlap, hence memmove.
        if (cur + m_readPos + len >= kAudioBufLen) {
            std::memmove(m_audioBuf, m_audioBuf + m_readPos, static_cast<size_t>(cur));
            m_readPos = 0;
        }
        if (len > 0)
            std::memcpy(m_audioBuf + m_readPos + cur, data, static_cast<size_t>(len));
        m_len = cur + len;
    }
    // Tried again with each block until a player exists, which also retries a device that failed
    // to open.
    if (!m_bPlayerInit)
        probeAudioParam();
}

void CAudioElement::probeAudioParam()
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    if (!m_pDecoder || !m_audioBuf)
        return;
    m_pDecoder->parseParam(m_audioBuf + m_readPos, m_len);
    int rate = 0;
    uint8_t ch = 0;
    if (m_pDecoder->getAudioParam(&rate, &ch) == 0)
        bSetPara(rate, ch);
}

void CAudioElement::bSetDecoder(int decType)
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    if (m_pDecoder) {
        if (m_pDecoder->getDecType() == decType)
            return;
        // The new decoder may produce another format, so the player is closed and set up again
        // from the next known parameters.
        if (m_bPlayerInit)
            uninitPlayer();
        m_pDecoder->uninitDecoder();
        m_pDecoder = nullptr;
    }
    VLOG("======= bSetDecoder decType:" << getDecoderName(decType) << " ======= ");
    // Other codes leave m_pDecoder null: input is still buffered, but it is neither probed nor
    // decoded.
    if (decType == AUDIO_DECODER_G711A)
        m_pDecoder = &m_g711a;
    else if (decType == AUDIO_DECODER_G711U)
        m_pDecoder = &m_g711u;
    if (m_pDecoder) {
        m_pDecoder->initDecoder();
        m_pDecoder->startDecoder();
    }
}

void CAudioElement::setAudioParam(int rate16k, int /*width8*/, int stereo)
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    // Without a decoder the values are dropped, so bSetDecoder has to come first. A non-zero
    // rate16k with stereo 0 gives 16000 Hz mono.
    if (m_pDecoder && m_pDecoder->getDecType() != 0)
        bSetPara(rate16k ? 16000 : 8000, static_cast<uint8_t>(stereo ? 2 : 1));
}

void CAudioElement::bSetPara(int sampleRate, uint8_t channels)
{
    // Repeating the current format leaves the player running; a different one closes it and opens
    // it anew.
    if (m_bPlayerInit) {
        if (sampleRate == m_sampleRate && channels == m_channels)
            return;
        uninitPlayer();
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    VLOG("======= bSetPara m_sampleRate:" << sampleRate << " m_channels:" << static_cast<int>(channels)
                                          << " ======= ");
    initPlayer(sampleRate, channels);
}

void CAudioElement::initPlayer(int sampleRate, uint8_t channels)
{
    if (m_bPlayerInit)
        return;
    // No device is needed without a window; the flag alone lets the worker start decoding.
    if (m_hwnd == 0) {
        m_bPlayerInit = true;
        VLOG("************ m_hwnd=0, initPlayer ok ************");
        return;
    }
    if (!m_pAuOutputImpl)
        return;
    CORE::Mutex::ScopedLock g(s_deviceLock);
    if (m_pAuOutputImpl->init(m_handle, sampleRate, channels, 0)) {
        VLOG("------ m_pAuOutputImpl init Success.");
        // This starts the fills at once, but decodeData returns 0 until m_bPlayerInit is set last,
        // so they play silence.
        m_pAuOutputImpl->setCallback(&CAudioElement::fillAudio, this);
        // Drops what piled up before the device opened. When called through probeAudioParam this
        // thread already holds m_bufLock, so the mutex has to allow locking again by its owner.
        clearBuffer();
        m_bPlayerInit = true;
    }
}

void CAudioElement::uninitPlayer()
{
    if (!m_bPlayerInit)
        return;
    // May run under the buffer lock: the fill callback only try-locks it, so
    // closing the device (which waits for a running callback) cannot deadlock.
    if (m_pAuOutputImpl)
        m_pAuOutputImpl->uninit();
    m_bPlayerInit = false;
}

void CAudioElement::releaseDecoder()
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    // The pointer itself is kept; openAudio sets it to null.
    if (m_pDecoder)
        m_pDecoder->uninitDecoder();
}

bool CAudioElement::isBufferOverflow() const
{
    int limit = m_maxLen.load();
    // m_pDecoder only ever points at one of our own members; reading its type
    // through a stale pointer is harmless.
    CAudioDecodeImpl* d;
    {
        CORE::Mutex::ScopedLock g(m_bufLock);
        d = m_pDecoder;
        if (d) {
            int t = d->getDecType();
            if (t == AUDIO_DECODER_G711A || t == AUDIO_DECODER_G711U)
                limit = kG711OverflowFactor * m_maxLen;
        }
    }
    // With m_maxLen 500 the limit is 5000 bytes for G.711 and 500 otherwise. It is 0 only before
    // the first open, when nothing counts as overflow.
    return limit != 0 && m_len > limit;
}

void CAudioElement::clearBuffer()
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    m_len = 0;
    m_readPos = 0;
}

void CAudioElement::setAudioSyncClock(uint32_t low, uint32_t high)
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    m_syncClock = (static_cast<uint64_t>(high) << 32) | low;
    m_decodeAllCount = 0;
    VLOG("======= setAudioSyncClock, m_decodeAllCount clear =======");
}

uint64_t CAudioElement::syncClock() const
{
    CORE::Mutex::ScopedLock g(m_bufLock);
    return m_syncClock;
}

void CAudioElement::setPCMCallback(VidoraYUVDataCallback callback, void* user)
{
    {
        std::lock_guard<std::mutex> g(m_cbLock);
        m_pcmCallback = callback;
        m_pcmUser = user;
    }
    VLOG("[" << getHandle() << "] " << "setPCMCallback ");
}

int CAudioElement::decodeData(uint8_t* out, int capacity, bool blocking)
{
    if (!m_bPlayerInit)
        return 0;
    if (blocking)
        m_bufLock.lock();
    else if (!m_bufLock.tryLock())
        return 0; // the device is being closed or re-targeted: play silence
    int written = 0;
    if (m_pDecoder && m_audioBuf && m_len > 0) {
        int consumed = 0;
        written = m_pDecoder->decode(out, capacity, m_audioBuf + m_readPos, m_len, &consumed);
        // Keeps m_readPos and m_len inside the buffer whatever the decoder reports. Consuming 320
        // of 1000 bytes at position 0 leaves position 320 and length 680, with no bytes moved.
        consumed = std::clamp(consumed, 0, static_cast<int>(m_len));
        m_readPos += consumed;
        m_len -= consumed;
        m_decodeAllCount += written;
    }
    m_bufLock.unlock();
    return written;
}

void CAudioElement::fillAudio(void* element, uint8_t* stream, int len)
{
    auto* self = static_cast<CAudioElement*>(element);
    // Returning without writing leaves the silence already in the stream, and the encoded bytes
    // stay buffered.
    if (self->isPaused())
        return;
    self->decodeData(stream, len, false);
}

void CAudioElement::run()
{
    VLOG("---------CAudioElement run----------");
    while (m_bThreadRun) {
        try {
            if (!m_bPlayerInit || !m_threadBuf) {
                CORE::Thread::sleep(kIdleSleepMs);
                continue;
            }
            int n = decodeData(m_threadBuf, kThreadBufLen, true);
            if (n < 1) {
                CORE::Thread::sleep(kIdleSleepMs);
                continue;
            }
            if (n % 8 != 0)
                VLOG("--------------------------len=" << n << "-------------------------");
            if (m_sampleRate == 32000 && m_channels == 2) {
                // 32 kHz stereo to 16 kHz mono: first channel of every second frame.
                for (int i = 0; i < n / 8; ++i) {
                    // Eight bytes hold two stereo frames of 16-bit samples, of which the first two
                    // bytes are kept. Working in place is possible because the write offset 2 * i
                    // never passes the read offset 8 * i. A full 8192 bytes become 2048.
                    m_threadBuf[2 * i] = m_threadBuf[8 * i];
                    m_threadBuf[2 * i + 1] = m_threadBuf[8 * i + 1];
                }
                n /= 4;
                VidoraYUVDataCallback cb;
                void* user;
                {
                    // Function and user pointer are copied as a pair, and the call is made after
                    // unlocking, so the callback may itself call setPCMCallback.
                    std::lock_guard<std::mutex> g(m_cbLock);
                    cb = m_pcmCallback;
                    user = m_pcmUser;
                }
                if (cb)
                    cb(getHandle(), m_threadBuf, n, 0, 0, 0, VIDORA_DATA_PCM, user);
                else
                    CORE::Thread::sleep(kIdleSleepMs);
            }
        } catch (...) {
            // An exception from the callback ends only this pass, and the loop goes on with the
            // next block.
            VLOG("audio m_pcmCallback error ");
        }
    }
    VLOG("---------CAudioElement run end----------");
}
