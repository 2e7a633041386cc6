// 16 channels of D1 H.264 at speed 255 (unpaced, YUV callbacks, no window)
// against 16 threads decoding the same frames with bare libavcodec and
// packing each picture into one buffer, as the YUV callback hands it over.
// Each channel plays the 4-second test stream kPasses times over, so that
// opening and closing weigh little against the decoding.
// The goal figure is CPU time per picture against bare (<= 1.10): pictures
// per second of wall time would reward the side with more threads on a
// loaded machine (the library's 48 threads get more of a shared CPU than the
// bare side's 16), CPU per picture does not. Pictures per second are printed
// beside it for information. A third side, the bare decoder handing its
// pictures to a second thread through two buffers, shows what that hand-off
// costs by itself. A fourth side is the library with its picture callbacks
// on the decode thread (PLAY_DECODECALLBACK_COMM 1: no hand-off to the show
// thread), goal <= 1.05 against the same bare reference. The four sides run
// in interleaved rounds, the side that goes first rotating every round. A
// fifth is the library as by default with its back-step cache off
// (BackStepCacheKB=0): the cache at its default must cost no more than
// noise, CPU per picture cache on / cache off <= 1.05. Rounds: 5 (each side
// goes first once), VIDORA_BENCH_ROUNDS sets another number; the figures are
// the medians of the rounds.
// Reference and why it is fair: the bare side decodes the same frames with
// the same libavcodec, one single-threaded decoder per channel as the
// library has, and packs each picture the way the YUV callback delivers it:
// the least any library handing out these pictures must do.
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
#include <mutex>
#include <string>
#include <cstdio>
#include <sched.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 16;
constexpr int kPasses = 5;
// The pusher stays at most kAhead frames ahead of the pictures received, well
// inside the queue bound (25), and sleeps until it is kResume ahead again.
constexpr long kAhead = 20;
constexpr long kResume = 10;

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
    double picturesPerSecond;
    double cpuPerPicture;
    long pictures;
};

// One single-threaded libavcodec decoder, as each channel of the library has.
struct BareDecoder {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();

    BareDecoder()
    {
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(dec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, dec, nullptr);
    }
    ~BareDecoder()
    {
        av_frame_free(&fr);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    BareDecoder(const BareDecoder&) = delete;
    BareDecoder& operator=(const BareDecoder&) = delete;

    // Decodes every frame kPasses times and calls pack(frame) for each picture.
    template <typename Pack>
    void run(const std::vector<Frame>& frames, Pack&& pack)
    {
        for (int pass = 0; pass < kPasses; ++pass) {
            for (const auto& f : frames) {
                av_new_packet(pkt, static_cast<int>(f.data.size()));
                std::copy(f.data.begin(), f.data.end(), pkt->data);
                avcodec_send_packet(ctx, pkt);
                av_packet_unref(pkt);
                while (avcodec_receive_frame(ctx, fr) == 0)
                    pack(fr);
            }
        }
    }
};

// Packs a picture's planes back to back, as the YUV callback hands them over.
void packPicture(const AVFrame* fr, std::vector<uint8_t>& out)
{
    auto fmt = static_cast<AVPixelFormat>(fr->format);
    int size = av_image_get_buffer_size(fmt, fr->width, fr->height, 1);
    out.resize(static_cast<size_t>(std::max(size, 0)));
    av_image_copy_to_buffer(out.data(), size, fr->data, fr->linesize, fmt, fr->width, fr->height, 1);
}

// Runs channel(pictures) on kChannels threads and times them.
template <typename Channel>
Result timeChannels(Channel&& channel)
{
    std::atomic<long> pictures{0};
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int i = 0; i < kChannels; ++i)
        ts.emplace_back([&] { channel(pictures); });
    for (auto& t : ts)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return {static_cast<double>(pictures) / secs, (cpuSeconds() - c0) / static_cast<double>(pictures), pictures};
}

Result bareDecode(const std::vector<Frame>& frames)
{
    return timeChannels([&](std::atomic<long>& pictures) {
        BareDecoder d;
        std::vector<uint8_t> out;
        d.run(frames, [&](const AVFrame* fr) {
            packPicture(fr, out);
            ++pictures;
        });
    });
}

