// vidora-play: plays files and camera streams through libVidora, one channel
// per source, in a grid of tiles in one window.
//
//   vidora-play [options] SRC...
//
// A source is anything libavformat reads: a file (MP4, Matroska, TS, PS, FLV,
// raw H.264/H.265/MJPEG) or a URL (rtsp://, udp://, rtp://, http://).
//
// Keys act on the selected tile (click to select, Tab for the next): space
// pause/play, '.' single step, ',' back step, '+'/'-' speed, 's' snapshot,
// 'r' recording on/off; 'f' one tile over the whole window and back; 'q' quits.
#include "Grid.h"
#include "Source.h"
#include "vidora.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds columns and rows alike, so a grid holds at most 64 tiles, the same number openChannels
// names as the limit of open channels.
constexpr int kMaxSide = 8;

struct Options {
    std::vector<std::string> sources;
    bool window = true;
    // Zero means --grid was not given; parse then derives both from the number of sources.
    int cols = 0, rows = 0;
    int width = 0, height = 0;
    // Zero sets no time limit.
    double seconds = 0;
    // Zero turns the periodic count lines off.
    double report = 0;
    int loop = -1; // -1: in a window yes, without one no
    SourceOptions source;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: vidora-play [options] SRC...\n"
                 "  --grid CxR          tiles in columns x rows (up to 8x8; default fits the sources)\n"
                 "  --size WxH          picture area of the window, shared by the tiles\n"
                 "                      (default 704x576 for one source, 1280x720 for more)\n"
                 "  --no-window         no window: count the pictures of each channel\n"
                 "  --seconds N         stop after N seconds\n"
                 "  --report N          print the picture count of every channel each N seconds\n"
                 "  --loop | --once     files start again at their end (the default in a window) or not\n"
                 "  --stream-mode       PS/TS files through the library's demultiplexers (G.711 sound)\n"
                 "  --transport tcp|udp RTSP transport (default tcp)\n"
                 "  --fps N             frame rate of raw H.264/H.265 streams (default 25)\n");
    // The value becomes the exit status: 2 for a bad command line, while run() returns 1 when
    // opening fails or every source failed.
    return 2;
}

// Reads two numbers around sep: for "4x3" the first strtol must stop exactly at the 'x' and the
// second at the end of the string. An absent number reads as 0 and fails the range check, so "x3"
// and "4x" are refused. The outputs are written only when both numbers are good.
bool parseSize(const char* s, char sep, int* a, int* b)
{
    char* end = nullptr;
    long x = std::strtol(s, &end, 10);
    if (!end || *end != sep) return false;
    long y = std::strtol(end + 1, &end, 10);
    if (!end || *end || x < 1 || y < 1 || x > 16384 || y > 16384) return false;
    *a = static_cast<int>(x);
    *b = static_cast<int>(y);
    return true;
}

// Fills o from the command line, then replaces the "not given" markers with real values, so that
// run() finds grid, size and loop settled. False makes main print the usage text. An option that
// needs a value but comes last fails its `more` test and ends in the final else, as an unknown
// option does.
bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--no-window") o->window = false;
        else if (a == "--stream-mode") o->source.streamMode = true;
        else if (a == "--loop") o->loop = 1;
        else if (a == "--once") o->loop = 0;
        else if (a == "--grid" && more) {
            if (!parseSize(argv[++i], 'x', &o->cols, &o->rows) || o->cols > kMaxSide || o->rows > kMaxSide) return false;
        } else if (a == "--size" && more) {
            if (!parseSize(argv[++i], 'x', &o->width, &o->height)) return false;
        } else if (a == "--seconds" && more) o->seconds = std::atof(argv[++i]);
        else if (a == "--report" && more) o->report = std::atof(argv[++i]);
        else if (a == "--fps" && more) o->source.rawFps = std::atof(argv[++i]);
        else if (a == "--transport" && more) {
            const std::string t = argv[++i];
            if (t != "tcp" && t != "udp") return false;
            o->source.udp = t == "udp";
        } else if (!a.empty() && a[0] != '-') o->sources.push_back(a);
        else return false;
    }
    // atof gives 0 for text that is no number, so a mistyped --fps is caught here too.
    if (o->sources.empty() || o->source.rawFps <= 0) return false;
    const int n = static_cast<int>(o->sources.size());
    // Without --grid the layout is as near to square as the count allows: 5 sources give
    // ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows.
    if (o->cols == 0) {
        o->cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
        o->rows = (n + o->cols - 1) / o->cols;
    }
    // Catches both a --grid too small for the sources and a derived one that is too large: 65
    // sources would need 9 columns.
    if (n > o->cols * o->rows || o->cols > kMaxSide || o->rows > kMaxSide) {
        std::fprintf(stderr, "vidora-play: %d sources do not fit a %dx%d grid (at most 8x8)\n", n, o->cols, o->rows);
        return false;
    }
    // parseSize sets width and height together, so a zero width is enough to tell that --size was
    // absent.
    if (o->width == 0) {
        o->width = n == 1 ? 704 : 1280;
        o->height = n == 1 ? 576 : 720;
    }
    // Can only be settled after all arguments are read, because --no-window may come after the
    // sources.
    if (o->loop < 0) o->loop = o->window ? 1 : 0;
    o->source.loop = o->loop == 1;
    return true;
}

