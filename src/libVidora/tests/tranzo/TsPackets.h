// Frames of a transport stream made by ffmpeg, read back with libavformat:
// payload in decode order with the PES PTS and DTS (milliseconds).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace teststreams {

struct TsFrame {
    std::vector<uint8_t> data;
    bool key = false;
    int64_t ptsMs = 0;
    int64_t dtsMs = 0;
};

inline std::vector<TsFrame> readTsFrames(const std::string& path)
{
    std::vector<TsFrame> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            AVRational tb = fmt->streams[pkt->stream_index]->time_base;
            TsFrame f;
            f.data.assign(pkt->data, pkt->data + pkt->size);
            f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            f.ptsMs = av_rescale_q(pkt->pts, tb, AVRational{1, 1000});
            f.dtsMs = av_rescale_q(pkt->dts == AV_NOPTS_VALUE ? pkt->pts : pkt->dts, tb, AVRational{1, 1000});
            out.push_back(std::move(f));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

} // namespace teststreams
