// 16 channels of D1 H.264 at 25 fps, each shown in a 352 x 288 window of a
// private Xvfb, against 16 players of the same frames (from a Matroska file)
// in the same windows:
//   x11  mpv --vd-lavc-threads=1 --vo=x11 --wid=<window>
//   gst  GStreamer avdec_h264 max-threads=1 ! videoconvert ! ximagesink,
//        given the window through its overlay interface (gst_window_player.py)
//   gpu  mpv --vo=gpu with software OpenGL (only when asked for, see below)
//
// References and why they are fair: like the library, the x11 and gst
// players decode with one thread and draw through the X server without
// hardware, in the same windows of the same server, at the file's pace.
// mpv's x11 output scales in software to the window, as the library does;
// ximagesink does not scale (it shows the picture at its own size, clipped
// to the window), so GStreamer does less work than we do: a ratio against it
// can only be harsher on us. mpv's gpu output runs its whole shader
// pipeline on Mesa's software OpenGL, which costs mpv far more than its x11
// output does here; a ratio against it would flatter us, so it gives no
// verdict.
//
// Each round plays for a warm-up, then CPU time is taken over a window of
// VIDORA_BENCH_SECONDS (default 10): the library's process time (pushing,
// decoding, showing) against the summed time of the 16 players, and on both
// sides the X server's own time, since both draw through it. Rounds are
// interleaved, the side that goes first rotating every round; medians and
// ratios are printed, with the pictures per second each side showed and the
// pictures each side dropped, so a side that shows less cannot look cheap.
// No verdict against a reference that dropped pictures (it got less CPU
// than it needed, so its figure is only a lower bound).
// Skips (exit 0) when Xvfb or mpv is missing.
#include "BenchResult.h"
#include "TestStreams.h"
#include "vidora.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace teststreams;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 16;
constexpr int kCols = 4;
constexpr int kWinW = 352, kWinH = 288;
constexpr unsigned long kBackground = 0x123456; // a colour no test picture has
constexpr double kWarmUp = 2.0;                 // seconds played before measuring

// Children to end on any way out (normal, signal, time limit, crash).
constexpr int kMaxChildren = kChannels + 1;
volatile pid_t g_children[kMaxChildren];

void addChild(pid_t pid)
{
    for (auto& c : g_children)
        if (c == 0) {
            c = pid;
            return;
        }
}

void forgetChild(pid_t pid)
{
    for (auto& c : g_children)
        if (c == pid)
            c = 0;
}

void killChildren()
{
    for (auto& c : g_children)
        if (c > 0)
            kill(c, SIGTERM);
}

void onFatalSignal(int sig)
{
    killChildren();
    if (sig == SIGALRM) {
        static const char msg[] = "bench_channels_windows: time limit reached, stopped\n";
        ssize_t r = write(2, msg, sizeof msg - 1);
        (void)r;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void guardExits()
{
    std::atexit(killChildren);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGSEGV, SIGABRT, SIGBUS, SIGFPE})
        signal(s, onFatalSignal);
}

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t b = 0;
    while (b <= p.size()) {
        size_t e = p.find(':', b);
        if (e == std::string::npos)
            e = p.size();
        std::string f = p.substr(b, e - b) + "/" + program;
        if (access(f.c_str(), X_OK) == 0)
            return true;
        b = e + 1;
    }
    return false;
}

// fork + exec, the child ending with this process (PR_SET_PDEATHSIG) even if
// it is killed outright. stdout to /dev/null, stderr to `errFile` or null.
pid_t spawn(const std::vector<std::string>& args, const std::string& errFile = "/dev/null", int keepFd = -1)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        int nul = open("/dev/null", O_RDWR);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(err >= 0 ? err : nul, 2);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0)
        addChild(pid);
    return pid;
}

// CPU seconds (user + system, all threads) of a live process, from /proc.
double procCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> f;
    size_t b = p + 2;
    while (b < s.size() && f.size() < 14) {
        size_t e = s.find(' ', b);
        if (e == std::string::npos)
            e = s.size();
        f.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    if (f.size() < 13)
        return 0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
}

