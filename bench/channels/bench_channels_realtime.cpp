// 64 channels of D1 H.264 at 25 fps each, pushed at real-time pace (speed 1,
// YUV callbacks, no window), against bare libavcodec decoding the same frames.
//
// Both sides run the same pacing: four pusher threads, each serving 16
// channels whose frames fall due spread over one frame time, as cameras send
// them. Reference and why it is fair: the bare side takes each due frame
// into a queue of its own per channel with the library's bound (25 frames;
// a full queue drops the frame and everything up to the next key frame, as a
// channel does), and one thread per channel decodes from that queue with a
// single-threaded decoder and packs each picture the way the YUV callback
// hands it over (planes back to back, no row padding). So both sides can
// fall behind and lose pictures the same way, the sleeping, the interleaving
// of 64 streams in the cache and the 64 decoders' memory are paid alike, and
// what the library adds is its own work: the frame header, the show thread
// and its two-picture pool, the pacing, the callback.
//
// The goal figure is CPU time per picture delivered (a lost picture costs
// less than a shown one, so dividing by pictures pushed would flatter a side
// that loses them), libVidora/bare <= 1.2, "met" only when neither side lost
// a picture. Every lost picture is printed next to the ratio. Also the
// library's resident memory per channel once open and at steady state.
// A third side is the library with its picture callbacks on the decode
// thread (PLAY_DECODECALLBACK_COMM 1): goal <= 1.1 with 0 lost. A fourth is
// the library as by default but with its back-step cache off
// (BackStepCacheKB=0): the cache at its default must cost no more than noise,
// CPU per delivered picture cache on / cache off <= 1.05 and no picture lost
// that the side without it kept.
// VIDORA_BENCH_SECONDS sets the length of one round (default 60),
// VIDORA_BENCH_ROUNDS the number of rounds (default 3), VIDORA_BENCH_CHANNELS
// the number of channels (default and at most 64), to tell losses that come
// from a saturated machine from losses that come from the library. Rounds
// are interleaved, the side that goes first rotating.
#include "BenchConfig.h"
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxChannels = 64;
int kChannels = kMaxChannels; // set once in main, before any thread starts
constexpr int kPushers = 4; // each paces 16 channels

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Resident bytes of the process, after handing freed heap pages back so that
// what an earlier round freed does not hide or inflate what this one holds.
double residentBytes()
{
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Calls push(channel, k) for frames k = 0..count-1 of every channel at its
// due time: frame k of channel i falls due at k * 40 ms + i * 40 ms / 64.
// `midway` runs once, on the first pusher, half way through.
void pace(long count, const std::function<void(int, long)>& push, const std::function<void()>& midway)
{
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int p = 0; p < kPushers; ++p) {
        ts.emplace_back([&, p] {
            for (long k = 0; k < count; ++k) {
                if (p == 0 && k == count / 2)
                    midway();
                for (int i = p; i < kChannels; i += kPushers) {
                    std::this_thread::sleep_until(t0 + std::chrono::microseconds(k * 40000 + i * 40000 / kChannels));
                    push(i, k);
                }
            }
        });
    }
    for (auto& t : ts)
        t.join();
}

// The library's frame queue bound (MaxFrameCount's default).
constexpr size_t kQueueBound = 25;

struct Bare {
    double cpu;       // queueing, decoding and packing
    double decodeCpu; // the same with the packing time taken off
    long delivered;   // pictures packed
    long lost;        // frames pushed that gave no picture
    double rss;       // bytes per decoder half way through
};

// One bare channel: a bounded frame queue and a thread decoding from it.
struct BareChannel {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* fr = nullptr;
    std::vector<uint8_t> out;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> queue;
    bool waitKey = false;
    bool stop = false;
    double packCpu = 0;
    long pictures = 0;
    std::thread worker;

