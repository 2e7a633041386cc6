// Intake side of a channel: frames and stream blocks arrive on the caller's
// thread under the manager lock; the frame queue hands them to the decode thread.
#include "Channel.h"

#include "LogSender.h"
#include "Tranzo.h"
#include "audio/CAudioElement.h"

namespace {
// These codecs take part in the key-frame wait; frames of another codecType are queued without it.
bool isVideoCodec(int codecType)
{
    return codecType == 0 || codecType == 4 || codecType == 5;
}
constexpr int kMaxUnparsedBlock = MAX_FRAMELEN_MAX - FrameHeader::kSize; // 2,097,128

// Bytes of spare frame buffers a channel keeps, and the largest buffer it
// keeps: enough for a caller that pushes frames in bursts, up to the queue
// bound, to take nearly every frame from the spares (a channel only keeps as
// many as were queued at once), little enough that a channel holds little
// memory for them.
constexpr int kMaxSpareTotal = 512 * 1024;
constexpr int kMaxSpareBytes = 256 * 1024;

// Size of a fresh buffer: up to the spare limit, the next power of two (at
// least 4 KiB), so that the following frames, which vary in size, fit it again.
int bufferSizeFor(int size)
{
    if (size > kMaxSpareBytes)
        return size;
    // 5,000 bytes get 8,192, and 262,144 stay as they are. The result cannot pass kMaxSpareBytes,
    // so recycleBuffer does not refuse a rounded buffer for its own size.
    int rounded = 4096;
    while (rounded < size)
        rounded <<= 1;
    return rounded;
}
} // namespace

void CChannel::onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                           int codecType, int /*unused*/)
{
    if (m_isExit) {
        VLOG("We exit");
        return;
    }
    if (!data || len < 0) {
        VLOG("[" << getHandle() << "] " << "onVideoData: bad frame, len:" << len);
        return;
    }
    // The time stamp counts 90 ticks to the millisecond: 180,000 becomes 2,000 ms. The high word
    // is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    uint64_t ptsMs = ((static_cast<uint64_t>(ptsHi) << 32) | ptsLo) / 90u;
    FrameHeader hdr = FrameHeader::make(ptsMs, len, frameType, codecType);

    // Recorded before the key-frame wait and the queue: dropped frames are kept too.
    if (recording() && m_recordMode != 2 && codecType != 3)
        PushVideoFrame(getHandle(), data, len, static_cast<int64_t>(ptsMs), frameType & 0xF);

    // Becomes true only for the key frame that ends the wait; later key frames are queued with it
    // false until the wait starts again.
    bool keyStart = false;
    if (m_bWaitIFrame && isVideoCodec(codecType)) {
        if (!m_bFindIFrame && (frameType & 0xF) == 0) {
            m_bFindIFrame = true;
            keyStart = true;
        }
        if (!m_bFindIFrame) {
            VLOG("m_bFindIFrame Not Found,return");
            return;
        }
    }
    if (m_isExit) {
        VLOG("We exit");
        return;
    }
    FrameBuffer* buf = getValidBuffer(len + FrameHeader::kSize);
    if (!buf) {
        VLOG("Cann't get valid buffer:" << getBufCount());
        // The queue is full or memory ran out: this frame is lost and later ones may refer to it,
        // so video is dropped until the next key frame.
        if (isVideoCodec(codecType) && m_bWaitIFrame)
            m_bFindIFrame = false;
        return;
    }
    if (len + FrameHeader::kSize > MAX_FRAMELEN_MAX)
        VLOG("(lenMH+len)>MAX_FRAMELEN_MAX  " << len + FrameHeader::kSize << ">" << MAX_FRAMELEN_MAX);
    std::memcpy(buf->data, &hdr, FrameHeader::kSize);
    if (len > 0)
        std::memcpy(buf->data + FrameHeader::kSize, data, static_cast<size_t>(len));
    buf->len = len + FrameHeader::kSize;
    buf->isKeyStart = keyStart;
    // pushBuffer tells whether the decode thread had found the queue empty; otherwise the event
    // need not be set.
    if (pushBuffer(buf))
        m_dataEvent.set();
}

