#include "TSDemux.h"

#include "DemuxLog.h"
#include "H264ParserHelper.h"
#include "MediaCodes.h"
#include "PesHeader.h"
#include "PesUtil.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

using demux::isStartCode;
using demux::readU16;

namespace {

constexpr int kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr int kAudioBufSize = 524288;
constexpr int kMaxSectionLength = 185;
// Distinct programs kept from association sections with section_number > 0,
// which append; a stream repeating such a section must not grow the list.
constexpr size_t kMaxPrograms = 1024;

constexpr int kTablePat = 0x00;
constexpr int kTablePmt = 0x02;

uint32_t readU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Offset of the section that starts in this packet (behind the adaptation
// field and pointer_field), or -1 when no section starts here.
int sectionOffset(const uint8_t* pkt)
{
    if ((pkt[1] & 0x40) == 0 || (pkt[3] & 0x10) == 0)
        return -1;
    int pos = 4;
    if (pkt[3] & 0x20)
        pos += 1 + pkt[4];
    if (pos >= kPacketSize)
        return -1;
    pos += 1 + pkt[pos];
    return pos + 3 <= kPacketSize ? pos : -1;
}

int sectionLength(const uint8_t* s)
{
    return ((s[1] & 0x0F) << 8) | s[2];
}

// H.264: the type of the first slice; without one the frame keeps its type.
int h264FrameType(const uint8_t* p, int len, int current)
{
    const uint8_t* slice = nullptr;
    int sliceLen = 0;
    if (CH264ParserHelper::ParseRealNal(p, len, slice, sliceLen))
        return CH264ParserHelper::ParseSlice(slice + 5, sliceLen - 5);
    DEMUX_LOG("********CH264ParserHelper::ParseRealNal Failed !********");
    return current;
}

// H.265: IRAP pictures (BLA, IDR, CRA) are key frames, other VCL units not.
int h265FrameType(const uint8_t* p, int len, int current)
{
    for (int i = 0; i + 5 < len; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 0 || p[i + 3] != 1)
            continue;
        int type = (p[i + 4] >> 1) & 0x3F;
        if (type >= 16 && type <= 21)
            return 0;
        if (type <= 9)
            return 1;
        i += 3;
    }
    return current;
}

} // namespace

TSDemux::TSDemux()
    : m_buf(new (std::nothrow) uint8_t[MAX_FRAMELEN_MAX]),
      m_framebuf(new (std::nothrow) uint8_t[MAX_FRAMELEN_MAX]),
      m_audiobuf(new (std::nothrow) uint8_t[kAudioBufSize])
{
}

TSDemux::~TSDemux()
{
    delete[] m_buf;
    delete[] m_framebuf;
    delete[] m_audiobuf;
}

void TSDemux::reset()
{
    m_len = 0;
    m_frameLen = 0;
    m_headerTail = 0;
    m_headerTailPid = -1;
    m_frameType = 0;
    m_bPatFound = false;
    m_videoKind = -1;
    m_audioType = -1;
    m_audioLen = 0;
    std::vector<TsPatProgram> programs = std::move(m_pat.programs);
    std::vector<TsPmtStream> streams = std::move(m_pmt.streams);
    programs.clear();
    streams.clear();
    m_pat = TsPat{};
    m_pmt = TsPmt{};
    m_pat.programs = std::move(programs);
    m_pmt.streams = std::move(streams);
    m_pts = 0;
    m_dts = IDateOwner::kNoDts;
    m_bStarted = false;
}

void TSDemux::inputData(const uint8_t* data, int len)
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
    }
    if (len > MAX_FRAMELEN_MAX)
        return;
    std::memcpy(m_buf + m_len, data, size_t(len));
    m_len += len;
}

int TSDemux::parse()
{
    if (m_buf == nullptr || m_framebuf == nullptr) {
        DEMUX_LOG("m_buf = " << static_cast<const void*>(m_buf) << "m_framebuf ="
                        << static_cast<const void*>(m_framebuf) << " NULL,return");
        return -1;
    }
    int off = 0;
    // A packet is taken only when the sync byte repeats at two further packet
    // positions, so the last two packets wait for the next block.
    while (m_len - off > 2 * kPacketSize + 2) {
        const uint8_t* p = m_buf + off;
        if (p[0] != kSyncByte) {
            const void* hit = std::memchr(p + 1, kSyncByte, size_t(m_len - off - 2 * kPacketSize - 3));
            off = hit ? int(static_cast<const uint8_t*>(hit) - m_buf) : m_len - 2 * kPacketSize - 2;
            continue;
        }
        if (p[kPacketSize] != kSyncByte || p[2 * kPacketSize] != kSyncByte) {
            ++off;
            continue;
        }
        if (!m_bPatFound && (((p[1] & 0x1F) << 8) | p[2]) == 0) {
            int s = sectionOffset(p);
            if (s >= 0 && p[s] == kTablePat) {
                int sl = sectionLength(p + s);
                if (sl <= kMaxSectionLength && s + 3 + sl <= kPacketSize)
                    m_bPatFound = true;
                else
                    DEMUX_LOG("Pat.section_length:" << sl);
            }
        }
        processPacket(p);
        off += kPacketSize;
    }
    // Nothing taken (a block too short for a packet and its two syncs): the
    // bytes stay where they are.
    if (off > 0) {
        std::memmove(m_buf, m_buf + off, size_t(m_len - off));
        m_len -= off;
    }
    return 0;
}

