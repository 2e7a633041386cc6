// The PES packet header, read by both demultiplexers through one end-checked
// reader: a length check before every field, and three outcomes:
// - Ok: every field is read and the payload starts inside the bytes given;
// - NeedMore: the bytes end inside the header (fields read so far are set:
//   with fieldsRead, only the header's tail, which holds nothing this library
//   reads, is missing);
// - Bad: not a header this library reads (error says why).
//
// Two layouts exist: the MPEG-2 one (flag bytes '10xxxxxx', a header data
// length, then PTS / DTS) used by transport streams and MPEG-2 program
// streams, and the MPEG-1 system stream one (up to 16 bytes of 0xFF stuffing,
// an optional 2-byte buffer size field '01...', then a PTS '0010', a PTS and
// DTS '0011' or the single byte 0x0F), which only a program stream carries.
#pragma once
#include <cstdint>

namespace demux {

enum class PesResult { Ok, NeedMore, Bad };
// UnknownSyntax: the bytes after the length fit no layout the caller reads.
enum class PesError { None, NoStartCode, UnknownSyntax, ForbiddenPtsFlags };

// Which layouts a caller reads.
enum class PesSyntax {
    Mpeg2,       // transport stream: MPEG-2 only, no leading stuffing
    Mpeg2OrMpeg1 // program stream: either, with MPEG-1's leading stuffing in front
};

struct PesHeader {
    int streamId = -1;
    int packetLength = -1;   // PES_packet_length; 0 = unbounded (video in a transport stream)
    bool mpeg1 = false;      // the MPEG-1 layout (set once its first field byte is seen)
    bool hasPts = false;     // set once the PTS is read
    uint64_t pts = 0;        // 33 bits, 90 kHz
    bool hasDts = false;     // set once the DTS is read (only ever with a PTS)
    uint64_t dts = 0;        // 33 bits, 90 kHz
    bool fieldsRead = false; // every field up to the payload's start is read
    int payloadOffset = -1;  // from the start code; known once the header data length (MPEG-2) or
                             // the last field (MPEG-1) is read
    PesError error = PesError::None;
};

// The largest run of 0xFF stuffing in front of the fields (MPEG-1's limit;
// some MPEG-2 program stream muxers keep the habit).
constexpr int kMaxLeadingStuffing = 16;

// Reads the header at data[0] (its start code) from len bytes.
PesResult readPesHeader(const uint8_t* data, int len, PesSyntax syntax, PesHeader* h);

} // namespace demux
