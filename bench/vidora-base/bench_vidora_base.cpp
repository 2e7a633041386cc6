// Speed of the decode library's foundation pieces, each against a reference
// measured in the same run. Prints medians and ratios; A and B are
// interleaved, the side that goes first alternating every round, so that
// drift in machine speed and cache warmth hit both sides alike.
//
// References and why they are fair:
// - yuvToBgr24 against sws_scale yuv420p -> bgr24 of the same picture at the
//   same size. Not quite like for like: our formula takes luma as it is
//   (full range, no scaling of Y from 16..235) and does less arithmetic per
//   pixel than libswscale's limited-range conversion, so the ratio favours
//   us by that much; it is the conversion the snapshot path needs.
// - saveJpegFile against a direct libjpeg-turbo encode at quality 100 of the
//   same pixels into a file: the same library doing the same job with
//   nothing around it.
// - A log message built and sent against a bare sendto of a datagram of the
//   same length: the send is the floor any logger over UDP pays.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libswscale/swscale.h>
}

#include "BenchResult.h"
#include "LogSender.h"
#include "video/YUVDrawFun.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a and b alternately, each sample timing `batch` calls; returns the medians in ns per call.
std::pair<double, double> interleave(int rounds, int batch, const std::function<void()>& a,
                                     const std::function<void()>& b)
{
    std::vector<double> ta, tb;
    auto timeIt = [batch](const std::function<void()>& f) {
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            f();
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / batch;
    };
    a();
    b(); // warm caches and lazy set-up
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) {
            tb.push_back(timeIt(b));
            ta.push_back(timeIt(a));
        } else {
            ta.push_back(timeIt(a));
            tb.push_back(timeIt(b));
        }
    }
    return {median(ta), median(tb)};
}

void report(const char* what, const char* ref, std::pair<double, double> t, double goal)
{
    const double ratio = t.first / t.second;
    std::printf("%-34s %10.1f us   %-30s %10.1f us   ratio %.2f (goal <= %.2f) %s\n", what,
                t.first / 1000, ref, t.second / 1000, ratio, goal, ratio <= goal ? "ok" : "MISSED");
    benchresult::atMost("bench_vidora_base", what, ref, ratio, goal);
}

void benchYuvToBgr()
{
    const int w = 1920, h = 1080;
    PictureDesc pic;
    allocPicture(&pic, VIDORA_FORMAT_YUV420, w, h);
    std::mt19937 rng(5);
    for (int i = 0; i < w * h * 3 / 2; ++i)
        pic.data[0][i] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 3), theirs(ours.size());
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {theirs.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 3, 0, 0, 0};
    auto t = interleave(41, 3, [&] { yuvToBgr24(&pic, ours.data(), w, h); },
                        [&] { sws_scale(sws, pic.data, pic.linesize, 0, h, dst, dstStride); });
    report("yuvToBgr24 1920x1080", "sws_scale yuv420p->bgr24", t, 1.5);
    sws_freeContext(sws);
    freePicture(&pic);
}

bool directJpeg(const char* path, const uint8_t* rgb, int w, int h)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb) + cinfo.next_scanline * w * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return true;
}

void benchJpeg()
{
    const int w = 704, h = 576;
    // A smooth picture with some detail, like a camera frame more than noise.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    std::mt19937 rng(9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                px[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) / 4 + rng() % 16);
    std::vector<uint8_t> mine = px;
    const std::string a = "bench_vidora_ours.jpg", b = "bench_vidora_ref.jpg";
    auto t = interleave(21, 2, [&] { saveJpegFile(a.c_str(), mine.data(), w, h); },
                        [&] { directJpeg(b.c_str(), px.data(), w, h); });
    report("saveJpegFile 704x576", "libjpeg-turbo encode q100", t, 1.1);
    std::remove(a.c_str());
    std::remove(b.c_str());
}

void benchLog()
{
    // A typical message from the decode path; the reference sends a datagram
    // of the same length through its own socket, with nothing else done.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int64_t pts = 1234567890123LL;
    const int queued = 17;
    const double speed = 1.5;
    // Measure the length of the line once.
    vlog::LogLine probe("CChannel.cpp", 123);
    probe << "CChannel::decodeVideo pts:" << pts << " queued:" << queued << " speed:" << speed
          << " ok:" << true;
    const size_t len = probe.text().size() + std::strlen(" [file:..\\src\\libVidora\\CChannel.cpp line:123]");
    std::string same(len, 'x');
    auto t = interleave(41, 200,
                        [&] {
                            VLOG("CChannel::decodeVideo pts:" << pts << " queued:" << queued
                                                              << " speed:" << speed << " ok:" << true);
                        },
                        [&] {
                            (void)::sendto(fd, same.data(), same.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
                        });
    std::printf("%-34s %10.3f us   %-30s %10.3f us   ratio %.2f; goal < 2 us: %s\n",
                "log message built and sent", t.first / 1000, "bare sendto, same length",
                t.second / 1000, t.first / t.second, t.first < 2000 ? "ok" : "MISSED");
    char figure[80];
    std::snprintf(figure, sizeof figure, "log message built and sent: %.3f us", t.first / 1000);
    benchresult::line("bench_vidora_base", figure, "bare sendto, same length", t.first / t.second, "< 2 us",
                      benchresult::verdict(t.first < 2000));
    // The formatting alone, without the send.
    std::vector<double> fmt;
    for (int r = 0; r < 41; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            vlog::LogLine l("CChannel.cpp", 123);
            l << "CChannel::decodeVideo pts:" << pts << " queued:" << queued << " speed:" << speed
              << " ok:" << true;
            asm volatile("" ::"r"(l.text().data()) : "memory");
        }
        fmt.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 1000);
    }
    std::printf("%-34s %10.3f us\n", "  of which formatting the line", median(fmt) / 1000);
    ::close(fd);
}

} // namespace

int main()
{
    std::printf("bench_vidora_base: medians of interleaved runs\n");
    benchYuvToBgr();
    benchJpeg();
    benchLog();
    return 0;
}