const TsPmtStream* TSDemux::findStream(int pid) const
{
    for (const TsPmtStream& s : m_pmt.streams)
        if (s.elementary_PID == pid)
            return &s;
    return nullptr;
}

bool TSDemux::isProgramPid(int pid) const
{
    for (const TsPatProgram& p : m_pat.programs)
        if (p.pid == pid)
            return true;
    return false;
}

void TSDemux::processPacket(const uint8_t* pkt)
{
    const bool unitStart = (pkt[1] & 0x40) != 0;
    const int pid = ((pkt[1] & 0x1F) << 8) | pkt[2];
    const int afc = (pkt[3] >> 4) & 3;

    if (pid == 0) {
        int s = sectionOffset(pkt);
        if (s >= 0)
            readPat(pkt + s, kPacketSize - s);
        return;
    }
    if (pid == 1 || pid == 2 || pid == 0x1FFF)
        return;
    const TsPmtStream* stream = findStream(pid);
    if (stream == nullptr) {
        if (isProgramPid(pid)) {
            int s = sectionOffset(pkt);
            if (s >= 0)
                readPmt(pkt + s, kPacketSize - s);
        }
        return;
    }
    const int streamType = stream->stream_type;

    if (unitStart) {
        m_bStarted = true;
        if (m_frameLen > 0) {
            if (m_owner != nullptr)
                m_owner->onVideoData(m_framebuf, m_frameLen, uint32_t(m_pts), uint32_t(m_pts >> 32),
                                     m_videoKind == 2 ? (m_frameType | 0x30) : m_frameType,
                                     m_videoKind == 0 ? 5 : 0, m_dts);
            m_frameLen = 0;
        }
        if (m_audioLen > 0) {
            if (m_owner != nullptr)
                m_owner->onAudioData(m_audiobuf, m_audioLen, uint32_t(m_pts), m_audioType);
            m_audioLen = 0;
        }
    } else if (!m_bStarted) {
        return;
    }

    if ((afc & 1) == 0)
        return;
    int start = 4;
    if (afc & 2)
        start += 1 + pkt[4];
    if (start > kPacketSize)
        return; // adaptation field longer than the packet
    const uint8_t* payload = pkt + start;
    int len = kPacketSize - start;

    if (unitStart) {
        parsePesStart(pid, payload, len, streamType);
        return;
    }
    if (m_headerTail > 0 && pid == m_headerTailPid) {
        // The rest of a PES header that did not fit its first packet: header
        // bytes, not payload.
        const int skip = std::min(len, m_headerTail);
        payload += skip;
        len -= skip;
        m_headerTail -= skip;
    }
    if (streamType == STREAM_TYPE_H264 || streamType == STREAM_TYPE_MPEG4_VIDEO || streamType == STREAM_TYPE_H265) {
        if (m_frameLen + len > MAX_FRAMELEN_MAX) {
            DEMUX_LOG("********m_frameLen+iCopyLen<=MAX_FRAMELEN_MAX:");
            return;
        }
        std::memcpy(m_framebuf + m_frameLen, payload, size_t(len));
        m_frameLen += len;
    } else if (streamType == STREAM_TYPE_G711A && m_audiobuf != nullptr) {
        if (m_audioLen + len <= kAudioBufSize) {
            std::memcpy(m_audiobuf + m_audioLen, payload, size_t(len));
            m_audioLen += len;
        }
    }
}

