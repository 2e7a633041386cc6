// Push-to-callback latency at 1x: one channel, D1 and 1080p H.264 (a
// camera's stream: no B-frames, a key frame a second) pushed at 25 fps on
// the clock, no window, YUV callback. Latency of a picture = the time its
// callback starts less the time its frame was pushed (both CLOCK_MONOTONIC).
// Median and p99 per side, medians over interleaved rounds, the side that
// goes first rotating every round.
//
// Sides, each run in a child process of its own (so that no side inherits
// another's heap or threads):
//   - libVidora with its defaults (callback on the show thread);
//   - libVidora with callbacks on the decode thread (PLAY_DECODECALLBACK_COMM);
//   - libVidora before, when VIDORA_BENCH_BEFORE_LIB names the folder of an
//     older libVidora.so (the same binary runs against it);
//   - the reference, GStreamer: appsrc ! avdec_h264 max-threads=1 ! appsink
//     sync=true, driven from Python (gst_latency.py, python3-gi).
// Reference and why it is fair: GStreamer decodes with the same libavcodec,
// single-threaded as the channel, and its appsink with sync=true renders by
// the buffers' time stamps on the pipeline clock, as the channel paces by
// its stamps: both wait for nothing when a frame comes on time. The buffers
// carry the same 40 ms stamps, anchored to the running time of the first
// push (a live source). The GStreamer side pays for Python around the push
// and in its new-sample handler (tens of microseconds a picture); it is
// stated, not taken off.
//
// Goals: median and p99 <= GStreamer's in the same run; p99 <= one frame
// interval + one picture's decode time (measured here with bare libavcodec,
// median per picture).
// VIDORA_BENCH_SECONDS: length of one side's run (default 10 s);
// VIDORA_BENCH_ROUNDS: rounds (default 7: a round's p99 rests on the three
// slowest of 250 pictures, and with 3 rounds the D1 verdict against
// GStreamer, whose figures lie within 0.1 ms of ours, came out either way).
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kIntervalNs = 40'000'000; // 25 fps

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// ---- child: one side, latencies (ms) on standard output, one per line

std::vector<int64_t> g_pushNs;
std::vector<int64_t> g_gotNs;
std::atomic<int> g_got{0};

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t pts, int type, void*)
{
    const int64_t t = nowNs();
    if (type != VIDORA_DATA_PICTURE)
        return;
    // Stamps are 40 ms apart from 0: the stamp names the frame.
    const int64_t k = pts / 40;
    if (k >= 0 && static_cast<size_t>(k) < g_gotNs.size() && g_gotNs[static_cast<size_t>(k)] == 0)
        g_gotNs[static_cast<size_t>(k)] = t;
    g_got.fetch_add(1, std::memory_order_relaxed);
}

int runLibrary(const std::string& file, int count, bool direct)
{
    auto frames = splitAnnexB(readFile(file));
    if (frames.empty())
        return 1;
    g_pushNs.assign(static_cast<size_t>(count), 0);
    g_gotNs.assign(static_cast<size_t>(count), 0);
    int h = openStream(0, 0, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), nullptr);
    if (direct)
        setParameter(h, PLAY_DECODECALLBACK_COMM, 1, nullptr);
    playStream(h);
    const auto t0 = Clock::now() + std::chrono::milliseconds(100);
    for (int k = 0; k < count; ++k) {
        std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(k * kIntervalNs));
        const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
        g_pushNs[static_cast<size_t>(k)] = nowNs();
        pushFrameData(h, f.data.data(), static_cast<int>(f.data.size()), k * 3600, f.key ? 0 : 1);
    }
    for (int i = 0; i < 200 && g_got.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    closeStream(h);
    for (int k = 0; k < count; ++k) {
        const size_t i = static_cast<size_t>(k);
        if (g_gotNs[i] != 0)
            std::printf("%.4f\n", static_cast<double>(g_gotNs[i] - g_pushNs[i]) / 1e6);
        else
            std::printf("lost\n");
    }
    return 0;
}

// ---- parent

struct SideResult {
    std::vector<double> latencies; // ms, per picture
    long lost = 0;
    bool ok = false;
};

// Runs argv as a child and reads its latency lines.
SideResult runChild(const std::vector<std::string>& argv, const char* libDir)
{
    SideResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (libDir)
            setenv("LD_LIBRARY_PATH", libDir, 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[128];
    while (in && std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "lost", 4) == 0)
            ++r.lost;
        else
            r.latencies.push_back(std::atof(line));
    }
    if (in)
        std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !r.latencies.empty();
    return r;
}

// Median wall time of one picture's decoding with bare single-threaded libavcodec (ms).
double decodeMs(const std::vector<Frame>& frames)
{
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, dec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    std::vector<double> ms;
    for (const auto& f : frames) {
        const int64_t t = nowNs();
        av_new_packet(pkt, static_cast<int>(f.data.size()));
        std::copy(f.data.begin(), f.data.end(), pkt->data);
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, fr) == 0) {
        }
        ms.push_back(static_cast<double>(nowNs() - t) / 1e6);
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return median(ms);
}

struct Side {
    std::string name;
    std::vector<std::string> argv;
    const char* libDir;
    std::vector<double> medians, p99s, firsts;
    long lost = 0;
    bool failed = false;
};

int envInt(const char* name, int fallback)
{
    const char* s = std::getenv(name);
    return s ? std::max(1, std::atoi(s)) : fallback;
}

