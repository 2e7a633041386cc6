// The intake side of a channel: demultiplexers and frame pushes deliver through
// this interface, synchronously on the pushing thread. The bytes passed in are
// valid only for the duration of the call.
#pragma once
#include <cstdint>

// Largest frame, and the size of every demultiplexer input/assembly buffer.
constexpr int MAX_FRAMELEN_MAX = 2097152;

class IDateOwner {
public:
    virtual ~IDateOwner() = default;

    // A frame whose PES header carried no time stamp at all.
    static constexpr int64_t kNoDts = -1;

    // One whole video frame. pts is 90 kHz, split into its low and high words;
    // dts is its decode time (90 kHz, 33 bits): the PES DTS, or the PTS when
    // the header had no DTS (they are then equal), or kNoDts.
    // frameType: low four bits 0 = key frame. codecType: 0 H.264, 4/5 other
    // video codecs of the demultiplexers, 3 = not for the recorder.
    virtual void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi,
                             int frameType, int codecType, int64_t dts) = 0;

    // One audio payload; streamType is the stream_type of the stream map
    // (0x03/0x0F/0x90, or whatever the map gave).
    virtual void onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType) = 0;

    // A demultiplexer lost synchronisation; video is broken until the next key frame.
    virtual void notifyError() = 0;

    // The stream carries nothing the demultiplexer can play (no program
    // stream map or PAT/PMT, no known video stream id); told once.
    virtual void notifyUnrecognised(const char* /*why*/) {}
};
