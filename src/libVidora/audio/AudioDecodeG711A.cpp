/*
 * Decodes A-law by handing expand() a 256-entry table computed at compile time from alawToLinear,
 * so decoding itself only looks values up.
 */
#include "AudioDecodeG711A.h"

#include "AudioDecodeG711.h"

namespace {

constexpr struct Table {
    int16_t v[256];
    constexpr Table() : v()
    {
        // Byte 0xD5 becomes 0x80 after the XOR and yields 8; 0x55 yields -8.
        for (int i = 0; i < 256; ++i)
            v[i] = g711::alawToLinear(static_cast<uint8_t>(i));
    }
} kTable;

} // namespace

int CAudioDecodeG711A::getAudioParam(int* sampleRate, uint8_t* channels)
{
    if (sampleRate)
        *sampleRate = 8000;
    if (channels)
        *channels = 1;
    return 0;
}

int CAudioDecodeG711A::decode(uint8_t* out, int outCapacity, const uint8_t* in, int inLen,
                               int* consumed)
{
    return g711::expand(kTable.v, out, outCapacity, in, inLen, consumed);
}
