/*
 * Drives a demultiplexer over a byte vector and records its callbacks as Items, so that runs over
 * differently cut input can be compared with ==. Both runPs and runTs go through run(), which
 * feeds a block, parses, and repeats until the input is used up. The other half supplies input and
 * reference data: realStream() has ffmpeg or GStreamer write a file into the current directory
 * unless it is already there, ffprobePackets() turns ffprobe's text into numbers, and
 * elementaryUnits() cuts the file's bytes at those positions.
 */
#include "DemuxTestUtil.h"

#include <cstring>

#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace demuxtest {

std::ostream& operator<<(std::ostream& os, const Item& it)
{
    return os << it.kind << " pts=" << it.pts << " type=" << it.type << " codec=" << it.codec
              << " size=" << it.data.size();
}

void RecordingOwner::onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi,
                                 int frameType, int codecType, int64_t dts)
{
    // Pushed together with the 'v' item, so videoDts[i] belongs to the i-th entry of of('v'), not
    // to items[i].
    videoDts.push_back(dts);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // With ptsHi = 1 and ptsLo = 5 the item gets 4294967301.
    items.push_back({'v', (uint64_t(ptsHi) << 32) | ptsLo, frameType, codecType, Bytes(data, data + len)});
}

void RecordingOwner::onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType)
{
    // Audio carries just 32 bits of PTS and no codec, so codec stays 0.
    items.push_back({'a', ptsLo, streamType, 0, Bytes(data, data + len)});
}

void RecordingOwner::notifyError()
{
    items.push_back({'e', 0, 0, 0, {}});
}

void RecordingOwner::notifyUnrecognised(const char* why)
{
    items.push_back({'u', 0, 0, 0, Bytes(why, why + std::strlen(why))});
}

std::vector<Item> RecordingOwner::of(char kind) const
{
    std::vector<Item> out;
    for (const Item& i : items)
        if (i.kind == kind)
            out.push_back(i);
    return out;
}

// The owner lives only as long as this call while d still holds its address, so d must not be fed
// again afterwards without a new setOwner().
template <class D>
static std::vector<Item> run(D& d, const Bytes& s, size_t block, std::vector<int64_t>* videoDts)
{
    RecordingOwner owner;
    d.setOwner(&owner);
    // 0 stands for one block holding everything. An empty stream gets 1 to keep the step nonzero;
    // the loop then never runs and the result is empty.
    if (block == 0)
        block = s.size() ? s.size() : 1;
    for (size_t off = 0; off < s.size(); off += block) {
        // The last block is shortened to what is left: 400 bytes in blocks of 188 go in as 188,
        // 188 and 24.
        d.inputData(s.data() + off, int(std::min(block, s.size() - off)));
        d.parse();
    }
    if (videoDts)
        *videoDts = owner.videoDts;
    return owner.items;
}

std::vector<Item> runPs(const Bytes& s, size_t block, std::vector<int64_t>* videoDts)
{
    auto d = std::make_unique<CMpegPsDux>();
    return run(*d, s, block, videoDts);
}

std::vector<Item> runTs(const Bytes& s, size_t block, bool* hasPat, std::vector<int64_t>* videoDts)
{
    auto d = std::make_unique<TSDemux>();
    auto items = run(*d, s, block, videoDts);
    if (hasPat)
        *hasPat = d->hasPat();
    return items;
}

Bytes readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, not an exception, so callers have to
    // check for that where it matters.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects standard output only. A command that fails still returns what it printed; the failure
