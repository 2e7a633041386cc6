// 16 channels of D1 H.264 at speed 255 (unpaced, YUV callbacks, no window)
// against 16 threads decoding the same frames with bare libavcodec.
// Prints pictures per second of each side (median of interleaved rounds),
// their ratio, and the CPU time per picture of each side.
#include "TestStreams.h"
#include "vidora.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 16;

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
    double picturesPerSecond;
    double cpuPerPicture;
};

Result bareDecode(const std::vector<Frame>& frames)
{
    std::atomic<long> pictures{0};
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int i = 0; i < kChannels; ++i) {
        ts.emplace_back([&] {
            const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
            AVCodecContext* ctx = avcodec_alloc_context3(dec);
            ctx->thread_count = 1;
            avcodec_open2(ctx, dec, nullptr);
            AVPacket* pkt = av_packet_alloc();
            AVFrame* fr = av_frame_alloc();
            for (const auto& f : frames) {
                av_new_packet(pkt, static_cast<int>(f.data.size()));
                std::copy(f.data.begin(), f.data.end(), pkt->data);
                avcodec_send_packet(ctx, pkt);
                av_packet_unref(pkt);
                while (avcodec_receive_frame(ctx, fr) == 0)
                    ++pictures;
            }
            av_frame_free(&fr);
            av_packet_free(&pkt);
            avcodec_free_context(&ctx);
        });
    }
    for (auto& t : ts)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return {static_cast<double>(pictures) / secs, (cpuSeconds() - c0) / static_cast<double>(pictures)};
}

std::atomic<long> g_pictures[kChannels];

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    if (type == VIDORA_DATA_PICTURE)
        ++g_pictures[reinterpret_cast<intptr_t>(user)];
}

Result channels(const std::vector<Frame>& frames)
{
    for (auto& p : g_pictures)
        p = 0;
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
            playStream(h);
            long pushed = 0;
            for (const auto& f : frames) {
                // Stay inside the queue bound so that no frame is dropped.
                while (pushed - g_pictures[i].load() > 20)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                pushFrameData(h, f.data.data(), static_cast<int>(f.data.size()),
                              static_cast<int>(pushed * 3600), f.key ? 0 : 1);
                ++pushed;
            }
            // The last picture waits in the pool for a successor.
            while (g_pictures[i].load() < pushed - 1)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            closeStream(h);
        });
    }
    for (auto& t : ts)
        t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    long total = 0;
    for (auto& p : g_pictures)
        total += p;
    return {static_cast<double>(total) / secs, (cpuSeconds() - c0) / static_cast<double>(total)};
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
    std::vector<double> bare, lib, bareCpu, libCpu;
    for (int round = 0; round < 3; ++round) { // interleaved A B A B ...
        Result a = bareDecode(frames);
        Result b = channels(frames);
        bare.push_back(a.picturesPerSecond);
        lib.push_back(b.picturesPerSecond);
        bareCpu.push_back(a.cpuPerPicture);
        libCpu.push_back(b.cpuPerPicture);
    }
    double pa = median(bare), pb = median(lib);
    std::printf("bench_channels: %d channels x %zu D1 frames, speed 255, YUV callbacks, no window\n", kChannels,
                frames.size());
    std::printf("  bare libavcodec: %.0f pictures/s, %.3f ms CPU/picture\n", pa, median(bareCpu) * 1e3);
    std::printf("  libVidora:       %.0f pictures/s, %.3f ms CPU/picture\n", pb, median(libCpu) * 1e3);
    std::printf("  ratio pictures/s libVidora/bare = %.2f (goal >= 0.9); CPU/picture ratio = %.2f\n", pb / pa,
                median(libCpu) / median(bareCpu));
    return 0;
}
