// Resident memory of 16 real-time channels that each take a snapshot every
// second, over a long run: the snapshots must not make the heap grow (buffers
// kept from one snapshot to the next instead of allocated at changing sizes).
//
// Half the channels play D1 (704x576), half CIF (352x288), so snapshot sizes
// alternate; snapshots alternate between BMP and JPEG. Resident memory is
// read after the warm-up and every minute after; the growth from the end of
// the warm-up to the end is the figure (goal: at most 2 MB over 10 minutes
// after 2 minutes of warm-up: VIDORA_SOAK_WARMUP=120 VIDORA_SOAK_SECONDS=600).
// By default it runs the same 120 s of warm-up and then 180 s, so that a run
// of every benchmark stays short. The warm-up must outlast the filling of each
// channel's back-step cache (BackStepCacheKB, 4 MiB by default: over a minute
// at CIF's bit rate), which is memory taken up to its bound, not growth. The snapshots go to a temporary folder that is
// removed at the end.
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 16;

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int, void*) {}

std::atomic<long> g_snapshots{0};
void onSnapshot(int, const char*, void*)
{
    ++g_snapshots;
}

int envSeconds(const char* name, int dflt)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : dflt;
}

} // namespace

int main()
{
    const int warmup = envSeconds("VIDORA_SOAK_WARMUP", 120);
    const int seconds = envSeconds("VIDORA_SOAK_SECONDS", 180);
    std::vector<Frame> sizes[2] = {splitAnnexB(readFile(d1H264(TEST_DATA_DIR, 2, "704x576"))),
                                   splitAnnexB(readFile(d1H264(TEST_DATA_DIR, 2, "352x288")))};
    if (sizes[0].empty() || sizes[1].empty()) {
        std::fprintf(stderr, "bench_snapshot_soak: no test stream\n");
        return 1;
    }
    char dirTmpl[] = "/tmp/vidora-soakXXXXXX";
    const std::string dir = mkdtemp(dirTmpl);

    int handles[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        handles[i] = openStream(0, 0, 0);
        initVideoDecode(handles[i], VIDORA_CODEC_H264);
        setCallback(handles[i], PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), nullptr);
        setParameter(handles[i], PLAY_PICCALLBACK_COMM, reinterpret_cast<intptr_t>(&onSnapshot), nullptr);
        playStream(handles[i]);
    }
    std::printf("bench_snapshot_soak: %d channels (D1 and CIF), a snapshot a second each, warm-up %d s, run %d s\n",
                kChannels, warmup, seconds);
    std::fflush(stdout);

    const auto t0 = Clock::now();
    const long total = static_cast<long>(warmup + seconds) * 25;
    double atWarm = 0;
    for (long k = 0; k < total; ++k) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(k * 40));
        for (int i = 0; i < kChannels; ++i) {
            const auto& frames = sizes[i % 2];
            const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
            // Stamps rise across the loops of the stream.
            pushFrameData(handles[i], f.data.data(), static_cast<int>(f.data.size()), static_cast<int>(k * 3600),
                          f.key ? 0 : 1);
            if (k % 25 == i % 25) {
                std::string path = dir + "/snap" + std::to_string(i) + ((k / 25) % 2 ? ".jpg" : ".bmp");
                picture(handles[i], path.c_str());
            }
        }
        if (k == static_cast<long>(warmup) * 25) {
            atWarm = residentMiB();
            std::printf("after warm-up: %.1f MiB resident, %ld snapshots\n", atWarm, g_snapshots.load());
            std::fflush(stdout);
        } else if (k > static_cast<long>(warmup) * 25 && k % (60 * 25) == 0) {
            std::printf("  +%lds: %.1f MiB resident (%+.2f), %ld snapshots\n", k / 25 - warmup, residentMiB(),
                        residentMiB() - atWarm, g_snapshots.load());
            std::fflush(stdout);
        }
    }
    const double atEnd = residentMiB();
    for (int h : handles)
        closeStream(h);
    std::printf("end: %.1f MiB resident, growth after warm-up %+.2f MiB over %d s (goal: <= 2 MiB over 600 s), "
                "%ld snapshots\n",
                atEnd, atEnd - atWarm, seconds, g_snapshots.load());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    char figure[96];
    std::snprintf(figure, sizeof figure, "resident memory growth after warm-up, %d s: %+.2f MiB", seconds,
                  atEnd - atWarm);
    benchresult::line("bench_snapshot_soak", figure, "2 MiB", (atEnd - atWarm) / 2.0, "<= 2 MiB over 600 s",
                      benchresult::verdict(atEnd - atWarm <= 2.0));
    return 0;
}
