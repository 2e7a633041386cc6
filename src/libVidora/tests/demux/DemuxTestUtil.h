// Shared pieces of the demultiplexer tests: an owner that records what it
// gets, feeding in blocks, real streams made by ffmpeg/GStreamer at test
// time and ffprobe's view of them.
#pragma once
#include "IDateOwner.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace demuxtest {

using Bytes = std::vector<uint8_t>;

struct Item {
    char kind; // 'v' video, 'a' audio, 'e' notifyError, 'u' notifyUnrecognised
    uint64_t pts;
    int type; // frameType or streamType
    int codec;
    Bytes data;
    bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Item& it);

class RecordingOwner : public IDateOwner {
public:
    void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                     int codecType, int64_t dts) override;
    void onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType) override;
    void notifyError() override;
    void notifyUnrecognised(const char* why) override;

    std::vector<Item> items;
    std::vector<int64_t> videoDts; // one per video item
    std::vector<Item> of(char kind) const;
};

// Feeds bytes to a fresh demultiplexer in blocks (0 = whole) and returns the
// items (and the decode time of each video item, when asked).
std::vector<Item> runPs(const Bytes& s, size_t block = 0, std::vector<int64_t>* videoDts = nullptr);
std::vector<Item> runTs(const Bytes& s, size_t block = 0, bool* hasPat = nullptr,
                        std::vector<int64_t>* videoDts = nullptr);

Bytes readFile(const std::string& path);
std::string runCommand(const std::string& cmd, int* status = nullptr);

// Real streams, made once per build folder (written to a temporary name and
// renamed, so tests running side by side never see half a file).
enum class Real { TsH264, TsH265, TsMpeg4, PsH264, EsH264, EsH265, EsMpeg4, VobH264, VobMpeg4, MpgH264 };
std::string realStream(Real which);

struct ProbePacket {
    uint64_t pts;
    int64_t dts; // -1: none
    long pos;
    int size;
    bool key;
};
// ffprobe -show_packets of the video stream.
std::vector<ProbePacket> ffprobePackets(const std::string& file);

// Access units of an elementary stream file as ffprobe's parser splits them.
struct Unit {
    Bytes data;
    bool key;
};
std::vector<Unit> elementaryUnits(Real which);

} // namespace demuxtest
