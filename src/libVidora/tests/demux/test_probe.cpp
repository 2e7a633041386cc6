// vidora-probe against an independent reader: its video lines match
// ffprobe -show_packets, and its --dump-video output decodes with ffmpeg to
// the same number of frames.
#include "DemuxTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace demuxtest;

namespace {

struct Line {
    uint64_t pts;
    int64_t dts;
    int type, codec, size;
};

// Returns the video lines in the order printed and ignores other lines. The summary line is copied
// out only when `summary` is not null; if there were several, the last would stay.
std::vector<Line> videoLines(const std::string& out, std::string* summary)
{
    std::vector<Line> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        Line v{};
        // All five fields must parse. A line cut short or laid out differently is dropped, and
        // then shows up as a wrong frame count in the caller.
        if (std::sscanf(l.c_str(), "video pts=%lu dts=%ld type=%d codec=%d size=%d", &v.pts, &v.dts, &v.type,
                        &v.codec, &v.size) == 5)
            lines.push_back(v);
        else if (l.rfind("summary ", 0) == 0 && summary)
            *summary = l;
    }
    return lines;
}

struct ProbeCase {
    const char* name;
    Real file;
    const char* decoder; // input format of the dump for ffmpeg
    int sizeSlack;       // see TsReal: ffmpeg's HEVC parser moves one byte
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeVsFfprobe : public ::testing::TestWithParam<ProbeCase> {};

// Runs the probe once for both its listing and its dump, compares the listing with ffprobe packet
// by packet, then decodes the dump and compares the frame counts.
TEST_P(ProbeVsFfprobe, SameVideoAndDecodableDump)
{
    const ProbeCase& c = GetParam();
    const std::string file = realStream(c.file);
    // Carries the case name, so the cases do not overwrite each other's dumps.
    const std::string dump = std::string("probe_dump_") + c.name;
    int st = -1;
    std::string summary;
    auto lines = videoLines(runCommand(std::string(VIDORA_PROBE) + " --block 188 --dump-video " + dump + " " + file, &st),
                            &summary);
    ASSERT_EQ(0, st);
    auto probe = ffprobePackets(file);
    // One packet fewer than ffprobe, since the last frame is not given out without another one
    // beginning after it. If ffprobe listed nothing, the unsigned subtraction wraps to a huge
    // number and the check fails. It also keeps probe[i] in range below.
    ASSERT_EQ(probe.size() - 1, lines.size()) << summary;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(probe[i].pts, lines[i].pts) << i;
        EXPECT_EQ(probe[i].dts, lines[i].dts) << i;
        // With a slack of 1, sizes 5000 and 5001 agree for ts_h265; the other streams must match
        // exactly.
        EXPECT_LE(std::abs(probe[i].size - lines[i].size), c.sizeSlack) << i;
    }
    EXPECT_NE(std::string::npos, summary.find("video=" + std::to_string(lines.size()))) << summary;

    // ffmpeg's own decoder must take the dump without a single error.
    const std::string err = dump + ".err";
    // -xerror turns a decoding error into a failing exit status. Progress goes to standard output
    // and messages to the .err file, so the frame count can be parsed without messages mixed in.
    std::string progress = runCommand(std::string("ffmpeg -nostdin -hide_banner -nostats -v error -xerror -f ") + c.decoder +
                                          " -i " + dump + " -f null - -progress pipe:1 2>" + err,
                                      &st);
    EXPECT_EQ(0, st);
    const Bytes errors = readFile(err);
    EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
    // ffmpeg may report progress several times; the last report holds the final count.
    size_t at = progress.rfind("frame=");
    ASSERT_NE(std::string::npos, at) << progress;
    // Skips the six characters of "frame="; stoul stops at the first character after the digits.
    EXPECT_EQ(lines.size(), std::stoul(progress.substr(at + 6))) << "decoded frames";
}

INSTANTIATE_TEST_SUITE_P(Streams, ProbeVsFfprobe,
                         ::testing::Values(ProbeCase{"ts_h264", Real::TsH264, "h264", 0},
                                           ProbeCase{"ts_h265", Real::TsH265, "hevc", 1},
                                           ProbeCase{"ts_mpeg4", Real::TsMpeg4, "m4v", 0},
                                           ProbeCase{"ps_h264", Real::PsH264, "h264", 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// Feeds the stream one byte at a time from standard input. The summary at position 0 and a single
// newline together prove that nothing else was printed.
TEST(Probe, QuietAndStdin)
{
    const std::string file = realStream(Real::PsH264);
    int st = -1;
    std::string out = runCommand(std::string(VIDORA_PROBE) + " --quiet --block 1 - < " + file, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(0u, out.find("summary container=ps")) << out;
    EXPECT_EQ(std::string::npos, out.find("video pts")) << out;
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
}

// The input is read in large pieces and cut into blocks: whatever the block
// size, and from a file or a pipe, every item comes out the same, also
// across the pieces' boundaries (the capture spans several of them).
TEST(Probe, SameItemsWhateverTheBlockSizeAndInput)
{
    // The capture six times over, so that it spans several reads.
    const Bytes one = readFile(realStream(Real::TsH264));
    ASSERT_FALSE(one.empty());
    const std::string file = "probe_six_times.ts";
    {
        // The inner scope closes the stream, so all data is written out before the probe opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 6; ++i)
            out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    }
    // Guards the premise of the test: a smaller capture might fit in one read and never reach a
    // boundary.
    ASSERT_GT(6 * one.size(), 512u * 1024);
    int st = -1;
    const std::string whole = runCommand(std::string(VIDORA_PROBE) + " " + file, &st);
    ASSERT_EQ(0, st);
    // Without this, runs that all print no frames would compare equal and pass.
    ASSERT_NE(std::string::npos, whole.find("video pts")) << whole;
    const std::string probe = VIDORA_PROBE;
    // Blocks of 3 and 7 bytes are smaller than a 188-byte packet, and 4096 and 5000 are no
    // multiples of it, so packets are cut at shifting places. The last two commands read standard
    // input, from a redirected file and from a pipe.
    const std::string commands[] = {probe + " --block 188 " + file, probe + " --block 5000 " + file,
                                    probe + " --block 3 " + file, probe + " --block 4096 - < " + file,
                                    "cat " + file + " | " + probe + " --block 7 -"};
    for (const std::string& args : commands) {
        std::string out = runCommand(args, &st);
        EXPECT_EQ(0, st) << args;
        EXPECT_EQ(whole, out) << args;
    }
    // The loop uses EXPECT, so a mismatch there does not keep the file from being removed.
    std::remove(file.c_str());
}

TEST(Probe, BadArgumentsAndFiles)
{
    // A zero, non-numeric or missing block size, an unknown option, two inputs, an input that does
    // not exist, and a dump that cannot be created although its input opens.
    const char* bad[] = {"--block 0 x", "--block abc x", "--block", "--frobnicate x",
                         "a b", "/nonexistent/capture.ts",
                         "--dump-video /nonexistent/dir/out.h264 /dev/null"};
    for (const char* args : bad) {
        // Starts at 0, the value that fails the check below, so a status that was never set cannot
        // pass.
        int st = 0;
        // Merges standard error into the captured output, where the message is then looked for.
        std::string err = runCommand(std::string(VIDORA_PROBE) + " " + args + " 2>&1", &st);
        EXPECT_NE(0, st) << args;
        EXPECT_NE(std::string::npos, err.find("vidora-probe: ")) << args << ": " << err;
    }
}

} // namespace