void CChannel::onAudioData(const uint8_t* data, int len, uint32_t /*ptsLo*/, int streamType)
{
    CAudioElement* audio = m_audio.load();
    // Audio is dropped, not queued, at every speed but normal.
    if (!audio || m_sync.getSpeed() != 1.0f)
        return;
    int id;
    if (streamType == 0x03 || streamType == 0x0F)
        id = 0;
    else if (streamType == 0x90)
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
    // Clearing the flag makes onVideoData drop video until a key frame arrives; a channel that
    // does not wait for key frames carries on unchanged.
    if (m_bWaitIFrame) {
        m_bFindIFrame = false;
        VLOG("******** notifyError PS Data Error ************ ");
    }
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
        // Only one block is checked: if it starts with 00 00 01 BA, the pack start code, the
        // program stream demultiplexer is created; otherwise the data goes to TSDemux.
        m_firstBlock = false;
        if (len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA) {
            VLOG(" ******************* PS ****************");
            m_psDemux = new CMpegPsDux();
            m_psDemux->setOwner(this);
            m_streamKind = 1;
        }
    }
    if (m_psDemux) {
        // The demultiplexer calls onVideoData back on this thread while the lock is held, so the
        // order is m_stateLock, then m_queueLock. m_isExit is tested again because it may have
        // changed while this thread waited for the lock.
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
        if (m_tsDemux->hasPat()) {
            m_streamKind = 2;
            VLOG(" ******************* TS ****************");
        } else if (len > kMaxUnparsedBlock) {
            VLOG("push data too large: " << len);
            if (m_bWaitIFrame)
                m_bFindIFrame = false;
        }
        return;
    }
    if (m_streamKind == 2 && !m_isExit && m_tsDemux) {
        m_tsDemux->inputData(data, len);
        m_tsDemux->parse();
    }
}

// The bound counts queued frames only. The buffer returned belongs to the caller and is not
// counted until pushBuffer takes it.
FrameBuffer* CChannel::getValidBuffer(int size)
{
    CORE::Mutex::ScopedLock g(m_queueLock);
    if (m_bufCount >= m_MaxFrameCount)
        return nullptr;
    if (size <= 0)
        size = MAX_FRAMELEN_MAX;
    // First fit, so the buffer may be larger than asked. p points at the link rather than the
    // node, which makes unlinking the first spare and a later one the same assignment.
    for (FrameBuffer** p = &m_spares; *p; p = &(*p)->next) {
        if ((*p)->capacity >= size) {
            FrameBuffer* buf = *p;
            *p = buf->next;
            m_spareBytes -= buf->capacity;
            buf->next = nullptr;
            return buf;
        }
    }
    bool nodeFailed = false;
    FrameBuffer* buf = allocFrameBuffer(bufferSizeFor(size), &nodeFailed);
    if (!buf) {
        if (nodeFailed)
            VLOG("----getValidBuffer :buf = NULL --------");
        else
            VLOG("----getValidBuffer :buf->data = NULL --------");
    }
    return buf;
}

bool CChannel::pushBuffer(FrameBuffer* buf)
{
    CORE::Mutex::ScopedLock g(m_queueLock);
    buf->next = nullptr;
    if (m_tail)
        m_tail->next = buf;
    else
        m_head = buf;
    m_tail = buf;
    ++m_bufCount;
    // Read and cleared under the lock, so only the first push after an empty pop signals the
    // decode thread.
    bool wake = m_decoderWaits;
    m_decoderWaits = false;
    return wake;
}

FrameBuffer* CChannel::popBuffer()
{
    CORE::Mutex::ScopedLock g(m_queueLock);
    FrameBuffer* buf = m_head;
    if (!buf) {
        // Set under the same lock as the empty check: a push cannot slip in between and leave the
        // decode thread waiting for a frame already queued.
        m_decoderWaits = true;
        return nullptr;
    }
    m_head = buf->next;
    // Without this the next push would link its frame behind the buffer just taken, and m_head
    // would stay null.
    if (!m_head)
        m_tail = nullptr;
    --m_bufCount;
    buf->next = nullptr;
    return buf;
}

void CChannel::recycleBuffer(FrameBuffer* buf)
{
    if (!buf)
        return;
    if (buf->capacity <= kMaxSpareBytes) {
        CORE::Mutex::ScopedLock g(m_queueLock);
        // Capacity counts here, not the bytes used: two spares of 256 KiB fill the 512 KiB, and
        // the next buffer is freed instead.
        if (m_spareBytes + buf->capacity <= kMaxSpareTotal) {
            buf->len = 0;
            buf->isKeyStart = false;
            buf->next = m_spares;
            m_spares = buf;
            m_spareBytes += buf->capacity;
            return;
        }
    }
    freeFrameBuffer(buf);
}

void CChannel::freeSpares()
{
    // The list is detached under the lock and freed outside it, so pushes and pops do not wait for
    // the frees.
    FrameBuffer* spares;
    {
        CORE::Mutex::ScopedLock g(m_queueLock);
        spares = m_spares;
        m_spares = nullptr;
        m_spareBytes = 0;
    }
    while (spares) {
        FrameBuffer* next = spares->next;
        freeFrameBuffer(spares);
        spares = next;
    }
}

// Frees the queued frames only; the spares are left to freeSpares.
void CChannel::DestoryUsedBuf()
{
    CORE::Mutex::ScopedLock g(m_queueLock);
    while (m_head) {
        FrameBuffer* next = m_head->next;
        freeFrameBuffer(m_head);
        m_head = next;
    }
    m_tail = nullptr;
    m_bufCount = 0;
    VLOG("---------DestoryUsedBuf---------- ");
}
