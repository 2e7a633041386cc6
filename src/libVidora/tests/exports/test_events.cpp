// The event callback and pushFrameDataEx through the exports: what becomes of
// each pushed frame, the events of a channel's life in their order, none
// after closeStream, and failures of snapshots and recordings on a full disk
// (small tmpfs, root only).
#include "HostFixture.h"
#include "SmallDisk.h"

#include <cerrno>
#include <vector>

using namespace teststreams;

namespace {

// The tests open a channel, feed it generated video and compare what the pushes return and what
// the event callback reports with what is expected. onEvent appends to an EventLog passed as the
// user pointer, while the test polls it with has under waitUntil or walks a copy. A log therefore
// has to outlive its channel: it is declared before the open, and totals are checked only after
// closeStream, once the last reports are in.
struct Ev {
    int event;
    int64_t a, b;
    std::string text;
};

// The mutex guards only the event list; the flag and the counters are atomic because onEvent
// touches them before it takes the lock.
struct EventLog {
    std::mutex lock;
    std::vector<Ev> events;
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    // Taken when the log is constructed, so a log must be created on the thread that will push the
    // frames for onCallerThread to mean anything.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCallerThread{0};

    // Returns by value, so a caller can walk the list without the lock while the channel may still
    // append.
    std::vector<Ev> copy()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    // A negative a matches any value. The lock is taken here and is not recursive, so the caller
    // must not hold it.
    bool has(int event, int64_t a = -1)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& e : events)
            if (e.event == event && (a < 0 || e.a == a))
                return true;
        return false;
    }
};

void onEvent(int, int event, int64_t a, int64_t b, const char* text, void* user)
{
    auto* log = static_cast<EventLog*>(user);
    if (log->closed)
        ++log->afterClose;
    if (std::this_thread::get_id() == log->caller)
        ++log->onCallerThread;
    std::lock_guard<std::mutex> g(log->lock);
    // The text is copied into a string, and null becomes an empty one, as a std::string cannot be
    // built from a null pointer.
    log->events.push_back({event, a, b, text ? text : ""});
}

int pushEx(int h, const Frame& f, int index)
{
    // Time stamps rise by 3600 a frame, multiplied in 64 bits: index 25 gives 90000. The last
    // argument is 0 for a key frame and 1 for any other.
    return pushFrameDataEx(h, f.data.data(), static_cast<int>(f.data.size()), int64_t{index} * 3600,
                           f.key ? 0 : 1);
}

// Whether `want` appears in `got` in this order (other events between).
bool inOrder(const std::vector<Ev>& got, const std::vector<std::pair<int, int64_t>>& want, std::string* trace)
{
    // k is the next wanted entry, and one event can satisfy only one entry. Wanting A, B from A,
    // C, B ends with k = 2, a match; from B, A it ends with 1. The trace is written for every
    // event, matched or not, so a failure shows the whole sequence.
    size_t k = 0;
    for (auto& e : got) {
        *trace += std::to_string(e.event) + "(" + std::to_string(e.a) + ") ";
        // The bound is tested first, since events may go on after the last wanted entry was found.
        // A negative second value accepts any a.
        if (k < want.size() && e.event == want[k].first && (want[k].second < 0 || e.a == want[k].second))
            ++k;
    }
    return k == want.size();
}

