// Input: byte 0 picks the law (bit 0) and, with byte 1, the output room the
// caller offers (odd sizes and too small included); the rest is payload.
// The output buffer is exactly that size, so any write past it is seen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "AudioDecodeG711.h"
#include "AudioDecodeG711A.h"
#include "AudioDecodeG711U.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool alaw = (data[0] & 1) != 0;
    const int room = ((data[0] >> 1) << 8 | data[1]) & 0x3FFF;
    const uint8_t* in = data + 2;
    const int inLen = static_cast<int>(size - 2);

    CAudioDecodeG711A a;
    CAudioDecodeG711U u;
    CAudioDecodeImpl& dec = alaw ? static_cast<CAudioDecodeImpl&>(a) : u;
    std::vector<uint8_t> out(static_cast<size_t>(room));
    int consumed = -1;
    const int n = dec.decode(room ? out.data() : nullptr, room, in, inLen, &consumed);

    // One 16-bit sample per input byte, never more than fits.
    const int expect = room > 1 ? (inLen < room / 2 ? inLen : room / 2) : 0;
    if (consumed != expect || n != 2 * consumed)
        std::abort();
    // 8000 Hz mono whatever the bytes; the names stay in range for any code.
    int rate = 0;
    uint8_t channels = 0;
    if (dec.getAudioParam(&rate, &channels) != 0 || rate != 8000 || channels != 1 ||
        dec.getDecType() != (alaw ? AUDIO_DECODER_G711A : AUDIO_DECODER_G711U) ||
        getDecoderName(static_cast<int8_t>(data[1])) == nullptr)
        std::abort();
    // Both laws are odd-symmetric around the sign bit: flipping it negates the sample.
    for (int i = 0; i < consumed; ++i) {
        const int16_t s = static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8);
        // The table, built at compile time, holds what the law gives at run time.
        if (s != (alaw ? g711::alawToLinear(in[i]) : g711::ulawToLinear(in[i])))
            std::abort();
        uint8_t flipped = static_cast<uint8_t>(in[i] ^ 0x80);
        uint8_t o[2];
        dec.decode(o, 2, &flipped, 1, nullptr);
        if (static_cast<int16_t>(o[0] | o[1] << 8) != -s)
            std::abort();
    }
    return 0;
}
