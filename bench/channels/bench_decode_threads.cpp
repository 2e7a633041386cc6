// A 3840 x 2160 H.265 camera stream (25 fps, 12 Mbit/s, made by ffmpeg with
// libx265) pushed in real time to one channel in frame mode: pictures lost,
// CPU per picture and push-to-callback latency with DecodeThreads=0
// (automatic: above 1080p one thread while its CPU time per frame stays
// within 3/4 of the frame interval, else threads on every core from the next
// IDR frame: slice threads for H.265 coded in wavefronts, as x265 codes by
// default, frame threads otherwise) and DecodeThreads=1.
//
// Reference, measured in the same run: the same channel with DecodeThreads=1,
// the single-threaded decoding every smaller picture gets. Both settings play
// the same frames at the same pace, rounds interleaved, the setting that goes
// first alternating; the clip (10 s, 5 GOPs of 50, each opening with an IDR
// frame) is pushed over and over with rising time stamps. The goal (no
// picture lost over the run with DecodeThreads=0) is absolute; the ratios
// show what the threads cost in CPU and add in latency.
//
// The clip has B-frames (x265 codes three between P frames, in a pyramid),
// so frames are pushed in decode order with their presentation stamps, as a
// camera's stream or a demultiplexer gives them; the presentation order is
// read once with ffprobe. Each picture then comes back with the stamp of its
// own frame, which is what tells which pictures came back. (Stamps that rise
// in decode order would say little here: the channel gives each picture the
// stamp of the frame that let it out of the decoder, two frames later with
// this clip, and two pictures let out by one frame share a stamp.)
//
// A picture is lost when the callback never gets the picture of a frame
// pushed in the measured seconds. Lost pictures are split by cause: the push
// was refused because the queue was full (the decode thread was a second
// behind), the push was refused while the channel waited for the key frame
// after that, or the frame was queued and still no picture came. A picture
// delivered twice is counted apart. A second of frames is pushed after the
// measured ones and not counted, so that pictures a decoder still holds at
// the end (B-frame reordering, and frame threads hold one a thread) are not
// taken for lost. Latency runs from the push of the frame in the picture's
// place in decode order (the k-th push for the k-th picture) to the
// callback, so it includes the two frames (80 ms) the decoder holds to put
// the B-frames in order.
//
// VIDORA_BENCH_SECONDS sets the length of a round (default 60),
// VIDORA_BENCH_ROUNDS the rounds per setting (default 1; the figures are the
// medians of the rounds, the lost pictures their sum); VIDORA_BENCH_NOWPP=1
// codes the stream without wavefronts (threads would then be frame threads).
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <sched.h>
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

// Presentation number of each of the clip's frames (in decode order), from
// ffprobe's list of pictures in output order, each with the byte offset of
// the frame it was coded in. Kept next to the stream; empty when it cannot
// be read.
std::vector<int> presentationOrder(const std::string& file, const std::vector<Frame>& clip)
{
    const std::string list = file + ".order";
    if (!fileExists(list)) {
        const std::string tmp = list + ".tmp." + std::to_string(::getpid());
        const std::string cmd = "ffprobe -v error -select_streams v -show_entries frame=pkt_pos -of csv=p=0 '" +
                                file + "' > '" + tmp + "' && mv -f '" + tmp + "' '" + list + "'";
        if (std::system(cmd.c_str()) != 0)
            return {};
    }
    // Decode index by the frame's offset; ffprobe counts a four-byte start
    // code from its second byte.
    std::map<long, int> byOffset;
    long offset = 0;
    for (size_t j = 0; j < clip.size(); ++j) {
        byOffset[offset] = static_cast<int>(j);
        byOffset[offset + 1] = static_cast<int>(j);
        offset += static_cast<long>(clip[j].data.size());
    }
    std::vector<int> order(clip.size(), -1);
    int shown = 0;
    const std::vector<uint8_t> text = readFile(list);
    long value = -1;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? static_cast<char>(text[i]) : '\n';
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            continue;
        }
        if (value < 0)
            continue;
        const auto it = byOffset.find(value);
        value = -1;
        if (it == byOffset.end() || order[static_cast<size_t>(it->second)] >= 0)
            return {};
        order[static_cast<size_t>(it->second)] = shown++;
    }
    return shown == static_cast<int>(clip.size()) ? order : std::vector<int>{};
}

