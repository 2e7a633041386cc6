// The library's media names, in one place: picture formats and video codecs
// (the public VIDORA_* codes of vidora.h, used as they are), the codec types
// of the intake, MPEG stream types, and the scaler flags.
#pragma once
#include "vidora.h"

#include <cstddef>

// -- picture formats: VIDORA_FORMAT_YUV420, VIDORA_FORMAT_BGR32, VIDORA_FORMAT_BGR24.
// Any other code means planar YUV 4:2:0, as PLAY_OUTFORMAT_COMM does.
inline bool isPackedBgr(int format) { return format == VIDORA_FORMAT_BGR32 || format == VIDORA_FORMAT_BGR24; }

// Bytes of one tightly packed width x height picture in `format`.
inline size_t pictureBytes(int format, int width, int height)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (format) {
    case VIDORA_FORMAT_BGR32: return pixels * 4;
    case VIDORA_FORMAT_BGR24: return pixels * 3;
    default: return pixels * 3 / 2;
    }
}

// -- video codecs given to initVideoDecode: VIDORA_CODEC_H264, _MPEG4, _MJPEG, _H265.

// -- codec types of the intake (IDateOwner::onVideoData): what the frame is
//    for the key-frame wait and the recorder.
enum IntakeCodecType {
    INTAKE_H264 = 0,      // pushFrameData, and H.264 of the demultiplexers
    INTAKE_NO_RECORD = 3, // a frame the recorder must not get
    INTAKE_H265 = 4,      // H.265 of the transport stream demultiplexer
    INTAKE_MPEG4 = 5,     // MPEG-4 Part 2 of the demultiplexers
};
inline bool isVideoIntake(int codecType)
{
    return codecType == INTAKE_H264 || codecType == INTAKE_H265 || codecType == INTAKE_MPEG4;
}

// -- MPEG-2 systems stream_type values the demultiplexers know (ISO/IEC
//    13818-1 table 2-34, and 0x90, which cameras use for G.711 A-law).
enum MpegStreamType {
    STREAM_TYPE_MPEG1_AUDIO = 0x03,
    STREAM_TYPE_AAC = 0x0F,
    STREAM_TYPE_MPEG4_VIDEO = 0x10,
    STREAM_TYPE_H264 = 0x1B,
    STREAM_TYPE_H265 = 0x24,
    STREAM_TYPE_G711A = 0x90,
};

// -- scaler flags, the values of libswscale's SWS_* of the same names
//    (VideoDecode_ff.cpp checks that they match).
enum ScalerFlag {
    SCALER_SWS_BILINEAR = 0x2,
    SCALER_SWS_BICUBIC = 0x4,
    SCALER_SWS_AREA = 0x20,
    SCALER_SWS_GAUSS = 0x80,
};
