// CMpegPsDux: a GStreamer-made program stream checked against ffprobe, our
// own muxer for what no tool writes (G.711 A-law, MPEG-4 and H.265 maps),
// and small damaged streams.
#include <algorithm>
#include "DemuxTestUtil.h"
#include "TestMux.h"
#include "demux/CMpegPsDux.h"

#include <gtest/gtest.h>

#include <memory>

using namespace demuxtest;
using testmux::MapEntry;
using testmux::PsWriter;

namespace {

// Tiny H.264 access units: AUD-less, one slice each. 0x65 is an IDR slice,
// 0x41 with header bits 1 00110 1 a P slice (slice_type 5).
Bytes idr(int fill = 300) { Bytes b = {0, 0, 0, 1, 0x65, 0x88}; b.resize(size_t(fill), 0xAB); return b; }
Bytes pslice(int fill = 200) { Bytes b = {0, 0, 0, 1, 0x41, 0x9A}; b.resize(size_t(fill), 0xCD); return b; }
Bytes audio(int n, uint8_t v) { return Bytes(size_t(n), v); }

const std::vector<MapEntry> kH264G711 = {{0x1B, 0xE0}, {0x90, 0xC0}};

TEST(PsDemux, GStreamerStreamMatchesFfprobe)
{
    const std::string file = realStream(Real::PsH264);
    auto probe = ffprobePackets(file);
    auto items = runPs(readFile(file));
    ASSERT_GE(probe.size(), 40u);
    // The last frame stays in the assembly buffer until another one begins.
    ASSERT_EQ(probe.size() - 1, items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ('v', items[i].kind);
        EXPECT_EQ(size_t(probe[i].size), items[i].data.size());
        EXPECT_EQ(probe[i].pts, items[i].pts);
        EXPECT_EQ(probe[i].key, items[i].type == 0) << "type " << items[i].type;
        EXPECT_EQ(0, items[i].codec);
    }
}

// ffmpeg's program streams (MPEG-2 -f vob, MPEG-1 -f mpeg) carry no map: the video is taken from its PES
// stream id (0xE2 for H.264) once a few packs have passed, the codec from the
// payload. Every frame but the last comes back, byte for byte, in order.
TEST(PsDemux, WithoutAMapVideoComesFromTheStreamId)
{
    struct Case {
        Real stream;
        const char* es; // the video as an elementary stream
        int codec;
    };
    for (const Case& c :
         {Case{Real::VobH264, "h264", 0}, Case{Real::VobMpeg4, "m4v", 5}, Case{Real::MpgH264, "h264", 0}}) {
        const std::string file = realStream(c.stream);
        SCOPED_TRACE(file);
        const std::string esFile = file + "." + c.es;
        runCommand("ffmpeg -nostdin -loglevel error -y -i " + file + " -c copy -f " + c.es + " " + esFile);
        const Bytes es = readFile(esFile);
        ASSERT_GT(es.size(), 1000u);
        for (size_t block : {size_t(0), size_t(1316), size_t(7)}) {
            SCOPED_TRACE(block);
            auto items = runPs(readFile(file), block);
            Bytes joined;
            int keys = 0;
            for (const auto& it : items) {
                ASSERT_EQ('v', it.kind);
                EXPECT_EQ(c.codec, it.codec);
                keys += it.type == 0;
                joined.insert(joined.end(), it.data.begin(), it.data.end());
            }
            // The first packs go by before the fallback: the frames from
            // there on are a contiguous run of the stream, up to the last.
            EXPECT_GE(items.size(), 40u);
            EXPECT_GE(keys, 1);
            // The run is looked for whole: the first bytes of a frame are no
            // anchor (a still picture's P frames of MPEG-4 begin alike).
            ASSERT_GT(joined.size(), 64u);
            EXPECT_NE(std::search(es.begin(), es.end(), joined.begin(), joined.end()), es.end());
            EXPECT_GT(joined.size(), es.size() * 3 / 4);
        }
    }
}

// A map that comes, even late, decides as before; a stream that has neither
// a map nor a video stream id the payload names is reported once.
TEST(PsDemux, MapStillDecidesAndUnknownStreamIsReportedOnce)
{
    PsWriter ps;
    for (int i = 0; i < 3; ++i) {
        ps.packHeader();
        ps.pesPackets(0xE0, pslice(), 3600u * i);
    }
    ps.packHeader();
    ps.streamMap(kH264G711);
    ps.pesPackets(0xE0, idr(), 3600u * 3);
    ps.packHeader();
    ps.pesPackets(0xE0, pslice(), 3600u * 4);
    auto items = runPs(ps.finish());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (Item{'v', 3600u * 3, 0, 0, idr()}));

