// Marker base: the decoder below it is built on FFmpeg.
#pragma once

class CICode_ffmpeg {
public:
    virtual ~CICode_ffmpeg() = default;
};
