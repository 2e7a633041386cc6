// Throughput of CMpegPsDux and TSDemux on a >= 100 MB capture fed in 4096-byte
// blocks to a no-op owner, against `ffmpeg -i X -c copy -f null -` on the
// same file in the same run (A/B interleaved, medians). Both sides are timed
// by CPU time (ffmpeg's own -benchmark utime+stime, our process CPU clock),
// which shared, busy machines disturb far less than wall time; our wall time
// is printed beside it.
#include "IDateOwner.h"
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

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
    void onVideoData(const uint8_t*, int len, uint32_t, uint32_t, int, int, int) override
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

// CPU seconds of ffmpeg's copy, from its -benchmark line; < 0 on failure.
double ffmpegCopy(const std::string& f)
{
    std::string cmd = "ffmpeg -nostdin -hide_banner -nostats -benchmark -i " + f + " -c copy -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    double u = -1, s = -1, r = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &s, &r) == 3)
            break;
    while (std::fgets(line, sizeof line, p)) {
    }
    pclose(p);
    return u < 0 ? -1 : u + s;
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

template <class D>
bool compare(const char* name, const std::string& file, int rounds)
{
    std::vector<uint8_t> data = readAll(file);
    const double mb = double(data.size()) / 1e6;
    std::vector<double> ours, oursWall, ref;
    long frames = 0;
    for (int i = 0; i < rounds; ++i) {
        double f = ffmpegCopy(file);
        if (f <= 0)
            return false;
        ref.push_back(mb / f);
        Run r = demuxPass<D>(data);
        ours.push_back(mb / r.cpu);
        oursWall.push_back(mb / r.wall);
        frames = r.frames;
    }
    const double ratio = median(ours) / median(ref);
    std::printf("%s: %.1f MB, %ld frames; ours %.0f MB/s (wall %.0f MB/s), ffmpeg -c copy %.0f MB/s; "
                "ratio %.2fx (goal >= 3x) [medians of %d, CPU time]\n",
                name, mb, frames, median(ours), median(oursWall), median(ref), ratio, rounds);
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
    bool ok = compare<TSDemux>("TSDemux", "bench_demux.ts", rounds);
    ok = compare<CMpegPsDux>("CMpegPsDux", "bench_demux.ps", rounds) && ok;
    return ok ? 0 : 1;
}