// The bare decoder again, handing each picture over the way the library's
// design does: two picture buffers per channel, filled by the decoding
// thread and handed to a second thread that shows them (here: counts them)
// and hands them back; the second thread runs under the batch policy on
// Linux, as the library's show thread does. This is not a goal reference:
// it tells the cost of the hand-off itself from the library's own.
Result bareHandOff(const std::vector<Frame>& frames)
{
    return timeChannels([&](std::atomic<long>& pictures) {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<uint8_t> buffers[2];
        std::vector<int> free{0, 1}, used;
        bool done = false;
        std::thread shower([&] {
#if defined(__linux__)
            sched_param param{};
            (void)sched_setscheduler(0, SCHED_BATCH, &param);
#endif
            std::unique_lock<std::mutex> g(lock);
            for (;;) {
                changed.wait(g, [&] { return !used.empty() || done; });
                if (used.empty())
                    return;
                int b = used.front();
                used.erase(used.begin());
                ++pictures; // the callback
                free.push_back(b);
                changed.notify_all();
            }
        });
        {
            BareDecoder d;
            d.run(frames, [&](const AVFrame* fr) {
                int b;
                {
                    std::unique_lock<std::mutex> g(lock);
                    changed.wait(g, [&] { return !free.empty(); });
                    b = free.front();
                    free.erase(free.begin());
                }
                packPicture(fr, buffers[b]);
                {
                    std::lock_guard<std::mutex> g(lock);
                    used.push_back(b);
                }
                changed.notify_all();
            });
        }
        {
            std::lock_guard<std::mutex> g(lock);
            done = true;
        }
        changed.notify_all();
        shower.join();
    });
}

// Pictures received by one channel's callback; its pusher sleeps on `wake`
// while it is far enough ahead, and only then does the callback notify.
struct Counter {
    std::mutex lock;
    std::condition_variable wake;
    long pictures = 0;
    long waitFor = -1; // the count the pusher sleeps for, -1 while it pushes
};
Counter g_counters[kChannels];

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE)
        return;
    Counter& c = g_counters[reinterpret_cast<intptr_t>(user)];
    std::lock_guard<std::mutex> g(c.lock);
    if (++c.pictures == c.waitFor)
        c.wake.notify_one();
}

// Sleeps until the channel has shown n pictures; gives up after 10 s (a
// picture lost), so that a lost picture shows in the count, not as a hang.
void waitForPictures(Counter& c, long n)
{
    std::unique_lock<std::mutex> g(c.lock);
    c.waitFor = n;
    c.wake.wait_for(g, std::chrono::seconds(10), [&] { return c.pictures >= n; });
    c.waitFor = -1;
}

