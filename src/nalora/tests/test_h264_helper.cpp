// CH264ParserHelper against hand-made NAL units and a real libx264 stream
// checked by ffprobe's own picture types.
#include "H264ParserHelper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes Exp-Golomb slice header fields and inserts emulation prevention
// bytes the way an encoder must.
class RbspWriter {
public:
    // Appends the low n bits of v, highest first. With n = 0 it writes nothing, which ue relies on
    // for value 0.
    void bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            m_cur = static_cast<uint8_t>((m_cur << 1) | ((v >> i) & 1));
            if (++m_n == 8)
                flushByte();
        }
    }
    // Writes v + 1 in binary behind as many zeros as it has bits after its leading one. For v = 7
    // the code is 8 and len is 3, giving 000 1 000; for v = 0 only the single 1 is written.
    void ue(uint32_t v)
    {
        // Widened to 64 bits so that adding 1 to the largest uint32_t does not wrap to 0.
        uint64_t code = uint64_t(v) + 1;
        int len = 0;
        while ((code >> len) > 1)
            ++len;
        bits(0, len);
        bits(1, 1);
        bits(static_cast<uint32_t>(code & ((1ull << len) - 1)), len);
    }
    Bytes finish()
    {
        bits(1, 1); // rbsp stop bit
        // Bytes reach m_out only when full, so zero bits are added until the last partial byte is
        // flushed.
        while (m_n != 0)
            bits(0, 1);
        return m_out;
    }

private:
    void flushByte()
    {
        // After two zero bytes a value of 0 to 3 would look like a start code or an escape, so a
        // 03 goes in between: 00 00 02 becomes 00 00 03 02. The inserted byte breaks the run,
        // hence the count restarts before the current byte is counted.
        if (m_zeros >= 2 && m_cur <= 3) {
            m_out.push_back(3);
            m_zeros = 0;
        }
        m_out.push_back(m_cur);
        m_zeros = m_cur == 0 ? m_zeros + 1 : 0;
        m_cur = 0;
        m_n = 0;
    }
    Bytes m_out;
    uint8_t m_cur = 0;
    int m_n = 0;
    int m_zeros = 0;
};

// Builds what follows the NAL header byte, which is where ParseSlice expects to begin.
Bytes sliceHeader(uint32_t firstMb, uint32_t sliceType)
{
    RbspWriter w;
    w.ue(firstMb);
    w.ue(sliceType);
    w.ue(0); // pps id
    return w.finish();
}

TEST(H264Helper, SliceTypeFromHeader)
{
    struct Case {
        uint32_t firstMb, sliceType;
        int expect;
    };
    // Large first_mb_in_slice values put 00 00 03 into the header, so these
    // only pass when emulation prevention bytes are dropped.
    const Case cases[] = {
        {0, 0, CH264ParserHelper::FRAME_P},  {0, 1, CH264ParserHelper::FRAME_B},
        {0, 2, CH264ParserHelper::FRAME_I},  {0, 3, CH264ParserHelper::FRAME_P},
        {0, 4, CH264ParserHelper::FRAME_I},  {0, 5, CH264ParserHelper::FRAME_P},
        {0, 6, CH264ParserHelper::FRAME_B},  {0, 7, CH264ParserHelper::FRAME_I},
        {0, 9, CH264ParserHelper::FRAME_I},  {396, 7, CH264ParserHelper::FRAME_I},
        {(1u << 22) - 1, 7, CH264ParserHelper::FRAME_I},
        {(1u << 22) - 1, 5, CH264ParserHelper::FRAME_P},
        {(1u << 23) + 5, 6, CH264ParserHelper::FRAME_B},
        {0, 10, CH264ParserHelper::FRAME_UNKNOWN},
    };
    for (const Case& c : cases) {
        Bytes h = sliceHeader(c.firstMb, c.sliceType);
        EXPECT_EQ(c.expect, CH264ParserHelper::ParseSlice(h.data(), int(h.size())))
            << "first_mb " << c.firstMb << " slice_type " << c.sliceType;
    }
    // Shows that the writer really escapes. This header comes out as 00 00 03 02 00 00 03 00 8C,
    // with two inserted bytes; without them the large first_mb cases would prove nothing about
    // dropping them.
    Bytes epb = sliceHeader((1u << 22) - 1, 7);
    bool hasEpb = false;
    for (size_t i = 2; i < epb.size(); ++i)
        hasEpb |= epb[i - 2] == 0 && epb[i - 1] == 0 && epb[i] == 3;
    EXPECT_TRUE(hasEpb) << "fixture must exercise emulation prevention";
}

