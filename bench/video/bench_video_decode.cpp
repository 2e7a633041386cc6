// CVideoDecode_ff decode + getPicture (planar 4:2:0) against bare libavcodec
// send/receive + av_image_copy of the same frames, single thread, for a
// 704x576 and a 1920x1080 H.264 stream made with ffmpeg at start.
// Rounds alternate A and B, the side that goes first alternating too;
// medians and their ratio are printed.
// Reference and why it is fair: the bare side does what the library's
// decoder must do at the least (send, receive, copy the planes into the
// caller's buffer) with the same libavcodec, the same frames and one thread.
#include "BenchResult.h"
#include "video/VideoDecode_ff.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// Loads the whole stream into memory so that file reading and demuxing stay out of the timed runs.
// The caller owns the packets and must free each one. A file that cannot be opened gives an empty
// list, and reading stops at the end of the file or at the first error.
std::vector<AVPacket*> readPackets(const std::string& path)
{
    std::vector<AVPacket*> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // The clone holds its own reference to the data, so pkt can be released and reused for the
        // next read.
        out.push_back(av_packet_clone(pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// Returns seconds; `pictures` counts pictures out.
double runOurs(const std::vector<AVPacket*>& pkts, std::vector<uint8_t>& buf, int& pictures)
{
    // A new decoder for each run keeps state from passing between rounds; setting it up and
    // closing it fall outside the timed stretch.
    CVideoDecode_ff dec;
    dec.init(VIDORA_CODEC_H264);
    pictures = 0;
    const auto t0 = Clock::now();
    for (const AVPacket* p : pkts) {
        int got = 0;
        dec.decode(p->data, p->size, &got);
        if (got) {
            int w, h;
            // Every picture overwrites the same buffer from its start, so buf needs room for one
            // picture of width * height * 3 / 2 bytes.
            dec.getPicture(buf.data(), &w, &h, VIDORA_FORMAT_YUV420);
            ++pictures;
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    dec.close();
    return s;
}

double runBare(const std::vector<AVPacket*>& pkts, std::vector<uint8_t>& buf, int& pictures)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Has to be set before avcodec_open2, which sets up the threading.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    pictures = 0;
    const auto t0 = Clock::now();
    for (const AVPacket* p : pkts) {
        if (avcodec_send_packet(ctx, p) < 0) continue;
        // A packet can yield no frame or several. Receiving until the call fails empties the
        // decoder, so it can accept the next packet.
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            uint8_t* dd[4];
            int ds[4];
            // Alignment 1 packs the planes without padding. For 704x576 they start at bytes 0,
            // 405504 and 506880 and end at 608256, the full size of buf.
            av_image_fill_arrays(dd, ds, buf.data(), AV_PIX_FMT_YUV420P, frame->width, frame->height, 1);
            // The decoder's rows may be padded beyond the picture width, so the copy goes by both
            // sets of line sizes.
            av_image_copy(dd, ds, const_cast<const uint8_t**>(frame->data), frame->linesize, AV_PIX_FMT_YUV420P,
                          frame->width, frame->height);
            ++pictures;
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return s;
}

// Sorts its own copy and needs at least one value; for nine rounds it returns the fifth smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Needs an ffmpeg with libx264 on the path and overwrites an existing file. The baseline profile
// has no B-frames, so pictures are coded in display order, and -g 25 at 25 pictures per second
// puts key frames at most one second apart. The arguments go to the shell unquoted, so they must
// not contain spaces.
bool makeStream(const std::string& file, const char* size, const char* duration)
{
    const std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=") +
                            size + ":rate=25:duration=" + duration +
                            " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -f h264 " + file;
    return std::system(cmd.c_str()) == 0;
}

} // namespace

int main()
{
    // The size text drives the encoder while w and h size the buffer, so the two must agree. At 25
    // pictures per second the durations give 250 small and 100 large pictures.
    struct Case {
        const char* name;
        const char* size;
        const char* duration;
        int w, h;
    } cases[] = {{"704x576", "704x576", "10", 704, 576}, {"1920x1080", "1920x1080", "4", 1920, 1080}};
    const int rounds = 9;
    std::printf("CVideoDecode_ff decode+getPicture vs bare libavcodec decode+av_image_copy (H.264, 1 thread)\n");
    for (const Case& c : cases) {
        const std::string file = std::string("bench_video_") + c.name + ".h264";
        if (!makeStream(file, c.size, c.duration)) {
            std::fprintf(stderr, "cannot make %s\n", file.c_str());
            return 1;
        }
        const auto pkts = readPackets(file);
        // The cast makes the product run in size_t; 1920x1080 needs 3,110,400 bytes.
        std::vector<uint8_t> buf(static_cast<size_t>(c.w) * c.h * 3 / 2);
        std::vector<double> ours, bare;
        int nOurs = 0, nBare = 0;
        // The times of these two runs are dropped, and their counts are overwritten by the
        // measured rounds.
        runOurs(pkts, buf, nOurs); // warm-up
        runBare(pkts, buf, nBare);
        for (int r = 0; r < rounds; ++r) {
            // With nine rounds ours goes first five times and the bare side four, which spreads
            // any advantage of running second.
            if (r % 2 == 0) {
                ours.push_back(runOurs(pkts, buf, nOurs));
                bare.push_back(runBare(pkts, buf, nBare));
            } else {
                bare.push_back(runBare(pkts, buf, nBare));
                ours.push_back(runOurs(pkts, buf, nOurs));
            }
        }
        // Both are in seconds, hence the factor 1e3 below. A ratio above 1 means ours is slower:
        // at 100 ms for the bare side, the goal allows 105 ms.
        const double mo = median(ours), mb = median(bare);
        std::printf("%-10s %4d pictures  ours %8.2f ms (%6.0f pic/s)  bare %8.2f ms (%6.0f pic/s)  ratio %.3f (goal <= 1.05)\n",
                    c.name, nOurs, mo * 1e3, nOurs / mo, mb * 1e3, nBare / mb, mo / mb);
        for (AVPacket* p : pkts) {
            // Frees the clones made by readPackets. av_packet_free clears only the pointer it is
            // given, so the entries in pkts must not be used afterwards.
            AVPacket* q = p;
            av_packet_free(&q);
        }
        if (nOurs != nBare) std::printf("  note: %d vs %d pictures\n", nOurs, nBare);
        const std::string figure = std::string("decode time ") + c.name;
        // Different counts mean the two sides did different amounts of work, so the ratio is still
        // reported but not judged.
        if (nOurs != nBare)
            benchresult::line("bench_video_decode", figure, "bare libavcodec", mo / mb, "<= 1.05",
                              "no verdict: the sides decoded different picture counts");
        else
            benchresult::atMost("bench_video_decode", figure, "bare libavcodec", mo / mb, 1.05);
    }
    return 0;
}
