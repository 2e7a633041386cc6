// The PES packet header (ISO/IEC 13818-1 2.4.3.6), read by both
// demultiplexers through one end-checked reader: a length check before every
// field, and three outcomes:
// - Ok: every field is read and the payload starts inside the bytes given;
// - NeedMore: the bytes end inside the header (fields read so far are set:
//   with fieldsRead, only the header's tail, which holds nothing this library
//   reads, is missing);
// - Bad: not a header this library reads (error says why).
#pragma once
#include <cstdint>

namespace demux {

enum class PesResult { Ok, NeedMore, Bad };
enum class PesError { None, NoStartCode, NotMpeg2, ForbiddenPtsFlags };

struct PesHeader {
    int streamId = -1;
    int packetLength = -1;   // PES_packet_length; 0 = unbounded (video in a transport stream)
    bool hasPts = false;     // set once the PTS is read
    uint64_t pts = 0;        // 33 bits, 90 kHz
    bool fieldsRead = false; // everything up to the header data length's end is read
    int payloadOffset = -1;  // from the start code; known once the header data length is read
    PesError error = PesError::None;
};

// The largest run of 0xFF stuffing a program stream may put in front of the
// flag bytes (an MPEG-1 habit some muxers keep).
constexpr int kMaxLeadingStuffing = 16;

// Reads the header at data[0] (its start code) from len bytes. Leading 0xFF
// stuffing of up to maxLeadingStuffing bytes is passed over.
PesResult readPesHeader(const uint8_t* data, int len, int maxLeadingStuffing, PesHeader* h);

} // namespace demux
