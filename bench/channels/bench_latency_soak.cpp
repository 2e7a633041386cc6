// Soak: a live camera for half an hour. D1 H.264 (no B-frames, a key frame a
// second) pushed at 25 fps with the camera's 40 ms stamps, each push early
// or late by up to 20 ms (uniform, seeded), and every 5 minutes a 2 s stall
// of the network: the frames of the stall are held back and come in one
// burst when it ends, as a TCP connection delivers them. Two channels take
// the same pushes: one with the library's defaults, one with callbacks on
// the decode thread.
//
// Printed per minute and channel: push-to-callback latency (median, p99),
// pictures and frames that gave none; the process's resident memory at the
// end of each minute. Goals: the median latency of the last minute exceeds
// the first minute's by at most one frame interval (40 ms), and resident
// memory grows by at most 1 MiB from the end of the first minute to the end.
// There is no outside reference: the figure is the library against itself
// over time.
//
// Length in minutes: the first argument or VIDORA_SOAK_MINUTES (default 6, so
// that a run of every benchmark holds one stall and a minute after it; the
// half-hour soak is VIDORA_SOAK_MINUTES=30).
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 2;
constexpr int64_t kIntervalMs = 40;
constexpr int kJitterMs = 20;
constexpr int kStallEverySeconds = 300;
constexpr int kStallMs = 2000;
constexpr int kFramesPerMinute = 25 * 60;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::vector<int64_t> g_pushUs;
std::vector<std::atomic<int64_t>> g_gotUs[kChannels];

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t pts, int type, void* user)
{
    const int64_t t = nowUs();
    if (type != VIDORA_DATA_PICTURE)
        return;
    const auto& got = g_gotUs[reinterpret_cast<intptr_t>(user)];
    const int64_t k = pts / kIntervalMs;
    if (k >= 0 && static_cast<size_t>(k) < got.size())
        g_gotUs[reinterpret_cast<intptr_t>(user)][static_cast<size_t>(k)].store(t, std::memory_order_relaxed);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

long residentKiB()
{
    long kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

} // namespace

int main(int argc, char** argv)
{
    int minutes = 6;
    if (const char* e = std::getenv("VIDORA_SOAK_MINUTES"))
        minutes = std::max(1, std::atoi(e));
    if (argc > 1)
        minutes = std::max(1, std::atoi(argv[1]));
    const auto frames = splitAnnexB(readFile(d1H264(TEST_DATA_DIR, 10)));
    if (frames.empty()) {
        std::fprintf(stderr, "bench_latency_soak: no test stream\n");
        return 1;
    }
    const int count = minutes * kFramesPerMinute;
    g_pushUs.assign(static_cast<size_t>(count), 0);
    for (auto& g : g_gotUs) {
        std::vector<std::atomic<int64_t>> v(static_cast<size_t>(count));
        g.swap(v);
    }
    const char* names[kChannels] = {"default", "decode-thread callbacks"};
    int handles[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        handles[c] = openStream(0, 0, 0);
        initVideoDecode(handles[c], VIDORA_CODEC_H264);
        setCallback(handles[c], PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture),
                    reinterpret_cast<void*>(static_cast<intptr_t>(c)));
        setParameter(handles[c], PLAY_DECODECALLBACK_COMM, c == 1 ? 1 : 0, nullptr);
        playStream(handles[c]);
    }
    std::printf("bench_latency_soak: %d min, 2 D1 channels, 25 fps +-%d ms jitter, a %d s stall every %d s "
                "(its frames come in a burst at its end); load %.2f\n",
                minutes, kJitterMs, kStallMs / 1000, kStallEverySeconds, benchresult::loadAverage());
    std::printf("  minute  %-44s  %-44s  RSS KiB  load\n", "default: median/p99 ms, pictures, lost",
                "decode thread: median/p99 ms, pictures, lost");
    std::fflush(stdout);

    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> jitter(-kJitterMs, kJitterMs);
    std::vector<long> rss;
    std::vector<double> firstMedian(kChannels, 0), lastMedian(kChannels, 0);
    long totalLost[kChannels] = {};
    const int64_t t0 = nowUs() + 200000;
    int reported = 0;
    // Reports minute m once the pictures of its frames had a second to come.
    auto report = [&](int m) {
        std::printf("  %6d", m + 1);
        for (int c = 0; c < kChannels; ++c) {
            std::vector<double> lat;
            long lost = 0;
            for (int k = m * kFramesPerMinute; k < (m + 1) * kFramesPerMinute; ++k) {
                const int64_t got = g_gotUs[c][static_cast<size_t>(k)].load();
                if (got)
                    lat.push_back(static_cast<double>(got - g_pushUs[static_cast<size_t>(k)]) / 1000.0);
                else
                    ++lost;
            }
            const double med = percentile(lat, 0.5);
            if (m == 0)
                firstMedian[static_cast<size_t>(c)] = med;
            lastMedian[static_cast<size_t>(c)] = med;
            totalLost[c] += lost;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.2f / %.2f, %zu, %ld", med, percentile(lat, 0.99), lat.size(), lost);
            std::printf("  %-44s", cell);
        }
        rss.push_back(residentKiB());
        std::printf("  %7ld  %.2f\n", rss.back(), benchresult::loadAverage());
        std::fflush(stdout);
    };
    for (int k = 0; k < count; ++k) {
        int64_t due = t0 + (k * kIntervalMs + jitter(rng)) * 1000;
        // A stall holds back the frames due during it; they come at its end.
        const int64_t sinceStart = k * kIntervalMs;
        const int64_t stallAt = sinceStart / (kStallEverySeconds * 1000) * (kStallEverySeconds * 1000);
        if (stallAt > 0 && sinceStart - stallAt < kStallMs)
            due = t0 + (stallAt + kStallMs) * 1000;
        const int64_t wait = due - nowUs();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
        const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
        g_pushUs[static_cast<size_t>(k)] = nowUs();
        for (int c = 0; c < kChannels; ++c)
            pushFrameData(handles[c], f.data.data(), static_cast<int>(f.data.size()), static_cast<int>(k * 3600),
                          f.key ? 0 : 1);
        // Minute m is reported 1 s into minute m + 1.
        if (k >= (reported + 1) * kFramesPerMinute + 25)
            report(reported++);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    while (reported < minutes)
        report(reported++);
    for (int c = 0; c < kChannels; ++c)
        closeStream(handles[c]);

    for (int c = 0; c < kChannels; ++c) {
        const double growth = lastMedian[static_cast<size_t>(c)] - firstMedian[static_cast<size_t>(c)];
        char figure[160];
        std::snprintf(figure, sizeof figure, "median latency growth minute 1 -> %d: %+.2f ms (%.2f -> %.2f), %s, %ld lost",
                      minutes, growth, firstMedian[static_cast<size_t>(c)], lastMedian[static_cast<size_t>(c)],
                      names[c], totalLost[c]);
        std::printf("  %s\n", figure);
        benchresult::line("bench_latency_soak", figure, "one frame interval (40 ms)", growth / 40.0, "<= 1.00",
                          benchresult::verdict(growth <= 40.0));
    }
    const double memGrowthKiB = static_cast<double>(rss.back() - rss.front());
    char figure[128];
    std::snprintf(figure, sizeof figure, "resident memory growth minute 1 -> %d: %+.0f KiB (%ld -> %ld KiB)", minutes,
                  memGrowthKiB, rss.front(), rss.back());
    std::printf("  %s\n", figure);
    benchresult::line("bench_latency_soak", figure, "1 MiB", memGrowthKiB / 1024.0, "<= 1.00",
                      benchresult::verdict(memGrowthKiB <= 1024.0));
    return 0;
}
