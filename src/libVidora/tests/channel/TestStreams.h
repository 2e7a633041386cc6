// Test streams for the decode library's tests: made with ffmpeg at test time
// into the build folder (never committed), and split into access units.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace teststreams {

struct Frame {
    std::vector<uint8_t> data;
    bool key = false;
};

inline bool fileExists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

inline long fileSize(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline std::vector<uint8_t> readFile(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Makes the file `out` once with the shell command commandFor(tmp) writes
// to tmp; later calls reuse it. The temporary name is this process's own
// (with out's extension), so that parallel test processes never read half a
// file nor move each other's away. Empty when the command fails.
template <typename CommandFor>
inline std::string makeFileOnce(const std::string& out, CommandFor commandFor)
{
    if (fileExists(out))
        return out;
    const size_t slash = out.rfind('/'), dot = out.rfind('.');
    const std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? out.substr(dot) : "";
    const std::string tmp = out + ".tmp." + std::to_string(::getpid()) + ext;
    const std::string cmd = commandFor(tmp) + " && mv -f '" + tmp + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return out;
}

// Runs `ffmpeg ... <out>` once; later calls reuse the file.
inline std::string makeStream(const std::string& dir, const std::string& name,
                              const std::string& args)
{
    return makeFileOnce(dir + "/" + name, [&](const std::string& tmp) {
        return "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + tmp + "'";
    });
}

// A D1 (704x576) H.264 baseline elementary stream, 25 fps, a key frame every second.
inline std::string d1H264(const std::string& dir, int seconds = 2, const std::string& size = "704x576")
{
    std::string name = "d1_" + size + "_" + std::to_string(seconds) + "s.h264";
    return makeStream(dir, name,
                      "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" +
                          std::to_string(seconds) +
                          " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -bf 0"
                          " -x264-params aud=1 -f h264");
}

// Splits an Annex B stream into access units (H.264 or H.265).
inline std::vector<Frame> splitAnnexB(const std::vector<uint8_t>& s, bool hevc = false)
{
    std::vector<Frame> frames;
    std::vector<size_t> starts; // offsets of start codes (first zero byte)
    size_t n = s.size();
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            size_t b = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            starts.push_back(b);
            i += 2;
        }
    }
    Frame cur;
    bool curHasSlice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t b = starts[k];
        size_t e = k + 1 < starts.size() ? starts[k + 1] : n;
        size_t h = b + (s[b + 2] == 1 ? 3 : 4);
        if (h >= e)
            continue;
        int type;
        bool vcl, firstSlice = false, key = false, aux;
        if (!hevc) {
            type = s[h] & 0x1F;
            vcl = type == 1 || type == 5;
            if (vcl && h + 1 < e)
                firstSlice = (s[h + 1] & 0x80) != 0;
            key = type == 5;
            aux = type == 9 || type == 7 || type == 8 || type == 6;
        } else {
            type = (s[h] >> 1) & 0x3F;
            vcl = type < 32;
            if (vcl && h + 2 < e)
                firstSlice = (s[h + 2] & 0x80) != 0;
            key = type >= 16 && type <= 21;
            aux = type == 35 || type == 32 || type == 33 || type == 34 || type == 39;
        }
        if (curHasSlice && (aux || (vcl && firstSlice))) {
            frames.push_back(std::move(cur));
            cur = Frame{};
            curHasSlice = false;
        }
        cur.data.insert(cur.data.end(), s.begin() + static_cast<long>(b), s.begin() + static_cast<long>(e));
        if (vcl)
            curHasSlice = true;
        if (key)
            cur.key = true;
    }
    if (curHasSlice)
        frames.push_back(std::move(cur));
    return frames;
}

// Output of a shell command (for ffprobe checks).
inline std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, k);
    ::pclose(p);
    return out;
}

} // namespace teststreams