double ownCpu()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A private Xvfb on a display number it picks itself (-displayfd).
struct Xvfb {
    pid_t pid = 0;
    std::string name;

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string size = std::to_string(kCols * kWinW) + "x" +
                                 std::to_string((kChannels + kCols - 1) / kCols * kWinH) + "x24";
        pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp"},
                    "/dev/null", fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        name = ":" + number;
        setenv("DISPLAY", name.c_str(), 1);
        return true;
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            forgetChild(pid);
            pid = 0;
        }
    }
};

// The 16 windows, tiled, on the bench's own X connection.
struct Windows {
    Display* dpy = nullptr;
    Window win[kChannels] = {};

    bool open(const std::string& name)
    {
        dpy = XOpenDisplay(name.c_str());
        if (!dpy)
            return false;
        for (int i = 0; i < kChannels; ++i) {
            win[i] = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), (i % kCols) * kWinW, (i / kCols) * kWinH,
                                         kWinW, kWinH, 0, 0, kBackground);
            XMapWindow(dpy, win[i]);
        }
        XSync(dpy, False);
        return true;
    }
    void clear()
    {
        for (auto w : win)
            XClearWindow(dpy, w);
        XSync(dpy, False);
    }
    // Windows that show a picture: most of a grid of samples differ from the
    // background (the test pattern has no pixel of that colour).
    int showing()
    {
        int n = 0;
        for (auto w : win) {
            XImage* img = XGetImage(dpy, w, 0, 0, kWinW, kWinH, AllPlanes, ZPixmap);
            if (!img)
                continue;
            int differ = 0, total = 0;
            for (int y = 8; y < kWinH; y += 32)
                for (int x = 8; x < kWinW; x += 32) {
                    ++total;
                    differ += (XGetPixel(img, x, y) & 0xFFFFFF) != kBackground;
                }
            XDestroyImage(img);
            n += differ * 2 > total;
        }
        return n;
    }
    ~Windows()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
};

struct Round {
    double player = 0;      // CPU s of the player(s) over the measured window
    double server = 0;      // CPU s of Xvfb over the same window
    double whole = 0;       // CPU s of the player(s) from start to end of the round
    double shownPerSec = 0; // pictures shown per second per channel over the window
    double dropped = 0;     // pictures dropped, all channels (-1: unknown)
    int showing = 0;        // windows showing a picture at the end of the window
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void sleepUntil(Clock::time_point t) { std::this_thread::sleep_until(t); }

// ---- side A: the library -------------------------------------------------

std::atomic<long> g_pictures{0};

void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int, int, int64_t, int type, void*)
{
    if (type == VIDORA_DATA_PICTURE)
        g_pictures.fetch_add(1, std::memory_order_relaxed);
}

Round libraryRound(Windows& w, const Xvfb& x, const std::vector<Frame>& frames, int seconds)
{
    Round r;
    const double c0 = ownCpu();
    const long base = g_pictures.load();
    int handles[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        handles[i] = openStream(static_cast<int>(w.win[i]), 0, 0);
        initVideoDecode(handles[i], VIDORA_CODEC_H264);
        setCallback(handles[i], PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), nullptr);
        playStream(handles[i]);
    }
    const auto t0 = Clock::now();
    const long count = static_cast<long>((kWarmUp + seconds + 0.5) * 25);
    std::atomic<long> pushed{0};
    std::thread pusher([&] {
        for (long k = 0; k < count; ++k)
            for (int i = 0; i < kChannels; ++i) {
                // Channels start spread over one frame time, as cameras do.
                sleepUntil(t0 + std::chrono::microseconds(k * 40000 + i * 40000 / kChannels));
                const Frame& f = frames[static_cast<size_t>(k) % frames.size()];
                pushFrameData(handles[i], f.data.data(), static_cast<int>(f.data.size()),
                              static_cast<int>(k * 3600), f.key ? 0 : 1);
                ++pushed;
            }
    });
    sleepUntil(t0 + std::chrono::milliseconds(static_cast<long>(kWarmUp * 1000)));
    const double a0 = ownCpu(), s0 = procCpu(x.pid);
    const long p0 = g_pictures.load();
    sleepUntil(t0 + std::chrono::milliseconds(static_cast<long>((kWarmUp + seconds) * 1000)));
    const double a1 = ownCpu(), s1 = procCpu(x.pid);
    const long p1 = g_pictures.load();
    r.showing = w.showing();
    pusher.join();
    // Every pushed frame is shown unless dropped; the last ones are on their way.
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (g_pictures.load() - base < pushed.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.dropped = static_cast<double>(pushed.load() - (g_pictures.load() - base));
    for (int h : handles)
        closeStream(h);
    r.whole = ownCpu() - c0;
    r.player = a1 - a0;
    r.server = s1 - s0;
    r.shownPerSec = static_cast<double>(p1 - p0) / seconds / kChannels;
    return r;
}

