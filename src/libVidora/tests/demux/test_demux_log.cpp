// The demultiplexers' diagnostic messages, as the log hands them on.
#include "DemuxTestUtil.h"
#include "LogCapture.h"
#include "TestMux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace demuxtest;

namespace {

// The lines logged since the capture began (or last drained), one a line.
std::string drainText(LogCapture& log)
{
    std::string all;
    // Joined into one text so that the tests can look for fragments regardless of the order of the
    // lines.
    for (const std::string& l : log.drain())
        all.append(l).push_back('\n');
    return all;
}

// n is the size of the whole frame, start code included, and should be at least 6 to keep the
// bytes set here.
Bytes frame(uint8_t nal, size_t n = 300)
{
    Bytes b = {0, 0, 0, 1, nal, 0x88};
    b.resize(n, 0x77);
    return b;
}

// Each step of the stream provokes messages from the list below, which names ids in decimal: 186
// is 0xBA, 189 is 0xBD and 224 is 0xE0.
TEST(DemuxLog, ProgramStreamMessages)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    testmux::PsWriter w;
    w.systemHeader(); // with no pack header ahead of it
    w.packHeader();   // where a packet should follow
    w.pesPackets(0xE0, frame(0x65), 100); // before any map
    w.packHeader();
    w.systemHeader();
    w.streamMap({{0x1B, 0xE0}, {0x24, 0xE1}, {0x90, 0xC0}});
    w.pesPackets(0xE0, frame(0x65), 200);
    Bytes flags1 = testmux::pes(0xE0, frame(0x41), false, 0);
    // The top two bits of this byte are PTS_DTS_flags; 0x40 sets them to 1, a value the standard
    // forbids.
    flags1[7] = 0x40;
    w.raw(flags1);
    w.packHeader();
    w.raw(testmux::pes(0xBD, Bytes(50, 1), true, 1));
    w.packHeader();
    w.pesPackets(0xE0, frame(0x41), 250);
    w.raw(testmux::pes(0xBD, Bytes(50, 1), true, 1));
    w.packHeader();
    Bytes cut = testmux::pes(0xE0, frame(0x41), true, 300);
    // The length is 308, or 01 34, so taking 10 from the low byte needs no borrow. The packet now
    // claims 298 bytes and the next header is looked for inside the payload.
    cut[5] -= 10; // packet length short of the real end
    w.raw(cut);
    w.packHeader();
    w.streamMap({{0x11, 0xC0}});
    Bytes s = w.finish();
    runPs(s);
    runPs(Bytes(128, 0));
    // The size matters: the expected message ends in "len: 200".
    Bytes info(200, 0);
    info[0] = 'I', info[1] = 'N', info[2] = 'F', info[3] = 'O';
    runPs(info);
    std::string got = drainText(log);
    for (const char* text :
         {"m_streamVideoType == -1, Find Video Type", "find_packet Error ,Find other head: 186",
          "system_header, len: 12", "stream_type:0x1b,streamid:0xe0", "PSMUX_ST_VIDEO_H264",
          "stream_type:0x24,streamid:0xe1", "PSMUX_ST_VIDEO_UNKNOW", "stream_type:0x90,streamid:0xc0",
          "PSMUX_ST_G711A", "parse_error5, PTS_DTS_flags: 1", "find_packet Error ,Find other head: 189", "parse_error4, stream_id: 189",
          "next head error stream_id: 224", "data maybe error, len: 200"})
        EXPECT_NE(std::string::npos, got.find(text)) << text << "\n" << got;
    // Once both codecs are known later maps are not read.
    EXPECT_EQ(std::string::npos, got.find("stream_type:0x11")) << got;
}

TEST(DemuxLog, TransportStreamMessages)
{
    LogCapture log;
    ASSERT_TRUE(log.bound());
    testmux::TsWriter w;
    // Declares 200 bytes, more than one packet can hold; the proper table follows so that the
    // video PID can still be learnt.
    w.pat(200);
    w.pat();
    w.pmt({{0x1B, 0x100}});
    // Holds NAL types 9, 7 and 8, that is a delimiter and two parameter sets but no slice. The
    // 0x55 filling contains no start code, so it only lengthens the last unit.
    Bytes keyNoSlice = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
    keyNoSlice.resize(400, 0x55);
    w.pesPackets(0x100, 0xE0, keyNoSlice, true, 1);
    w.pesPackets(0x100, 0xE0, keyNoSlice, true, 2);
    runTs(w.finish());
    std::string got = drainText(log);
    for (const char* text : {"Pat.section_length:200", "********CH264ParserHelper::ParseRealNal Failed !********"})
        EXPECT_NE(std::string::npos, got.find(text)) << text << "\n" << got;
}

} // namespace
