#include "CMpegPsDux.h"

#include "DemuxLog.h"
#include "H264ParserHelper.h"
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
// An MPEG-1 pack header: start code, '0010' and SCR, mux rate; no stuffing.
constexpr int kMpeg1PackBytes = 12;

// Packs, or video PES packets (an MPEG-1 system stream may put many in one
// pack), to wait for a program stream map before choosing the video from the
// PES stream ids (a muxer that writes a map writes it in the first pack), and
// packs after which a stream that gave no video is reported.
constexpr int kPacksBeforeFallback = 4;
constexpr int kVideoPesBeforeFallback = 4;
constexpr int kPacksBeforeUnrecognised = 200;

bool isVideoId(int id) { return id >= 0xE0 && id <= 0xEF; }

// Offset of the first start code (00 00 01) at or after `from` whose three
// bytes lie before `end`, or -1. memchr finds the 01 bytes: a byte-by-byte
// look at every offset costs several times as much on long payloads.
int findStartCode(const uint8_t* p, int from, int end)
{
    for (int i = from; end - i >= 3;) {
        const void* hit = std::memchr(p + i + 2, 0x01, size_t(end - i - 2));
        if (hit == nullptr)
            return -1;
        const int at = int(static_cast<const uint8_t*>(hit) - p) - 2;
        if (p[at] == 0 && p[at + 1] == 0)
            return at;
        i = at + 1;
    }
    return -1;
}