    PsWriter quiet;
    for (int i = 0; i < 300; ++i) {
        quiet.packHeader();
        quiet.pesPackets(0xC0, audio(160, uint8_t(i)), 3600u * i);
        quiet.pesPackets(0xE5, Bytes(200, 0x11), 3600u * i); // no start code to name a codec
    }
    items = runPs(quiet.finish());
    ASSERT_EQ(items.size(), 1u) << "audio without a map stays unplayed";
    EXPECT_EQ('u', items[0].kind);
}

// Muxes elementary stream units with a G.711 packet after each frame and a
// PTS that crosses 2^32, then expects every unit but the last back.
struct MuxCase {
    const char* name;
    Real es;
    int streamType;
    int codec;
};
void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.name; }

class PsMuxed : public ::testing::TestWithParam<MuxCase> {};

TEST_P(PsMuxed, FramesAndAudioComeBackExactly)
{
    const MuxCase& c = GetParam();
    auto units = elementaryUnits(c.es);
    ASSERT_GE(units.size(), 20u);
    const uint64_t base = (1ull << 32) - 3600 * 5;
    PsWriter w;
    for (size_t i = 0; i < units.size(); ++i) {
        w.packHeader(i % 3);
        if (i == 0) {
            w.systemHeader();
            w.streamMap({{c.streamType, 0xE0}, {0x90, 0xC0}});
        }
        // Large frames go out in several PES packets, as cameras send them.
        w.pesPackets(0xE0, units[i].data, base + 3600 * i, 3000);
        w.pesPackets(0xC0, audio(320, uint8_t(i)), base + 3600 * i + 10);
    }
    auto items = runPs(w.finish());
    RecordingOwner dummy;
    std::vector<Item> video, sound;
    for (const Item& it : items)
        (it.kind == 'v' ? video : it.kind == 'a' ? sound : dummy.items).push_back(it);
    EXPECT_TRUE(dummy.items.empty()) << "unexpected notifyError";
    ASSERT_EQ(units.size() - 1, video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(video[i].data == units[i].data);
        EXPECT_EQ(base + 3600 * i, video[i].pts);
        EXPECT_EQ(units[i].key, video[i].type == 0) << "type " << video[i].type;
        EXPECT_EQ(c.codec, video[i].codec);
    }
    ASSERT_EQ(units.size(), sound.size());
    for (size_t i = 0; i < sound.size(); ++i) {
        EXPECT_EQ(0x90, sound[i].type);
        EXPECT_EQ(uint32_t(base + 3600 * i + 10), sound[i].pts);
        EXPECT_TRUE(sound[i].data == audio(320, uint8_t(i)));
    }
}

INSTANTIATE_TEST_SUITE_P(Real, PsMuxed,
                         ::testing::Values(MuxCase{"h264", Real::EsH264, 0x1B, 0},
                                           MuxCase{"mpeg4", Real::EsMpeg4, 0x10, 5}),
                         [](const auto& i) { return std::string(i.param.name); });

