/*
 * Checks the G.711 A-law and mu-law decoders against the ffmpeg program, against fixed values and
 * at the limits of their buffers. decodeAll and ffmpegDecode feed the same 256 code bytes in
 * ascending order and both return samples indexed by code, so their vectors can be compared
 * directly. The comparison needs ffmpeg on the search path; the remaining tests run without it.
 * These cover known codes, short or empty input and output, and the type numbers and names.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/AudioDecodeG711A.h"
#include "audio/AudioDecodeG711U.h"

namespace {

// The result is indexed by code byte, so a[0xD5] is the sample for code 0xD5. Each code gives one
// 16-bit sample, hence 256 bytes in and 512 out.
std::vector<int16_t> decodeAll(CAudioDecodeImpl& dec)
{
    uint8_t codes[256];
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    uint8_t out[512];
    // Starts at a value no decode should report, so a decoder that leaves it unset is noticed.
    int consumed = -1;
    EXPECT_EQ(dec.decode(out, sizeof out, codes, 256, &consumed), 512);
    EXPECT_EQ(consumed, 256);
    std::vector<int16_t> pcm(256);
    // Bytes 00 7E give 0x7E00 = 32256; F8 FF give 0xFFF8, which the cast turns into -8.
    for (int i = 0; i < 256; ++i)
        pcm[i] = static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8); // little-endian
    return pcm;
}

// FFmpeg's own decoder of the same 256 code bytes.
std::vector<int16_t> ffmpegDecode(const char* format)
{
    // The process id keeps test processes running side by side from overwriting each other's
    // input.
    const std::string raw = ::testing::TempDir() + "g711_codes_" + std::to_string(::getpid()) + ".raw";
    FILE* f = std::fopen(raw.c_str(), "wb");
    for (int i = 0; i < 256; ++i)
        std::fputc(i, f);
    // Closing flushes the codes to disk before ffmpeg opens the file.
    std::fclose(f);
    const std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -f ") + format
        + " -ar 8000 -ac 1 -i '" + raw + "' -f s16le -";
    std::vector<int16_t> pcm;
    FILE* p = ::popen(cmd.c_str(), "r");
    uint8_t b[2];
    // If ffmpeg cannot run, the vector stays short and the caller's size check of 256 fails.
    while (p && std::fread(b, 1, 2, p) == 2)
        pcm.push_back(static_cast<int16_t>(b[0] | b[1] << 8));
    if (p)
        ::pclose(p);
    std::remove(raw.c_str());
    return pcm;
}

// Both laws equal FFmpeg's decoders sample for sample over all 256 codes:
// FFmpeg scales its G.711 output to the same 16-bit range (A-law x 8, mu-law x 4).
TEST(G711, AllCodesEqualFfmpegsDecoders)
{
    CAudioDecodeG711A alaw;
    CAudioDecodeG711U ulaw;
    const auto refA = ffmpegDecode("alaw");
    const auto refU = ffmpegDecode("mulaw");
    ASSERT_EQ(refA.size(), 256u);
    ASSERT_EQ(refU.size(), 256u);
    EXPECT_EQ(decodeAll(alaw), refA);
    EXPECT_EQ(decodeAll(ulaw), refU);
}

// Pins the smallest and largest samples without ffmpeg. The top bit carries the sign: 0xD5 and
// 0x55 differ only there and give 8 and -8. A-law has no zero, while mu-law has two codes for it.
TEST(G711, KnownCodes)
{
    CAudioDecodeG711A alaw;
    CAudioDecodeG711U ulaw;
    const auto a = decodeAll(alaw);
    const auto u = decodeAll(ulaw);
    EXPECT_EQ(a[0xD5], 8);
    EXPECT_EQ(a[0x55], -8);
    EXPECT_EQ(a[0xAA], 32256);
    EXPECT_EQ(a[0x2A], -32256);
    EXPECT_EQ(u[0xFF], 0);
    EXPECT_EQ(u[0x7F], 0);
    EXPECT_EQ(u[0x80], 32124);
    EXPECT_EQ(u[0x00], -32124);
}

TEST(G711, DecodeStopsAtTheSmallerOfInputAndWholeOutputSamples)
{
    CAudioDecodeG711A alaw;
    const uint8_t in[10] = {0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5, 0xD5};
    // The sample count is the smaller of inLen and cap / 2. With 10 codes and 9 bytes of room, 4
    // samples fit: 8 bytes are returned and 4 codes consumed. One byte of room or a negative
    // length gives 0.
    const struct {
        int inLen, cap, ret, consumed;
    } cases[] = {{10, 9, 8, 4}, {10, 20, 20, 10}, {10, 100, 20, 10}, {0, 20, 0, 0},
                 {3, 1, 0, 0},  {3, 0, 0, 0},     {-5, 20, 0, 0}};
    for (const auto& c : cases) {
        uint8_t out[100];
        // The fill makes stray writes visible: the byte just after the returned length must still
        // be 0xEE. The longest result is 20 bytes, so that byte is always inside the buffer.
        std::memset(out, 0xEE, sizeof out);
        int consumed = -1;
        EXPECT_EQ(alaw.decode(out, c.cap, in, c.inLen, &consumed), c.ret) << c.inLen << "/" << c.cap;
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(out[c.ret], 0xEE) << "wrote past the samples";
        if (c.ret > 0) {
            EXPECT_EQ(out[0] | out[1] << 8, 8);
        }
    }
}

TEST(G711, TypesParametersAndNames)
{
    CAudioDecodeG711A a;
    CAudioDecodeG711U u;
    // Calls through a base pointer must reach the derived class's type number.
    std::unique_ptr<CAudioDecodeImpl> viaBase = std::make_unique<CAudioDecodeG711U>();
    EXPECT_EQ(a.getDecType(), 4);
    EXPECT_EQ(u.getDecType(), 5);
    EXPECT_EQ(viaBase->getDecType(), 5);
    int rate = 0;
    uint8_t channels = 0;
    EXPECT_EQ(a.getAudioParam(&rate, &channels), 0);
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(channels, 1);
    // The defaults do nothing and may be called in the element's order.
    viaBase->initDecoder();
    viaBase->startDecoder();
    viaBase->parseParam(nullptr, 0);
    viaBase->uninitDecoder();

    // The position in this list is the type number, so entries 4 and 5 agree with what getDecType
    // returned above.
    const char* names[] = {"AUDIO_DECODER_AAC",   "AUDIO_DECODER_G729",  "AUDIO_DECODER_G726",
                           "AUDIO_DECODER_Speex", "AUDIO_DECODER_G711A", "AUDIO_DECODER_G711U"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(getDecoderName(i), names[i]);
    // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
    // an int literal.
    for (int bad : {6, -1, 1000, -2147483647 - 1})
        EXPECT_STREQ(getDecoderName(bad), "AUDIO_DECODER_UNKNOWN");
}

} // namespace
