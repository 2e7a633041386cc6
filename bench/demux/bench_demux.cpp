// Demultiplexing speed of TSDemux and CMpegPsDux on a >= 100 MB capture.
//
// The goal figures are end to end, every side a process started on the same
// file (process start, reading, demultiplexing, nothing written):
//   ours       vidora-probe --quiet FILE (reads 256 KiB at a time into a
//              page-aligned buffer and feeds the library's demultiplexers
//              4096-byte blocks, as a stream-mode channel is fed)
//   ffmpeg     ffmpeg -i FILE -c copy -f null -
//   GStreamer  gst-launch-1.0 filesrc ! tsdemux ! fakesink (mpegpsdemux for PS)
// timed by the CPU time of the child (user + system, from wait4), which
// shared, busy machines disturb far less than wall time; wall time is printed
// beside it. The sides run in interleaved rounds, the side that goes first
// rotating every round; medians are compared.
// References and why they are fair: each is the other tool's own way of
// splitting this container into its streams without decoding, reading the
// same file from the page cache in the same run. ffmpeg also parses the
// video stream and builds packets with time stamps; GStreamer's demuxers do
// what ours do (find the PES payloads and hand them on), so GStreamer is the
// like-for-like reference. filesrc reads 4096 bytes at a time by default;
// with blocksize=262144 GStreamer took more CPU here, not less (its cost is
// in its buffers and pads, not its reads), so its default is its best.
//
// A second line, labelled "in memory", times our parsers alone on the file
// already in memory against ffmpeg's whole copy process: it shows the
// parsers' own speed, not what a user of the library sees.
#include "BenchResult.h"
#include "IDateOwner.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

class NullOwner : public IDateOwner {
public:
    void onVideoData(const uint8_t*, int len, uint32_t, uint32_t, int, int, int64_t) override
    {
        bytes += len;
        ++frames;
    }
    void onAudioData(const uint8_t*, int len, uint32_t, int) override { bytes += len; }
    void notifyError() override {}
    long long bytes = 0;
    long frames = 0;
};