// Terminal lines come from several threads.
std::mutex g_out;

// Prints one whole line under g_out, so that lines from different threads do not mix, and flushes
// it so that it appears at once even through a pipe. index counts from 0, the printed number from
// 1.
void say(int index, const std::string& url, const std::string& text, bool error = false)
{
    std::lock_guard<std::mutex> g(g_out);
    std::fprintf(error ? stderr : stdout, "[%d] %s: %s\n", index + 1, url.c_str(), text.c_str());
    std::fflush(error ? stderr : stdout);
}

// user is the Source that openChannels registered with the channel. Only the picture's size is
// passed on; the pixels are not touched, and other data types are ignored.
void VIDORA_CALLBACK onPicture(int, uint8_t*, int, int width, int height, int64_t, int type, void* user)
{
    if (type == VIDORA_DATA_PICTURE) static_cast<Source*>(user)->onPicture(width, height);
}

// One line for each event of the library, in the tile's words.
std::string describe(int event, int64_t a, int64_t b, const char* text)
{
    // text may be null, and a std::string must not be built from a null pointer.
    const std::string t = text ? text : "";
    const std::string wh = std::to_string(a) + "x" + std::to_string(b);
    switch (event) {
    case VIDORA_EVENT_FIRST_PICTURE: return "first picture " + wh;
    case VIDORA_EVENT_WAITING_KEY_FRAME: {
        static const char* const why[] = {"open", "queue full", "decode error", "refind"};
        // A reason code outside the table prints as "?" instead of indexing past its end.
        return std::string("waiting for a key frame (") + (a >= 0 && a < 4 ? why[a] : "?") + ")";
    }
    case VIDORA_EVENT_KEY_FRAME_FOUND: return "key frame found";
    case VIDORA_EVENT_FRAMES_DROPPED:
        return std::to_string(a) + " frames dropped (" +
               (b == VIDORA_DROP_QUEUE_FULL ? "queue full" : "waiting for a key frame") + ")";
    case VIDORA_EVENT_DECODE_ERROR: return "decode error " + std::to_string(a);
    case VIDORA_EVENT_SIZE_CHANGED: return "picture size " + wh;
    case VIDORA_EVENT_SNAPSHOT_WRITTEN: return "snapshot written: " + t;
    // For the two failure events a is taken as an errno value, which strerror turns into words.
    case VIDORA_EVENT_SNAPSHOT_FAILED: return "snapshot failed: " + t + ": " + std::strerror(static_cast<int>(a));
    case VIDORA_EVENT_RECORD_STARTED: return "recording to " + t;
    case VIDORA_EVENT_RECORD_FAILED:
        return std::string("recording failed: ") + std::strerror(static_cast<int>(a)) + " (" + std::to_string(b) +
               " bytes kept)";
    case VIDORA_EVENT_RECORD_STOPPED:
        return "recording stopped: " + std::to_string(a) + " frames, " + std::to_string(b) + " bytes";
    case VIDORA_EVENT_STREAM_NOT_RECOGNISED: return "stream not recognised: " + t;
    default: return "event " + std::to_string(event);
    }
}

// describe builds a string of its own, so the Source is not handed the library's text pointer.
void VIDORA_CDECL onEvent(int, int event, int64_t a, int64_t b, const char* text, void* user)
{
    static_cast<Source*>(user)->setEvent(describe(event, a, b, text));
}

