// A 3840 x 2160 H.265 camera stream (25 fps, 12 Mbit/s, made by ffmpeg with
// libx265) pushed in real time to one channel in frame mode: pictures lost,
// CPU per picture and push-to-callback latency with DecodeThreads=0
// (automatic: frame threads on every core above 1080p) and DecodeThreads=1.
//
// Reference, measured in the same run: the same channel with DecodeThreads=1,
// the single-threaded decoding every smaller picture gets. Both settings play
// the same frames at the same pace, rounds interleaved, the setting that goes
// first alternating; the clip (10 s, 5 GOPs of 50) is pushed over and over
// with rising time stamps. The goal (no picture lost over the run with
// DecodeThreads=0) is absolute; the ratios show what the threads cost in CPU
// and add in latency.
//
// VIDORA_BENCH_SECONDS sets the length of a round (default 60),
// VIDORA_BENCH_ROUNDS the rounds per setting (default 1).
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFps = 25;

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Host {
    std::mutex lock;
    std::vector<Clock::time_point> pushedAt; // by frame number
    std::vector<double> latencyMs;
    std::atomic<int> pictures{0};
};

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t pts, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE)
        return;
    const auto now = Clock::now();
    auto* h = static_cast<Host*>(user);
    ++h->pictures;
    const int64_t frame = pts / (1000 / kFps);
    std::lock_guard<std::mutex> g(h->lock);
    if (frame >= 0 && frame < static_cast<int64_t>(h->pushedAt.size()))
        h->latencyMs.push_back(std::chrono::duration<double, std::milli>(now - h->pushedAt[frame]).count());
}

struct Result {
    int pushed = 0, dropped = 0, pictures = 0;
    double cpuPerPicture = 0, p50 = 0, p99 = 0;
};

Result round(const std::vector<Frame>& clip, int threads, int seconds)
{
    FILE* f = std::fopen("VidoraConfig.ini", "w");
    std::fprintf(f, "[Param]\nDecodeThreads=%d\n", threads);
    std::fclose(f);
    Host host;
    const int total = seconds * kFps;
    host.pushedAt.resize(static_cast<size_t>(total));
    const int h = openStream(0, 0, 0);
    initVideoDecode(h, VIDORA_CODEC_H265);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), &host);
    playStream(h);
    Result r;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kFps));
        const Frame& fr = clip[static_cast<size_t>(i) % clip.size()];
        {
            std::lock_guard<std::mutex> g(host.lock);
            host.pushedAt[static_cast<size_t>(i)] = Clock::now();
        }
        const int res = pushFrameDataEx(h, fr.data.data(), static_cast<int>(fr.data.size()),
                                        int64_t{i} * 90000 / kFps, fr.key ? 0 : 1);
        ++r.pushed;
        if (res != VIDORA_PUSH_QUEUED)
            ++r.dropped;
    }
    // The last pictures: what is queued plays out at 1x.
    for (int i = 0; i < 40 && host.pictures.load() < r.pushed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu = cpuSeconds() - cpu0;
    closeStream(h);
    r.pictures = host.pictures.load();
    r.cpuPerPicture = r.pictures ? cpu * 1000 / r.pictures : 0;
    std::lock_guard<std::mutex> g(host.lock);
    r.p50 = percentile(host.latencyMs, 0.5);
    r.p99 = percentile(host.latencyMs, 0.99);
    return r;
}

} // namespace

int main()
{
    const char* s = std::getenv("VIDORA_BENCH_SECONDS");
    const char* rr = std::getenv("VIDORA_BENCH_ROUNDS");
    const int seconds = s ? std::max(2, std::atoi(s)) : 60;
    const int rounds = rr ? std::max(1, std::atoi(rr)) : 1;
    const std::string file =
        makeStream(TEST_DATA_DIR, "uhd_h265_12M_10s.hevc",
                   "-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=10 -vf noise=alls=12:allf=t "
                   "-pix_fmt yuv420p -c:v libx265 -preset ultrafast -b:v 12M "
                   "-x265-params keyint=50:min-keyint=50:scenecut=0:no-open-gop=1:log-level=error -f hevc");
    const auto clip = splitAnnexB(readFile(file), true);
    if (clip.size() < 50) {
        std::printf("bench_decode_threads: stream not made\n");
        return 1;
    }
    size_t bytes = 0;
    for (const auto& f : clip)
        bytes += f.data.size();
    char tmpl[] = "/tmp/bench_threadsXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        return 1;
    std::printf("bench_decode_threads: 3840x2160 H.265, %zu frames looped, %.1f Mbit/s, %d s a round, %d "
                "round(s) a setting, %u cores\n",
                clip.size(), static_cast<double>(bytes) * 8 / static_cast<double>(clip.size()) * kFps / 1e6,
                seconds, rounds, std::thread::hardware_concurrency());
    Result sum[2];
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            const int threads = (i % 2 == 0) ? k : 1 - k; // DecodeThreads 0 / 1, alternating which goes first
            double load[3] = {};
            const Result r = round(clip, threads, seconds);
            if (getloadavg(load, 3) < 1)
                load[0] = -1;
            std::printf("DecodeThreads=%d: pushed %d, dropped at the queue %d, pictures %d, lost %d; CPU %.1f ms "
                        "a picture; push-to-callback median %.0f ms, p99 %.0f ms; load average %.1f\n",
                        threads, r.pushed, r.dropped, r.pictures, r.pushed - r.pictures, r.cpuPerPicture, r.p50,
                        r.p99, load[0]);
            Result& t = sum[threads];
            t.pushed += r.pushed;
            t.dropped += r.dropped;
            t.pictures += r.pictures;
            t.cpuPerPicture += r.cpuPerPicture / rounds;
            t.p50 += r.p50 / rounds;
            t.p99 += r.p99 / rounds;
        }
    }
    const Result& a = sum[0];
    const Result& b = sum[1];
    const int lost = a.pushed - a.pictures;
    benchresult::line("bench_decode_threads", "4K H.265 real time, DecodeThreads=0: pictures lost",
                      "DecodeThreads=1, same frames", b.pushed - b.pictures > 0 ? double(lost) / (b.pushed - b.pictures) : 0,
                      "0 lost", benchresult::verdict(lost == 0));
    benchresult::line("bench_decode_threads", "CPU per picture, DecodeThreads=0", "DecodeThreads=1",
                      b.cpuPerPicture > 0 ? a.cpuPerPicture / b.cpuPerPicture : 0, "-", "info");
    benchresult::line("bench_decode_threads", "push-to-callback median, DecodeThreads=0", "DecodeThreads=1",
                      b.p50 > 0 ? a.p50 / b.p50 : 0, "-", "info");
    return 0;
}
