/*
 * Builds program and transport streams byte by byte. Both writers append to their own m_out in
 * call order, so the caller decides where headers, tables and packets stand and can leave some out
 * or damage them through raw() and packet(). pes() makes the packets for both: PsWriter splits the
 * payload first and wraps each piece, while TsWriter wraps the payload once and then cuts the
 * result into 188-byte packets. TsWriter also keeps a continuity counter per PID, shared by tables
 * and PES packets.
 */
#include "TestMux.h"

#include <algorithm>
#include <cstddef>

using std::size_t;

namespace testmux {

// The two vectors must be different objects, as insert() may not take its range from the vector it
// grows.
void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Spreads the 33 bits over five bytes as 3, 8, 7, 8 and 7, with a marker bit of 1 at the end of
// the first, third and fifth. 3600 becomes 21 00 01 1C 21.
static void putPts(Bytes& b, uint64_t pts)
{
    b.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    b.push_back(uint8_t(pts >> 22));
    b.push_back(uint8_t(((pts >> 14) & 0xFE) | 1));
    b.push_back(uint8_t(pts >> 7));
    b.push_back(uint8_t(((pts << 1) & 0xFE) | 1));
}

Bytes pes(int streamId, const Bytes& payload, bool withPts, uint64_t pts)
{
    Bytes b = {0, 0, 1, uint8_t(streamId), 0, 0, 0x80, uint8_t(withPts ? 0x80 : 0x00),
               uint8_t(withPts ? 5 : 0)};
    if (withPts)
        putPts(b, pts);
    append(b, payload);
    // The length field counts what follows its own two bytes: 300 payload bytes with a PTS give 9
    // + 5 + 300 - 6 = 308, stored as 01 34.
    size_t len = b.size() - 6;
    // Video PES in a transport stream may leave the length open.
    if (len > 0xFFFF)
        len = 0;
    b[4] = uint8_t(len >> 8);
    b[5] = uint8_t(len);
    return b;
}

// stuffing must be 0 to 7, since it is stored in the low three bits of the last header byte and
// has to match the number of 0xFF bytes written.
void PsWriter::packHeader(int stuffing)
{
    append(m_out, {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3,
                   uint8_t(0xF8 | stuffing)});
    for (int i = 0; i < stuffing; ++i)
        m_out.push_back(0xFF);
}

void PsWriter::systemHeader()
{
    append(m_out, {0, 0, 1, 0xBB, 0x00, 0x0C, 0x80, 0x1E, 0xFF, 0xFE, 0xE1, 0x7F, 0xE0, 0xE0,
                   0xE8, 0xC0, 0xC0, 0x20});
}

void PsWriter::streamMap(const std::vector<MapEntry>& entries)
{
    const int mapLen = 4 * int(entries.size());
    // The 10 are two bytes of flags, two length fields of two bytes and the four-byte CRC. Two
    // entries give mapLen 8 and len 18.
    const int len = 10 + mapLen;
    Bytes b = {0, 0, 1, 0xBC, uint8_t(len >> 8), uint8_t(len), 0xE0, 0xFF, 0, 0,
               uint8_t(mapLen >> 8), uint8_t(mapLen)};
    for (const MapEntry& e : entries)
        append(b, {uint8_t(e.streamType), uint8_t(e.streamId), 0, 0});
    append(b, {0, 0, 0, 0});
    append(m_out, b);
}

void PsWriter::pesPackets(int streamId, const Bytes& payload, uint64_t pts, int maxPayload)
{
    size_t off = 0;
    bool first = true;
    // An empty payload still produces one packet. maxPayload must be above 0 or off would not
    // advance; 300 bytes at 120 give 120, 120 and 60.
    do {
        size_t n = std::min(payload.size() - off, size_t(maxPayload));
        append(m_out, pes(streamId, Bytes(payload.begin() + long(off), payload.begin() + long(off + n)),
                          first, pts));
        off += n;
        first = false;
    } while (off < payload.size());
}

const Bytes& PsWriter::finish()
{
    packHeader();
    Bytes pad = {0, 0, 1, 0xBE, 0, 200};
    pad.resize(206, 0xFF);
    append(m_out, pad);
    packHeader();
    return m_out;
}

// The final 0 of the header is the pointer field: the section starts right behind it. Only 183
// bytes remain for sec, and resize() would cut off a longer one.
Bytes TsWriter::section(int pid, const Bytes& sec)
{
    Bytes p = {0x47, uint8_t(0x40 | (pid >> 8)), uint8_t(pid), uint8_t(0x10 | m_cc[pid]++ % 16), 0};
    append(p, sec);
    p.resize(188, 0xFF);
    return p;
}

void TsWriter::pat(int sectionLengthOverride)
{
    // The override changes only the declared length; the section body stays the same.
    int sl = sectionLengthOverride >= 0 ? sectionLengthOverride : 13;
    Bytes s = {0x00, uint8_t(0xB0 | (sl >> 8)), uint8_t(sl), 0x00, 0x01, 0xC1, 0x00, 0x00,
               0x00, 0x01, uint8_t(0xE0 | (kPmtPid >> 8)), uint8_t(kPmtPid & 0xFF), 0, 0, 0, 0};
    append(m_out, section(0, s));
}

void TsWriter::pmt(const std::vector<TsStream>& streams)
{
    int sl = 9 + 5 * int(streams.size()) + 4;
    int pcr = streams.empty() ? 0x1FFF : streams[0].pid;
    Bytes s = {0x02, uint8_t(0xB0 | (sl >> 8)), uint8_t(sl), 0x00, 0x01, 0xC1, 0x00, 0x00,
               uint8_t(0xE0 | (pcr >> 8)), uint8_t(pcr), 0xF0, 0x00};
    for (const TsStream& e : streams)
        append(s, {uint8_t(e.streamType), uint8_t(0xE0 | (e.pid >> 8)), uint8_t(e.pid), 0xF0, 0x00});
    append(s, {0, 0, 0, 0});
    append(m_out, section(kPmtPid, s));
}

// Advances the PID's counter even for packets the caller then drops, which leaves a gap in the
// numbering as real loss would.
std::vector<Bytes> TsWriter::pesToPackets(int pid, int streamId, const Bytes& payload, bool withPts,
                                          uint64_t pts)
{
    Bytes data = pes(streamId, payload, withPts, pts);
    std::vector<Bytes> out;
    size_t off = 0;
    while (off < data.size()) {
        size_t n = std::min(data.size() - off, size_t(184));
        Bytes p = {0x47, uint8_t((off == 0 ? 0x40 : 0) | (pid >> 8)), uint8_t(pid), 0};
        if (n < 184) {
            // Header, length byte, field and data must add up to 188. For n = 130 the field is 53
            // bytes, one of flags and 52 of stuffing; for n = 183 it is 0 and the length byte
            // alone fills the gap.
            int afl = int(183 - n);
            p[3] = uint8_t(0x30 | m_cc[pid]++ % 16);
            p.push_back(uint8_t(afl));
            if (afl > 0) {
                p.push_back(0x00);
                p.resize(p.size() + size_t(afl - 1), 0xFF);
            }
        } else {
            p[3] = uint8_t(0x10 | m_cc[pid]++ % 16);
        }
        p.insert(p.end(), data.begin() + long(off), data.begin() + long(off + n));
        out.push_back(p);
        off += n;
    }
    return out;
}

void TsWriter::pesPackets(int pid, int streamId, const Bytes& payload, bool withPts, uint64_t pts)
{
    for (const Bytes& p : pesToPackets(pid, streamId, payload, withPts, pts))
        append(m_out, p);
}

const Bytes& TsWriter::finish()
{
    Bytes null = {0x47, 0x1F, 0xFF, 0x10};
    null.resize(188, 0xFF);
    for (int i = 0; i < 3; ++i)
        append(m_out, null);
    return m_out;
}

} // namespace testmux
