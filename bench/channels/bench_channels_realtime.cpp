// 64 channels of D1 H.264 at 25 fps each, pushed at real-time pace (speed 1,
// YUV callbacks, no window), against bare libavcodec decoding the same frames.
//
// Both sides run the same pacing: four pusher threads, each serving 16
// channels whose frames fall due spread over one frame time, as cameras send
// them. The bare side decodes each frame on the pusher thread the moment it is
// due, in one of 64 open decoders (single-threaded, as the library's), so the
// sleeping, the interleaving of 64 streams in the cache and the 64 decoders'
// memory are paid alike; it then packs the picture into one buffer the way
// the YUV callback hands it over (planes back to back, no row padding).
// The reference without that packing is printed too.
//
// Prints the CPU time of each side (median of interleaved rounds), their
// ratios, how many pictures did not reach the callback, and the library's
// resident memory per channel once open and at steady state.
// VIDORA_BENCH_SECONDS sets the length of one round (default 10),
// VIDORA_BENCH_ROUNDS the number of rounds (default 3), VIDORA_BENCH_CHANNELS
// the number of channels (default and at most 64), to tell losses that come
// from a saturated machine from losses that come from the library.
#include "TestStreams.h"
#include "vidora.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <malloc.h>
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

struct Bare {
    double cpu;       // decoding and packing
    double decodeCpu; // decoding only (packing time taken off)
    double rss;       // bytes per decoder half way through
};

Bare bareDecode(const std::vector<Frame>& frames, long count)
{
    struct Decoder {
        AVCodecContext* ctx = nullptr;
        AVPacket* pkt = nullptr;
        AVFrame* fr = nullptr;
        std::vector<uint8_t> out;
        double packCpu = 0;
        long pictures = 0;
    };
    double rss0 = residentBytes();
    double rss = 0;
    double c0 = cpuSeconds();
    std::vector<Decoder> dec(kChannels);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (auto& d : dec) {
        d.ctx = avcodec_alloc_context3(codec);
        d.ctx->thread_count = 1;
        avcodec_open2(d.ctx, codec, nullptr);
        d.pkt = av_packet_alloc();
        d.fr = av_frame_alloc();
    }
    pace(
        count,
        [&](int i, long k) {
            Decoder& d = dec[static_cast<size_t>(i)];
            const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
            av_new_packet(d.pkt, static_cast<int>(f.data.size()));
            std::copy(f.data.begin(), f.data.end(), d.pkt->data);
            avcodec_send_packet(d.ctx, d.pkt);
            av_packet_unref(d.pkt);
            while (avcodec_receive_frame(d.ctx, d.fr) == 0) {
                // Every 8th packing is timed, to tell the decoding apart.
                bool timed = (++d.pictures & 7) == 0;
                timespec a{}, b{};
                if (timed)
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                auto fmt = static_cast<AVPixelFormat>(d.fr->format);
                int size = av_image_get_buffer_size(fmt, d.fr->width, d.fr->height, 1);
                d.out.resize(static_cast<size_t>(std::max(size, 0)));
                av_image_copy_to_buffer(d.out.data(), size, d.fr->data, d.fr->linesize, fmt, d.fr->width,
                                        d.fr->height, 1);
                if (timed) {
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
                    d.packCpu += 8 * (static_cast<double>(b.tv_sec - a.tv_sec) +
                                      static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9);
                }
            }
        },
        [&] { rss = residentBytes() - rss0; });
    double pack = 0;
    for (auto& d : dec) {
        pack += d.packCpu;
        av_frame_free(&d.fr);
        av_packet_free(&d.pkt);
        avcodec_free_context(&d.ctx);
    }
    double cpu = cpuSeconds() - c0;
    return {cpu, cpu - pack, rss / kChannels};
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
    long lost;
    double rssOpen;   // bytes per channel once opened
    double rssSteady; // bytes per channel half way through
};

RealTime channels(const std::vector<Frame>& frames, long count)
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
    long lost = 0;
    for (int i = 0; i < kChannels; ++i) {
        lost += std::max(0L, count - g_pictures[i].load());
        closeStream(handles[i]);
    }
    return {cpuSeconds() - c0, count * kChannels, lost, rssOpen / kChannels, rssSteady / kChannels};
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
    int seconds = envInt("VIDORA_BENCH_SECONDS", 10);
    int rounds = envInt("VIDORA_BENCH_ROUNDS", 3);
    kChannels = std::min(kMaxChannels, envInt("VIDORA_BENCH_CHANNELS", kMaxChannels));
    std::string file = d1H264(TEST_DATA_DIR, 4);
    auto frames = splitAnnexB(readFile(file));
    if (frames.empty()) {
        std::fprintf(stderr, "bench_channels_realtime: no test stream\n");
        return 1;
    }
    const long count = 25L * seconds;
    std::vector<double> bare, bareDec, lib, rssOpen, rssSteady, rssBare;
    long pushed = 0, lost = 0;
    for (int round = 0; round < rounds; ++round) { // interleaved A B A B ...
        Bare a = bareDecode(frames, count);
        bare.push_back(a.cpu);
        bareDec.push_back(a.decodeCpu);
        rssBare.push_back(a.rss);
        RealTime r = channels(frames, count);
        lib.push_back(r.cpu);
        rssOpen.push_back(r.rssOpen);
        rssSteady.push_back(r.rssSteady);
        pushed += r.pushed;
        lost += r.lost;
        std::printf("  round %d: bare %.2f s (decode only %.2f s), libVidora %.2f s CPU, lost %ld\n", round + 1,
                    a.cpu, a.decodeCpu, r.cpu, r.lost);
    }
    double a = median(bare), d = median(bareDec), b = median(lib);
    double pictures = static_cast<double>(count * kChannels);
    std::printf("bench_channels_realtime: %d channels x %ld D1 frames (%d s at 25 fps), YUV callbacks, no window, "
                "%d rounds\n",
                kChannels, count, seconds, rounds);
    std::printf("  bare libavcodec, decode + pack: %.2f s CPU (%.3f ms/picture)\n", a, a * 1e3 / pictures);
    std::printf("  bare libavcodec, decode only:   %.2f s CPU (%.3f ms/picture)\n", d, d * 1e3 / pictures);
    std::printf("  libVidora:                      %.2f s CPU (%.3f ms/picture)\n", b, b * 1e3 / pictures);
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  share of the machine's %ld cores: bare %.0f %%, libVidora %.0f %%\n", cores,
                100.0 * a / (seconds * static_cast<double>(cores)), 100.0 * b / (seconds * static_cast<double>(cores)));
    std::printf("  CPU ratio libVidora/bare = %.2f (goal <= 1.2); against decode only %.2f; pictures lost: %ld of "
                "%ld\n",
                b / a, b / d, lost, pushed);
    std::printf("  resident memory per channel: %.1f MiB once open, %.1f MiB at steady state "
                "(a bare decoder with its packing buffer: %.1f MiB)\n",
                median(rssOpen) / 1048576.0, median(rssSteady) / 1048576.0, median(rssBare) / 1048576.0);
    return 0;
}
