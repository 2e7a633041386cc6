// vidora-play: plays a file through libVidora at the stream's own pace.
//
//   vidora-play [options] FILE
//     --no-window      play without a window and count the pictures
//     --fps N          frame rate of an elementary stream (default 25)
//     --seconds N      stop after N seconds (default: at the end of the file)
//     --codec NAME     h264, h265, mpeg4, mjpeg (default from the file name)
//
// H.264/H.265 elementary streams (.h264 .264 .h265 .hevc) are split into frames
// and pushed with pushFrameData; MPEG-PS/TS captures (.ps .mpg .ts) go through
// openStreamEx in stream mode and pushStreamData.
//
// Keys in the window: space pause/play, '.' single step, '+'/'-' speed,
// 's' snapshot, 'r' recording on/off, 'q' quit.
#include "AnnexBSplitter.h"
#include "vidora.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> g_pictures{0};

void VIDORA_CALLBACK countPicture(int, uint8_t*, int, int, int, int64_t, int type, void*)
{
    if (type == VIDORA_DATA_PICTURE)
        ++g_pictures;
}

const char* eventName(int event)
{
    switch (event) {
    case VIDORA_EVENT_FIRST_PICTURE: return "first picture";
    case VIDORA_EVENT_WAITING_KEY_FRAME: return "waiting for a key frame";
    case VIDORA_EVENT_KEY_FRAME_FOUND: return "key frame found";
    case VIDORA_EVENT_FRAMES_DROPPED: return "frames dropped";
    case VIDORA_EVENT_DECODE_ERROR: return "decode error";
    case VIDORA_EVENT_SIZE_CHANGED: return "picture size changed";
    case VIDORA_EVENT_SNAPSHOT_WRITTEN: return "snapshot written";
    case VIDORA_EVENT_SNAPSHOT_FAILED: return "snapshot failed";
    case VIDORA_EVENT_RECORD_STARTED: return "recording started";
    case VIDORA_EVENT_RECORD_FAILED: return "recording failed";
    case VIDORA_EVENT_RECORD_STOPPED: return "recording stopped";
    case VIDORA_EVENT_STREAM_NOT_RECOGNISED: return "stream not recognised";
    default: return "event";
    }
}

// One line per event on the terminal (the library's event thread).
void printEvent(int handle, int event, int64_t a, int64_t b, const char* text, void*)
{
    std::printf("event [%d] %s (%d) a=%lld b=%lld%s%s\n", handle, eventName(event), event,
                static_cast<long long>(a), static_cast<long long>(b), text ? " " : "", text ? text : "");
    std::fflush(stdout);
}

bool endsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

struct Options {
    std::string file;
    bool window = true;
    double fps = 25.0;
    double seconds = 0;
    int codec = -1;
};

int usage()
{
    std::fprintf(stderr, "usage: vidora-play [--no-window] [--fps N] [--seconds N] [--codec h264|h265|mpeg4|mjpeg] FILE\n");
    return 2;
}

