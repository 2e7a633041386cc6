// Both demultiplexers give the same items however the stream is cut into
// blocks: whole, in blocks of 1, 7, 188 and 4096 bytes, and split at every
// byte of a small stream.
#include "DemuxTestUtil.h"
#include "TestMux.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

using namespace demuxtest;

namespace {

Bytes fill(Bytes head, size_t n, uint8_t v)
{
    head.resize(n, v);
    return head;
}

Bytes smallPs()
{
    testmux::PsWriter w;
    w.packHeader();
    w.systemHeader();
    w.streamMap({{0x1B, 0xE0}, {0x90, 0xC0}});
    for (int i = 0; i < 4; ++i) {
        w.packHeader(i % 2);
        w.pesPackets(0xE0, fill({0, 0, 0, 1, uint8_t(i ? 0x41 : 0x65), 0x9A}, 300, uint8_t(i)), 3600u * unsigned(i), 120);
        w.pesPackets(0xC0, Bytes(80, uint8_t(i)), 3600u * unsigned(i) + 1);
    }
    return w.finish();
}

Bytes smallTs()
{
    testmux::TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    for (int i = 0; i < 4; ++i) {
        w.pesPackets(0x100, 0xE0, fill({0, 0, 0, 1, uint8_t(i ? 0x41 : 0x65), 0x9A}, 300, uint8_t(i)), true, 3600u * unsigned(i));
        w.pesPackets(0x101, 0xC0, Bytes(250, uint8_t(i)), true, 3600u * unsigned(i) + 1);
    }
    return w.finish();
}

struct Fixture {
    const char* name;
    bool ps;
    std::function<Bytes()> make;
};
void PrintTo(const Fixture& c, std::ostream* os) { *os << c.name; }

const Fixture kFixtures[] = {
    {"GStreamerPs", true, [] { return readFile(realStream(Real::PsH264)); }},
    {"FfmpegTsH264", false, [] { return readFile(realStream(Real::TsH264)); }},
    {"FfmpegTsH265", false, [] { return readFile(realStream(Real::TsH265)); }},
    {"FfmpegTsMpeg4", false, [] { return readFile(realStream(Real::TsMpeg4)); }},
    {"MuxedPsWithG711", true, smallPs},
    {"MuxedTsWithG711", false, smallTs},
};

class AnyBlocks : public ::testing::TestWithParam<Fixture> {};

TEST_P(AnyBlocks, SameItems)
{
    const Fixture& f = GetParam();
    Bytes s = f.make();
    auto whole = f.ps ? runPs(s) : runTs(s);
    ASSERT_FALSE(whole.empty());
    for (size_t block : {1, 7, 188, 4096}) {
        auto items = f.ps ? runPs(s, block) : runTs(s, block);
        ASSERT_EQ(whole.size(), items.size()) << "block " << block;
        EXPECT_TRUE(whole == items) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnyBlocks, ::testing::ValuesIn(kFixtures),
                         [](const auto& i) { return std::string(i.param.name); });

template <class D>
std::vector<Item> twoBlocks(const Bytes& s, size_t cut)
{
    RecordingOwner owner;
    D d;
    d.setOwner(&owner);
    d.inputData(s.data(), int(cut));
    d.parse();
    d.inputData(s.data() + cut, int(s.size() - cut));
    d.parse();
    return owner.items;
}

TEST(SplitEverywhere, ProgramStream)
{
    Bytes s = smallPs();
    auto whole = runPs(s);
    ASSERT_EQ(7u, whole.size()); // 3 frames and 4 audio packets
    for (size_t cut = 1; cut < s.size(); ++cut)
        ASSERT_TRUE(whole == twoBlocks<CMpegPsDux>(s, cut)) << "cut at " << cut;
}

TEST(SplitEverywhere, TransportStream)
{
    Bytes s = smallTs();
    auto whole = runTs(s);
    ASSERT_EQ(7u, whole.size());
    for (size_t cut = 1; cut < s.size(); ++cut)
        ASSERT_TRUE(whole == twoBlocks<TSDemux>(s, cut)) << "cut at " << cut;
}

// A reset demultiplexer gives what a new one gives, whatever it went through
// before: another stream cut off inside a packet (a frame and audio half
// gathered, tables, codecs and a map-less video id learnt, bytes queued), or
// a stream that was reported as unrecognised.
Bytes cutAt(Bytes s, double share)
{
    s.resize(std::max(size_t(double(s.size()) * share) | 1, size_t(9)));
    return s;
}

Bytes psWithoutMap(int videoId, bool video, int packs)
{
    testmux::PsWriter w;
    for (int i = 0; i < packs; ++i) {
        w.packHeader();
        if (video)
            w.pesPackets(videoId, fill({0, 0, 0, 1, uint8_t(i ? 0x41 : 0x65), 0x9A}, 200, uint8_t(i)),
                         3600u * unsigned(i), 150);
    }
    return w.finish();
}

Bytes psMpeg4()
{
    testmux::PsWriter w;
    w.packHeader();
    w.streamMap({{0x10, 0xE0}, {0x0F, 0xC0}});
    for (int i = 0; i < 3; ++i) {
        w.packHeader();
        w.pesPackets(0xE0, fill({0, 0, 1, 0xB6, uint8_t(i ? 0x50 : 0x10)}, 400, uint8_t(i)), 9000u * unsigned(i), 150);
        w.pesPackets(0xC0, Bytes(90, uint8_t(i)), 9000u * unsigned(i) + 1);
    }
    return w.finish();
}

// H.264 only in the map, audio packets all the same; the first frame's PES
// has no PTS.
Bytes psVideoMapNoFirstPts()
{
    testmux::PsWriter w;
    w.packHeader();
    w.streamMap({{0x1B, 0xE0}});
    w.packHeader();
    w.raw(testmux::pes(0xE0, fill({0, 0, 0, 1, 0x65, 0x9A}, 200, 1), false, 0));
    for (int i = 1; i < 4; ++i) {
        w.packHeader();
        w.pesPackets(0xE0, fill({0, 0, 0, 1, 0x41, 0x9A}, 200, uint8_t(i)), 3600u * unsigned(i));
        w.pesPackets(0xC0, Bytes(80, uint8_t(i)), 3600u * unsigned(i) + 1);
    }
    return w.finish();
}

Bytes tsH265()
{
    testmux::TsWriter w;
    w.pat();
    w.pmt({{0x24, 0x100}, {0x90, 0x101}, {0x1B, 0x102}});
    for (int i = 0; i < 3; ++i) {
        w.pesPackets(0x100, 0xE0, fill({0, 0, 0, 1, 0x26, 0x01}, 500, uint8_t(i)), true, 7000u * unsigned(i));
        w.pesPackets(0x101, 0xC0, Bytes(300, uint8_t(i)), true, 7000u * unsigned(i) + 1);
    }
    return w.finish();
}

// smallTs without its first `drop` packets (1: the PAT, 2: PAT and PMT):
// what a new demultiplexer passes over.
Bytes tsWithout(int drop)
{
    Bytes s = smallTs();
    return Bytes(s.begin() + 188 * drop, s.end());
}

// A null packet, then smallTs's tables: the tables wait in the queue for the
// packets behind them.
Bytes tsQueuedTables()
{
    testmux::TsWriter w;
    Bytes null(188, 0xFF);
    null[0] = 0x47, null[1] = 0x1F, null[2] = 0xFF, null[3] = 0x10;
    w.packet(null);
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    return w.bytes();
}

// Tables, then the packets of a video PES after its first, then whole PESs.
Bytes tsStartingInsidePes()
{
    testmux::TsWriter w;
    w.pat();
    w.pmt({{0x1B, 0x100}, {0x90, 0x101}});
    auto packets = w.pesToPackets(0x100, 0xE0, fill({0, 0, 0, 1, 0x41, 0x9A}, 600, 5), true, 100);
    for (size_t i = 1; i < packets.size(); ++i)
        w.packet(packets[i]);
    for (int i = 0; i < 3; ++i)
        w.pesPackets(0x100, 0xE0, fill({0, 0, 0, 1, 0x41, 0x9A}, 300, uint8_t(i)), true, 3600u * unsigned(i));
    return w.finish();
}

// Video of a type the demultiplexer does not know (MPEG-2): its frames go
// out as they start, without a codec of their own. The first has no PTS.
Bytes tsOtherVideo()
{
    testmux::TsWriter w;
    w.pat();
    w.pmt({{0x02, 0x100}});
    for (int i = 0; i < 3; ++i)
        w.pesPackets(0x100, 0xE0, fill({0, 0, 1, 0xB3}, 100, uint8_t(i)), i > 0, 3600u * unsigned(i));
    return w.finish();
}

template <class D>
std::vector<Item> afterReset(const Bytes& before, const Bytes& s, bool* hasPat = nullptr)
{
    D d;
    RecordingOwner first, second;
    d.setOwner(&first);
    d.inputData(before.data(), int(before.size()));
    d.parse();
    d.reset();
    d.setOwner(&second);
    d.inputData(s.data(), int(s.size()));
    d.parse();
    if constexpr (std::is_same_v<D, TSDemux>) {
        if (hasPat)
            *hasPat = d.hasPat();
    }
    return second.items;
}

TEST(Reset, ProgramStreamActsAsNew)
{
    const struct {
        const char* name;
        Bytes before, then;
    } cases[] = {
        {"mpeg4 map, then h264 map", cutAt(psMpeg4(), 0.6), smallPs()},
        {"no map on 0xe1, then no map on 0xe0", cutAt(psWithoutMap(0xE1, true, 8), 0.7),
         psWithoutMap(0xE0, true, 8)},
        {"unrecognised, then unrecognised", psWithoutMap(0xE0, false, 210), psWithoutMap(0xE0, false, 210)},
        {"h264 map, then no map", cutAt(smallPs(), 0.5), psWithoutMap(0xE0, true, 8)},
        {"h264 and g711 in the map, then h264 alone and no PTS at first", cutAt(smallPs(), 0.8),
         psVideoMapNoFirstPts()},
        {"a pack header under way, then damage before a pack", cutAt(smallPs(), 0.0) /* a pack header's first 9 bytes */,
         [] {
             Bytes b(50, 0x33);
             testmux::append(b, smallPs());
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = runPs(c.then);
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(fresh == afterReset<CMpegPsDux>(c.before, c.then));
    }
}

TEST(Reset, TransportStreamActsAsNew)
{
    const struct {
        const char* name;
        Bytes before, then;
    } cases[] = {
        {"h265 and g711, then h264 and g711", cutAt(tsH265(), 0.6), smallTs()},
        {"tables, then a stream without them", cutAt(tsH265(), 0.5), tsWithout(2)},
        {"queued tables, then a stream without them", tsQueuedTables(), tsWithout(2)},
        {"tables, then a PMT without its PAT", smallTs(), tsWithout(1)},
        {"h264, then h265", cutAt(smallTs(), 0.7), tsH265()},
        {"h265, then video of another type", cutAt(tsH265(), 0.6), tsOtherVideo()},
        {"a PES under way, then a stream starting inside one", cutAt(smallTs(), 0.6), tsStartingInsidePes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool freshPat = false, resetPat = true;
        auto fresh = runTs(c.then, 0, &freshPat);
        EXPECT_TRUE(fresh == afterReset<TSDemux>(c.before, c.then, &resetPat));
        EXPECT_EQ(freshPat, resetPat);
    }
}

} // namespace
