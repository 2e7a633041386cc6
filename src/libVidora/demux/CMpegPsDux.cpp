#include "CMpegPsDux.h"

#include "H264ParserHelper.h"
#include "LogSender.h"
#include "MediaCodes.h"
#include "PesHeader.h"
#include "PesUtil.h"

#include <cstdio>
#include <cstring>
#include <new>

using demux::isStartCode;
using demux::readU16;

namespace {

// Bytes each step needs before it can look at what it reads: a start code
// and its id; a packet's start code, id and length; a pack header up to its
// stuffing length.
constexpr int kStartCodeBytes = 4;
constexpr int kPacketHeadBytes = 6;
constexpr int kPackFixedBytes = 14;

bool isVideoId(int id) { return id >= 0xE0 && id <= 0xEF; }
bool isAudioId(int id) { return id >= 0xC0 && id <= 0xDF; }

} // namespace

CMpegPsDux::CMpegPsDux()
    : m_buf(new (std::nothrow) uint8_t[MAX_FRAMELEN_MAX]),
      m_framebuf(new (std::nothrow) uint8_t[MAX_FRAMELEN_MAX])
{
}

CMpegPsDux::~CMpegPsDux()
{
    delete[] m_buf;
    delete[] m_framebuf;
}

void CMpegPsDux::inputData(const uint8_t* data, int len)
{
    if (m_buf == nullptr) {
        VLOG("m_buf = NULL,return");
        return;
    }
    if (data == nullptr || len <= 0)
        return;
    if (int64_t(m_len) + len > MAX_FRAMELEN_MAX) {
        VLOG("CMpegPsDux::too much data in buffer, discard all " << m_len << "len:" << len);
        m_len = 0;
        m_curPos = 0;
        std::memset(m_buf, 0, MAX_FRAMELEN_MAX);
    }
    if (len >= 4 && std::memcmp(data, "INFO", 4) == 0)
        VLOG("data maybe error, len: " << len);
    if (len > MAX_FRAMELEN_MAX)
        return;
    // Move the unparsed tail to the front only when the block would not fit
    // behind it: a PES waiting for its end is then not copied again per block.
    if (m_curPos + m_len + len > MAX_FRAMELEN_MAX) {
        std::memmove(m_buf, m_buf + m_curPos, size_t(m_len));
        m_curPos = 0;
    }
    std::memcpy(m_buf + m_curPos + m_len, data, size_t(len));
    m_len += len;
}

void CMpegPsDux::parse()
{
    if (m_buf == nullptr || m_framebuf == nullptr) {
        VLOG("m_buf = " << static_cast<const void*>(m_buf) << "m_framebuf ="
                        << static_cast<const void*>(m_framebuf) << " NULL,return");
        return;
    }
    m_bRunning = true;
    while (m_bRunning) {
        if (m_state == 0) {
            if (!findPackHead())
                break;
            parsePackHeader();
        } else if (findPacket()) {
            while (parsePacket()) {
            }
        }
    }
}

bool CMpegPsDux::findPackHead()
{
    if (m_bPackFound)
        return true;
    if (m_len < kStartCodeBytes + 1) {
        m_bRunning = false;
        return false;
    }
    const uint8_t* p = m_buf + m_curPos;
    const int last = m_len - 5; // offsets 0..last; p[i + 3] stays inside
    int i = 0;
    while (i <= last) {
        const void* hit = std::memchr(p + i + 2, 0x01, size_t(last - i + 1));
        if (hit == nullptr)
            break;
        i = int(static_cast<const uint8_t*>(hit) - p) - 2;
        if (p[i] == 0 && p[i + 1] == 0 && (p[i + 3] == 0xBA || p[i + 3] == 0xBB)) {
            consume(i);
            m_bPackFound = true;
            return true;
        }
        ++i;
    }
    // Keep the last four bytes: they may begin a start code.
    consume(m_len - 4);
    return false;
}

