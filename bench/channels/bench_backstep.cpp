// Back steps in single-step mode: how long a host waits from
// setParameter(PLAY_BACKSTEP_COMM) to the picture in its callback, at D1 and
// at 1080p (H.264, GOP 50, no B-frames, at a camera's bit rate).
//
// Steps come in three kinds, timed apart: the first step into a GOP (the
// first back step of all, and each step over a GOP boundary) needs the GOP
// decoded from its key frame, up to 50 frames; a step past the decoded
// pictures kept (BackStepPictures, 25) needs the GOP decoded again up to the
// picture; the other steps show a kept picture and decode nothing. The
// stepper decodes ahead while a picture is shown (the head's GOP once step
// mode begins, the pictures before the kept ones after each back step); the
// host here steps as fast as pictures come, entering step mode and stepping
// back at once, so each step waits for whatever of that work is not done:
// the worst a host can see, not a person's pace.
//
// Reference, measured in the same run and interleaved with the channel
// rounds: bare libavcodec, one thread, decoding the same 50 frames of a GOP
// from its key frame and packing the last picture as the callback hands it
// over: the least any back step into a GOP can cost, since the picture before
// a key frame is the last of the GOP before. Fair because both sides decode
// the same bytes on one thread; the library adds its cache lookups, the
// show pool, the show thread and the callback. Goals are absolute (the ms
// figures of the design); the ratio to the reference is printed beside them.
//
// VIDORA_BENCH_ROUNDS sets the rounds (default 3); VIDORA_BENCH_STEP_MS a
// pause of the host after each picture before its next step (default 0: as
// fast as pictures come; the goals are for that pace).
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
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGop = 50;
constexpr int kKept = 25; // BackStepPictures default

struct Shape {
    const char* name;
    const char* size;
    const char* bitrate;
    int seconds;
    double goalMs; // first step into a GOP
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<Frame> loadFrames(const Shape& s)
{
    const std::string name = std::string("backstep_") + s.size + ".h264";
    const std::string file = makeStream(TEST_DATA_DIR, name,
                                        std::string("-f lavfi -i testsrc2=size=") + s.size +
                                            ":rate=25:duration=" + std::to_string(s.seconds) +
                                            " -pix_fmt yuv420p -c:v libx264 -profile:v main -bf 0 -g 50"
                                            " -keyint_min 50 -sc_threshold 0 -b:v " + s.bitrate + " -f h264");
    return splitAnnexB(readFile(file));
}

// Bare libavcodec: the GOP's 50 frames from its key frame, the last picture packed.
double bareGopMs(const std::vector<Frame>& frames, size_t key)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    std::vector<uint8_t> out;
    const auto t0 = Clock::now();
    for (size_t i = key; i < key + kGop && i < frames.size(); ++i) {
        pkt->data = const_cast<uint8_t*>(frames[i].data.data());
        pkt->size = static_cast<int>(frames[i].data.size());
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, pic) == 0) {
            out.resize(static_cast<size_t>(pic->width * pic->height * 3 / 2));
            av_image_copy_to_buffer(out.data(), static_cast<int>(out.size()), pic->data, pic->linesize,
                                    AV_PIX_FMT_YUV420P, pic->width, pic->height, 1);
        }
    }
    const double t = ms(Clock::now() - t0);
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return t;
}

struct Host {
    std::mutex lock;
    std::vector<Clock::time_point> shown;
    std::atomic<int> startOfCache{0};
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return shown.size();
    }
};

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    if (type != VIDORA_DATA_PICTURE)
        return;
    auto* h = static_cast<Host*>(user);
    std::lock_guard<std::mutex> g(h->lock);
    h->shown.push_back(Clock::now());
}

void onEvent(int, int event, int64_t, int64_t, const char*, void* user)
{
    if (event == VIDORA_EVENT_START_OF_CACHE)
        ++static_cast<Host*>(user)->startOfCache;
}

