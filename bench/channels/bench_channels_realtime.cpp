// 64 channels of D1 H.264 at 25 fps each, pushed at real-time pace (speed 1,
// YUV callbacks, no window), against bare libavcodec decoding the same frames.
// Prints the CPU time of each side (median of interleaved rounds), their
// ratio, and how many pictures did not reach the callback.
// VIDORA_BENCH_SECONDS sets the length of one round (default 10).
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
#include <ctime>
#include <thread>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 64;
constexpr int kPushers = 4; // each paces 16 channels

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds to decode `count` frames (the stream looped) on each of 64 contexts.
double bareDecode(const std::vector<Frame>& frames, long count)
{
    double c0 = cpuSeconds();
    std::vector<std::thread> ts;
    for (int p = 0; p < 2; ++p) {
        ts.emplace_back([&, p] {
            for (int c = p; c < kChannels; c += 2) {
                const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
                AVCodecContext* ctx = avcodec_alloc_context3(dec);
                ctx->thread_count = 1;
                avcodec_open2(ctx, dec, nullptr);
                AVPacket* pkt = av_packet_alloc();
                AVFrame* fr = av_frame_alloc();
                for (long k = 0; k < count; ++k) {
                    const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
                    av_new_packet(pkt, static_cast<int>(f.data.size()));
                    std::copy(f.data.begin(), f.data.end(), pkt->data);
                    avcodec_send_packet(ctx, pkt);
                    av_packet_unref(pkt);
                    while (avcodec_receive_frame(ctx, fr) == 0) {
                    }
                }
                av_frame_free(&fr);
                av_packet_free(&pkt);
                avcodec_free_context(&ctx);
            }
        });
    }
    for (auto& t : ts)
        t.join();
    return cpuSeconds() - c0;
}

std::atomic<long> g_pictures[kChannels];

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    if (type == VIDORA_DATA_PICTURE)
        ++g_pictures[reinterpret_cast<intptr_t>(user)];
}

struct RealTime {
    double cpu;
    long pushed;
    long lost;
};

RealTime channels(const std::vector<Frame>& frames, long count)
{
    for (auto& p : g_pictures)
        p = 0;
    double c0 = cpuSeconds();
    int handles[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        handles[i] = openStream(0, 0, 0);
        initVideoDecode(handles[i], VIDORA_CODEC_H264);
        setCallback(handles[i], PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture),
                    reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        playStream(handles[i]);
    }
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int p = 0; p < kPushers; ++p) {
        ts.emplace_back([&, p] {
            for (long k = 0; k < count; ++k) {
                for (int i = p; i < kChannels; i += kPushers) {
                    // Channels start spread over one frame time, as cameras do.
                    auto due = t0 + std::chrono::microseconds(k * 40000 + i * 40000 / kChannels);
                    std::this_thread::sleep_until(due);
                    const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
                    pushFrameData(handles[i], f.data.data(), static_cast<int>(f.data.size()),
                                  static_cast<int>(k * 3600), f.key ? 0 : 1);
                }
            }
        });
    }
    for (auto& t : ts)
        t.join();
    // The last picture of a channel waits in the pool for a successor.
    auto until = Clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < kChannels; ++i)
        while (g_pictures[i].load() < count - 1 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    long lost = 0;
    for (int i = 0; i < kChannels; ++i) {
        lost += std::max(0L, count - 1 - g_pictures[i].load());
        closeStream(handles[i]);
    }
    return {cpuSeconds() - c0, count * kChannels, lost};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    int seconds = 10;
    if (const char* s = std::getenv("VIDORA_BENCH_SECONDS"))
        seconds = std::max(1, std::atoi(s));
    std::string file = d1H264(TEST_DATA_DIR, 4);
    auto frames = splitAnnexB(readFile(file));
    if (frames.empty()) {
        std::fprintf(stderr, "bench_channels_realtime: no test stream\n");
        return 1;
    }
    const long count = 25L * seconds;
    std::vector<double> bare, lib;
    long pushed = 0, lost = 0;
    for (int round = 0; round < 3; ++round) { // interleaved A B A B ...
        bare.push_back(bareDecode(frames, count));
        RealTime r = channels(frames, count);
        lib.push_back(r.cpu);
        pushed += r.pushed;
        lost += r.lost;
    }
    double a = median(bare), b = median(lib);
    std::printf("bench_channels_realtime: %d channels x %ld D1 frames (%d s at 25 fps), YUV callbacks, no window\n",
                kChannels, count, seconds);
    std::printf("  bare libavcodec: %.2f s CPU (%.3f ms/picture)\n", a, a * 1e3 / double(count * kChannels));
    std::printf("  libVidora:       %.2f s CPU (%.3f ms/picture)\n", b, b * 1e3 / double(count * kChannels));
    std::printf("  CPU ratio libVidora/bare = %.2f (goal <= 1.2); pictures lost: %ld of %ld\n", b / a, lost,
                pushed);
    return 0;
}