void CMpegPsDux::parsePackHeader()
{
    const uint8_t* p = m_buf + m_curPos;
    int skip;
    if (m_len < kPacketHeadBytes) {
        m_bRunning = false;
        return;
    }
    if (p[3] == 0xBB) {
        int headerLen = readU16(p + 4);
        VLOG("system_header, len: " << headerLen);
        skip = 6 + headerLen;
    } else {
        // MPEG-2 pack header with its stuffing, and the start code behind it.
        if (m_len < kPackFixedBytes) {
            m_bRunning = false;
            return;
        }
        const int packLen = kPackFixedBytes + (p[13] & 7);
        if (m_len < packLen + kPacketHeadBytes) {
            m_bRunning = false;
            return;
        }
        if (!isStartCode(p + packLen)) {
            VLOG("parse_error, m_buf + m_curPos: " << static_cast<const void*>(p)
                                                  << " m_len: " << m_len);
            reset();
            VLOG("discard all, refind pack head ");
            consume(packLen);
            return;
        }
        skip = packLen;
        if (p[packLen + 3] == 0xBB)
            skip += 6 + readU16(p + packLen + 4);
    }
    if (skip > m_len) {
        m_bRunning = false; // parsed again once the rest has arrived
        return;
    }
    consume(skip);
    m_state = 1;
    m_bPacketFound = false;
}

bool CMpegPsDux::findPacket()
{
    if (m_bPacketFound)
        return true;
    if (m_len < kStartCodeBytes) {
        m_bRunning = false;
        return false;
    }
    const uint8_t* p = m_buf + m_curPos;
    if (isStartCode(p)) {
        int code = p[3];
        if (isVideoId(code) || isAudioId(code) || code == 0xBC || code == 0xBE) {
            m_bPacketFound = true;
            return true;
        }
        VLOG("find_packet Error ,Find other head: " << code);
        reset();
        return false;
    }
    VLOG("parse_error2, m_buf + m_curPos: " << static_cast<const void*>(p)
                                            << " m_curPos: " << m_curPos);
    consume(1);
    m_bPacketFound = false;
    return false;
}

bool CMpegPsDux::parsePacket()
{
    if (m_len < kPacketHeadBytes) {
        m_bRunning = false;
        return false;
    }
    const uint8_t* p = m_buf + m_curPos;
    if (isStartCode(p) && (p[3] == 0xBC || p[3] == 0xBE)) {
        int total = 6 + readU16(p + 4);
        if (total > m_len) {
            m_bRunning = false;
            return false;
        }
        if (p[3] == 0xBC && (m_streamVideoType == -1 || m_streamAudioType == -1))
            readStreamMap(p, total);
        consume(total);
        return true;
    }
    if (!isStartCode(p)) {
        VLOG("parse_error3, m_buf + m_curPos: " << static_cast<const void*>(p)
                                                << " m_len: " << m_len);
        reset();
        return false;
    }
    const int code = p[3];
    if (code == 0xBA) {
        m_state = 0;
        m_bPackFound = false;
        return false;
    }
    const bool video = isVideoId(code);
    if (!video && !isAudioId(code)) {
        VLOG("parse_error4, stream_id: " << code);
        reset();
        return false;
    }
    const int total = 6 + readU16(p + 4);
    if (total + 3 > m_len) {
        m_bRunning = false; // the packet and the start code behind it must be here
        return false;
    }
    if (!isStartCode(p + total)) {
        VLOG("next head error stream_id: " << code);
        if (code == 0xE0) {
            reset();
        } else {
            m_state = 0;
            m_bPackFound = false;
            m_bPacketFound = false;
        }
        return false;
    }

    // The PES header, read within this packet. One that is not MPEG-2 syntax,
    // or one cut off by its own packet length, cannot be read: pass over the
    // packet rather than stall on it. The next start code has been seen, so
    // framing holds.
    demux::PesHeader pes;
    const demux::PesResult read = demux::readPesHeader(p, total, demux::kMaxLeadingStuffing, &pes);
    if (read == demux::PesResult::Bad && pes.error == demux::PesError::ForbiddenPtsFlags) {
        VLOG("parse_error5, PTS_DTS_flags: " << 1);
        reset();
        return false;
    }
    if (pes.hasPts)
        m_pts = pes.pts;
    if (read == demux::PesResult::Ok) {
        const uint8_t* payload = p + pes.payloadOffset;
        const int payloadLen = total - pes.payloadOffset;
        if (video) {
            putVideoData(payload, payloadLen, m_pts, code);
        } else if (m_owner != nullptr && m_streamAudioType != -1) {
            m_owner->onAudioData(payload, payloadLen, uint32_t(m_pts), m_streamAudioType);
        }
    }
    consume(total);
    return true;
}

