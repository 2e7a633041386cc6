// Shared G.711 conversion: one output sample per input byte, through a
// 256-entry table, signed 16-bit little-endian, mono, 8000 Hz.
#pragma once
#include <cstdint>

namespace g711 {

// Writes min(inLen, outCapacity / 2) samples; *consumed (when given) = that count.
int expand(const int16_t (&table)[256], uint8_t* out, int outCapacity, const uint8_t* in,
           int inLen, int* consumed);

// ITU-T G.711 expansions scaled to the full 16-bit range
// (A-law x 8: -32256..32256, mu-law x 4: -32124..32124).
constexpr int16_t alawToLinear(uint8_t b)
{
    const int v = b ^ 0x55;
    const int m = v & 0x0F;
    const int e = (v & 0x70) >> 4;
    int t = (m << 4) + 8;
    if (e == 1)
        t = (m << 4) + 0x108;
    else if (e >= 2)
        t = ((m << 4) + 0x108) << (e - 1);
    return static_cast<int16_t>((v & 0x80) ? t : -t);
}

constexpr int16_t ulawToLinear(uint8_t b)
{
    const int v = static_cast<uint8_t>(~b);
    int t = ((v & 0x0F) << 3) + 0x84;
    t <<= (v & 0x70) >> 4;
    return static_cast<int16_t>((v & 0x80) ? 0x84 - t : t - 0x84);
}

} // namespace g711
