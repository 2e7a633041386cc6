// One input of vidora-play: a file or network URL read by libavformat on a
// thread of its own and fed, frame by frame, to one libVidora channel.
//
// Threads: start(), stop() and the control calls (setPaused, setSpeed, step)
// run on the player's main thread; everything else runs on the source's
// reader thread. The picture counters are written by the library's show
// thread through onPicture() and read by the main thread; all are atomic.
//
// Pacing: files (and http://) are pushed at their own pace, a little ahead of
// their time stamps and never more than a few frames ahead of the pictures
// shown, so the library's queue never overflows and every picture is shown; live sources (rtsp, rtp, udp, ...) are pushed as they arrive and
// the library paces the display. A live source that drops is reopened with a
// back-off of 1, 2, 4 ... 30 s; the channel stays open, so its tile keeps the
// last picture meanwhile.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct SourceOptions {
    bool streamMode = false;     // PS/TS bytes through the library's own demultiplexers
    bool loop = false;           // files start again at their end
    bool udp = false;            // RTSP over UDP instead of TCP
    double rawFps = 25;          // frame rate of raw elementary streams
};

class Source {
public:
    // `say` prints one event line on the terminal (called on the reader
    // thread); `error` marks a source that will never play.
    using Say = std::function<void(int index, const std::string& text, bool error)>;

    Source(int index, std::string url, int handle, const SourceOptions& options, Say say);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void start();
    void stop(); // joins the reader thread; the caller closes the channel afterwards

    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    void setSpeed(double factor);
    // Single-step mode: the library shows one picture per step; the source
    // feeds it a few frames ahead of the steps only.
    void step();
    void leaveStepMode();

    // A decoded picture reached the channel (library show thread).
    void onPicture(int width, int height);

    const std::string& url() const { return m_url; }
    int handle() const { return m_handle; }
    long pictures() const { return m_pictures; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::string lastEvent() const;
    void setEvent(const std::string& text, bool error = false); // also for the library's own events
    // Ended for good: a file played once, or a source that cannot be played.
    bool finished() const { return m_finished; }
    // Refused or unreadable at the first open: nothing will ever play.
    bool failed() const { return m_failed; }
    bool live() const { return m_live; }

private:
    struct Input;
    enum class End { Stopped, Eof, Lost, Refused };

    void run();
    End playOnce(std::string* why);
    End pushFrames(Input& in, std::string* why);
    End pushStreamBytes(Input& in, std::string* why);
    bool openInput(Input& in, std::string* why, bool* refused);
    // Sleeps until the packet with media time `t` (µs) is due; false when stopping.
    bool waitUntilDue(int64_t t);
    // Sleeps up to `seconds`; false when stopping.
    bool waitFor(int seconds);
    // True when the library queued the frame.
    bool push(const uint8_t* data, int len, int64_t pts90k, bool key);
    // Sleeps `ms`; false when stopping.
    bool waitMs(int ms);

    const int m_index;
    const std::string m_url;
    const int m_handle;
    const SourceOptions m_opt;
    const Say m_say;
    bool m_live = false;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_failed{false};
    std::atomic<long> m_pictures{0};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};

    // -- protected by m_lock: pacing clock, step credit, latest event
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    double m_speed = 1.0;
    bool m_stepMode = false;
    long m_stepCredit = 0;
    bool m_reanchor = true; // the pacing clock restarts at the next packet
    std::chrono::steady_clock::time_point m_anchorWall;
    int64_t m_anchorMedia = 0;
    int64_t m_lastMedia = 0;
    std::string m_event;

    // -- reader thread only
    int m_codec = -1;          // library codec code the channel was set up for
    int64_t m_ptsBase = 0;     // 90 kHz: keeps pushed stamps rising across reopenings
    int64_t m_lastPts = -1;    // last pushed stamp (90 kHz)
};