void CMpegPsDux::readStreamMap(const uint8_t* p, int len)
{
    // ISO/IEC 13818-1 2.5.4; offsets from the packet's first byte.
    if (len < 12)
        return;
    const int infoLen = readU16(p + 8);
    int pos = 10 + infoLen;
    if (pos + 2 > len)
        return;
    const int mapLen = readU16(p + pos);
    pos += 2;
    const int limit = pos + mapLen < len ? pos + mapLen : len;
    while (pos + 4 <= limit) {
        const int type = p[pos];
        const int id = p[pos + 1];
        const int esInfoLen = readU16(p + pos + 2);
        pos += 4 + esInfoLen;

        char text[48];
        std::snprintf(text, sizeof text, "stream_type:0x%x,streamid:0x%x", type, id);
        VLOG(text);
        if (isVideoId(id)) {
            if (type == STREAM_TYPE_MPEG4_VIDEO) {
                VLOG("PSMUX_ST_VIDEO_MPEG4");
                m_streamVideoType = 0;
            } else if (type == STREAM_TYPE_H264) {
                VLOG("PSMUX_ST_VIDEO_H264");
                m_streamVideoType = 1;
            } else {
                VLOG("PSMUX_ST_VIDEO_UNKNOW");
            }
        } else if (isAudioId(id)) {
            m_streamAudioType = type;
            if (type == STREAM_TYPE_AAC)
                VLOG("PSMUX_ST_AUDIO_AAC");
            else if (type == STREAM_TYPE_MPEG1_AUDIO)
                VLOG("PSMUX_ST_AUDIO_MP1");
            else if (type == STREAM_TYPE_G711A)
                VLOG("PSMUX_ST_G711A");
            else
                VLOG("PSMUX_ST_AUDIO_UNKNOW:" << type);
        }
    }
}

void CMpegPsDux::emitFrame(int codecType)
{
    if (m_owner != nullptr)
        m_owner->onVideoData(m_framebuf, m_frameLen, uint32_t(m_framePts),
                             uint32_t(m_framePts >> 32), m_frameType, codecType, 0);
    m_frameLen = 0;
}

void CMpegPsDux::appendFrame(const uint8_t* data, int len)
{
    if (m_frameLen + len > MAX_FRAMELEN_MAX)
        return; // the frame keeps what it has
    std::memcpy(m_framebuf + m_frameLen, data, size_t(len));
    m_frameLen += len;
}

void CMpegPsDux::putVideoData(const uint8_t* data, int len, uint64_t pts, int streamId)
{
    if (streamId != 0xE0)
        return;
    if (m_streamVideoType == -1) {
        VLOG("m_streamVideoType == -1, Find Video Type");
        return;
    }
    if (m_streamVideoType == 1) {
        if (len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
            const int nal = len > 4 ? data[4] & 0x1F : 0;
            if (m_frameLen > 0 && ((nal >= 1 && nal <= 12) || nal == 14 || nal == 20))
                emitFrame(INTAKE_H264);
            m_framePts = pts;
            if (nal == 5 || nal == 7 || nal == 8) {
                m_frameType = 0;
            } else {
                const uint8_t* slice = nullptr;
                int sliceLen = 0;
                if (CH264ParserHelper::ParseRealNal(data, len, slice, sliceLen))
                    m_frameType = CH264ParserHelper::ParseSlice(slice + 5, sliceLen - 5);
                else if (CH264ParserHelper::isHasSPS(data, len))
                    m_frameType = 0;
                else
                    return;
            }
        }
    } else if (len >= 3 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || data[2] == 0)) {
        if (m_frameLen > 0)
            emitFrame(INTAKE_MPEG4);
        m_framePts = pts;
        m_frameType = demux::mpeg4FrameType(data, len);
    }
    appendFrame(data, len);
}

void CMpegPsDux::reset()
{
    m_state = 0;
    m_bPackFound = false;
    m_bPacketFound = false;
    if (m_owner != nullptr)
        m_owner->notifyError();
}