// Codec of a video payload from the units its start codes begin: 1 H.264,
// 0 MPEG-4 Visual, -1 not known. MPEG-4's own start codes (visual object
// sequence, VOP, ...) are 0xB0 and up, which an H.264 NAL header (forbidden
// bit 0) never is; H.264 is taken from slices and parameter sets with a
// non-zero nal_ref_idc, whose header bytes MPEG-4 does not use at a start.
int codecOfPayload(const uint8_t* p, int len)
{
    int h264 = 0;
    for (int i = 0; (i = findStartCode(p, i, len - 1)) >= 0; ++i) {
        const int b = p[i + 3];
        if (b == 0xB0 || b == 0xB3 || b == 0xB5 || b == 0xB6)
            return 0;
        const int type = b & 0x1F;
        if ((b & 0x80) == 0 && (b & 0x60) >= 0x40 && (type == 1 || type == 5 || type == 7 || type == 8))
            ++h264;
        i += 2;
    }
    return h264 > 0 ? 1 : -1;
}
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
        DEMUX_LOG("m_buf = NULL,return");
        return;
    }
    if (data == nullptr || len <= 0)
        return;
    if (int64_t(m_len) + len > MAX_FRAMELEN_MAX) {
        // Nothing past m_len is read: dropping the bytes needs no clearing.
        DEMUX_LOG("CMpegPsDux::too much data in buffer, discard all " << m_len << "len:" << len);
        m_len = 0;
        m_curPos = 0;
    }
    // Byte by byte: a library memcmp per block costs more than the four compares.
    if (len >= 4 && data[0] == 'I' && data[1] == 'N' && data[2] == 'F' && data[3] == 'O')
        DEMUX_LOG("data maybe error, len: " << len);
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
        DEMUX_LOG("m_buf = " << static_cast<const void*>(m_buf) << "m_framebuf ="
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
        DEMUX_LOG("system_header, len: " << headerLen);
        skip = 6 + headerLen;
    } else {
        // Pack header (MPEG-2 with its stuffing, or MPEG-1), and the start code behind it.
        const bool mpeg1 = (p[4] & 0xF0) == 0x20;
        if (!mpeg1 && m_len < kPackFixedBytes) {
            m_bRunning = false;
            return;
        }
        const int packLen = mpeg1 ? kMpeg1PackBytes : kPackFixedBytes + (p[13] & 7);
        if (m_len < packLen + kPacketHeadBytes) {
            m_bRunning = false;
            return;
        }
        if (!isStartCode(p + packLen)) {
            DEMUX_LOG("parse_error, m_buf + m_curPos: " << static_cast<const void*>(p)
                                                  << " m_len: " << m_len);
            resync();
            DEMUX_LOG("discard all, refind pack head ");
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
    if (!m_mapSeen && m_streamVideoType == -1 && m_packsWithoutMap < kPacksBeforeUnrecognised + 1) {
        if (++m_packsWithoutMap == kPacksBeforeUnrecognised + 1 && !m_toldUnrecognised && m_owner) {
            m_toldUnrecognised = true;
            DEMUX_LOG("no program stream map and no known video stream id");
            m_owner->notifyUnrecognised("no program stream map and no known video stream id");
        }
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
        DEMUX_LOG("find_packet Error ,Find other head: " << code);
        resync();
        return false;
    }
    // Skip the whole run of bytes before the next start code (with its id
    // byte) at once: one log line per damaged stretch, not one per byte.
    // Without one the last three bytes stay: they may begin one.
    const int next = findStartCode(p, 1, m_len - 1);
    const int skip = next >= 0 ? next : m_len - (kStartCodeBytes - 1);
    DEMUX_LOG("parse_error2, m_buf + m_curPos: " << static_cast<const void*>(p)
                                            << " m_curPos: " << m_curPos << " skipped: " << skip);
    consume(skip);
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
        DEMUX_LOG("parse_error3, m_buf + m_curPos: " << static_cast<const void*>(p)
                                                << " m_len: " << m_len);
        resync();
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
        DEMUX_LOG("parse_error4, stream_id: " << code);
        resync();
        return false;
    }
    const int total = 6 + readU16(p + 4);
    if (total + 3 > m_len) {
        m_bRunning = false; // the packet and the start code behind it must be here
        return false;
    }
    if (!isStartCode(p + total)) {
        DEMUX_LOG("next head error stream_id: " << code);
        if (code == 0xE0) {
            resync();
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
    const demux::PesResult read = demux::readPesHeader(p, total, demux::PesSyntax::Mpeg2OrMpeg1, &pes);
    if (read == demux::PesResult::Bad && pes.error == demux::PesError::ForbiddenPtsFlags) {
        DEMUX_LOG("parse_error5, PTS_DTS_flags: " << 1);
        resync();
        return false;
    }
    if (pes.hasPts) {
        m_pts = pes.pts;
        m_dts = int64_t(pes.hasDts ? pes.dts : pes.pts);
    }
    if (read == demux::PesResult::Ok) {
        const uint8_t* payload = p + pes.payloadOffset;
        const int payloadLen = total - pes.payloadOffset;
        if (video) {
            putVideoData(payload, payloadLen, code);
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
    m_mapSeen = true;
    m_fallbackId = -1; // a map decides from now on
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
        DEMUX_LOG(text);
        if (isVideoId(id)) {
            if (type == STREAM_TYPE_MPEG4_VIDEO) {
                DEMUX_LOG("PSMUX_ST_VIDEO_MPEG4");
                m_streamVideoType = 0;
            } else if (type == STREAM_TYPE_H264) {
                DEMUX_LOG("PSMUX_ST_VIDEO_H264");
                m_streamVideoType = 1;
            } else {
                DEMUX_LOG("PSMUX_ST_VIDEO_UNKNOW");
            }
        } else if (isAudioId(id)) {
            m_streamAudioType = type;
            if (type == STREAM_TYPE_AAC)
                DEMUX_LOG("PSMUX_ST_AUDIO_AAC");
            else if (type == STREAM_TYPE_MPEG1_AUDIO)
                DEMUX_LOG("PSMUX_ST_AUDIO_MP1");
            else if (type == STREAM_TYPE_G711A)
                DEMUX_LOG("PSMUX_ST_G711A");
            else
                DEMUX_LOG("PSMUX_ST_AUDIO_UNKNOW:" << type);
        }
    }
}

void CMpegPsDux::emitFrame(int codecType)
{
    if (m_owner != nullptr)
        m_owner->onVideoData(m_framebuf, m_frameLen, uint32_t(m_framePts),
                             uint32_t(m_framePts >> 32), m_frameType, codecType, m_frameDts);
    m_frameLen = 0;
}

void CMpegPsDux::appendFrame(const uint8_t* data, int len)
{
    if (m_frameLen + len > MAX_FRAMELEN_MAX)
        return; // the frame keeps what it has
    std::memcpy(m_framebuf + m_frameLen, data, size_t(len));
    m_frameLen += len;
}

bool CMpegPsDux::selectVideo(const uint8_t* data, int len, int streamId)
{
    if (m_fallbackId >= 0)
        return streamId == m_fallbackId;
    if (m_streamVideoType != -1)
        return streamId == 0xE0;
    if (!m_mapSeen && m_videoPesWithoutMap <= kVideoPesBeforeFallback)
        ++m_videoPesWithoutMap;
    if (m_mapSeen ||
        (m_packsWithoutMap < kPacksBeforeFallback && m_videoPesWithoutMap <= kVideoPesBeforeFallback)) {
        DEMUX_LOG("m_streamVideoType == -1, Find Video Type");
        return false;
    }
    const int codec = codecOfPayload(data, len);
    if (codec < 0)
        return false;
    m_streamVideoType = codec;
    m_fallbackId = streamId;
    char text[96];
    std::snprintf(text, sizeof text, "no program stream map: video from stream id 0x%x as %s", streamId,
                  codec == 1 ? "H.264" : "MPEG-4");
    DEMUX_LOG(text);
    return true;
}

void CMpegPsDux::putVideoData(const uint8_t* data, int len, int streamId)
{
    if (!selectVideo(data, len, streamId))
        return;
    if (m_fallbackId >= 0) {
        putUnalignedVideo(data, len);
        return;
    }
    if (m_streamVideoType == 1) {
        if (len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
            const int nal = len > 4 ? data[4] & 0x1F : 0;
            if (m_frameLen > 0 && ((nal >= 1 && nal <= 12) || nal == 14 || nal == 20))
                emitFrame(INTAKE_H264);
            m_framePts = m_pts;
            m_frameDts = m_dts;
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
        m_framePts = m_pts;
        m_frameDts = m_dts;
        m_frameType = demux::mpeg4FrameType(data, len);
    }
    appendFrame(data, len);
}

// Without a map the muxer is not one that starts each frame in a PES packet
// of its own (ffmpeg's writes 2 KiB packets whatever the frames): frames are
// cut where an access unit starts, wherever that falls.
void CMpegPsDux::putUnalignedVideo(const uint8_t* data, int len)
{
    if (m_frameLen == 0) {
        m_framePts = m_pts;
        m_frameDts = m_dts;
        m_scanFrom = 0;
        m_frameHasPicture = false;
    }
    const int before = m_frameLen;
    appendFrame(data, len);
    if (m_frameLen == before)
        return; // no room: the frame keeps what it has
    const bool h264 = m_streamVideoType == 1;
    // A start code may straddle the packets: look back over the last bytes.
    for (int i = m_scanFrom > 3 ? m_scanFrom - 3 : 0; (i = findStartCode(m_framebuf, i, m_frameLen - 1)) >= 0;
         ++i) {
        const uint8_t* q = m_framebuf + i;
        const int b = q[3];
        bool picture, startsUnit;
        if (h264) {
            const int type = b & 0x1F;
            picture = type == 1 || type == 5;
            // first_mb_in_slice 0 (its ue(v) is the single bit 1): a new picture.
            const bool firstSlice = picture && i + 4 < m_frameLen && (q[4] & 0x80) != 0;
            startsUnit = (type >= 6 && type <= 9) || firstSlice;
        } else {
            picture = b == 0xB6;
            startsUnit = b == 0xB6 || b == 0xB0 || b == 0xB3 || b <= 0x2F;
        }
        if (startsUnit && m_frameHasPicture) {
            // The unit begins at its start code, with a leading zero byte if any.
            const int at = (i > 0 && m_framebuf[i - 1] == 0) ? i - 1 : i;
            const int rest = m_frameLen - at;
            m_frameLen = at;
            m_frameType = unalignedFrameType();
            emitFrame(h264 ? INTAKE_H264 : INTAKE_MPEG4);
            std::memmove(m_framebuf, m_framebuf + at, size_t(rest));
            m_frameLen = rest;
            // The new frame started in this packet: it takes this packet's stamp.
            m_framePts = m_pts;
            m_frameDts = m_dts;
            m_frameHasPicture = false;
            i -= at;
        }
        if (picture)
            m_frameHasPicture = true;
        i += 2;
    }
    m_scanFrom = m_frameLen;
}

int CMpegPsDux::unalignedFrameType() const
{
    if (m_streamVideoType != 1)
        return demux::mpeg4FrameType(m_framebuf, m_frameLen);
    for (int i = 0; (i = findStartCode(m_framebuf, i, m_frameLen - 2)) >= 0; ++i) {
        const int type = m_framebuf[i + 3] & 0x1F;
        if (type == 5 || type == 7)
            return 0;
    }
    const uint8_t* slice = nullptr;
    int sliceLen = 0;
    if (CH264ParserHelper::ParseRealNal(m_framebuf, m_frameLen, slice, sliceLen))
        return CH264ParserHelper::ParseSlice(slice + 5, sliceLen - 5);
    return 3; // unknown: never taken for a key frame
}

void CMpegPsDux::reset()
{
    m_pts = 0;
    m_dts = IDateOwner::kNoDts;
    m_bPackFound = false;
    m_bPacketFound = false;
    m_state = 0;
    m_len = 0;
    m_curPos = 0;
    m_bRunning = false;
    m_frameLen = 0;
    m_framePts = 0;
    m_frameDts = IDateOwner::kNoDts;
    m_frameType = 0;
    m_streamVideoType = -1;
    m_streamAudioType = -1;
    m_mapSeen = false;
    m_packsWithoutMap = 0;
    m_videoPesWithoutMap = 0;
    m_fallbackId = -1;
    m_toldUnrecognised = false;
    m_scanFrom = 0;
    m_frameHasPicture = false;
}

void CMpegPsDux::resync()
{
    m_state = 0;
    m_bPackFound = false;
    m_bPacketFound = false;
    if (m_owner != nullptr)
        m_owner->notifyError();
}
