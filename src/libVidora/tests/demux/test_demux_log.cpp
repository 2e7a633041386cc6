// The demultiplexers' diagnostic messages, as a listener on 127.0.0.1:7000
// receives them (CTest resource lock log7000).
#include "DemuxTestUtil.h"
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

// Binds the log port and drains what arrived after the code under test ran.
class Listener {
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        timeval tv{0, 200000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int big = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7000);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Listener() { close(m_fd); }
    bool bound() const { return m_bound; }
    std::string drain()
    {
        std::string all;
        char buf[65536];
        for (ssize_t n; (n = recv(m_fd, buf, sizeof buf, 0)) > 0;)
            all.append(buf, size_t(n)).push_back('\n');
        return all;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

Bytes frame(uint8_t nal, size_t n = 300)
{
    Bytes b = {0, 0, 0, 1, nal, 0x88};
    b.resize(n, 0x77);
    return b;
}

TEST(DemuxLog, ProgramStreamMessages)
{
    Listener log;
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
    flags1[7] = 0x40;
    w.raw(flags1);
    w.packHeader();
    w.raw(testmux::pes(0xBD, Bytes(50, 1), true, 1));
    w.packHeader();
    w.pesPackets(0xE0, frame(0x41), 250);
    w.raw(testmux::pes(0xBD, Bytes(50, 1), true, 1));
    w.packHeader();
    Bytes cut = testmux::pes(0xE0, frame(0x41), true, 300);
    cut[5] -= 10; // packet length short of the real end
    w.raw(cut);
    w.packHeader();
    w.streamMap({{0x11, 0xC0}});
    Bytes s = w.finish();
    runPs(s);
    runPs(Bytes(128, 0));
    Bytes info(200, 0);
    info[0] = 'I', info[1] = 'N', info[2] = 'F', info[3] = 'O';
    runPs(info);
    std::string got = log.drain();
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
    Listener log;
    ASSERT_TRUE(log.bound());
    testmux::TsWriter w;
    w.pat(200);
    w.pat();
    w.pmt({{0x1B, 0x100}});
    Bytes keyNoSlice = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
    keyNoSlice.resize(400, 0x55);
    w.pesPackets(0x100, 0xE0, keyNoSlice, true, 1);
    w.pesPackets(0x100, 0xE0, keyNoSlice, true, 2);
    runTs(w.finish());
    std::string got = log.drain();
    for (const char* text : {"Pat.section_length:200", "********CH264ParserHelper::ParseRealNal Failed !********"})
        EXPECT_NE(std::string::npos, got.find(text)) << text << "\n" << got;
}

} // namespace