// ---- side B: mpv ---------------------------------------------------------

// The reply to a get_property through a player's IPC socket ("" when none).
std::string mpvGet(const std::string& socketPath, const char* property)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string value;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string cmd = std::string("{\"command\":[\"get_property\",\"") + property + "\"]}\n";
        if (write(fd, cmd.data(), cmd.size()) == static_cast<ssize_t>(cmd.size())) {
            std::string reply;
            char buf[256];
            ssize_t n;
            while (reply.find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
                reply.append(buf, static_cast<size_t>(n));
            size_t p = reply.find("\"data\":");
            if (p != std::string::npos)
                value = reply.substr(p + 7, reply.find_first_of(",}", p + 7) - p - 7);
        }
    }
    close(fd);
    return value;
}

// A numeric property; -1 when it cannot be read.
double mpvProperty(const std::string& socketPath, const char* property)
{
    std::string v = mpvGet(socketPath, property);
    return v.empty() ? -1 : std::atof(v.c_str());
}

// Waits until every player shows pictures (its video output is set up):
// mpv probes several outputs first, which takes seconds with 16 starting at once.
bool mpvAllPlaying(const std::vector<std::string>& sockets, Clock::time_point until)
{
    for (const auto& s : sockets)
        while (mpvGet(s, "vo-configured") != "true") {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    return true;
}

// Pictures the players dropped so far, summed (-1 if any cannot be read).
double mpvDrops(const std::vector<std::string>& sockets)
{
    double sum = 0;
    for (const auto& s : sockets) {
        double vo = mpvProperty(s, "frame-drop-count");
        double dec = mpvProperty(s, "decoder-frame-drop-count");
        if (vo < 0 || dec < 0)
            return -1;
        sum += vo + dec;
    }
    return sum;
}

// mpv's video outputs that draw into a --wid window here. Left to itself,
// mpv rejects its "gpu" output on Xvfb's software OpenGL and falls back to
// "sdl", which ignores --wid and opens a window of its own; so the output is
// named.
enum class Player { Mpv, Gst };
struct Reference {
    const char* name;
    Player player;
    std::vector<std::string> options;
    double goal; // <= 0: printed for information, no verdict
    bool byDefault;
};
const Reference kReferences[] = {{"x11", Player::Mpv, {"--vo=x11"}, 0.7, true},
                                 {"gst", Player::Gst, {}, 1.0, true},
                                 {"gpu", Player::Mpv, {"--vo=gpu", "--gpu-sw=yes"}, 0, false}};

std::string describe(const Reference& ref)
{
    return ref.player == Player::Gst ? std::string("GStreamer ximagesink") : std::string("mpv --vo=") + ref.name;
}

std::vector<std::string> mpvArgs(const Reference& ref, Window win, const std::string& file,
                                 const std::string& socketPath)
{
    std::vector<std::string> a = {"mpv",        "--no-config",    "--vd-lavc-threads=1", "--wid=" + std::to_string(win),
                                  "--no-audio", "--really-quiet", "--loop-file=inf",     "--input-ipc-server=" + socketPath};
    a.insert(a.end(), ref.options.begin(), ref.options.end());
    a.push_back("--");
    a.push_back(file);
    return a;
}

// "rendered dropped" from a GStreamer player's stats file; false until it exists.
bool gstStats(const std::string& path, double& rendered, double& dropped)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> rendered >> dropped);
}