// Small hand-made streams and what must come out of them.
struct Scenario {
    const char* name;
    std::function<Bytes()> build;
    std::function<void(const std::vector<Item>&)> check;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

std::vector<Item> kinds(const std::vector<Item>& items, char k)
{
    std::vector<Item> out;
    for (const Item& i : items)
        if (i.kind == k)
            out.push_back(i);
    return out;
}

Bytes plainStream(int frames)
{
    PsWriter w;
    w.packHeader();
    w.streamMap(kH264G711);
    for (int i = 0; i < frames; ++i) {
        w.packHeader();
        w.pesPackets(0xE0, i % 3 == 0 ? idr() : pslice(), 9000 + 3600u * unsigned(i));
        w.pesPackets(0xC0, audio(80, uint8_t(i)), 9000 + 3600u * unsigned(i));
    }
    return w.finish();
}

const Scenario kScenarios[] = {
    {"GarbageBeforeFirstPack",
     [] {
         Bytes b;
         for (int i = 0; i < 5000; ++i)
             b.push_back(uint8_t(i * 7 % 251 | 0x02)); // never 00 00 01
         testmux::append(b, plainStream(4));
         return b;
     },
     [](const std::vector<Item>& items) { EXPECT_EQ(runPs(plainStream(4)), items); }},
    // Video from its stream id from the fourth pack without a map on; audio
    // without a map is never played.
    {"NoStreamMapVideoFromStreamIdNoAudio",
     [] {
         PsWriter w;
         for (int i = 0; i < 7; ++i) {
             w.packHeader();
             w.pesPackets(0xE0, idr(), 3600u * i);
             w.pesPackets(0xC0, audio(80, 1), 3600u * i);
         }
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         // Packs 4 to 6; the last frame waits for one more to begin.
         ASSERT_EQ(items.size(), 3u);
         for (size_t k = 0; k < items.size(); ++k)
             EXPECT_EQ(items[k], (Item{'v', 3600u * (3 + k), 0, 0, idr()}));
     }},
    {"UnknownVideoTypeGivesNoVideo",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap({{0x24, 0xE0}, {0x90, 0xC0}});
         for (int i = 0; i < 5; ++i) {
             w.packHeader();
             w.pesPackets(0xE0, idr(), 3600);
             w.pesPackets(0xC0, audio(80, 1), 3600);
         }
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         EXPECT_TRUE(kinds(items, 'v').empty());
         EXPECT_EQ(5u, kinds(items, 'a').size());
     }},
    {"MapWithoutAudioIsReadAgain",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap({{0x1B, 0xE0}});
         w.pesPackets(0xC0, audio(80, 1), 3600); // dropped: no audio type yet
         w.packHeader();
         w.streamMap({{0x1B, 0xE0}, {0x03, 0xC0}});
         w.pesPackets(0xC0, audio(80, 2), 7200);
         w.packHeader();
         w.streamMap({{0x1B, 0xE0}, {0x90, 0xC0}}); // both known: skipped unread
         w.pesPackets(0xC0, audio(80, 3), 10800);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         auto a = kinds(items, 'a');
         ASSERT_EQ(2u, a.size());
         EXPECT_EQ(0x03, a[0].type);
         EXPECT_EQ(2, a[0].data[0]);
         EXPECT_EQ(0x03, a[1].type);
     }},
    {"PrivateStream1ResetsAndSkipsRestOfPack",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap(kH264G711);
         w.pesPackets(0xE0, idr(), 3600);
         w.raw(testmux::pes(0xBD, audio(60, 9), true, 3600));
         w.pesPackets(0xE0, pslice(), 7200); // passed over with the rest of the pack
         w.packHeader();
         w.pesPackets(0xE0, pslice(), 10800);
         w.pesPackets(0xE0, idr(), 14400);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         ASSERT_EQ(3u, items.size());
         EXPECT_EQ('e', items[0].kind);
         EXPECT_EQ(3600u, items[1].pts);
         EXPECT_EQ(0, items[1].type);
         EXPECT_EQ(10800u, items[2].pts);
         EXPECT_EQ(1, items[2].type);
     }},
    {"PackAfterPack",
     [] {
         PsWriter w;
         w.packHeader();
         w.packHeader(2);
         w.streamMap(kH264G711);
         w.pesPackets(0xE0, idr(), 3600);
         w.pesPackets(0xE0, pslice(), 7200);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         ASSERT_EQ(2u, items.size());
         EXPECT_EQ('e', items[0].kind);
         EXPECT_EQ(3600u, items[1].pts);
         EXPECT_TRUE(items[1].data == idr());
     }},
    {"OtherVideoIdDroppedButItsPtsCounts",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap(kH264G711);
         w.pesPackets(0xE0, idr(), 3600);
         w.pesPackets(0xE1, pslice(), 99000);
         w.raw(testmux::pes(0xE0, pslice(), false, 0));
         w.pesPackets(0xE0, idr(), 200000);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         ASSERT_EQ(2u, items.size());
         EXPECT_EQ(3600u, items[0].pts);
         EXPECT_EQ(99000u, items[1].pts);
         EXPECT_TRUE(items[1].data == pslice());
     }},
    {"PtsAbove32Bits",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap(kH264G711);
         w.pesPackets(0xE0, idr(), (1ull << 33) - 1);
         w.pesPackets(0xE0, pslice(), 1ull << 32);
         w.pesPackets(0xE0, pslice(), 5);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         ASSERT_EQ(2u, items.size());
         EXPECT_EQ((1ull << 33) - 1, items[0].pts);
         EXPECT_EQ(1ull << 32, items[1].pts);
     }},
    {"PtsDtsFlags1Resets",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap(kH264G711);
         w.pesPackets(0xE0, idr(), 3600);
         Bytes bad = testmux::pes(0xE0, pslice(), false, 0);
         bad[7] = 0x40;
         w.raw(bad);
         w.packHeader();
         w.pesPackets(0xE0, pslice(), 7200);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         ASSERT_EQ(2u, items.size());
         EXPECT_EQ('e', items[0].kind);
         EXPECT_EQ(3600u, items[1].pts);
     }},
    {"SpsPpsIdrInOwnPesEachAFrame",
     [] {
         PsWriter w;
         w.packHeader();
         w.streamMap(kH264G711);
         w.pesPackets(0xE0, {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E}, 3600);
         w.pesPackets(0xE0, {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}, 3600);
         w.pesPackets(0xE0, idr(), 3600);
         w.pesPackets(0xE0, pslice(), 7200);
         return w.finish();
     },
     [](const std::vector<Item>& items) {
         ASSERT_EQ(3u, items.size());
         for (const Item& i : items)
             EXPECT_EQ(0, i.type);
         EXPECT_EQ(8u, items[0].data.size());
     }},
};

class PsScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(PsScenario, Items)
{
    GetParam().check(runPs(GetParam().build()));
}

INSTANTIATE_TEST_SUITE_P(Edge, PsScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& i) { return std::string(i.param.name); });

// A block that ends inside a header leaves it for the next block: nothing is
// taken from a pack header, a packet head or a PES header cut short, and the
// stream fed in two parts at each such cut gives what it gives whole.
TEST(PsDemux, WaitsForTheRestOfACutHeader)
{
    const Bytes s = plainStream(3);
    const std::vector<Item> whole = runPs(s);
    ASSERT_FALSE(whole.empty());
    for (int cut : {3, 13, 20, 27}) {
        CMpegPsDux d;
        RecordingOwner owner;
        d.setOwner(&owner);
        d.inputData(s.data(), cut);
        d.parse();
        EXPECT_TRUE(owner.items.empty()) << cut;
        EXPECT_LE(d.getLeftLen(), cut) << cut;
        d.inputData(s.data() + cut, static_cast<int>(s.size()) - cut);
        d.parse();
        EXPECT_EQ(owner.items, whole) << cut;
    }
}

// A PES whose header fits neither the MPEG-2 nor the MPEG-1 layout must not
// stall the parser until the 2 MiB overflow: it is passed over and parsing
// goes on behind it.
TEST(PsDemux, UnreadablePesHeaderIsPassedOver)
{
    PsWriter w;
    w.packHeader();
    w.streamMap(kH264G711);
    for (int i = 0; i < 200; ++i) {
        Bytes unreadable = testmux::pes(0xE0, pslice(), false, 0);
        unreadable[6] = 0x1F; // neither '10' flags nor an MPEG-1 field
        w.raw(unreadable);
        w.pesPackets(0xE0, i % 2 ? pslice() : idr(), 3600u * unsigned(i));
    }
    const Bytes& s = w.finish();
    CMpegPsDux d;
    RecordingOwner owner;
    d.setOwner(&owner);
    int most = 0;
    for (size_t off = 0; off < s.size(); off += 512) {
        d.inputData(s.data() + off, int(std::min<size_t>(512, s.size() - off)));
        d.parse();
        most = std::max(most, d.getLeftLen());
    }
    EXPECT_LT(most, 2048);
    EXPECT_EQ(199u, owner.of('v').size());
    EXPECT_TRUE(owner.of('e').empty());
}