struct Host {
    std::mutex lock;
    std::vector<Clock::time_point> pushedAt; // by push (decode order)
    std::vector<int> seen;                   // by presentation number
    std::vector<double> latencyMs; // of the measured pictures
    int measured = 0;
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
    if (frame >= 0 && frame < static_cast<int64_t>(h->pushedAt.size())) {
        ++h->seen[static_cast<size_t>(frame)];
        if (frame < h->measured)
            h->latencyMs.push_back(std::chrono::duration<double, std::milli>(now - h->pushedAt[frame]).count());
    }
}

struct Result {
    int pushed = 0, pictures = 0, lost = 0;
    int full = 0, waitingKey = 0, queuedNoPicture = 0, twice = 0;
    double cpuPerPicture = 0, p50 = 0, p99 = 0;
};

Result round(const std::vector<Frame>& clip, const std::vector<int>& order, int threads, int seconds)
{
    FILE* f = std::fopen("VidoraConfig.ini", "w");
    std::fprintf(f, "[Param]\nDecodeThreads=%d\n", threads);
    std::fclose(f);
    Host host;
    const int total = seconds * kFps;
    const int tail = kFps; // pushed, not counted
    const int n = static_cast<int>(clip.size());
    host.measured = total;
    host.pushedAt.resize(static_cast<size_t>(total + tail));
    host.seen.assign(static_cast<size_t>(total + tail), 0);
    std::vector<int> verdict(static_cast<size_t>(total + tail), VIDORA_PUSH_QUEUED); // by presentation number
    const int h = openStream(0, 0, 0);
    initVideoDecode(h, VIDORA_CODEC_H265);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), &host);
    playStream(h);
    Result r;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < total + tail; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kFps));
        const Frame& fr = clip[static_cast<size_t>(i % n)];
        const int shown = i / n * n + order[static_cast<size_t>(i % n)];
        {
            std::lock_guard<std::mutex> g(host.lock);
            host.pushedAt[static_cast<size_t>(i)] = Clock::now();
        }
        const int res = pushFrameDataEx(h, fr.data.data(), static_cast<int>(fr.data.size()),
                                        int64_t{shown} * 90000 / kFps, fr.key ? 0 : 1);
        if (shown < total + tail)
            verdict[static_cast<size_t>(shown)] = res;
    }
    // The tail plays out at 1x.
    for (int i = 0; i < 40 && host.pictures.load() < total + tail; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu = cpuSeconds() - cpu0;
    closeStream(h);
    std::lock_guard<std::mutex> g(host.lock);
    r.pushed = total;
    for (int i = 0; i < total; ++i) {
        if (host.seen[static_cast<size_t>(i)]) {
            ++r.pictures;
            if (host.seen[static_cast<size_t>(i)] > 1)
                ++r.twice;
            continue;
        }
        ++r.lost;
        const int v = verdict[static_cast<size_t>(i)];
        if (v == VIDORA_PUSH_DROPPED_FULL)
            ++r.full;
        else if (v == VIDORA_PUSH_DROPPED_WAITING_KEY)
            ++r.waitingKey;
        else
            ++r.queuedNoPicture;
    }
    const int all = host.pictures.load();
    r.cpuPerPicture = all ? cpu * 1000 / all : 0;
    r.p50 = percentile(host.latencyMs, 0.5);
    r.p99 = percentile(host.latencyMs, 0.99);
    return r;
}

} // namespace