Result channels(const std::vector<Frame>& frames, bool direct = false)
{
    for (auto& c : g_counters)
        c.pictures = 0;
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int i = 0; i < kChannels; ++i) {
        ts.emplace_back([&, i] {
            int h = openStream(0, 0, 0);
            initVideoDecode(h, VIDORA_CODEC_H264);
            setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture),
                        reinterpret_cast<void*>(static_cast<intptr_t>(i)));
            setSpeed(h, VIDORA_SPEED_FAST);
            if (direct)
                setParameter(h, PLAY_DECODECALLBACK_COMM, 1, nullptr);
            playStream(h);
            Counter& c = g_counters[i];
            long pushed = 0;
            for (int pass = 0; pass < kPasses; ++pass) {
                for (const auto& f : frames) {
                    // Stay inside the queue bound so that no frame is dropped.
                    long shown;
                    {
                        std::lock_guard<std::mutex> g(c.lock);
                        shown = c.pictures;
                    }
                    if (pushed - shown >= kAhead)
                        waitForPictures(c, pushed - kResume);
                    pushFrameData(h, f.data.data(), static_cast<int>(f.data.size()),
                                  static_cast<int>(pushed * 3600), f.key ? 0 : 1);
                    ++pushed;
                }
            }
            waitForPictures(c, pushed);
            closeStream(h);
        });
    }
    for (auto& t : ts)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    long total = 0;
    for (auto& c : g_counters)
        total += c.pictures;
    return {static_cast<double>(total) / secs, (cpuSeconds() - c0) / static_cast<double>(total), total};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    std::string file = d1H264(TEST_DATA_DIR, 4);
    auto frames = splitAnnexB(readFile(file));
    if (frames.empty()) {
        std::fprintf(stderr, "bench_channels: no test stream\n");
        return 1;
    }
    // BENCH_ONLY=bare, handoff, lib or direct runs one side alone, for profiling.
    const char* only = std::getenv("BENCH_ONLY");
    if (only && (std::strcmp(only, "bare") == 0 || std::strcmp(only, "handoff") == 0 || std::strcmp(only, "lib") == 0 ||
                 std::strcmp(only, "direct") == 0)) {
        Result r = std::strcmp(only, "bare") == 0      ? bareDecode(frames)
                   : std::strcmp(only, "handoff") == 0 ? bareHandOff(frames)
                   : std::strcmp(only, "direct") == 0  ? channels(frames, true)
                                                       : channels(frames);
        std::printf("bench_channels: %s only: %.0f pictures/s, %.3f ms CPU/picture, %ld pictures\n", only,
                    r.picturesPerSecond, r.cpuPerPicture * 1e3, r.pictures);
        return 0;
    }
    // Each side's settings are written where the library reads them.
    benchconfig::ScratchFolder scratch("bench_channels");
    if (!scratch.ok()) {
        std::fprintf(stderr, "bench_channels: no scratch folder\n");
        return 1;
    }
    std::vector<double> bare, lib, bareCpu, libCpu, hand, handCpu, direct, directCpu, noCacheCpu;
    const long expected = static_cast<long>(frames.size()) * kPasses * kChannels;
    long lost = 0, directLost = 0, noCacheLost = 0;
    // Five rounds by default: each of the five sides goes first once.
    int rounds = 5;
    if (const char* e = std::getenv("VIDORA_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(e));
    for (int round = 0; round < rounds; ++round) { // interleaved, first side rotating
        Result a{}, b{}, h{}, d{}, nc{};
        for (int k = 0; k < 5; ++k) {
            switch ((round + k) % 5) {
            case 0: a = bareDecode(frames); break;
            case 1: b = channels(frames); break;
            case 2: d = channels(frames, true); break;
            case 3: h = bareHandOff(frames); break;
            default:
                benchconfig::writeSettings("BackStepCacheKB=0");
                nc = channels(frames);
                benchconfig::writeSettings("");
                break;
            }
        }
        lost += expected - b.pictures;
        directLost += expected - d.pictures;
        noCacheLost += expected - nc.pictures;
        noCacheCpu.push_back(nc.cpuPerPicture);
        std::printf("  round %d: CPU/picture bare %.3f ms, libVidora %.3f ms, libVidora with decode-thread callbacks "
                    "%.3f ms, bare with hand-off %.3f ms, libVidora with the back-step cache off %.3f ms (load %.2f)\n",
                    round + 1, a.cpuPerPicture * 1e3, b.cpuPerPicture * 1e3, d.cpuPerPicture * 1e3,
                    h.cpuPerPicture * 1e3, nc.cpuPerPicture * 1e3, benchresult::loadAverage());
        std::fflush(stdout);
        direct.push_back(d.picturesPerSecond);
        directCpu.push_back(d.cpuPerPicture);
        hand.push_back(h.picturesPerSecond);
        handCpu.push_back(h.cpuPerPicture);
        bare.push_back(a.picturesPerSecond);
        lib.push_back(b.picturesPerSecond);
        bareCpu.push_back(a.cpuPerPicture);
        libCpu.push_back(b.cpuPerPicture);
    }
    double pa = median(bare), pb = median(lib);
    const double cpuRatio = median(libCpu) / median(bareCpu);
    std::printf("bench_channels: %d channels x %zu D1 frames, speed 255, YUV callbacks, no window, %d rounds\n",
                kChannels, frames.size() * kPasses, rounds);
    std::printf("  bare libavcodec (decode + pack): %.3f ms CPU/picture, %.0f pictures/s\n", median(bareCpu) * 1e3, pa);
    std::printf("  libVidora:                       %.3f ms CPU/picture, %.0f pictures/s\n", median(libCpu) * 1e3, pb);
    const double directRatio = median(directCpu) / median(bareCpu);
    std::printf("  libVidora, decode-thread callbacks: %.3f ms CPU/picture, %.0f pictures/s (CPU ratio to bare %.2f, "
                "goal <= 1.05; pictures lost: %ld)\n",
                median(directCpu) * 1e3, median(direct), directRatio, directLost);
    std::printf("  bare + two-buffer hand-off:      %.3f ms CPU/picture, %.0f pictures/s (CPU ratio to bare %.2f)\n",
                median(handCpu) * 1e3, median(hand), median(handCpu) / median(bareCpu));
    std::printf("  CPU/picture ratio libVidora/bare = %.2f (goal <= 1.10); pictures/s ratio %.2f (information); "
                "pictures lost: %ld\n",
                cpuRatio, pb / pa, lost);
    if (lost > 0)
        benchresult::line("bench_channels", "CPU/picture, 16 unpaced channels", "bare libavcodec", cpuRatio, "<= 1.10",
                          "NOT met (" + std::to_string(lost) + " pictures lost)");
    else
        benchresult::atMost("bench_channels", "CPU/picture, 16 unpaced channels", "bare libavcodec", cpuRatio, 1.10);
    if (directLost > 0)
        benchresult::line("bench_channels", "CPU/picture, 16 unpaced channels, decode-thread callbacks",
                          "bare libavcodec", directRatio, "<= 1.05",
                          "NOT met (" + std::to_string(directLost) + " pictures lost)");
    else
        benchresult::atMost("bench_channels", "CPU/picture, 16 unpaced channels, decode-thread callbacks",
                            "bare libavcodec", directRatio, 1.05);
    benchresult::line("bench_channels", "CPU/picture, bare with two-buffer hand-off", "bare libavcodec",
                      median(handCpu) / median(bareCpu), "-", "info");
    const double cacheRatio = median(libCpu) / median(noCacheCpu);
    std::printf("  back-step cache at its default against off (BackStepCacheKB=0): CPU/picture %.3f / %.3f ms = %.3f "
                "(goal <= 1.05); pictures lost %ld / %ld\n",
                median(libCpu) * 1e3, median(noCacheCpu) * 1e3, cacheRatio, lost, noCacheLost);
    benchresult::atMostLosingNoMore("bench_channels", "CPU/picture, 16 unpaced channels, back-step cache on (default)",
                                    "the same, BackStepCacheKB=0", cacheRatio, 1.05, lost, noCacheLost);
    return 0;
}