    // The pusher's side: drops like a channel's intake does.
    void push(const Frame& f)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            if (waitKey && !f.key)
                return;
            if (queue.size() >= kQueueBound) {
                waitKey = true;
                return;
            }
            waitKey = false;
            queue.emplace_back(f.data.begin(), f.data.end());
        }
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::vector<uint8_t> data;
            {
                std::unique_lock<std::mutex> g(lock);
                wake.wait(g, [&] { return stop || !queue.empty(); });
                if (queue.empty())
                    return;
                data = std::move(queue.front());
                queue.pop_front();
            }
            av_new_packet(pkt, static_cast<int>(data.size()));
            std::copy(data.begin(), data.end(), pkt->data);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, fr) == 0) {
                // Every 8th packing is timed, to tell the decoding apart.
                bool timed = (pictures & 7) == 0;
                timespec a{}, b{};
                if (timed)
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                auto fmt = static_cast<AVPixelFormat>(fr->format);
                int size = av_image_get_buffer_size(fmt, fr->width, fr->height, 1);
                out.resize(static_cast<size_t>(std::max(size, 0)));
                av_image_copy_to_buffer(out.data(), size, fr->data, fr->linesize, fmt, fr->width, fr->height, 1);
                if (timed) {
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                    packCpu += 8 * (static_cast<double>(b.tv_sec - a.tv_sec) +
                                    static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9);
                }
                std::lock_guard<std::mutex> g(lock);
                ++pictures;
            }
        }
    }

    long delivered()
    {
        std::lock_guard<std::mutex> g(lock);
        return pictures;
    }
};

Bare bareDecode(const std::vector<Frame>& frames, long count)
{
    double rss0 = residentBytes();
    double rss = 0;
    double c0 = cpuSeconds();
    std::vector<BareChannel> chans(static_cast<size_t>(kChannels));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (auto& c : chans) {
        c.ctx = avcodec_alloc_context3(codec);
        c.ctx->thread_count = 1;
        avcodec_open2(c.ctx, codec, nullptr);
        c.pkt = av_packet_alloc();
        c.fr = av_frame_alloc();
        c.worker = std::thread([&c] { c.run(); });
    }
    pace(
        count,
        [&](int i, long k) { chans[static_cast<size_t>(i)].push(frames[static_cast<size_t>(k) % frames.size()]); },
        [&] { rss = residentBytes() - rss0; });
    // The last pictures are still being decoded; the same grace as the library's.
    auto until = Clock::now() + std::chrono::seconds(5);
    for (auto& c : chans)
        while (c.delivered() < count && Clock::now() < until) {
            {
                std::lock_guard<std::mutex> g(c.lock);
                if (c.queue.empty() && c.waitKey)
                    break; // dropped frames never come
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    double pack = 0;
    long delivered = 0;
    for (auto& c : chans) {
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.stop = true;
            c.queue.clear();
        }
        c.wake.notify_one();
        c.worker.join();
        pack += c.packCpu;
        delivered += c.pictures;
        av_frame_free(&c.fr);
        av_packet_free(&c.pkt);
        avcodec_free_context(&c.ctx);
    }
    double cpu = cpuSeconds() - c0;
    return {cpu, cpu - pack, delivered, count * kChannels - delivered, rss / kChannels};
}

std::atomic<long> g_pictures[kMaxChannels];

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    if (type == VIDORA_DATA_PICTURE)
        g_pictures[reinterpret_cast<intptr_t>(user)].fetch_add(1, std::memory_order_relaxed);
}

struct RealTime {
    double cpu;
    long pushed;
    long delivered;
    long lost;
    double rssOpen;   // bytes per channel once opened
    double rssSteady; // bytes per channel half way through
};

RealTime channels(const std::vector<Frame>& frames, long count, bool direct = false)
{
    for (auto& p : g_pictures)
        p = 0;
    double rss0 = residentBytes();
    double c0 = cpuSeconds();
    int handles[kMaxChannels];
    for (int i = 0; i < kChannels; ++i) {
        handles[i] = openStream(0, 0, 0);
        initVideoDecode(handles[i], VIDORA_CODEC_H264);
        setCallback(handles[i], PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture),
                    reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        if (direct)
            setParameter(handles[i], PLAY_DECODECALLBACK_COMM, 1, nullptr);
        playStream(handles[i]);
    }
    double rssOpen = residentBytes() - rss0;
    double rssSteady = 0;
    pace(
        count,
        [&](int i, long k) {
            const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
            pushFrameData(handles[i], f.data.data(), static_cast<int>(f.data.size()), static_cast<int>(k * 3600),
                          f.key ? 0 : 1);
        },
        [&] { rssSteady = residentBytes() - rss0; });
    // The last pictures are still on their way through the decode and show threads.
    auto until = Clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < kChannels; ++i)
        while (g_pictures[i].load() < count && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    long lost = 0, delivered = 0;
    for (int i = 0; i < kChannels; ++i) {
        const long got = g_pictures[i].load();
        delivered += got;
        lost += std::max(0L, count - got);
        closeStream(handles[i]);
    }
    return {cpuSeconds() - c0, count * kChannels, delivered, lost, rssOpen / kChannels, rssSteady / kChannels};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int envInt(const char* name, int fallback)
{
    const char* s = std::getenv(name);
    return s ? std::max(1, std::atoi(s)) : fallback;
}

} // namespace