// Speed factor the library applies for the codes this program sends.
double nextSpeed(double factor, int code)
{
    // Starting at 1, four faster steps reach 16 and a fifth leaves it there; the slower side stops
    // at 1/16 in the same way.
    if (code == VIDORA_SPEED_FASTER) return std::min(16.0, factor * 2);
    if (code == VIDORA_SPEED_SLOWER) return std::max(0.0625, factor / 2);
    return factor;
}

std::string speedText(double f)
{
    // Comparing for equality is sound here: the factor only moves by doubling and halving between
    // 1/16 and 16, which a double holds exactly. A factor of 0.25 prints as " x1/4".
    if (f == 1) return "";
    char b[32];
    if (f > 1) std::snprintf(b, sizeof b, " x%g", f);
    else std::snprintf(b, sizeof b, " x1/%g", 1 / f);
    return b;
}

// What the player keeps for one source. Its index in m_tiles is also the index in Options::sources
// and the tile number in the grid.
struct Tile {
    std::unique_ptr<Source> source;
    // Zero means no channel; openChannels gives up when openStreamEx returns it.
    int handle = 0;
    // Kept here by applying nextSpeed to each code sent, and handed to the Source as a factor.
    double speed = 1;
    bool recording = false;
    // The Source's picture count at the last tick, which onTick subtracts to get the rate.
    long shownAtLastTick = 0;
    double rate = 0; // pictures per second over the last tick
};

// Runs the program from one thread: run() opens the window and channels, loops over keys, clicks
// and timers, then shuts down in order. The pictures are counted in the Sources, which the player
// only asks for their totals.
class Player {
public:
    explicit Player(const Options& o) : m_o(o) {}
    int run();

private:
    bool openChannels();
    void onKey(char c);
    void onTick(double seconds);
    void refreshTitle();
    bool allFinished() const;
    void waitForDrain();
    void printCounts(const char* prefix);

    // A reference, so the Options must outlive the player.
    const Options& m_o;
    // Opened only when a window is wanted; elsewhere a null display() stands for running without
    // one.
    Grid m_grid;
    std::vector<Tile> m_tiles;
    bool m_quit = false;
    // Shared by all tiles, so two tiles never get the same file name within a run. Numbering
    // begins at 1 in each run.
    int m_snapshots = 0, m_recordings = 0;
};

// Opens a channel for each source, connects its callbacks and starts it playing; the sources start
// only after all channels are open. At the first channel that cannot be opened it returns false,
// before any source was started.
bool Player::openChannels()
{
    const int mode = m_o.source.streamMode ? VIDORA_SOURCE_STREAM : VIDORA_SOURCE_FRAMES;
    m_tiles.resize(m_o.sources.size());
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        // Window 0 opens the channel without a tile to draw in.
        const int win = m_o.window ? m_grid.tileWindow(static_cast<int>(i)) : 0;
        Tile& t = m_tiles[i];
        t.handle = openStreamEx(win, 0, 0, mode);
        if (!t.handle) {
            std::fprintf(stderr, "vidora-play: no channel for %s (64 are open at most)\n", m_o.sources[i].c_str());
            return false;
        }
        const std::string url = m_o.sources[i];
        // The lambda holds its own copy of url, because it is called long after this pass of the
        // loop has ended.
        t.source = std::make_unique<Source>(static_cast<int>(i), url, t.handle, m_o.source,
                                            [url](int index, const std::string& text, bool error) { say(index, url, text, error); });
        // Both callbacks are in place before playStream and before the source starts, so the first
        // picture and the first events are not missed.
        setCallback(t.handle, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onPicture), t.source.get());
        setEventCallback(t.handle, &onEvent, t.source.get());
        playStream(t.handle);
    }
    // The sound goes to the selected tile.
    playStream(m_tiles[0].handle);
    for (Tile& t : m_tiles) t.source->start();
    return true;
}

