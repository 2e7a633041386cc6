// Cost of burning one 10-character text line into a 704 x 576 picture
// (COsdImpl: selectBySize + drawText, the COsd24 path) against the time bare
// libavcodec needs to decode one such picture (H.264, one thread). The stream
// is made with ffmpeg at run time in the working folder. Both sides are
// measured in alternating rounds; medians are compared. Goal: under 2 %.
// Reference and why it is fair: the decode of the same picture is the work
// every shown picture costs anyway; the goal bounds what the text adds to it.
#include "BenchResult.h"
#include "osd/COsdImpl.h"
#include "video/YUVDrawFun.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 704, kHeight = 576;
constexpr int kRounds = 21;
constexpr int kDrawsPerRound = 2000;
const char* const kStream = "bench_osd_d1.h264";
const char* const kText = "CAM01 x1/2"; // 10 characters

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<uint8_t> makeStream() {
    const std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                                        "-i testsrc2=size=704x576:rate=25:duration=4 -pix_fmt yuv420p "
                                        "-c:v libx264 -g 25 -bf 0 -f h264 ") + kStream;
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(kStream, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits the Annex B stream into packets once, so decoding rounds time only the decoder.
std::vector<AVPacket*> splitPackets(const std::vector<uint8_t>& stream) {
    std::vector<AVPacket*> packets;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    const uint8_t* p = stream.data();
    size_t left = stream.size();
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const bool flushing = left == 0; // an empty call hands out the last access unit
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, p, static_cast<int>(left),
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= static_cast<size_t>(used);
        if (outSize > 0) {
            AVPacket* pkt = av_packet_alloc();
            av_new_packet(pkt, outSize);
            std::copy(out, out + outSize, pkt->data);
            packets.push_back(pkt);
        }
        if (flushing && outSize == 0) break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return packets;
}

// Decodes every packet with a fresh single-threaded decoder; returns the
// number of pictures and leaves the last one in `last`.
int decodeAll(const std::vector<AVPacket*>& packets, AVFrame* last) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++pictures;
            av_frame_unref(last);
            av_frame_move_ref(last, frame);
        }
    };
    for (AVPacket* pkt : packets) {
        avcodec_send_packet(ctx, pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return pictures;
}

} // namespace

int main() {
    const std::vector<uint8_t> stream = makeStream();
    if (stream.empty()) {
        std::fprintf(stderr, "bench_osd_drawtext: could not make the test stream with ffmpeg\n");
        return 1;
    }
    std::vector<AVPacket*> packets = splitPackets(stream);
    AVFrame* frame = av_frame_alloc();
    AVFrame* picture = av_frame_alloc();
    const int pictures = decodeAll(packets, frame); // warm-up, and a picture to draw on
    if (pictures == 0 || frame->width != kWidth || frame->height != kHeight) {
        std::fprintf(stderr, "bench_osd_drawtext: decoding the test stream failed (%d pictures, %dx%d)\n",
                     pictures, frame->width, frame->height);
        return 1;
    }
    av_frame_ref(picture, frame);
    av_frame_make_writable(picture);
    PictureDesc pic;
    pictureFromFrame(&pic, picture);

    COsdImpl osd;
    osd.init();
    osd.setText(0, kText, 300, 280);
    osd.setShow(0, 1);

    std::vector<double> decodeUs, drawUs;
    auto decodeRound = [&] {
        auto t0 = Clock::now();
        const int n = decodeAll(packets, frame);
        auto t1 = Clock::now();
        decodeUs.push_back(seconds(t0, t1) * 1e6 / n);
    };
    auto drawRound = [&] {
        auto t0 = Clock::now();
        for (int i = 0; i < kDrawsPerRound; ++i) {
            osd.selectBySize(kWidth, kHeight);
            osd.drawText(&pic, kWidth, kHeight);
        }
        auto t1 = Clock::now();
        drawUs.push_back(seconds(t0, t1) * 1e6 / kDrawsPerRound);
    };
    for (int round = 0; round < kRounds; ++round) {
        // A and B alternate, and so does which goes first, so that drifting
        // machine speed hits both alike.
        if (round % 2) {
            drawRound();
            decodeRound();
        } else {
            decodeRound();
            drawRound();
        }
    }

    const double dec = median(decodeUs), draw = median(drawUs);
    std::printf("bench_osd_drawtext: %d rounds, %d pictures of %dx%d per decode round\n", kRounds, pictures,
                kWidth, kHeight);
    std::printf("  libavcodec H.264 decode (1 thread), median per picture: %8.1f us\n", dec);
    std::printf("  drawText of \"%s\" (COsd24), median per call:      %8.2f us\n", kText, draw);
    std::printf("  ratio drawText / decode: %.3f %% (goal < 2 %%)\n", 100.0 * draw / dec);
    benchresult::atMost("bench_osd_drawtext", "drawText of one line, COsd24", "H.264 decode of the picture",
                        draw / dec, 0.02);

    for (AVPacket*& pkt : packets) av_packet_free(&pkt);
    av_frame_free(&frame);
    av_frame_free(&picture);
    return 0;
}