// shows only through status, so pass it where the exit code matters.
std::string runCommand(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        throw std::runtime_error("popen failed: " + cmd);
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    // The exit code has a meaning only after a normal exit; a command ended by a signal is
    // reported as -1.
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// An existing file is taken as it is, so after a change to the commands the old file must be
// deleted by hand. Each OUT in the commands becomes the temporary name, which holds the process id
// to keep parallel tests apart.
static void make(const std::string& name, const std::string& commands)
{
    if (access(name.c_str(), R_OK) == 0)
        return;
    const std::string tmp = name + ".tmp" + std::to_string(getpid());
    std::string cmd = commands;
    // The search restarts from the beginning after each replacement, so name itself must not
    // contain OUT or the loop would not end.
    for (size_t at; (at = cmd.find("OUT")) != std::string::npos;)
        cmd.replace(at, 3, tmp);
    // The rename runs only if the commands succeeded, so a failed run leaves nothing under the
    // final name and the next call tries again.
    int st = system(("set -e; " + cmd + " && mv -f " + tmp + " " + name).c_str());
    if (st != 0)
        throw std::runtime_error("cannot make test stream " + name);
}

std::string realStream(Real which)
{
    // Two seconds at 352x288: B-frames for H.264, open GOPs for H.265, and
    // the VOL header on every MPEG-4 key frame, as cameras send it.
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string src = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -pix_fmt yuv420p ";
    switch (which) {
    case Real::TsH264:
        make("demux_h264.mkv", ff + src + "-c:v libx264 -g 25 -bf 2 -f matroska OUT");
        // Reads the Matroska file made just before, so the two calls must stay in this order; -c
        // copy repackages the frames without encoding them again.
        make("demux_h264.ts", ff + "-i demux_h264.mkv -c copy -f mpegts OUT");
        return "demux_h264.ts";
    case Real::TsH265:
        make("demux_h265.mkv", ff + src + "-c:v libx265 -x265-params keyint=25:log-level=error -f matroska OUT");
        make("demux_h265.ts", ff + "-i demux_h265.mkv -c copy -f mpegts OUT");
        return "demux_h265.ts";
    case Real::TsMpeg4:
        make("demux_mpeg4.ts", ff + src + "-c:v mpeg4 -g 25 -bf 0 -bsf:v dump_extra=freq=keyframe -f mpegts OUT");
        return "demux_mpeg4.ts";
    case Real::PsH264:
        // 50 buffers at 25 frames a second give the same two seconds as the ffmpeg streams;
        // timeout ends a pipeline that hangs, which then counts as a failure.
        make("demux_h264.ps",
             "timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=50 ! "
             "video/x-raw,format=I420,width=352,height=288,framerate=25/1 ! x264enc key-int-max=25 ! "
             "mpegpsmux ! filesink location=OUT");
        return "demux_h264.ps";
    case Real::EsH264:
        make("demux_es.h264", ff + src + "-c:v libx264 -g 12 -bf 2 -x264-params aud=1 -f h264 OUT");
        return "demux_es.h264";
    case Real::EsH265:
        make("demux_es.hevc", ff + src + "-c:v libx265 -x265-params keyint=12:aud=1:log-level=error -f hevc OUT");
        return "demux_es.hevc";
    case Real::EsMpeg4:
        make("demux_es.m4v", ff + src + "-c:v mpeg4 -g 12 -bf 0 -bsf:v dump_extra=freq=keyframe -f m4v OUT");
        return "demux_es.m4v";
    // ffmpeg's MPEG-2 program streams: no stream map, H.264 under stream id 0xE2.
    case Real::VobH264:
        make("demux_h264.vob", ff + src + "-c:v libx264 -g 25 -bf 2 -x264-params aud=1 -f vob OUT");
        return "demux_h264.vob";
    case Real::VobMpeg4:
        make("demux_mpeg4.vob", ff + src + "-c:v mpeg4 -g 25 -bf 0 -bsf:v dump_extra=freq=keyframe -f vob OUT");
        return "demux_mpeg4.vob";
    // ffmpeg's MPEG-1 system stream: MPEG-1 pack and PES headers, no map either.
    case Real::MpgH264:
        make("demux_h264.mpg", ff + src + "-c:v libx264 -g 25 -bf 2 -x264-params aud=1 -f mpeg OUT");
        return "demux_h264.mpg";
    }
    return {};
}

// The leading bar and the trailing equals sign make the whole key match. In
// "packet|pts=3600|dts=0" the key pts is found at 6, the value starts at 6 + 3 + 2 = 11 and runs
// to the bar at 15. A value at the end of the line is taken whole, since substr clamps the length;
// a missing key gives an empty string.
static std::string field(const std::string& line, const std::string& key)
{
    size_t at = line.find("|" + key + "=");
    if (at == std::string::npos)
        return {};
    at += key.size() + 2;
    return line.substr(at, line.find('|', at) - at);
}

std::vector<ProbePacket> ffprobePackets(const std::string& file)
{
    std::istringstream in(runCommand("ffprobe -v error -select_streams v -show_packets -show_entries "
                                     "packet=pts,dts,pos,size,flags -of compact " + file));
    std::vector<ProbePacket> out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("packet|", 0) != 0)
            continue;
        std::string pts = field(line, "pts");
        std::string dts = field(line, "dts");
        // N/A is mapped for the two times only. A pos or size that is not a number makes std::stol
        // or std::stoi throw.
        out.push_back({pts == "N/A" ? 0 : std::stoull(pts), dts == "N/A" ? -1 : std::stoll(dts),
                       std::stol(field(line, "pos")),
                       std::stoi(field(line, "size")), field(line, "flags").find('K') != std::string::npos});
    }
    return out;
}

// Meant for the Es values: the bytes from pos to pos + size are one unit only where the file has
// no container headers between them.
std::vector<Unit> elementaryUnits(Real which)
{
    std::string file = realStream(which);
    Bytes es = readFile(file);
    std::vector<Unit> out;
    for (const ProbePacket& p : ffprobePackets(file)) {
        // The sign is tested first, because a negative pos cast to size_t would become a huge
        // number.
        if (p.pos < 0 || size_t(p.pos) + size_t(p.size) > es.size())
            throw std::runtime_error("ffprobe packet outside " + file);
        out.push_back({Bytes(es.begin() + p.pos, es.begin() + p.pos + p.size), p.key});
    }
    return out;
}

} // namespace demuxtest