// Applies one key to the selected tile, or to the first tile when there is no window. Keys that
// mean something end with a fresh title; others return early and leave it alone.
void Player::onKey(char c)
{
    const int sel = m_grid.display() ? m_grid.selected() : 0;
    Tile& t = m_tiles[static_cast<size_t>(sel)];
    Source& s = *t.source;
    switch (c) {
    case ' ':
        // The channel and the Source feeding it are paused and resumed together; resuming also
        // takes the Source out of step mode.
        if (s.paused()) {
            playStream(t.handle);
            s.setPaused(false);
            s.leaveStepMode();
        } else {
            pauseStream(t.handle);
            s.setPaused(true);
        }
        break;
    case '.':
        setParameter(t.handle, PLAY_PRESTEP_COMM, 1, nullptr);
        s.step();
        break;
    case ',':
        say(sel, s.url(), "back step not available");
        break;
    case '+':
    // On many keyboards '=' is the '+' key without Shift.
    case '=':
    case '-': {
        const int code = c == '-' ? VIDORA_SPEED_SLOWER : VIDORA_SPEED_FASTER;
        // The library takes a step code but the Source takes the resulting factor, so both must be
        // told for feeding and showing to keep the same speed.
        setSpeed(t.handle, code);
        t.speed = nextSpeed(t.speed, code);
        s.setSpeed(t.speed);
        break;
    }
    case 's': {
        const std::string path = "vidora-snapshot-" + std::to_string(++m_snapshots) + ".jpg";
        picture(t.handle, path.c_str()); // the library's event tells how it went
        break;
    }
    case 'r':
        if (t.recording) {
            stopSaveFile(t.handle);
            t.recording = false;
        } else {
            const std::string path = "vidora-record-" + std::to_string(++m_recordings) + ".mp4";
            // Zero means the recording began. The number in the name is used up even when it did
            // not.
            if (startSaveFile(t.handle, path.c_str(), VIDORA_RECORD_MP4, 0) == 0) {
                t.recording = true;
            } else {
                say(sel, s.url(), "recording failed: " + std::string(std::strerror(errno)));
            }
        }
        break;
    case 'f':
        m_grid.toggleFull();
        break;
    case '\t':
        // Wraps at the number of sources, not of grid cells: with 3 sources in a 2x2 grid, Tab
        // goes from the third tile back to the first.
        m_grid.select((sel + 1) % static_cast<int>(m_tiles.size()));
        break;
    case 'q':
        m_quit = true;
        break;
    default:
        return;
    }
    refreshTitle();
}

// Divides by the time really passed, since the loop may wake late: 27 new pictures in 1.08 s show
// as 25.0 per second.
void Player::onTick(double seconds)
{
    for (Tile& t : m_tiles) {
        const long n = t.source->pictures();
        t.rate = seconds > 0 ? static_cast<double>(n - t.shownAtLastTick) / seconds : 0;
        t.shownAtLastTick = n;
    }
    refreshTitle();
}

void Player::refreshTitle()
{
    if (!m_grid.display()) return;
    const int sel = m_grid.selected();
    const Tile& t = m_tiles[static_cast<size_t>(sel)];
    const Source& s = *t.source;
    // snprintf cuts a long URL or event text to fit.
    char text[768];
    std::snprintf(text, sizeof text, "vidora-play  [%d/%zu] %s  %dx%d  %.1f pictures/s%s%s  %s", sel + 1,
                  m_tiles.size(), s.url().c_str(), s.width(), s.height(), t.rate, speedText(t.speed).c_str(),
                  s.paused() ? " paused" : "", s.lastEvent().c_str());
    m_grid.setTitle(text);
}

bool Player::allFinished() const
{
    for (const Tile& t : m_tiles)
        if (!t.source->finished()) return false;
    return true;
}