template <class F>
bool waitFor(F cond, int ms = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct Steps {
    std::vector<double> intoGop, refill, kept;
    int steps = 0;
};

// Plays the frames, then steps back until the start of the cache, pausing
// paceMs after each picture (a person looking at it) before the next step.
void channelRound(const std::vector<Frame>& frames, Steps& out, int paceMs)
{
    Host host;
    const int h = openStream(0, 0, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), &host);
    setEventCallback(h, &onEvent, &host);
    setSpeed(h, VIDORA_SPEED_FAST);
    playStream(h);
    for (size_t i = 0; i < frames.size(); ++i) {
        waitFor([&] { return host.count() + 10 >= i; });
        pushFrameDataEx(h, frames[i].data.data(), static_cast<int>(frames[i].data.size()),
                        static_cast<int64_t>(i) * 3600, frames[i].key ? 0 : 1);
    }
    waitFor([&] { return host.count() >= frames.size(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setParameter(h, PLAY_PRESTEP_COMM, 1, nullptr);

    const int head = static_cast<int>(frames.size()) - 1;
    int lowestKept = 0; // index in its GOP of the oldest decoded picture kept
    for (int t = head - 1; t >= 0; --t) {
        const size_t before = host.count();
        const auto t0 = Clock::now();
        setParameter(h, PLAY_BACKSTEP_COMM, 1, nullptr);
        if (!waitFor([&] { return host.count() > before || host.startOfCache.load() > 0; }) ||
            host.count() == before)
            break;
        Clock::time_point t1;
        {
            std::lock_guard<std::mutex> g(host.lock);
            t1 = host.shown[before];
        }
        const double d = ms(t1 - t0);
        if (paceMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
        const int index = t % kGop;
        ++out.steps;
        if (t == head - 1 || index == kGop - 1) {
            out.intoGop.push_back(d);
            lowestKept = std::max(0, (t == head - 1 ? head % kGop : index) - (kKept - 1));
        } else if (index < lowestKept) {
            out.refill.push_back(d);
            lowestKept = std::max(0, index - (kKept - 1));
        } else {
            out.kept.push_back(d);
        }
    }
    closeStream(h);
}

} // namespace

int main()
{
    const char* r = std::getenv("VIDORA_BENCH_ROUNDS");
    const int rounds = r ? std::max(1, std::atoi(r)) : 3;
    const char* p = std::getenv("VIDORA_BENCH_STEP_MS");
    const int pace = p ? std::max(0, std::atoi(p)) : 0;
    // Default settings: a cache of 4096 KiB a channel, 25 pictures kept.
    char tmpl[] = "/tmp/bench_backstepXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        return 1;

    const Shape shapes[] = {
        {"D1", "704x576", "2M", 8, 40},
        {"1080p", "1920x1080", "4M", 6, 200},
    };
    std::printf("bench_backstep: %d rounds, H.264 main, GOP %d, no B-frames; BackStepCacheKB 4096, "
                "BackStepPictures %d; the host pauses %d ms after each picture\n",
                rounds, kGop, kKept, pace);
    for (const Shape& s : shapes) {
        const auto frames = loadFrames(s);
        if (frames.size() < static_cast<size_t>(2 * kGop)) {
            std::printf("%s: stream not made\n", s.name);
            return 1;
        }
        size_t bytes = 0;
        for (const auto& f : frames)
            bytes += f.data.size();
        std::vector<double> bare;
        Steps steps;
        for (int i = 0; i < rounds; ++i) {
            // Interleaved, the side that goes first alternating.
            if (i % 2 == 0) {
                bare.push_back(bareGopMs(frames, frames.size() - 2 * kGop));
                channelRound(frames, steps, pace);
            } else {
                channelRound(frames, steps, pace);
                bare.push_back(bareGopMs(frames, frames.size() - 2 * kGop));
            }
        }
        const double ref = median(bare);
        const double into = median(steps.intoGop), refill = median(steps.refill), kept = median(steps.kept);
        std::vector<double> all = steps.intoGop;
        all.insert(all.end(), steps.refill.begin(), steps.refill.end());
        all.insert(all.end(), steps.kept.begin(), steps.kept.end());
        std::printf("%s (%s, %zu frames, %.1f Mbit/s): %d back steps; median ms: first step into a GOP %.1f "
                    "(%zu), past the kept pictures %.1f (%zu), within the kept pictures %.2f (%zu), all %.2f; "
                    "bare libavcodec GOP of %d frames %.1f; load average %.1f\n",
                    s.name, s.size, frames.size(), static_cast<double>(bytes) * 8 / frames.size() * 25 / 1e6,
                    steps.steps, into, steps.intoGop.size(), refill, steps.refill.size(), kept, steps.kept.size(),
                    median(all), kGop, ref, benchresult::loadAverage());
        char goal[32];
        std::snprintf(goal, sizeof goal, "<= %.0f ms", s.goalMs);
        benchresult::line("bench_backstep", std::string("back step into a GOP, ") + s.name + " (ms median)",
                          "bare libavcodec, the GOP's 50 frames", into / ref, goal,
                          benchresult::verdict(!steps.intoGop.empty() && into <= s.goalMs));
        benchresult::line("bench_backstep", std::string("back step, every kind, ") + s.name + " (ms median)",
                          "bare libavcodec, the GOP's 50 frames", median(all) / ref, goal,
                          benchresult::verdict(!all.empty() && median(all) <= s.goalMs));
        benchresult::line("bench_backstep", std::string("back step within the kept pictures, ") + s.name +
                              " (ms median)",
                          "bare libavcodec, the GOP's 50 frames", kept / ref, "<= 5 ms",
                          benchresult::verdict(!steps.kept.empty() && kept <= 5));
        std::printf("  (%s: into a GOP %.1f ms, within the kept pictures %.2f ms)\n", s.name, into, kept);
    }
    return 0;
}