std::string self()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Frames as 4-byte length + bytes, for the Python side.
std::string writeFramesFile(const std::string& file, const std::vector<Frame>& frames)
{
    std::string out = file + ".frames";
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f)
        return {};
    for (const auto& fr : frames) {
        uint32_t n = static_cast<uint32_t>(fr.data.size());
        std::fwrite(&n, 4, 1, f);
        std::fwrite(fr.data.data(), 1, fr.data.size(), f);
    }
    std::fclose(f);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Child: bench_latency --side lib|direct FILE COUNT
    if (argc == 5 && std::strcmp(argv[1], "--side") == 0)
        return runLibrary(argv[3], std::atoi(argv[4]), std::strcmp(argv[2], "direct") == 0);

    const int seconds = envInt("VIDORA_BENCH_SECONDS", 10);
    const int rounds = envInt("VIDORA_BENCH_ROUNDS", 7);
    const int count = 25 * seconds;
    const char* before = std::getenv("VIDORA_BENCH_BEFORE_LIB");
    const std::string me = self();
    struct Size {
        const char* name;
        const char* dims;
    };
    std::printf("bench_latency: push-to-callback latency at 1x, 25 fps, %d s per side and round, %d rounds; "
                "load %.2f\n",
                seconds, rounds, benchresult::loadAverage());
    for (Size size : {Size{"D1", "704x576"}, Size{"1080p", "1920x1080"}}) {
        const std::string file = d1H264(TEST_DATA_DIR, 10, size.dims);
        const auto frames = splitAnnexB(readFile(file));
        const std::string framesFile = writeFramesFile(file, frames);
        if (frames.empty() || framesFile.empty()) {
            std::fprintf(stderr, "bench_latency: no test stream\n");
            return 1;
        }
        const double decode = decodeMs(frames);
        std::vector<Side> sides;
        const std::string n = std::to_string(count);
        sides.push_back({"libVidora", {me, "--side", "lib", file, n}, nullptr, {}, {}, {}, 0, false});
        sides.push_back({"libVidora, callbacks on the decode thread", {me, "--side", "direct", file, n}, nullptr,
                         {}, {}, {}, 0, false});
        if (before)
            sides.push_back({"libVidora before", {me, "--side", "lib", file, n}, before, {}, {}, {}, 0, false});
        sides.push_back({"GStreamer appsrc ! avdec_h264 max-threads=1 ! appsink sync=true",
                         {"/usr/bin/python3", GST_LATENCY, framesFile, n},
                         nullptr,
                         {},
                         {},
                         {},
                         0,
                         false});
        for (int round = 0; round < rounds; ++round) {
            std::printf("  %s round %d (load %.2f):", size.name, round + 1, benchresult::loadAverage());
            for (size_t j = 0; j < sides.size(); ++j) {
                Side& s = sides[(j + static_cast<size_t>(round)) % sides.size()];
                SideResult r = runChild(s.argv, s.libDir);
                if (!r.ok) {
                    s.failed = true;
                    continue;
                }
                s.medians.push_back(median(r.latencies));
                s.p99s.push_back(percentile(r.latencies, 0.99));
                s.firsts.push_back(r.latencies.front());
                s.lost += r.lost;
                std::printf(" [%s: median %.2f p99 %.2f first %.1f ms, lost %ld]", s.name.substr(0, 24).c_str(),
                            s.medians.back(), s.p99s.back(), s.firsts.back(), r.lost);
                std::fflush(stdout);
            }
            std::printf("\n");
        }
        std::printf("bench_latency %s: decode time of one picture (bare libavcodec, median) %.2f ms; "
                    "frame interval 40 ms; load %.2f\n",
                    size.name, decode, benchresult::loadAverage());
        const Side& gst = sides.back();
        if (gst.failed || gst.medians.empty()) {
            std::printf("  the GStreamer side did not run\n");
            benchresult::line("bench_latency", std::string("push-to-callback latency, ") + size.name, "GStreamer",
                              0, "<= 1.00", "no verdict: GStreamer side failed");
            continue;
        }
        const double gMed = median(gst.medians), gP99 = median(gst.p99s);
        for (const Side& s : sides) {
            if (s.medians.empty()) {
                std::printf("  %-66s failed\n", s.name.c_str());
                continue;
            }
            std::printf("  %-66s median %6.2f ms  p99 %6.2f ms  first picture %6.1f ms  lost %ld\n", s.name.c_str(),
                        median(s.medians), median(s.p99s), median(s.firsts), s.lost);
        }
        for (size_t j = 0; j + 1 < sides.size(); ++j) {
            const Side& s = sides[j];
            if (s.medians.empty() || s.libDir)
                continue; // the before side is shown, not judged
            const std::string who = j == 0 ? "" : " (decode-thread callbacks)";
            const std::string lostNote = s.lost > 0 ? " (" + std::to_string(s.lost) + " lost)" : "";
            const double med = median(s.medians), p99 = median(s.p99s);
            const std::string ref = "GStreamer appsrc ! avdec_h264 max-threads=1 ! appsink sync=true";
            if (s.lost > 0 || gst.lost > 0) {
                benchresult::line("bench_latency", std::string("median latency ") + size.name + who, ref, med / gMed,
                                  "<= 1.00", "NOT met" + lostNote);
                benchresult::line("bench_latency", std::string("p99 latency ") + size.name + who, ref, p99 / gP99,
                                  "<= 1.00", "NOT met" + lostNote);
            } else {
                benchresult::atMost("bench_latency", std::string("median latency ") + size.name + who, ref,
                                    med / gMed, 1.0);
                benchresult::atMost("bench_latency", std::string("p99 latency ") + size.name + who, ref, p99 / gP99,
                                    1.0);
            }
            char budget[96];
            std::snprintf(budget, sizeof budget, "frame interval + decode time (%.1f ms)", 40.0 + decode);
            benchresult::atMost("bench_latency", std::string("p99 latency ") + size.name + who, budget,
                                p99 / (40.0 + decode), 1.0);
        }
        std::remove(framesFile.c_str());
    }
    return 0;
}