TEST(H264Helper, SliceHeaderTruncatedOrEmpty)
{
    Bytes h = sliceHeader((1u << 22) - 1, 2);
    // The first_mb code takes 45 bits here. Even the longest prefix, 00 00 03 02 00, holds just 32
    // bits once the 03 is dropped, so each read ends inside the first field.
    for (size_t n = 0; n < 6; ++n)
        EXPECT_EQ(CH264ParserHelper::FRAME_UNKNOWN, CH264ParserHelper::ParseSlice(h.data(), int(n)))
            << n;
    EXPECT_EQ(CH264ParserHelper::FRAME_UNKNOWN, CH264ParserHelper::ParseSlice(nullptr, 10));
    // The 64 zero bits never reach a leading one; the reader gives up at the 32nd zero, before the
    // buffer ends.
    const uint8_t zeros[8] = {};
    EXPECT_EQ(CH264ParserHelper::FRAME_UNKNOWN, CH264ParserHelper::ParseSlice(zeros, 8));
}

TEST(H264Helper, FindsSliceBehindEitherStartCode)
{
    struct Case {
        Bytes buf;
        bool found;
        int offset; // of the returned pointer
    };
    // The expected offset is the header position minus 4. In the first case 0x65 is at 22, giving
    // 18; in the second 0x41 is at 11, giving 7, the 0xAA ahead of the three-byte code.
    const Case cases[] = {
        // AUD, SPS, PPS, IDR slice (4-byte codes)
        {{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88},
         true, 18},
        // SEI then a non-IDR slice behind a three-byte start code
        {{0, 0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0, 0, 1, 0x41, 0x9A}, true, 7},
        // slice behind a three-byte start code at offset 0: outside the contract
        {{0, 0, 1, 0x41, 0x9A, 0x00}, false, 0},
        // parameter sets only
        {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}, false, 0},
        // start code with no header byte behind it
        {{0x41, 0x9A, 0, 0, 0, 1}, false, 0},
        // slice type byte without a start code
        {{0x65, 0x88, 0x41, 0x01}, false, 0},
        {{}, false, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const uint8_t* nal = nullptr;
        int nalLen = -1;
        bool found = CH264ParserHelper::ParseRealNal(c.buf.data(), int(c.buf.size()), nal, nalLen);
        ASSERT_EQ(c.found, found) << "case " << i;
        if (found) {
            EXPECT_EQ(c.offset, nal - c.buf.data()) << "case " << i;
            EXPECT_EQ(int(c.buf.size()) - c.offset, nalLen) << "case " << i;
            // The 01 sits just ahead of the header for both start code lengths, so nal + 5 is the
            // first slice header byte either way.
            EXPECT_EQ(1, nal[3]);
        }
    }
}

TEST(H264Helper, SpsDetection)
{
    const Bytes sps4 = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42};
    // 0x27 differs from 0x67 only above the low five bits, so both are type 7. Unlike
    // ParseRealNal, isHasSPS accepts a three-byte code at offset 0.
    const Bytes sps3 = {0x00, 0x00, 0x01, 0x27, 0x42};
    // The 0x67 bytes here are payload of types 8 and 5; only a byte right behind a start code
    // counts.
    const Bytes none = {0, 0, 0, 1, 0x68, 0x67, 0x67, 0, 0, 1, 0x65, 0x67};
    const Bytes tail = {0x67, 0, 0, 1};
    EXPECT_TRUE(CH264ParserHelper::isHasSPS(sps4.data(), int(sps4.size())));
    EXPECT_TRUE(CH264ParserHelper::isHasSPS(sps3.data(), int(sps3.size())));
    EXPECT_FALSE(CH264ParserHelper::isHasSPS(none.data(), int(none.size())));
    EXPECT_FALSE(CH264ParserHelper::isHasSPS(tail.data(), int(tail.size())));
    EXPECT_FALSE(CH264ParserHelper::isHasSPS(nullptr, 0));
}