TEST(PushFrameDataEx, SaysWhatBecameOfEachFrame)
{
    const auto& frames = cifFrames();
    ASSERT_EQ(frames.size(), 50u);
    errno = 0;
    EXPECT_EQ(pushFrameDataEx(987654, frames[0].data.data(), 10, 0, 0), -1);
    EXPECT_EQ(errno, VIDORA_ERR_NO_CHANNEL);
    EXPECT_EQ(setEventCallback(987654, &onEvent, nullptr), -1);
    EXPECT_EQ(errno, VIDORA_ERR_NO_CHANNEL);

    int h = openStream(0, 0, 0);
    ASSERT_NE(h, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    // Clears the code left by the unknown-handle calls, so that EINVAL can only come from the call
    // checked next.
    errno = 0;
    EXPECT_EQ(pushFrameDataEx(h, nullptr, 10, 0, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(pushFrameDataEx(h, frames[0].data.data(), -1, 0, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    // Waiting for a key frame: the P-frame goes, the key frame is queued.
    EXPECT_EQ(pushEx(h, frames[1], 1), VIDORA_PUSH_DROPPED_WAITING_KEY);
    EXPECT_EQ(pushEx(h, frames[0], 0), VIDORA_PUSH_QUEUED);
    // Pushed far faster than 25 a second, the queue fills: that frame is
    // dropped as full, the ones after it wait for the next key frame.
    std::vector<int> results;
    // Each round leaves out frame 0, giving 4 x 49 = 196 pushes, and round * 50 keeps the time
    // stamps rising from one round to the next.
    for (int round = 0; round < 4; ++round)
        for (int i = 1; i < 50; ++i)
            results.push_back(pushEx(h, frames[static_cast<size_t>(i)], round * 50 + i));
    // With a queue of 25 from which nothing was taken, frames 0 to 24 fill it, key frame 25 is
    // refused as full, and P-frame 26 is the one that must wait.
    auto full = std::find(results.begin(), results.end(), VIDORA_PUSH_DROPPED_FULL);
    ASSERT_NE(full, results.end()) << "the queue never filled";
    // Makes sure there is a result after the full one before it is read.
    ASSERT_NE(full + 1, results.end());
    EXPECT_EQ(*(full + 1), VIDORA_PUSH_DROPPED_WAITING_KEY);
    closeStream(h);
    errno = 0;
    EXPECT_EQ(pushEx(h, frames[0], 0), -1) << "closed";
    EXPECT_EQ(errno, VIDORA_ERR_NO_CHANNEL);
}

TEST(EventCallback, ChannelLifeInOrderAndNothingAfterClose)
{
    TempCwd cwd;
    ASSERT_FALSE(cwd.dir().empty());
    const auto& frames = cifFrames();
    EventLog log;
    int h = openStream(0, 0, 0);
    ASSERT_NE(h, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    // Installed after the open, yet the expected list starts with the wait caused by the open, so
    // that event must still reach a callback set later. It must precede startSaveFile for the
    // start of the recording to be seen.
    ASSERT_EQ(setEventCallback(h, &onEvent, &log), 0);
    playStream(h);
    std::string rec = cwd.dir() + "/rec.mp4";
    ASSERT_EQ(startSaveFile(h, rec.c_str(), VIDORA_RECORD_MP4, 0), 0);

    // Paced: every frame queued, pictures flow.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(pushEx(h, frames[static_cast<size_t>(i)], i), VIDORA_PUSH_QUEUED) << i;
        // The deadline moves in fixed steps, so a slow push shortens the next sleep instead of
        // lowering the rate of 25 a second.
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    ASSERT_TRUE(waitUntil([&] { return log.has(VIDORA_EVENT_FIRST_PICTURE); }));
    // A burst overflows the queue.
    int dropped = 0;
    for (int i = 25; i < 50; ++i)
        dropped += pushEx(h, frames[static_cast<size_t>(i)], i) != VIDORA_PUSH_QUEUED;
    // Together with the loop above, 74 pushes without a pause. The index continues at 51, so time
    // stamps do not go back although the frames repeat.
    for (int i = 1; i < 50; ++i)
        dropped += pushEx(h, frames[static_cast<size_t>(i)], 50 + i) != VIDORA_PUSH_QUEUED;
    EXPECT_GT(dropped, 0);
    ASSERT_TRUE(waitUntil([&] { return log.has(VIDORA_EVENT_FRAMES_DROPPED); }));
    // Refind, then a key frame ends it.
    setParameter(h, PLAY_FINDIFRAME_COMM, 0, nullptr);
    // The old deadline has passed by now; kept, it would let the first frames through without any
    // pause.
    next = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) {
        // Index 100 gives the time stamp 360000, and the key frame found here is expected with a =
        // 4000, which is 360000 / 90.
        pushEx(h, frames[static_cast<size_t>(i)], 100 + i);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    // The result is not checked: this only gives the last event time to arrive, and the order
    // check below decides. The empty test protects back().
    waitUntil([&] {
        auto ev = log.copy();
        return !ev.empty() && ev.back().event == VIDORA_EVENT_KEY_FRAME_FOUND;
    }, 2000);
    closeStream(h);
    // Set only after closeStream has returned, because the close itself still has to report the
    // end of the recording, which the test never stops by hand.
    log.closed = true;

    std::string trace;
    EXPECT_TRUE(inOrder(log.copy(),
                        {{VIDORA_EVENT_WAITING_KEY_FRAME, VIDORA_WAIT_OPEN},
                         {VIDORA_EVENT_RECORD_STARTED, -1},
                         {VIDORA_EVENT_KEY_FRAME_FOUND, 0},
                         {VIDORA_EVENT_FIRST_PICTURE, 352},
                         {VIDORA_EVENT_FRAMES_DROPPED, -1},
                         {VIDORA_EVENT_WAITING_KEY_FRAME, VIDORA_WAIT_QUEUE_FULL},
                         {VIDORA_EVENT_KEY_FRAME_FOUND, -1},
                         {VIDORA_EVENT_WAITING_KEY_FRAME, VIDORA_WAIT_REFIND},
                         {VIDORA_EVENT_KEY_FRAME_FOUND, 4000},
                         {VIDORA_EVENT_RECORD_STOPPED, -1}},
                        &trace))
        << trace;
    for (auto& e : log.copy()) {
        if (e.event == VIDORA_EVENT_FIRST_PICTURE) {
            EXPECT_EQ(e.b, 288);
        }
        if (e.event == VIDORA_EVENT_RECORD_STARTED) {
            EXPECT_EQ(e.text, rec);
        }
        if (e.event == VIDORA_EVENT_RECORD_STOPPED) {
            // The pushes are 25 paced, 74 in the burst and 25 after the refind, 124 in all, so a
            // count above 100 leaves little room for leaving out dropped frames.
            EXPECT_GT(e.a, 100) << "frames recorded, drops included";
            EXPECT_EQ(e.b, fileSize(rec));
        }
        if (e.event == VIDORA_EVENT_FRAMES_DROPPED) {
            EXPECT_TRUE(e.b == VIDORA_DROP_QUEUE_FULL || e.b == VIDORA_DROP_WAITING_KEY) << e.b;
        }
    }
    EXPECT_EQ(log.onCallerThread.load(), 0);
    // Longer than the 250 ms over which drops are gathered, so a report still pending at the close
    // would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(log.afterClose.load(), 0);
}

// Drops are told at most once per reason every 250 ms, with their count.
TEST(EventCallback, DropsAreCoalesced)
{
    const auto& frames = cifFrames();
    EventLog log;
    int h = openStream(0, 0, 0);
    ASSERT_NE(h, 0);
    initVideoDecode(h, VIDORA_CODEC_H264);
    ASSERT_EQ(setEventCallback(h, &onEvent, &log), 0);
    // No key frame ever: every push is dropped while waiting.
    int n = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(pushEx(h, frames[1], n), VIDORA_PUSH_DROPPED_WAITING_KEY);
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    closeStream(h);
    int64_t counted = 0;
    int events = 0;
    for (auto& e : log.copy())
        if (e.event == VIDORA_EVENT_FRAMES_DROPPED) {
            EXPECT_EQ(e.b, VIDORA_DROP_WAITING_KEY);
            counted += e.a;
            ++events;
        }
    // The sum is complete only because the log is read after closeStream, which hands over the
    // drops not yet told.
    EXPECT_EQ(counted, n) << "every drop counted once, the last ones told at close";
    // Reports at about 0, 250 and 500 ms plus the remainder at the close make four.
    EXPECT_LE(events, 4) << n << " drops in 600 ms";
    EXPECT_GE(events, 2);
}

void VIDORA_CALLBACK countPictures(int, uint8_t*, int, int, int, int64_t, int type, void* user)
{
    // The same callback can be called with other data types, which must not count as pictures.
    if (type == VIDORA_DATA_PICTURE)
        ++*static_cast<std::atomic<int>*>(user);
}

// Stream mode: ffmpeg's program streams (no map, H.264 under 0xE2), the
// MPEG-2 one (-f vob) and the MPEG-1 system stream (-f mpeg), play; bytes
// that are neither PS nor TS are reported once as not recognised.
TEST(EventCallback, StreamWithoutMapPlaysAndGarbageIsNotRecognised)
{
    for (const char* format : {"vob", "mpeg"}) {
        SCOPED_TRACE(format);
        std::string file = makeStream(TEST_DATA_DIR, std::string("events_h264_3s.") + format,
                                      "-f lavfi -i testsrc2=size=352x288:rate=25:duration=3 -pix_fmt yuv420p "
                                      "-c:v libx264 -g 25 -bf 2 -f " +
                                          std::string(format));
        ASSERT_FALSE(file.empty());
        auto bytes = readFile(file);
        // Three seconds at 25 a second are 75 pictures. Key frames are at most 25 apart, so at
        // least 50 remain from the second one on, and the wait below asks for 45.
        std::atomic<int> pictures{0};
        EventLog log;
        int h = openStreamEx(0, 0, 0, VIDORA_SOURCE_STREAM);
        ASSERT_NE(h, 0);
        initVideoDecode(h, VIDORA_CODEC_H264);
        setEventCallback(h, &onEvent, &log);
        setCallback(h, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&countPictures), &pictures);
        setSpeed(h, VIDORA_SPEED_FAST);
        playStream(h);
        // Fed no faster than it decodes: a full queue would drop a key frame.
        for (size_t off = 0; off < bytes.size(); off += 4096) {
            // The last block is cut to the bytes that remain.
            pushStreamData(h, bytes.data() + off, static_cast<int>(std::min<size_t>(4096, bytes.size() - off)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // From the second key frame on: the first went by before the fallback.
        EXPECT_TRUE(waitUntil([&] { return pictures.load() >= 45; })) << pictures.load();
        closeStream(h);
        EXPECT_FALSE(log.has(VIDORA_EVENT_STREAM_NOT_RECOGNISED));
        EXPECT_FALSE(log.has(VIDORA_EVENT_DECODE_ERROR));
    }

    EventLog junkLog;
    int h = openStreamEx(0, 0, 0, VIDORA_SOURCE_STREAM);
    initVideoDecode(h, VIDORA_CODEC_H264);
    setEventCallback(h, &onEvent, &junkLog);
    std::vector<uint8_t> junk(64 * 1024);
    // Neighbouring bytes differ by 131 modulo 256, so the 00 00 01 of a program stream start code
    // cannot occur. Bytes 188 apart differ by 52, so the 0x47 that begins a transport stream
    // packet never repeats at packet distance. The pattern has a period of 256 and runs on
    // unbroken when the block is pushed again.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 131 + 7);
    for (int i = 0; i < 40; ++i)
        pushStreamData(h, junk.data(), static_cast<int>(junk.size()));
    EXPECT_TRUE(waitUntil([&] { return junkLog.has(VIDORA_EVENT_STREAM_NOT_RECOGNISED); }));
    closeStream(h);
    // Counted after the close, so a second report sent late would be caught too.
    int told = 0;
    for (auto& e : junkLog.copy())
        told += e.event == VIDORA_EVENT_STREAM_NOT_RECOGNISED;
    EXPECT_EQ(told, 1);
}

void onSnapshotDone(int, const char*, void* user)
{
    ++*static_cast<std::atomic<int>*>(user);
}

// A full disk: the snapshot (BMP or JPEG) is reported failed and leaves no
// file; the recording (TS, or fragmented MP4) ends with its error and what
// stays plays. Needs root.
TEST(EventCallback, FullDiskFailuresAreReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    std::string src = d1H264(TEST_DATA_DIR, 4);
    ASSERT_FALSE(src.empty());
    auto frames = splitAnnexB(readFile(src));
    ASSERT_EQ(frames.size(), 100u);
    struct Case {
        int container;
        const char* recName;
        const char* snapName;
    };
    // The two cases pair each container with a different picture format, so two runs cover all
    // four kinds of file.
    for (const Case& c : {Case{VIDORA_RECORD_MPEGTS, "rec.ts", "snap.bmp"},
                          Case{VIDORA_RECORD_MP4, "rec.mp4", "snap.jpg"}}) {
        SCOPED_TRACE(c.recName);
        // A new disk for each case, declared before the log and the handle, so it goes away only
        // after the channel was closed.
        SmallDisk disk(std::string(TEST_DATA_DIR) + "/small_events", 1024);
        ASSERT_TRUE(disk.mounted());
        ASSERT_TRUE(disk.leaveFree(300 * 1024));

        EventLog log;
        std::atomic<int> snapsDone{0};
        int h = openStream(0, 0, 0);
        ASSERT_NE(h, 0);
        initVideoDecode(h, VIDORA_CODEC_H264);
        setEventCallback(h, &onEvent, &log);
        setParameter(h, PLAY_PICCALLBACK_COMM, reinterpret_cast<intptr_t>(&onSnapshotDone), &snapsDone);
        playStream(h);
        std::string rec = disk.dir() + "/" + c.recName;
        ASSERT_EQ(startSaveFile(h, rec.c_str(), c.container, 0), 0);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) {
            pushEx(h, frames[static_cast<size_t>(i)], i);
            // Frames go in at 100 a second, and their results are ignored: a dropped frame does
            // not matter, as long as the recording outgrows the 300 KiB left.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        ASSERT_TRUE(waitUntil([&] { return log.has(VIDORA_EVENT_RECORD_FAILED); }));
        // The disk is full now: no 704x576 picture fits (a BMP is 1.2 MB).
        std::string snap = disk.dir() + "/" + c.snapName;
        picture(h, snap.c_str());
        ASSERT_TRUE(waitUntil([&] { return log.has(VIDORA_EVENT_SNAPSHOT_FAILED); }));
        EXPECT_TRUE(waitUntil([&] { return snapsDone.load() == 1; })) << "the picture callback still runs";
        stopSaveFile(h); // already ended: no second report
        closeStream(h);

        int failed = 0;
        for (auto& e : log.copy()) {
            if (e.event == VIDORA_EVENT_RECORD_FAILED) {
                ++failed;
                EXPECT_EQ(e.a, ENOSPC);
                // fileSize is negative for a file that does not exist, which counts as 0 bytes
                // here.
                EXPECT_EQ(e.b, std::max(0L, fileSize(rec)));
            }
            if (e.event == VIDORA_EVENT_SNAPSHOT_FAILED) {
                EXPECT_EQ(e.a, ENOSPC);
                EXPECT_EQ(e.text, snap);
            }
            // A recording that failed must not be reported as stopped as well, neither by
            // stopSaveFile nor by the close.
            EXPECT_NE(e.event, VIDORA_EVENT_RECORD_STOPPED);
        }
        EXPECT_EQ(failed, 1);
        EXPECT_LT(fileSize(snap), 0) << "a failed snapshot left a file";
        if (fileSize(rec) > 0) {
            // At this log level ffmpeg prints only errors, and 2>&1 brings them into the output,
            // so an empty result means that the shortened recording decodes to its end without
            // one.
            EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + rec + "' -f null - 2>&1"), "");
        }
    }
}

} // namespace