int main()
{
    const char* s = std::getenv("VIDORA_BENCH_SECONDS");
    const char* rr = std::getenv("VIDORA_BENCH_ROUNDS");
    const char* nw = std::getenv("VIDORA_BENCH_NOWPP");
    const int seconds = s ? std::max(2, std::atoi(s)) : 60;
    const int rounds = rr ? std::max(1, std::atoi(rr)) : 1;
    const bool wpp = !(nw && std::atoi(nw) == 1);
    const std::string file = makeStream(
        TEST_DATA_DIR, wpp ? "uhd_h265_12M_10s.hevc" : "uhd_h265_12M_10s_nowpp.hevc",
        std::string("-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=10 -vf noise=alls=12:allf=t "
                    "-pix_fmt yuv420p -c:v libx265 -preset ultrafast -b:v 12M "
                    "-x265-params keyint=50:min-keyint=50:scenecut=0:no-open-gop=1:log-level=error") +
            (wpp ? "" : ":wpp=0") + " -f hevc");
    const auto clip = splitAnnexB(readFile(file), true);
    const std::vector<int> order = clip.size() < 50 ? std::vector<int>{} : presentationOrder(file, clip);
    if (order.empty()) {
        std::printf("bench_decode_threads: stream not made, or its presentation order not read\n");
        return 1;
    }
    size_t bytes = 0;
    for (const auto& f : clip)
        bytes += f.data.size();
    char tmpl[] = "/tmp/bench_threadsXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        return 1;
    // The cores this process may run on (taskset -c 0,1 shows a 2-core machine).
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                       : std::thread::hardware_concurrency();
    std::printf("bench_decode_threads: 3840x2160 H.265%s, %zu frames looped, %.1f Mbit/s, %d s a round, %d "
                "round(s) a setting, %u cores; DecodeThreads=0: one thread while it keeps up, else %u %s threads\n",
                wpp ? " in wavefronts" : " without wavefronts", clip.size(),
                static_cast<double>(bytes) * 8 / static_cast<double>(clip.size()) * kFps / 1e6, seconds, rounds,
                cores, cores, wpp ? "slice" : "frame");
    // Lost pictures add up over the rounds; the figures are medians of them.
    Result sum[2];
    std::vector<double> cpu[2], p50[2], p99[2];
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            const int threads = (i % 2 == 0) ? k : 1 - k; // DecodeThreads 0 / 1, alternating which goes first
            const double loadBefore = benchresult::loadAverage();
            const Result r = round(clip, order, threads, seconds);
            std::printf("DecodeThreads=%d: pushed %d, lost %d (queue full %d, waiting for a key frame after "
                        "that %d, queued without a picture %d), delivered twice %d; CPU %.1f ms a picture; "
                        "push-to-callback median %.0f ms, p99 %.0f ms; load average %.1f before, %.1f after\n",
                        threads, r.pushed, r.lost, r.full, r.waitingKey, r.queuedNoPicture, r.twice,
                        r.cpuPerPicture, r.p50, r.p99, loadBefore, benchresult::loadAverage());
            std::fflush(stdout);
            Result& t = sum[threads];
            t.pushed += r.pushed;
            t.lost += r.lost;
            t.twice += r.twice;
            t.pictures += r.pictures;
            cpu[threads].push_back(r.cpuPerPicture);
            p50[threads].push_back(r.p50);
            p99[threads].push_back(r.p99);
        }
    }
    for (int t = 0; t < 2; ++t) {
        sum[t].cpuPerPicture = percentile(cpu[t], 0.5);
        sum[t].p50 = percentile(p50[t], 0.5);
        sum[t].p99 = percentile(p99[t], 0.5);
        std::printf("DecodeThreads=%d over %d round(s): lost %d, delivered twice %d; medians: CPU %.1f ms a "
                    "picture, push-to-callback median %.0f ms, p99 %.0f ms\n",
                    t, rounds, sum[t].lost, sum[t].twice, sum[t].cpuPerPicture, sum[t].p50, sum[t].p99);
    }
    const Result& a = sum[0];
    const Result& b = sum[1];
    benchresult::line("bench_decode_threads", "4K H.265 real time, DecodeThreads=0: pictures lost",
                      "DecodeThreads=1, same frames", b.lost > 0 ? double(a.lost) / b.lost : 0, "0 lost",
                      benchresult::verdict(a.lost == 0 && a.twice == 0));
    benchresult::line("bench_decode_threads", "CPU per picture, DecodeThreads=0", "DecodeThreads=1",
                      b.cpuPerPicture > 0 ? a.cpuPerPicture / b.cpuPerPicture : 0, "-", "info");
    benchresult::line("bench_decode_threads", "push-to-callback median, DecodeThreads=0", "DecodeThreads=1",
                      b.p50 > 0 ? a.p50 / b.p50 : 0, "-", "info");
    benchresult::line("bench_decode_threads", "push-to-callback p99, DecodeThreads=0", "DecodeThreads=1",
                      b.p99 > 0 ? a.p99 / b.p99 : 0, "-", "info");
    return 0;
}
