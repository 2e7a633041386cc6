// Both demultiplexers give the same items however the stream is cut into
// blocks: whole, in blocks of 1, 7, 188 and 4096 bytes, and split at every
// byte of a small stream.
#include "DemuxTestUtil.h"
#include "TestMux.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

#include <gtest/gtest.h>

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

} // namespace
