// TSDemux: ffmpeg-made transport streams checked against ffprobe, our own
// muxer for G.711 A-law (stream type 0x90), and hand-made edge cases.
#include "DemuxTestUtil.h"
#include "TestMux.h"
#include "demux/TSDemux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace demuxtest;
using testmux::TsWriter;

namespace {

struct RealCase {
    const char* name;
    Real file;
    int codec;
    int typeBits; // or-ed into every frame type
    // ffmpeg's HEVC parser cuts access units at the three-byte start code, so
    // the first zero of the next unit's 00 00 00 01 counts to the previous
    // packet: the first frame is one byte longer there.
    int sizeSlack;
};
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class TsReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(TsReal, VideoMatchesFfprobe)
{
    const RealCase& c = GetParam();
    const std::string file = realStream(c.file);
    auto probe = ffprobePackets(file);
    bool hasPat = false;
    std::vector<int64_t> dts;
    auto items = runTs(readFile(file), 0, &hasPat, &dts);
    EXPECT_TRUE(hasPat);
    ASSERT_GE(probe.size(), 40u);
    // The last frame stays in the assembly buffer.
    ASSERT_EQ(probe.size() - 1, items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ('v', items[i].kind);
        EXPECT_LE(std::abs(probe[i].size - int(items[i].data.size())), c.sizeSlack)
            << probe[i].size << " vs " << items[i].data.size();
        EXPECT_EQ(probe[i].pts, items[i].pts);
        EXPECT_EQ(probe[i].dts, dts[i]) << "decode time";
        EXPECT_EQ(c.codec, items[i].codec);
        EXPECT_EQ(c.typeBits, items[i].type & 0x30);
        EXPECT_EQ(probe[i].key, (items[i].type & 0x0F) == 0) << "type " << items[i].type;
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, TsReal,
                         ::testing::Values(RealCase{"h264", Real::TsH264, 0, 0, 0},
                                           RealCase{"h265", Real::TsH265, 0, 0x30, 1},
                                           RealCase{"mpeg4", Real::TsMpeg4, 5, 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

Bytes g711(int n, uint8_t seed)
{
    Bytes b(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = uint8_t(seed + i * 13);
    return b;
}

// H.264 units with a 500-byte G.711 PES (three packets) after each frame.
TEST(TsDemux, G711AudioBetweenFrames)
{
    auto units = elementaryUnits(Real::EsH264);
    TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    const uint64_t base = (1ull << 32) - 3600 * 5;
    for (size_t i = 0; i < units.size(); ++i) {
        w.pesPackets(0x100, 0xE0, units[i].data, true, base + 3600 * i);
        w.pesPackets(0x101, 0xC0, g711(500, uint8_t(i)), true, base + 3600 * i + 1);
    }
    auto items = runTs(w.finish());
    // Each PES start emits what the previous one gathered: v0 a0 v1 a1 ...
    ASSERT_EQ(2 * units.size() - 1, items.size());
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        SCOPED_TRACE(i / 2);
        const Item& v = items[i];
        const Item& a = items[i + 1];
        ASSERT_EQ('v', v.kind);
        EXPECT_TRUE(v.data == units[i / 2].data);
        EXPECT_EQ(base + 3600 * (i / 2), v.pts);
        EXPECT_EQ(units[i / 2].key, v.type == 0) << v.type;
        ASSERT_EQ('a', a.kind);
        EXPECT_EQ(144, a.type);
        EXPECT_EQ(uint32_t(base + 3600 * (i / 2) + 1), a.pts);
        EXPECT_TRUE(a.data == g711(500, uint8_t(i / 2)));
    }
}

TEST(TsDemux, AudioStartInsideVideoFrameSplitsIt)
{
    Bytes frame = {0, 0, 0, 1, 0x65, 0x88};
    frame.resize(700, 0x5A);
    TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    auto video = w.pesToPackets(0x100, 0xE0, frame, true, 1000);
    auto sound = w.pesToPackets(0x101, 0xC0, g711(100, 1), true, 2000);
    ASSERT_EQ(4u, video.size());
    w.packet(video[0]);
    w.packet(video[1]);
    w.packet(sound[0]);
    w.packet(video[2]);
    w.packet(video[3]);
    w.pesPackets(0x100, 0xE0, frame, true, 3000);
    auto items = runTs(w.finish());
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ('v', items[0].kind);
    EXPECT_EQ(1000u, items[0].pts);
    EXPECT_EQ('v', items[1].kind);
    EXPECT_EQ(2000u, items[1].pts); // the rest goes out under the audio's PTS
    EXPECT_EQ('a', items[2].kind);
    Bytes joined = items[0].data;
    joined.insert(joined.end(), items[1].data.begin(), items[1].data.end());
    EXPECT_TRUE(joined == frame);
}

// A big adaptation field (a clock reference, stuffing) can leave the first
// packet too little room for the PES header: the header's stuffing then runs
// into the next packet, and those bytes are header, not frame.
TEST(TsDemux, PesHeaderEndingInTheNextPacketIsNotPayload)
{
    Bytes frame = {0, 0, 0, 1, 0x65, 0x88};
    frame.resize(400, 0x5A);
    constexpr int kStuffing = 8;
    Bytes data = testmux::pes(0xE0, frame, true, 9000);
    data[8] = uint8_t(data[8] + kStuffing);
    data.insert(data.begin() + 14, kStuffing, 0xFF);
    data[4] = data[5] = 0;
    const int headerLen = 14 + kStuffing;

    // How much of the header the first packet holds: the PTS and some, all
    // but one byte, exactly the header.
    for (int head : {14, 17, headerLen - 1, headerLen}) {
        SCOPED_TRACE(head);
        TsWriter w;
        w.pat();
        w.pmt({{0x1B, 0x100}});
        uint8_t cc = 0;
        auto packet = [&](bool start, const uint8_t* bytes, size_t n) {
            Bytes p = {0x47, uint8_t((start ? 0x40 : 0) | 0x01), 0x00, uint8_t(0x30 | (cc++ & 15))};
            const int afl = int(183 - n);
            p.push_back(uint8_t(afl));
            if (afl > 0) {
                p.push_back(0x00);
                p.resize(p.size() + size_t(afl - 1), 0xFF);
            }
            p.insert(p.end(), bytes, bytes + n);
            w.packet(p);
        };
        packet(true, data.data(), size_t(head));
        for (size_t off = size_t(head); off < data.size(); off += 183)
            packet(false, data.data() + off, std::min<size_t>(183, data.size() - off));
        w.pesPackets(0x100, 0xE0, frame, true, 12600);
        auto items = runTs(w.finish());
        ASSERT_GE(items.size(), 1u);
        EXPECT_EQ(9000u, items[0].pts);
        EXPECT_TRUE(items[0].data == frame) << items[0].data.size() << " bytes";
    }
}

// Frame type of the first packet of a frame, by codec.
struct TypeCase {
    const char* name;
    int streamType;
    Bytes frame;
    int type;
    int codec;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

Bytes padded(Bytes b, size_t n, uint8_t fill = 0x11)
{
    b.resize(n, fill);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kH265Params = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01,
                           0, 0, 0, 1, 0x44, 0x01, 0xC1};

const TypeCase kTypes[] = {
    // AUD, SPS, PPS and a long SEI fill the first packet: no slice there.
    {"H264KeyWithoutSliceInFirstPacket", 0x1B,
     cat({{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
          padded({0, 0, 0, 1, 0x06, 0x05, 0xFF}, 300), {0, 0, 0, 1, 0x65, 0x88, 0x84}}),
     0, 0},
    {"H264PSlice", 0x1B, padded({0, 0, 0, 1, 0x09, 0x30, 0, 0, 1, 0x41, 0x9A}, 400), 1, 0},
    {"H265Idr", 0x24, cat({kH265Params, padded({0, 0, 0, 1, 0x26, 0x01, 0xAF}, 300)}), 0x30, 0},
    {"H265Cra", 0x24, cat({kH265Params, padded({0, 0, 0, 1, 0x2A, 0x01, 0xAF}, 300)}), 0x30, 0},
    {"H265TrailR", 0x24, padded({0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x02, 0x01, 0xD0}, 300), 0x31, 0},
    // Non-reference and RASL pictures are not key frames either.
    {"H265TrailN", 0x24, padded({0, 0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 0, 1, 0x00, 0x01, 0xD0}, 300), 0x31, 0},
    {"H265Rasl", 0x24, padded({0, 0, 0, 1, 0x10, 0x01, 0xD0}, 300), 0x31, 0},
    {"Mpeg4Vos", 0x10, padded({0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10}, 300), 0, 5},
    {"Mpeg4IVop", 0x10, padded({0, 0, 1, 0xB6, 0x10}, 300), 0, 5},
    {"Mpeg4PVop", 0x10, padded({0, 0, 1, 0xB6, 0x50}, 300), 1, 5},
};

class TsFrameType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TsFrameType, FromFirstPacket)
{
    const TypeCase& c = GetParam();
    TsWriter w;
    w.pat();
    w.pmt({{c.streamType, 0x100}});
    w.pesPackets(0x100, 0xE0, c.frame, true, 900);
    w.pesPackets(0x100, 0xE0, c.frame, true, 4500);
    auto items = runTs(w.finish());
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(c.type, items[0].type);
    EXPECT_EQ(c.codec, items[0].codec);
    EXPECT_TRUE(items[0].data == c.frame);
    EXPECT_EQ(900u, items[0].pts);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsFrameType, ::testing::ValuesIn(kTypes),
                         [](const auto& i) { return std::string(i.param.name); });

Bytes smallStream()
{
    TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    for (int i = 0; i < 4; ++i) {
        w.pesPackets(0x100, 0xE0, padded({0, 0, 0, 1, 0x65, 0x88}, 400, uint8_t(i)), true, 1000u * unsigned(i + 1));
        w.pesPackets(0x101, 0xC0, g711(200, uint8_t(i)), true, 1000u * unsigned(i + 1) + 5);
    }
    return w.finish();
}

TEST(TsDemux, PatDetection)
{
    bool hasPat = true;
    // A section_length of 200 cannot be a usable association section.
    TsWriter bad;
    bad.pat(200);
    bad.pmt({{0x1B, 0x100}});
    runTs(bad.finish(), 0, &hasPat);
    EXPECT_FALSE(hasPat);

    // A packet is taken only with more than 378 bytes buffered from it: two
    // whole packets (and the next sync byte) are not enough.
    Bytes s = smallStream();
    for (size_t n : {376, 378}) {
        runTs(Bytes(s.begin(), s.begin() + long(n)), 0, &hasPat);
        EXPECT_FALSE(hasPat) << n;
    }
    runTs(Bytes(s.begin(), s.begin() + 379), 0, &hasPat);
    EXPECT_TRUE(hasPat);
}

TEST(TsDemux, StartInsideAPacketResyncs)
{
    Bytes s = smallStream();
    auto whole = runTs(s);
    ASSERT_EQ(7u, whole.size());
    // Start 100 bytes into the PAT: the PAT is lost, the next one is not
    // there, so build the stream with the tables twice.
    TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    Bytes twice = w.bytes();
    twice.insert(twice.end(), s.begin(), s.end());
    Bytes cut(twice.begin() + 100, twice.end());
    Bytes garbage = {0x47, 0x47, 0x00, 0x47};
    cut.insert(cut.begin(), garbage.begin(), garbage.end());
    EXPECT_EQ(whole, runTs(cut));
}

TEST(TsDemux, PacketsBeforeFirstPesStartIgnored)
{
    TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}});
    auto early = w.pesToPackets(0x100, 0xE0, padded({0, 0, 0, 1, 0x41, 0x9A}, 600), true, 1);
    for (size_t i = 1; i < early.size(); ++i)
        w.packet(early[i]); // continuation packets only
    Bytes frame = padded({0, 0, 0, 1, 0x65, 0x88}, 500);
    w.pesPackets(0x100, 0xE0, frame, true, 2000);
    w.pesPackets(0x100, 0xE0, frame, true, 3000);
    auto items = runTs(w.finish());
    ASSERT_EQ(1u, items.size());
    EXPECT_TRUE(items[0].data == frame);
    EXPECT_EQ(2000u, items[0].pts);
}

// Damaged tables and packets: nothing read outside the packet, the good
// table stays in use.
TEST(TsDemux, DamagedTablesKeepPreviousOnes)
{
    TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}});
    Bytes frame = padded({0, 0, 0, 1, 0x65, 0x88}, 500);
    w.pesPackets(0x100, 0xE0, frame, true, 1000);
    // PAT with a pointer_field past the packet end, PMT running past it.
    Bytes pat(188, 0xFF);
    pat[0] = 0x47, pat[1] = 0x40, pat[2] = 0, pat[3] = 0x10, pat[4] = 200;
    w.packet(pat);
    Bytes pmt(188, 0xFF);
    pmt[0] = 0x47, pmt[1] = 0x50, pmt[2] = 0x00, pmt[3] = 0x10, pmt[4] = 170;
    pmt[5] = 0x02, pmt[6] = 0xB0, pmt[7] = 100;
    w.packet(pmt);
    // Adaptation field longer than the packet on the video PID.
    Bytes af(188, 0x00);
    af[0] = 0x47, af[1] = 0x01, af[2] = 0x00, af[3] = 0x30, af[4] = 0xF0;
    w.packet(af);
    w.pesPackets(0x100, 0xE0, frame, true, 2000);
    w.pesPackets(0x100, 0xE0, frame, true, 3000);
    bool hasPat = false;
    auto items = runTs(w.finish(), 0, &hasPat);
    EXPECT_TRUE(hasPat);
    ASSERT_EQ(2u, items.size());
    EXPECT_TRUE(items[0].data == frame);
    EXPECT_TRUE(items[1].data == frame);
}

} // namespace
