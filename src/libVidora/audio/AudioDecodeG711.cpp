/*
 * Turns G.711 bytes into 16-bit little-endian samples by table lookup, stopping when either the
 * input or the output space runs out.
 */
#include "AudioDecodeG711.h"

namespace g711 {

int expand(const int16_t (&table)[256], uint8_t* out, int outCapacity, const uint8_t* in,
           int inLen, int* consumed)
{
    int n = 0;
    // An odd capacity leaves its last byte unused: 5 bytes take 2 samples.
    if (out && in && inLen > 0 && outCapacity > 1)
        n = inLen < outCapacity / 2 ? inLen : outCapacity / 2;
    for (int i = 0; i < n; ++i) {
        const uint16_t s = static_cast<uint16_t>(table[in[i]]);
        out[2 * i] = static_cast<uint8_t>(s & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    if (consumed)
        *consumed = n;
    return 2 * n;
}

} // namespace g711