void Player::waitForDrain()
{
    // The last frames are still on their way through the queue and the show
    // pool: wait until no tile gets a new picture for a while.
    long last = -1;
    // last starts at -1, which no sum equals, so there is at least one wait. Fifty rounds of 400
    // ms limit the whole wait to about 20 s should pictures keep coming.
    for (int i = 0; i < 50; ++i) {
        long sum = 0;
        for (const Tile& t : m_tiles) sum += t.source->pictures();
        if (sum == last) return;
        last = sum;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

void Player::printCounts(const char* prefix)
{
    // Held for the whole line, which is printed in several pieces.
    std::lock_guard<std::mutex> g(g_out);
    std::printf("%s", prefix);
    for (const Tile& t : m_tiles) std::printf(" %ld", t.source->pictures());
    std::printf("\n");
    std::fflush(stdout);
}

int Player::run()
{
    if (m_o.window) {
        std::string why;
        if (!m_grid.open(m_o.cols, m_o.rows, static_cast<int>(m_o.sources.size()), m_o.width, m_o.height, &why)) {
            std::fprintf(stderr, "vidora-play: %s\n", why.c_str());
            return 1;
        }
    }
    if (!openChannels()) return 1;
    refreshTitle();

    const auto start = Clock::now();
    auto lastTick = start;
    // The first report is due one full period after the start, not at once.
    auto nextReport = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_o.report));
    bool ended = false;
    while (!m_quit) {
        auto now = Clock::now();
        if (m_o.seconds > 0 && now - start >= std::chrono::duration<double>(m_o.seconds)) break;
        // Looping sources start again at their end, so only a run without looping ends by itself.
        if (!m_o.source.loop && allFinished()) {
            ended = true;
            break;
        }
        if (now - lastTick >= std::chrono::seconds(1)) {
            onTick(std::chrono::duration<double>(now - lastTick).count());
            lastTick = now;
        }
        if (m_o.report > 0 && now >= nextReport) {
            char prefix[64];
            std::snprintf(prefix, sizeof prefix, "pictures at %.1f s:",
                          std::chrono::duration<double>(now - start).count());
            printCounts(prefix);
            // Advances from the due time, not from now, so that delays do not add up: with a
            // period of 5 s, a report printed at 5.2 s is still followed by one due at 10 s.
            nextReport += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_o.report));
        }
        // Sleep until the next X event or the next second's bookkeeping: the
        // sources pace themselves, so nothing here needs a faster beat.
        auto wake = lastTick + std::chrono::seconds(1);
        if (m_o.report > 0) wake = std::min(wake, nextReport);
        // The cast drops fractions of a millisecond, so 0.4 ms left would give 0 and make the loop
        // spin; adding 1 and the lower bound prevent that.
        const int timeoutMs = static_cast<int>(
            std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1, 1, 1000));
        if (!m_grid.display()) {
            // With no X connection to wake the loop, short sleeps let it notice the end of the
            // sources or the time limit within about 100 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 100)));
            continue;
        }
        Display* dpy = m_grid.display();
        // Xlib may already have read events into its own queue, where poll on the socket cannot
        // see them, so poll is used only when that queue is empty. XPending also sends out
        // buffered requests such as a new title.
        if (!XPending(dpy)) {
            pollfd p{m_grid.fd(), POLLIN, 0};
            poll(&p, 1, timeoutMs);
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (m_grid.isDeleteRequest(ev)) m_quit = true;
            if (ev.type == ButtonPress) {
                const int i = m_grid.tileAt(ev.xbutton.window);
                // A negative index means the click hit no tile; a click on the selected tile
                // changes nothing.
                if (i >= 0 && i != m_grid.selected()) {
                    m_grid.select(i);
                    // The sound follows the selection unless the tile is held still.
                    if (!m_tiles[static_cast<size_t>(i)].source->paused()) playStream(m_tiles[static_cast<size_t>(i)].handle);
                    refreshTitle();
                }
            } else if (ev.type == KeyPress) {
                // Stays 0 for keys without a character, such as Shift or the arrows, which onKey
                // then ignores.
                char c = 0;
                KeySym sym;
                XLookupString(&ev.xkey, &c, 1, &sym, nullptr);
                if (sym == XK_Tab) c = '\t';
                onKey(c);
            } else {
                m_grid.handle(ev);
            }
        }
    }
    // Only a run whose sources all finished waits; 'q', closing the window or the time limit stops
    // at once.
    if (ended) waitForDrain();

    // Every source is stopped before any channel is closed, because a source works on its
    // channel's handle.
    for (Tile& t : m_tiles) t.source->stop();
    bool anyPlayed = false;
    for (Tile& t : m_tiles) {
        // An open recording is ended while its handle is still valid.
        if (t.recording) stopSaveFile(t.handle);
        closeStream(t.handle);
        // One source that did not fail is enough for exit status 0.
        anyPlayed |= !t.source->failed();
    }
    {
        std::lock_guard<std::mutex> g(g_out);
        long total = 0;
        for (size_t i = 0; i < m_tiles.size(); ++i) {
            std::printf("pictures[%zu]: %ld %s\n", i + 1, m_tiles[i].source->pictures(), m_o.sources[i].c_str());
            total += m_tiles[i].source->pictures();
        }
        std::printf("pictures: %ld\n", total);
    }
    return anyPlayed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) return usage();
    // FFmpeg's warnings (stream quirks it copes with) would drown the event lines.
    av_log_set_level(AV_LOG_ERROR);
    // The player keeps a reference to o; both live until main returns.
    Player player(o);
    return player.run();
}