// 33-bit stamp with the MPEG-1/MPEG-2 marker bits and a 4-bit prefix.
void putStamp(Bytes& b, int prefix, uint64_t t)
{
    b.insert(b.end(), {uint8_t(prefix << 4 | ((t >> 29) & 0x0E) | 1), uint8_t(t >> 22), uint8_t(((t >> 14) & 0xFE) | 1),
                       uint8_t(t >> 7), uint8_t(((t << 1) & 0xFE) | 1)});
}

// An MPEG-1 system stream: 12-byte pack headers, PES headers with stuffing, a
// buffer size field and PTS (and DTS) in the MPEG-1 layout. Each frame comes
// back whole with its own stamps, in blocks of any size.
TEST(PsDemux, Mpeg1PackAndPesHeaders)
{
    PsWriter w;
    const Bytes mpeg1Pack = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
    w.raw(mpeg1Pack);
    w.streamMap(kH264G711);
    constexpr uint64_t kBase = (uint64_t{1} << 33) - 3600 * 4; // the 33-bit wrap on the way
    std::vector<Bytes> frames;
    std::vector<uint64_t> pts, dts;
    for (int i = 0; i < 12; ++i) {
        frames.push_back(i % 6 == 0 ? idr(300 + i) : pslice(200 + i));
        // Decode order with a frame of reorder delay: each frame shown one later.
        dts.push_back((kBase + 3600u * unsigned(i)) & ((uint64_t{1} << 33) - 1));
        pts.push_back((kBase + 3600u * unsigned(i + 1)) & ((uint64_t{1} << 33) - 1));
        Bytes p = {0, 0, 1, 0xE0, 0, 0};
        p.insert(p.end(), size_t(i % 4), 0xFF); // stuffing
        if (i % 2)
            p.insert(p.end(), {0x60, 0x2E}); // buffer size field
        putStamp(p, 3, pts.back());
        putStamp(p, 1, dts.back());
        p.insert(p.end(), frames.back().begin(), frames.back().end());
        p[4] = uint8_t((p.size() - 6) >> 8);
        p[5] = uint8_t(p.size() - 6);
        w.raw(mpeg1Pack);
        w.raw(p);
    }
    w.raw(mpeg1Pack);
    w.raw(testmux::pes(0xE0, idr(), true, 0)); // ends the last frame
    w.raw(mpeg1Pack);
    for (size_t block : {size_t(0), size_t(1), size_t(7), size_t(188)}) {
        SCOPED_TRACE(block);
        std::vector<int64_t> gotDts;
        auto items = runPs(w.bytes(), block, &gotDts);
        ASSERT_EQ(frames.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ('v', items[i].kind);
            EXPECT_EQ(frames[i], items[i].data);
            EXPECT_EQ(pts[i], items[i].pts);
            EXPECT_EQ(int64_t(dts[i]), gotDts[i]);
            EXPECT_EQ(i % 6 == 0, items[i].type == 0);
        }
    }
}

TEST(PsDemux, BlockOver2MiBDiscardsEverything)
{
    Bytes s = plainStream(6);
    CMpegPsDux d;
    RecordingOwner owner;
    d.setOwner(&owner);
    d.inputData(s.data(), 100); // below the parse window: stays buffered
    d.parse();
    Bytes huge(size_t(MAX_FRAMELEN_MAX) + 1, 0);
    d.inputData(huge.data(), int(huge.size()));
    EXPECT_EQ(0, d.getLeftLen());
    d.inputData(s.data(), int(s.size()));
    d.parse();
    EXPECT_EQ(runPs(s), owner.items);
}

TEST(PsDemux, NoOwnerIsHarmless)
{
    Bytes s = plainStream(6);
    CMpegPsDux d;
    d.inputData(s.data(), int(s.size()));
    d.parse();
    EXPECT_LT(d.getLeftLen(), 128);
}

} // namespace