// Returns the command's standard output. The exit status is dropped, so a failed ffprobe shows up
// through the frame count check in the caller.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Picks a value from a line such as frame|pict_type=I. The leading bar keeps key from matching the
// tail of a longer name. For the last field no closing bar is found, and substr clamps the huge
// count to the end of the line.
std::string field(const std::string& line, const std::string& key)
{
    size_t at = line.find("|" + key + "=");
    if (at == std::string::npos)
        return {};
    at += key.size() + 2;
    return line.substr(at, line.find('|', at) - at);
}

// libx264 stream with B-frames and access unit delimiters: every access unit
// is classified from its first slice and compared with ffprobe's picture type.
TEST(H264Helper, RealStreamMatchesFfprobe)
{
    const std::string file = "nalora_ipb.h264";
    // 25 frames a second for 4 seconds gives the 100 pictures expected below. Two slices per
    // picture make sure that the first one is enough to classify it.
    ASSERT_EQ(0, system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                         "testsrc2=size=320x240:rate=25:duration=4 -pix_fmt yuv420p -c:v libx264 "
                         "-g 25 -bf 2 -x264-params aud=1:slices=2 -f h264 " + file).c_str()));
    std::ifstream in(file, std::ios::binary);
    Bytes es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(es.size(), 1000u);

    // Keyed by byte position because ffprobe lists frames in presentation order, while the stream
    // holds them in decode order; with B-frames the two differ.
    std::map<long, std::pair<char, bool>> probe; // pkt_pos -> (pict_type, key)
    std::string out = run("ffprobe -v error -show_frames -show_entries "
                          "frame=pkt_pos,pict_type,key_frame -of compact " + file);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("frame|", 0) != 0)
            continue;
        probe[std::stol(field(line, "pkt_pos"))] = {field(line, "pict_type")[0],
                                                   field(line, "key_frame") == "1"};
    }
    ASSERT_EQ(100u, probe.size());

    // Access units start at their AUD (type 9).
    std::vector<int> starts;
    // Passing the last header offset back in moves the search on, since nextNal looks for a 01 no
    // earlier than two bytes after it. A unit's start includes the extra zero of a four-byte code,
    // so that it equals ffprobe's packet position.
    for (int h = CH264ParserHelper::nextNal(es.data(), int(es.size()), 0); h >= 0;
         h = CH264ParserHelper::nextNal(es.data(), int(es.size()), h))
        if ((es[h] & 0x1F) == 9)
            starts.push_back(h - (h >= 4 && es[h - 4] == 0 ? 4 : 3));
    ASSERT_EQ(probe.size(), starts.size());
    // The end of the stream closes the last access unit, so each length is the difference of two
    // neighbours.
    starts.push_back(int(es.size()));

    int counts[3] = {};
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const uint8_t* au = es.data() + starts[i];
        int len = starts[i + 1] - starts[i];
        auto it = probe.find(starts[i]);
        ASSERT_NE(it, probe.end()) << "no ffprobe frame at " << starts[i];
        const uint8_t* nal = nullptr;
        int nalLen = 0;
        ASSERT_TRUE(CH264ParserHelper::ParseRealNal(au, len, nal, nalLen));
        // Skips the four bytes ahead of the header and the header itself. The length runs on over
        // the second slice, which does not matter as only the first two fields are read.
        int type = CH264ParserHelper::ParseSlice(nal + 5, nalLen - 5);
        int expect = it->second.first == 'I' ? 0 : it->second.first == 'P' ? 1 : 2;
        EXPECT_EQ(expect, type) << "access unit at " << starts[i];
        ++counts[expect];
        // libx264 repeats the parameter sets ahead of each key frame in a raw stream, so SPS
        // presence must follow the key flag rather than the picture letter.
        EXPECT_EQ(it->second.second, CH264ParserHelper::isHasSPS(au, len)) << starts[i];
    }
    // Without pictures of all three types the comparisons above could pass with one of them
    // untested.
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);
}

} // namespace