void TSDemux::parsePesStart(int pid, const uint8_t* p, int len, int streamType)
{
    // The header must be readable in the packet that starts the PES, up to
    // its PTS: one that is not, or not MPEG-2 syntax, is passed over. A header
    // longer than the packet leaves this packet no payload, and the rest of
    // it is skipped in the packets that follow.
    demux::PesHeader pes;
    const demux::PesResult read = demux::readPesHeader(p, len, demux::PesSyntax::Mpeg2, &pes);
    m_headerTail = 0;
    if (read == demux::PesResult::Bad || !pes.fieldsRead)
        return;
    if (read == demux::PesResult::NeedMore) {
        m_headerTail = pes.payloadOffset - len;
        m_headerTailPid = pid;
    }
    const int streamId = pes.streamId;
    if (pes.hasPts) {
        m_pts = pes.pts;
        m_dts = int64_t(pes.hasDts ? pes.dts : pes.pts);
    }
    const int payloadStart = pes.payloadOffset;
    const int payloadLen = read == demux::PesResult::Ok ? len - payloadStart : 0;

    m_frameLen = 0;
    if (streamId >= 0xE0 && streamId <= 0xEF) {
        if (payloadLen > 0)
            std::memcpy(m_framebuf, p + payloadStart, size_t(payloadLen));
        m_frameLen = payloadLen;
        m_frameType = 0;
    }

    switch (streamType) {
    case STREAM_TYPE_H264:
        m_videoKind = 1;
        m_frameType = h264FrameType(m_framebuf, m_frameLen, m_frameType);
        break;
    case STREAM_TYPE_H265:
        m_videoKind = 2;
        m_frameType = h265FrameType(m_framebuf, m_frameLen, m_frameType);
        break;
    case STREAM_TYPE_MPEG4_VIDEO:
        m_videoKind = 0;
        m_frameType = demux::mpeg4FrameType(m_framebuf, m_frameLen);
        break;
    case STREAM_TYPE_G711A:
        if (m_audiobuf == nullptr)
            break;
        m_audioType = STREAM_TYPE_G711A;
        m_audioLen = payloadLen;
        if (payloadLen > 0)
            std::memcpy(m_audiobuf, p + payloadStart, size_t(payloadLen));
        break;
    default:
        break;
    }
}

void TSDemux::readPat(const uint8_t* s, int available)
{
    if (s[0] != kTablePat)
        return;
    const int sl = sectionLength(s);
    // Sections are not reassembled: one that does not end in this packet
    // cannot be read, and a header without room for its CRC is damaged.
    if (sl > kMaxSectionLength || 3 + sl > available || sl < 9) {
        DEMUX_LOG("Pat.section_length:" << sl);
        return;
    }
    m_pat.table_id = s[0];
    m_pat.section_syntax_indicator = s[1] >> 7;
    m_pat.section_length = sl;
    m_pat.transport_stream_id = readU16(s + 3);
    m_pat.version_number = (s[5] >> 1) & 0x1F;
    m_pat.current_next_indicator = s[5] & 1;
    m_pat.section_number = s[6];
    m_pat.last_section_number = s[7];
    m_pat.crc_32 = readU32(s + 3 + sl - 4);
    if (m_pat.section_number == 0)
        m_pat.programs.clear();
    for (int walked = 0; walked < sl - 12; walked += 4) {
        const uint8_t* e = s + 8 + walked;
        TsPatProgram prog{readU16(e), ((e[2] & 0x1F) << 8) | e[3]};
        bool known = false;
        for (const TsPatProgram& q : m_pat.programs)
            known |= q.program_number == prog.program_number && q.pid == prog.pid;
        if (!known && m_pat.programs.size() < kMaxPrograms)
            m_pat.programs.push_back(prog);
    }
}

void TSDemux::readPmt(const uint8_t* s, int available)
{
    if (s[0] != kTablePmt)
        return; // another table on a program PID (a NIT, for one)
    const int sl = sectionLength(s);
    if (sl > kMaxSectionLength || 3 + sl > available || sl < 13) {
        DEMUX_LOG("tPmt.section_length:" << sl);
        return;
    }
    m_pmt.table_id = s[0];
    m_pmt.section_syntax_indicator = s[1] >> 7;
    m_pmt.section_length = sl;
    m_pmt.program_number = readU16(s + 3);
    m_pmt.version_number = (s[5] >> 1) & 0x1F;
    m_pmt.current_next_indicator = s[5] & 1;
    m_pmt.section_number = s[6];
    m_pmt.last_section_number = s[7];
    m_pmt.PCR_PID = ((s[8] & 0x1F) << 8) | s[9];
    m_pmt.program_info_length = ((s[10] & 0x0F) << 8) | s[11];
    const int entriesEnd = 3 + sl - 4; // the CRC_32 follows
    m_pmt.crc_32 = readU32(s + entriesEnd);
    m_pmt.streams.clear();
    for (int pos = 12 + m_pmt.program_info_length; pos + 5 <= entriesEnd;) {
        const uint8_t* e = s + pos;
        const int esInfoLen = ((e[3] & 0x0F) << 8) | e[4];
        if (pos + 5 + esInfoLen > entriesEnd)
            break;
        m_pmt.streams.push_back(TsPmtStream{e[0], ((e[1] & 0x1F) << 8) | e[2], esInfoLen,
                                            std::vector<uint8_t>(e + 5, e + 5 + esInfoLen)});
        pos += 5 + esInfoLen;
    }
}
