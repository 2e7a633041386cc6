// Small readers shared by the program and transport stream demultiplexers.
// Callers check the bounds before calling; these only decode.
#pragma once
#include <cstdint>

namespace demux {

inline bool isStartCode(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

inline int readU16(const uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

// MPEG-4 Visual: a frame beginning with a VOS, VO or GOV header is a key
// frame; one beginning with a VOP is a key frame only for an I-VOP
// (vop_coding_type 00 in the top bits of the byte after the start code).
inline int mpeg4FrameType(const uint8_t* p, int len)
{
    if (len < 4)
        return 1;
    switch (p[3]) {
    case 0x00:
    case 0xB0:
    case 0xB3:
        return 0;
    case 0xB6:
        return len > 4 && (p[4] >> 6) == 0 ? 0 : 1;
    default:
        return 1;
    }
}

} // namespace demux