double clockSec(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool sh(const std::string& cmd)
{
    return std::system(cmd.c_str()) == 0;
}

bool exists(const std::string& f)
{
    return access(f.c_str(), R_OK) == 0;
}

// A 720p H.264 capture of ~8 s looped ten times by ffmpeg (continuous time
// stamps), and the same video remuxed into a program stream with a stream
// map by GStreamer.
bool makeStreams()
{
    const std::string ff = "nice ffmpeg -nostdin -hide_banner -loglevel error -y ";
    if (!exists("bench_demux_src.mkv") &&
        !sh(ff + "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=8 -pix_fmt yuv420p -c:v libx264 "
                 "-preset ultrafast -qp 8 -g 50 -f matroska bench_demux_src.mkv.tmp && "
                 "mv bench_demux_src.mkv.tmp bench_demux_src.mkv"))
        return false;
    if (!exists("bench_demux.ts") &&
        !sh(ff + "-stream_loop 9 -i bench_demux_src.mkv -c copy -f mpegts bench_demux.ts.tmp && "
                 "mv bench_demux.ts.tmp bench_demux.ts"))
        return false;
    if (!exists("bench_demux.ps") &&
        !sh("nice timeout 600 gst-launch-1.0 -q filesrc location=bench_demux.ts ! tsdemux ! h264parse ! "
            "mpegpsmux ! filesink location=bench_demux.ps.tmp && mv bench_demux.ps.tmp bench_demux.ps"))
        return false;
    return true;
}

std::vector<uint8_t> readAll(const std::string& f)
{
    std::ifstream in(f, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Run {
    double cpu, wall;
    long frames;
};

template <class D>
Run demuxPass(const std::vector<uint8_t>& data)
{
    NullOwner owner;
    double c0 = clockSec(CLOCK_PROCESS_CPUTIME_ID), w0 = clockSec(CLOCK_MONOTONIC);
    {
        auto d = std::make_unique<D>();
        d->setOwner(&owner);
        for (size_t off = 0; off < data.size(); off += 4096) {
            d->inputData(data.data() + off, int(std::min<size_t>(4096, data.size() - off)));
            d->parse();
        }
    }
    return {clockSec(CLOCK_PROCESS_CPUTIME_ID) - c0, clockSec(CLOCK_MONOTONIC) - w0, owner.frames};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One process run: CPU seconds of the child (user + system) and wall time;
// `out` holds its standard output. cpu < 0 when it failed.
struct Process {
    double cpu = -1, wall = 0;
    std::string out;
};

Process runProcess(const std::vector<std::string>& args)
{
    Process r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const double w0 = clockSec(CLOCK_MONOTONIC);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.wall = clockSec(CLOCK_MONOTONIC) - w0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return r;
}

struct Side {
    std::string name;
    std::vector<std::string> args;
    std::vector<double> cpu, wall;
};

// "video=N" of vidora-probe's summary line; -1 when absent.
long probeFrames(const std::string& out)
{
    size_t p = out.find(" video=");
    return p == std::string::npos ? -1 : std::atol(out.c_str() + p + 7);
}

template <class D>
bool compare(const char* name, const char* gstDemux, const std::string& file, int rounds)
{
    std::vector<uint8_t> data = readAll(file);
    const double mb = double(data.size()) / 1e6;
    std::vector<Side> sides = {
        {"vidora-probe", {VIDORA_PROBE, "--quiet", file}, {}, {}},
        {"ffmpeg -c copy", {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-c", "copy", "-f",
                            "null", "-"}, {}, {}},
        {std::string("gst ") + gstDemux, {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", gstDemux, "!",
                                          "fakesink"}, {}, {}}};
    // VIDORA_BENCH_BEFORE_PROBE: an older vidora-probe, run in the same
    // interleaved rounds, for a before/after figure.
    const char* before = std::getenv("VIDORA_BENCH_BEFORE_PROBE");
    if (before && *before)
        sides.push_back({"vidora-probe before", {before, "--quiet", file}, {}, {}});
    long frames = -1;
    for (auto& s : sides) { // warm-up: page cache, and each tool's own files
        Process p = runProcess(s.args);
        if (p.cpu < 0) {
            std::fprintf(stderr, "bench_demux: %s failed on %s\n", s.name.c_str(), file.c_str());
            return false;
        }
        if (&s == &sides[0])
            frames = probeFrames(p.out);
    }
    for (int i = 0; i < rounds; ++i)
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& s = sides[(i + k) % sides.size()];
            Process p = runProcess(s.args);
            if (p.cpu < 0) {
                std::fprintf(stderr, "bench_demux: %s failed on %s\n", s.name.c_str(), file.c_str());
                return false;
            }
            s.cpu.push_back(p.cpu);
            s.wall.push_back(p.wall);
        }
    const double ours = median(sides[0].cpu);
    std::printf("%s end to end: %.1f MB, %ld video frames; medians of %d rounds, CPU time (wall in brackets)\n", name,
                mb, frames, rounds);
    for (const auto& s : sides)
        std::printf("  %-20s %7.3f s CPU (%7.3f s wall)  %6.0f MB/s\n", s.name.c_str(), median(s.cpu),
                    median(s.wall), mb / median(s.cpu));
    const double vsFf = median(sides[1].cpu) / ours, vsGst = median(sides[2].cpu) / ours;
    std::printf("  speed ratio ours/ffmpeg %.2fx (goal >= 3x), ours/GStreamer %.2fx (goal >= 1.5x)\n", vsFf, vsGst);
    if (sides.size() > 3)
        std::printf("  ours now / before: %.2fx faster\n", median(sides[3].cpu) / ours);
    const std::string what = std::string(name) + " end to end";
    benchresult::atLeast("bench_demux", what, "ffmpeg -c copy", vsFf, 3.0);
    benchresult::atLeast("bench_demux", what, std::string("GStreamer ") + gstDemux, vsGst, 1.5);

    // In memory: the parsers alone, against ffmpeg's whole process.
    std::vector<double> inMem, inMemWall;
    for (int i = 0; i < rounds; ++i) {
        Run r = demuxPass<D>(data);
        inMem.push_back(mb / r.cpu);
        inMemWall.push_back(mb / r.wall);
    }
    const double ffRate = mb / median(sides[1].cpu);
    std::printf("  in memory (parsers alone, 4096-byte blocks): %.0f MB/s CPU (wall %.0f MB/s), %.2fx ffmpeg's "
                "process\n",
                median(inMem), median(inMemWall), median(inMem) / ffRate);
    benchresult::line("bench_demux", std::string(name) + " in memory, parsers alone", "ffmpeg -c copy process",
                      median(inMem) / ffRate, "-", "info");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!makeStreams()) {
        std::fprintf(stderr, "bench_demux: cannot make the test streams (ffmpeg, gst-launch-1.0)\n");
        return 1;
    }
    bool ok = compare<TSDemux>("TSDemux", "tsdemux", "bench_demux.ts", rounds);
    ok = compare<CMpegPsDux>("CMpegPsDux", "mpegpsdemux", "bench_demux.ps", rounds) && ok;
    return ok ? 0 : 1;
}