// Speed factor the library applies for the codes this program sends.
double applySpeed(double factor, int code)
{
    if (code == VIDORA_SPEED_FASTER)
        return factor * 2 > 16 ? 16 : factor * 2;
    if (code == VIDORA_SPEED_SLOWER)
        return factor / 2 < 0.0625 ? 0.0625 : factor / 2;
    return factor;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-window")
            o.window = false;
        else if (a == "--fps" && i + 1 < argc)
            o.fps = std::atof(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--codec" && i + 1 < argc) {
            std::string c = argv[++i];
            o.codec = c == "h265" || c == "hevc" ? VIDORA_CODEC_H265
                      : c == "mpeg4"             ? VIDORA_CODEC_MPEG4
                      : c == "mjpeg"             ? VIDORA_CODEC_MJPEG
                                                 : VIDORA_CODEC_H264;
        } else if (!a.empty() && a[0] != '-')
            o.file = a;
        else
            return usage();
    }
    if (o.file.empty() || o.fps <= 0)
        return usage();

    std::ifstream in(o.file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vidora-play: cannot read %s\n", o.file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    bool streamMode = endsWith(o.file, ".ps") || endsWith(o.file, ".mpg") || endsWith(o.file, ".ts");
    bool hevc = endsWith(o.file, ".h265") || endsWith(o.file, ".hevc") || endsWith(o.file, ".265");
    if (o.codec < 0)
        o.codec = hevc ? VIDORA_CODEC_H265 : VIDORA_CODEC_H264;
    hevc = o.codec == VIDORA_CODEC_H265;

    std::vector<AccessUnit> units;
    if (!streamMode) {
        units = splitAccessUnits(bytes, hevc);
        if (units.empty()) {
            std::fprintf(stderr, "vidora-play: no frames found in %s\n", o.file.c_str());
            return 1;
        }
    }

    Display* dpy = nullptr;
    Window win = 0;
    Atom wmDelete = 0;
    if (o.window) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            std::fprintf(stderr, "vidora-play: no X display (try --no-window)\n");
            return 1;
        }
        int scr = DefaultScreen(dpy);
        win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, 704, 576, 0, BlackPixel(dpy, scr),
                                  BlackPixel(dpy, scr));
        XStoreName(dpy, win, "vidora-play");
        XSelectInput(dpy, win, KeyPressMask | StructureNotifyMask);
        wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(dpy, win, &wmDelete, 1);
        XMapWindow(dpy, win);
        XSync(dpy, False);
    }

    int handle = streamMode ? openStreamEx(static_cast<int>(win), 0, 0, VIDORA_SOURCE_STREAM)
                            : openStream(static_cast<int>(win), 0, 0);
    if (!handle) {
        std::fprintf(stderr, "vidora-play: no channel could be opened\n");
        return 1;
    }
    initVideoDecode(handle, o.codec);
    setEventCallback(handle, &printEvent, nullptr);
    if (!o.window)
        setCallback(handle, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&countPicture), nullptr);
    playStream(handle);

    // Stream mode has no frame boundaries here: pace blocks so that the file
    // lasts as long as its frames would at --fps (estimated from its size).
    const size_t kBlock = 188 * 20;
    double streamSeconds = o.seconds > 0 ? o.seconds : 10.0;
    double blockInterval = streamMode ? streamSeconds / (static_cast<double>(bytes.size()) / kBlock + 1) : 0;

    double speed = 1.0;
    bool paused = false, recording = false, quit = false;
    int snapshots = 0, recordings = 0;
    size_t next = 0, offset = 0;
    auto start = Clock::now();
    auto due = start;
    while (!quit) {
        while (dpy && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete)
                quit = true;
            if (ev.type != KeyPress)
                continue;
            char c = 0;
            KeySym sym;
            XLookupString(&ev.xkey, &c, 1, &sym, nullptr);
            switch (c) {
            case ' ':
                paused = !paused;
                paused ? pauseStream(handle) : playStream(handle);
                break;
            case '.':
                setParameter(handle, PLAY_PRESTEP_COMM, 1, nullptr);
                break;
            case '+':
            case '=':
                setSpeed(handle, VIDORA_SPEED_FASTER);
                speed = applySpeed(speed, VIDORA_SPEED_FASTER);
                break;
            case '-':
                setSpeed(handle, VIDORA_SPEED_SLOWER);
                speed = applySpeed(speed, VIDORA_SPEED_SLOWER);
                break;
            case 's': {
                std::string path = "vidora-snapshot-" + std::to_string(++snapshots) + ".jpg";
                picture(handle, path.c_str());
                std::printf("snapshot: %s\n", path.c_str());
                break;
            }
            case 'r':
                if (recording) {
                    stopSaveFile(handle);
                    std::printf("recording stopped\n");
                } else {
                    std::string path = "vidora-record-" + std::to_string(++recordings) + ".mp4";
                    if (startSaveFile(handle, path.c_str(), VIDORA_RECORD_MP4, 0) == 0)
                        std::printf("recording: %s\n", path.c_str());
                }
                recording = !recording;
                break;
            case 'q':
                quit = true;
                break;
            default:
                break;
            }
            std::fflush(stdout);
        }
        auto now = Clock::now();
        if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds))
            break;
        bool done = streamMode ? offset >= bytes.size() : next >= units.size();
        if (done) {
            if (o.seconds > 0 || !o.window) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let the queue drain
                break;
            }
            next = 0; // in a window, loop until the user quits
            offset = 0;
        }
        if (!paused && now >= due) {
            if (streamMode) {
                size_t n = std::min(kBlock, bytes.size() - offset);
                pushStreamData(handle, bytes.data() + offset, static_cast<int>(n));
                offset += n;
                due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockInterval / speed));
            } else {
                const AccessUnit& u = units[next];
                int pts90k = static_cast<int>(static_cast<double>(next) * 90000.0 / o.fps);
                pushFrameData(handle, bytes.data() + u.offset, static_cast<int>(u.size), pts90k, u.key ? 0 : 1);
                ++next;
                due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / (o.fps * speed)));
            }
            if (due < now - std::chrono::milliseconds(500))
                due = now; // after a pause, do not burst
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (recording)
        stopSaveFile(handle);
    closeStream(handle);
    if (!o.window)
        std::printf("pictures: %ld\n", g_pictures.load());
    if (dpy) {
        XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
    }
    return 0;
}