int main()
{
    int seconds = envInt("VIDORA_BENCH_SECONDS", 60);
    int rounds = envInt("VIDORA_BENCH_ROUNDS", 3);
    kChannels = std::min(kMaxChannels, envInt("VIDORA_BENCH_CHANNELS", kMaxChannels));
    std::string file = d1H264(TEST_DATA_DIR, 4);
    auto frames = splitAnnexB(readFile(file));
    if (frames.empty()) {
        std::fprintf(stderr, "bench_channels_realtime: no test stream\n");
        return 1;
    }
    // Each side's settings are written where the library reads them.
    benchconfig::ScratchFolder scratch("bench_realtime");
    if (!scratch.ok()) {
        std::fprintf(stderr, "bench_channels_realtime: no scratch folder\n");
        return 1;
    }
    const long count = 25L * seconds;
    // CPU seconds per delivered picture, per round.
    std::vector<double> bare, bareDec, lib, rssOpen, rssSteady, rssBare, direct, noCache, rssNoCache;
    long pushed = 0, lost = 0, bareLost = 0, directLost = 0, noCacheLost = 0;
    for (int round = 0; round < rounds; ++round) { // interleaved, first side rotating
        Bare a{};
        RealTime r{}, dr{}, nc{};
        for (int k = 0; k < 4; ++k) {
            switch ((round + k) % 4) {
            case 0: a = bareDecode(frames, count); break;
            case 1: r = channels(frames, count); break;
            case 2: dr = channels(frames, count, true); break;
            default:
                benchconfig::writeSettings("BackStepCacheKB=0");
                nc = channels(frames, count);
                benchconfig::writeSettings("");
                break;
            }
        }
        const double ncPer = nc.cpu / static_cast<double>(std::max(1L, nc.delivered));
        noCache.push_back(ncPer);
        noCacheLost += nc.lost;
        rssNoCache.push_back(nc.rssSteady);
        const double drPer = dr.cpu / static_cast<double>(std::max(1L, dr.delivered));
        direct.push_back(drPer);
        directLost += dr.lost;
        const double aPer = a.cpu / static_cast<double>(std::max(1L, a.delivered));
        const double dPer = a.decodeCpu / static_cast<double>(std::max(1L, a.delivered));
        const double bPer = r.cpu / static_cast<double>(std::max(1L, r.delivered));
        bare.push_back(aPer);
        bareDec.push_back(dPer);
        rssBare.push_back(a.rss);
        lib.push_back(bPer);
        rssOpen.push_back(r.rssOpen);
        rssSteady.push_back(r.rssSteady);
        pushed += r.pushed;
        lost += r.lost;
        bareLost += a.lost;
        std::printf("  round %d: CPU per delivered picture bare %.3f ms (decode only %.3f), libVidora %.3f ms, "
                    "with decode-thread callbacks %.3f ms, back-step cache off %.3f ms; lost bare %ld, libVidora %ld, "
                    "decode-thread callbacks %ld, cache off %ld; CPU bare %.2f s, libVidora %.2f s, decode-thread "
                    "callbacks %.2f s, cache off %.2f s (load %.2f)\n",
                    round + 1, aPer * 1e3, dPer * 1e3, bPer * 1e3, drPer * 1e3, ncPer * 1e3, a.lost, r.lost, dr.lost,
                    nc.lost, a.cpu, r.cpu, dr.cpu, nc.cpu, benchresult::loadAverage());
        std::fflush(stdout);
    }
    double a = median(bare), d = median(bareDec), b = median(lib);
    std::printf("bench_channels_realtime: %d channels x %ld D1 frames (%d s at 25 fps), YUV callbacks, no window, "
                "%d rounds\n",
                kChannels, count, seconds, rounds);
    std::printf("  bare libavcodec, queue + decode + pack: %.3f ms CPU per delivered picture\n", a * 1e3);
    std::printf("  bare libavcodec, packing taken off:     %.3f ms CPU per delivered picture\n", d * 1e3);
    std::printf("  libVidora:                              %.3f ms CPU per delivered picture\n", b * 1e3);
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const double perSecond = 25.0 * kChannels / static_cast<double>(cores);
    std::printf("  share of the machine's %ld cores: bare %.0f %%, libVidora %.0f %%\n", cores, 100.0 * a * perSecond,
                100.0 * b * perSecond);
    const double ratio = b / a;
    std::printf("  CPU ratio libVidora/bare = %.2f (goal <= 1.2 with 0 lost); against decode only %.2f; "
                "pictures lost: libVidora %ld, bare %ld, of %ld each\n",
                ratio, b / d, lost, bareLost, pushed);
    std::printf("  resident memory per channel: %.1f MiB once open, %.1f MiB at steady state "
                "(a bare channel with its queue and packing buffer: %.1f MiB)\n",
                median(rssOpen) / 1048576.0, median(rssSteady) / 1048576.0, median(rssBare) / 1048576.0);
    char figure[96];
    std::snprintf(figure, sizeof figure, "CPU/delivered picture, %d real-time channels, %d s", kChannels, seconds);
    if (lost > 0)
        benchresult::line("bench_channels_realtime", figure, "bare libavcodec, same queue", ratio, "<= 1.20, 0 lost",
                          "NOT met (libVidora lost " + std::to_string(lost) + ", bare " + std::to_string(bareLost) +
                              ")");
    else if (bareLost > 0)
        benchresult::line("bench_channels_realtime", figure, "bare libavcodec, same queue", ratio, "<= 1.20, 0 lost",
                          "no verdict: the reference lost " + std::to_string(bareLost) + " (machine saturated)");
    else
        benchresult::atMost("bench_channels_realtime", figure, "bare libavcodec, same queue", ratio, 1.20);
    const double directRatio = median(direct) / a;
    std::printf("  libVidora with decode-thread callbacks: %.3f ms CPU per delivered picture, ratio to bare %.2f "
                "(goal <= 1.1 with 0 lost), pictures lost %ld\n",
                median(direct) * 1e3, directRatio, directLost);
    std::string directFigure = std::string(figure) + ", decode-thread callbacks";
    if (directLost > 0)
        benchresult::line("bench_channels_realtime", directFigure, "bare libavcodec, same queue", directRatio,
                          "<= 1.10, 0 lost",
                          "NOT met (libVidora lost " + std::to_string(directLost) + ", bare " +
                              std::to_string(bareLost) + ")");
    else if (bareLost > 0)
        benchresult::line("bench_channels_realtime", directFigure, "bare libavcodec, same queue", directRatio,
                          "<= 1.10, 0 lost", "no verdict: the reference lost " + std::to_string(bareLost) +
                                                 " (machine saturated)");
    else
        benchresult::atMost("bench_channels_realtime", directFigure, "bare libavcodec, same queue", directRatio, 1.10);
    const double cacheRatio = b / median(noCache);
    std::printf("  back-step cache at its default against off (BackStepCacheKB=0): CPU per delivered picture "
                "%.3f / %.3f ms = %.3f (goal <= 1.05), pictures lost %ld / %ld, resident memory per channel at "
                "steady state %.1f / %.1f MiB\n",
                b * 1e3, median(noCache) * 1e3, cacheRatio, lost, noCacheLost, median(rssSteady) / 1048576.0,
                median(rssNoCache) / 1048576.0);
    const std::string cacheFigure = std::string(figure) + ", back-step cache on (default)";
    benchresult::atMostLosingNoMore("bench_channels_realtime", cacheFigure, "the same, BackStepCacheKB=0", cacheRatio,
                                    1.05, lost, noCacheLost);
    return 0;
}