bool gstAllPlaying(const std::vector<std::string>& stats, Clock::time_point until)
{
    for (const auto& s : stats) {
        double rendered = 0, dropped = 0;
        while (!gstStats(s, rendered, dropped) || rendered <= 0) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

// Summed "rendered" and "dropped" of all players (-1 each when one cannot be read).
std::pair<double, double> gstTotals(const std::vector<std::string>& stats)
{
    double r = 0, d = 0;
    for (const auto& s : stats) {
        double a = 0, b = 0;
        if (!gstStats(s, a, b))
            return {-1, -1};
        r += a;
        d += b;
    }
    return {r, d};
}

Round referenceRound(const Reference& ref, Windows& w, const Xvfb& x, const std::string& file,
                     const std::string& dir, int seconds, bool* failed)
{
    Round r;
    std::vector<pid_t> pids;
    std::vector<std::string> handles; // IPC sockets (mpv) or stats files (gst)
    for (int i = 0; i < kChannels; ++i) {
        const std::string err = dir + "/" + ref.name + std::to_string(i) + ".err";
        if (ref.player == Player::Mpv) {
            handles.push_back(dir + "/mpv" + std::to_string(i) + ".sock");
            unlink(handles.back().c_str());
            pids.push_back(spawn(mpvArgs(ref, w.win[i], file, handles.back()), err));
        } else {
            handles.push_back(dir + "/gst" + std::to_string(i) + ".stats");
            unlink(handles.back().c_str());
            pids.push_back(spawn({"/usr/bin/python3", GST_PLAYER, std::to_string(w.win[i]), file, handles.back()},
                                 err));
        }
    }
    // Measured from when all play, after the same warm-up as the library's.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    if (!(ref.player == Player::Mpv ? mpvAllPlaying(handles, limit) : gstAllPlaying(handles, limit)))
        *failed = true;
    const auto t0 = Clock::now();
    auto sum = [&] {
        double s = 0;
        for (pid_t p : pids)
            s += procCpu(p);
        return s;
    };
    // Pictures shown and dropped so far, summed over the players.
    auto counts = [&]() -> std::pair<double, double> {
        if (ref.player == Player::Gst)
            return gstTotals(handles);
        return {0, mpvDrops(handles)};
    };
    sleepUntil(t0 + std::chrono::milliseconds(static_cast<long>(kWarmUp * 1000)));
    const double b0 = sum(), s0 = procCpu(x.pid);
    const auto c0 = counts();
    sleepUntil(t0 + std::chrono::milliseconds(static_cast<long>((kWarmUp + seconds) * 1000)));
    const double b1 = sum(), s1 = procCpu(x.pid);
    // The stats files are written every 250 ms: wait for the next one.
    if (ref.player == Player::Gst)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto c1 = counts();
    r.showing = w.showing();
    r.player = b1 - b0;
    r.server = s1 - s0;
    const bool known = c0.second >= 0 && c1.second >= 0;
    r.dropped = known ? c1.second - c0.second : -1;
    if (!known)
        r.shownPerSec = -1;
    else if (ref.player == Player::Gst)
        r.shownPerSec = (c1.first - c0.first) / (seconds + 0.3) / kChannels;
    else // mpv plays at the file's pace: what it did not drop, it showed
        r.shownPerSec = 25.0 - r.dropped / seconds / kChannels;
    for (pid_t p : pids)
        if (p > 0)
            kill(p, SIGTERM);
    for (pid_t p : pids) {
        if (p <= 0) {
            *failed = true;
            continue;
        }
        int status = 0;
        rusage ru{};
        wait4(p, &status, 0, &ru);
        forgetChild(p);
        r.whole += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
        // Ended by our SIGTERM is fine; anything that ended on its own is not.
        // mpv exits with 4 when a signal made it quit.
        const bool byUs = (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                          (WIFEXITED(status) && (WEXITSTATUS(status) == 4 || WEXITSTATUS(status) == 0));
        if (!byUs)
            *failed = true;
    }
    for (const auto& h : handles) {
        unlink(h.c_str());
        unlink((h + ".tmp").c_str()); // a stats file being written when the player ended
    }
    return r;
}

// The video output mpv picks by itself in this X server (for the report).
std::string mpvOwnChoice(Window win, const std::string& file)
{
    std::string out = run("timeout 30 mpv --no-config --vd-lavc-threads=1 --no-audio --wid=" + std::to_string(win) +
                          " --frames=3 --msg-level=all=no,cplayer=info -- '" + file + "' 2>&1 </dev/null");
    size_t p = out.find("VO: [");
    if (p == std::string::npos)
        return "none";
    size_t e = out.find(']', p);
    return out.substr(p + 5, e - p - 5);
}

double ratioOf(double a, double b) { return b > 0 ? a / b : 0; }

} // namespace

int main()
{
    if (!onPath("Xvfb") || !onPath("mpv")) {
        std::printf("bench_channels_windows: skipped, needs Xvfb and mpv on the PATH\n");
        return 0;
    }
    int seconds = 10;
    if (const char* s = std::getenv("VIDORA_BENCH_SECONDS"))
        seconds = std::max(1, std::atoi(s));
    const int rounds = std::max(1, std::min(3, 90 / seconds));
    // VIDORA_BENCH_REFERENCE: "all" (default: x11 and gst), "every" (gpu
    // too), one name, or "none" (the library alone, e.g. to profile it).
    std::vector<const Reference*> refs;
    const char* want = std::getenv("VIDORA_BENCH_REFERENCE");
    const std::string which = want ? want : "all";
    for (const auto& r : kReferences) {
        if (!((which == "all" && r.byDefault) || which == "every" || which == r.name))
            continue;
        if (r.player == Player::Gst &&
            std::system("gst-inspect-1.0 avdec_h264 >/dev/null 2>&1 && gst-inspect-1.0 ximagesink >/dev/null 2>&1 "
                        "&& /usr/bin/python3 -c 'import gi; gi.require_version(\"GstVideo\", \"1.0\")' 2>/dev/null") !=
                0) {
            std::printf("bench_channels_windows: GStreamer reference skipped (needs avdec_h264, ximagesink and "
                        "python3-gi)\n");
            continue;
        }
        refs.push_back(&r);
    }
    guardExits();
    // Whole run bounded: every round of every side plus stream making and start-up.
    alarm(static_cast<unsigned>(rounds * (1 + refs.size()) * (seconds + kWarmUp + 20) +
                                rounds * refs.size() * 60 + 180));

    const std::string dir = TEST_DATA_DIR;
    const std::string es = d1H264(dir, 10);
    // The same frames for mpv, in Matroska at 25 fps, repeated to outlast a
    // round (its start-up included), so that no player loops while measured:
    // mpv counts dropped pictures per pass through the file.
    const int loops = (seconds + 60) / 10;
    std::string mkv;
    if (!es.empty()) {
        const std::string longEs = dir + "/d1_windows_" + std::to_string(loops * 10) + "s.h264";
        if (!fileExists(longEs)) {
            const auto bytes = readFile(es);
            const std::string tmp = longEs + ".tmp" + std::to_string(getpid());
            {
                std::ofstream out(tmp, std::ios::binary);
                for (int i = 0; i < loops; ++i)
                    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            std::rename(tmp.c_str(), longEs.c_str());
        }
        mkv = makeStream(dir, "d1_windows_" + std::to_string(loops * 10) + "s.mkv",
                         "-framerate 25 -f h264 -i '" + longEs + "' -c copy");
    }
    auto frames = splitAnnexB(readFile(es));
    if (frames.empty() || mkv.empty()) {
        std::fprintf(stderr, "bench_channels_windows: no test stream\n");
        return 1;
    }

    Xvfb x;
    if (!x.start()) {
        std::fprintf(stderr, "bench_channels_windows: Xvfb did not start\n");
        killChildren();
        return 1;
    }
    int rc = 0;
    {
        Windows w;
        if (!w.open(x.name)) {
            std::fprintf(stderr, "bench_channels_windows: cannot open %s\n", x.name.c_str());
            x.stop();
            return 1;
        }
        const std::string own = refs.empty() ? std::string() : mpvOwnChoice(w.win[0], mkv);
        const int sides = 1 + static_cast<int>(refs.size());
        std::vector<Round> lib;
        std::vector<std::vector<Round>> ref(refs.size());
        bool refFailed = false;
        for (int k = 0; k < rounds; ++k) { // interleaved A B C, B C A, ...
            for (int j = 0; j < sides; ++j) {
                const int side = (k + j) % sides;
                w.clear();
                if (side == 0)
                    lib.push_back(libraryRound(w, x, frames, seconds));
                else
                    ref[static_cast<size_t>(side - 1)].push_back(
                        referenceRound(*refs[static_cast<size_t>(side - 1)], w, x, mkv, dir, seconds, &refFailed));
            }
        }
        auto med = [](const std::vector<Round>& v, double Round::*m) {
            std::vector<double> d;
            for (const auto& r : v)
                d.push_back(r.*m);
            return median(d);
        };
        auto minShowing = [](const std::vector<Round>& v) {
            int m = kChannels;
            for (const auto& r : v)
                m = std::min(m, r.showing);
            return m;
        };
        // Pictures dropped over all rounds; -1 when some round could not tell.
        auto droppedIn = [](const std::vector<Round>& v) {
            double d = 0;
            for (const auto& r : v) {
                if (r.dropped < 0)
                    return -1.0;
                d += r.dropped;
            }
            return d;
        };
        std::printf("bench_channels_windows: %d channels of 704x576 H.264 at 25 fps in %dx%d windows of Xvfb %s, "
                    "%d s measured after %.0f s warm-up, %d rounds each, interleaved\n",
                    kChannels, kWinW, kWinH, x.name.c_str(), seconds, kWarmUp, rounds);
        const double aP = med(lib, &Round::player), aS = med(lib, &Round::server);
        const double libDropped = droppedIn(lib);
        std::printf("  libVidora:                 player %.2f s CPU, Xvfb %.2f s; %.1f pictures/s per channel; "
                    "%.0f dropped; %d/%d windows showing; whole round %.2f s\n",
                    aP, aS, med(lib, &Round::shownPerSec), libDropped, minShowing(lib), kChannels,
                    med(lib, &Round::whole));
        if (!refs.empty())
            std::printf("  (mpv by itself picks vo %s here, which does not draw into --wid windows)\n", own.c_str());
        const bool libShowsAll = minShowing(lib) == kChannels && libDropped == 0;
        for (size_t j = 0; j < refs.size(); ++j) {
            const auto& r = ref[j];
            const std::string name = describe(*refs[j]);
            const double bP = med(r, &Round::player), bS = med(r, &Round::server);
            const double refDropped = droppedIn(r);
            std::printf("  %-26s players %.2f s CPU, Xvfb %.2f s; %.1f pictures/s per channel; %.0f dropped; "
                        "%d/%d windows showing; whole round %.2f s\n",
                        (name + ":").c_str(), bP, bS, med(r, &Round::shownPerSec), refDropped, minShowing(r),
                        kChannels, med(r, &Round::whole));
            std::vector<double> onlyR, bothR;
            for (int k = 0; k < rounds; ++k) {
                onlyR.push_back(ratioOf(lib[k].player, r[k].player));
                bothR.push_back(ratioOf(lib[k].player + lib[k].server, r[k].player + r[k].server));
            }
            const double ratio = ratioOf(aP, bP), ratioX = ratioOf(aP + aS, bP + bS);
            std::printf("    CPU ratio libVidora/%s: player only %.2f (per-round median %.2f), player + X server "
                        "%.2f (per-round median %.2f)",
                        name.c_str(), ratio, median(onlyR), ratioX, median(bothR));
            const double goal = refs[j]->goal;
            std::string verdict;
            if (minShowing(r) < kChannels)
                refFailed = true;
            if (goal <= 0)
                verdict = "info";
            else if (refDropped != 0)
                verdict = refDropped < 0 ? "no verdict: the reference's dropped pictures are unknown"
                                         : "no verdict: the reference dropped " + std::to_string(static_cast<long>(
                                                                                      refDropped)) + " pictures";
            else if (minShowing(r) < kChannels)
                verdict = "no verdict: a reference window showed nothing";
            else if (!libShowsAll)
                verdict = "NOT met (libVidora dropped pictures or left a window empty)";
            else
                verdict = benchresult::verdict(ratio <= goal && ratioX <= goal);
            char g[32] = "-";
            if (goal > 0)
                std::snprintf(g, sizeof g, "<= %.2f", goal);
            std::printf("; goal %s: %s\n", g, verdict.c_str());
            if (refDropped > 0)
                std::printf("    (%s dropped pictures: it needed more CPU than it got, so its figure is a lower "
                            "bound and the ratio an upper bound)\n",
                            name.c_str());
            // The larger of the two ratios is the one the goal is checked on.
            benchresult::line("bench_channels_windows", "CPU, 16 windows, player (+ X server)", name,
                              std::max(ratio, ratioX), g, verdict);
        }
        if (refFailed) {
            std::printf("  warning: a reference player failed, ended on its own or showed nothing (see %s/*.err)\n",
                        dir.c_str());
            rc = 1;
        }
        if (!libShowsAll)
            std::printf("  libVidora did not show every picture in every window\n");
    }
    x.stop();
    return rc;
}
