// Steps a channel backwards (and forwards again) through the pictures of its
// GOP cache, with a decoder of its own, so that the forward decoder is left
// exactly where it stopped.
//
// Threads: the channel calls every public function on its decode thread,
// while that thread waits in single-step mode. The decoding itself runs on a
// worker thread of the stepper's own (started at the first run, stopped by
// leave()), so that a GOP can be decoded ahead while the host looks at a
// picture, and a step is handed its picture as soon as it comes out while the
// run goes on. The worker never reads the cache: a run takes a copy of its
// GOP's frames when it starts. m_lock guards the runs' results and the job
// list; the decoders are each used by one thread.
//
// Pictures are in presentation order, which is the decoder's output order
// (with B-frames not the order the frames came in). A picture is known by
// the frame it was coded in: the worker's decoder carries each frame's
// sequence number as its time stamp, and the picture the forward path showed
// last (the head) is found by its time stamp among the cached frames.
// Reaching a picture decodes its GOP from the key frame up to it; the last
// `pictures` pictures decoded are kept, so the steps that follow within them
// decode nothing. After a back step, the pictures the next back steps will
// need beyond those kept (the earlier part of the GOP, or the GOP before) are
// decoded ahead; at most twice `pictures` pictures are held.
#pragma once
#include "CBackStepCache.h"
#include "video/VideoDecode_ff.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;

class CBackStepper {
public:
    enum class Result {
        Shown,        // decoder() holds the new current picture
        StartOfCache, // nothing cached before the current picture: it stays
        AtHead,       // forward from the head: the forward decoder goes on
        Failed,       // the cached frames did not decode
    };

    explicit CBackStepper(const CBackStepCache& cache) : m_cache(cache) {}
    ~CBackStepper() { leave(); }
    CBackStepper(const CBackStepper&) = delete;
    CBackStepper& operator=(const CBackStepper&) = delete;

    // Pictures kept from one decoding run (at least 2).
    void setPictureLimit(int pictures) { m_limit = pictures < 2 ? 2 : static_cast<size_t>(pictures); }

    // The forward path showed the picture coded in the frame stamped `ts`
    // (ms; CIVideoDecode::kNoTimestamp when unknown): that is the head now.
    void forwardShown(int64_t ts)
    {
        m_headTs = ts;
        if (m_away)
            rejoin();
    }

    // The channel waits in step mode at the head: the head's GOP starts
    // decoding on the worker, so that the first back step finds it done.
    void prepare();

    Result back();
    Result forward();
    // The current picture is not the forward path's last one.
    bool away() const { return m_away; }

    // The picture to show after Shown, and its presentation time (ms).
    CIVideoDecode& decoder() { return m_decoder; }
    int64_t pictureTime() const { return m_pictureTs; }

    // Back at the head: the runs are stopped and their pictures freed.
    void rejoin();
    // Step mode ended: the pictures, the worker and its decoder are given back.
    void leave();

    // Pictures, a run or the worker are held (leave() gives them back).
    bool holdsAnything() const { return m_away || m_run || m_ahead || m_worker.joinable(); }

private:
    struct Picture {
        size_t index = 0; // place in the GOP's output order
        int64_t ptsMs = 0;
        AVFrame* frame = nullptr;
    };
    // A decoding run over one GOP: the copy of its frames, what to keep and
    // where to stop, and what came out (guarded by m_lock once queued).
    struct Run {
        ~Run();
        int64_t gop = -1; // sequence number of its key frame
        int codec = 0;
        struct Coded {
            size_t offset;
            int len;
            int64_t seq;
            int64_t ptsMs;
        };
        std::vector<Coded> frames;
        std::vector<uint8_t> bytes;
        size_t limit = 2;     // pictures kept at most
        size_t keepFrom = 0;  // keeps pictures from this output index on...
        size_t stopIndex = 0; // ...and stops once this one came out
        int64_t stopSeq = -1; // or the picture of this frame (-1: none)

        std::vector<int64_t> order; // frame seq of each output picture, in order
        std::vector<Picture> kept;  // ascending index, at most the limit
        bool done = false;          // the worker is through with it
        bool complete = false;      // order holds the whole GOP
        bool failed = false;
        bool cancelled = false;
    };
    using RunPtr = std::shared_ptr<Run>;

    // Queues a run over the GOP whose key frame has sequence number gopSeq;
    // null when the cache no longer holds it. Every other run is cancelled
    // unless `ahead`.
    RunPtr start(int64_t gopSeq, size_t keepFrom, size_t stopIndex, int64_t stopSeq, bool ahead = false);
    void cancelAll(const Run* except);
    // Waits until `run` kept picture `index` (true) or ended without it.
    bool waitPicture(const RunPtr& run, size_t index);
    void waitDone(const RunPtr& run);
    bool keptLocked(const Run& run, size_t index) const;
    // Makes picture `index` of `run` current (false when not kept).
    bool selectIn(const RunPtr& run, size_t index);
    bool findHead();
    // The head's frame and GOP in the cache (false when not cached).
    bool locateHead();
    // m_run decodes (or decoded) the head's GOP up to the head.
    bool headRunOn() const;
    void decodeAhead();
    Result toNextGop();

    void workerLoop();
    void decodeRun(Run& run);
    bool openWorkDecoder(int codec);

    const CBackStepCache& m_cache;
    CVideoDecode_ff m_decoder; // shows the current picture (never opened)
    size_t m_limit = 25;

    int64_t m_headTs = CIVideoDecode::kNoTimestamp;
    bool m_away = false;
    int64_t m_headGop = -1;  // key-frame seq of the head's GOP
    int64_t m_headSeq = -1;  // frame the head picture was coded in
    size_t m_headIndex = 0;  // its place in that GOP's output order

    RunPtr m_run;            // the current picture's GOP
    RunPtr m_ahead;          // what the next back steps need beyond m_run's pictures
    size_t m_index = 0;      // current picture in m_run's output order
    int64_t m_pictureTs = 0;

    // -- worker
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<RunPtr> m_jobs;
    bool m_stop = false;
    std::thread m_worker;
    CVideoDecode_ff m_work; // the worker's own
    bool m_workOpen = false;
    int m_workCodec = -1;
};
