// Steps a channel backwards (and forwards again) through the pictures of its
// GOP cache, with a decoder of its own, so that the forward decoder is left
// exactly where it stopped.
//
// Threads: the decode thread only. The channel calls it while its decode
// thread waits in single-step mode; nothing here takes a lock.
//
// Pictures are in presentation order, which is the decoder's output order
// (with B-frames not the order the frames came in). A picture is known by
// the frame it was coded in: the stepper's decoder carries each frame's
// place in the cache as its time stamp, and the picture the forward path
// showed last (the head) is found by its time stamp among the cached frames.
// Reaching a picture decodes its GOP from the key frame up to it; the last
// `pictures` pictures decoded are kept, so the steps that follow within them
// decode nothing.
#pragma once
#include "CBackStepCache.h"
#include "video/VideoDecode_ff.h"

#include <cstddef>
#include <cstdint>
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

    Result back();
    Result forward();
    // The current picture is not the forward path's last one.
    bool away() const { return m_away; }

    // The picture to show after Shown, and its presentation time (ms).
    CIVideoDecode& decoder() { return m_decoder; }
    int64_t pictureTime() const { return m_pictureTs; }

    // Back at the head: the kept pictures are freed, the decoder stays.
    void rejoin();
    // Step mode ended: the pictures and the decoder are given back.
    void leave();

private:
    struct Kept {
        size_t index = 0; // place in the GOP's output order
        AVFrame* frame = nullptr;
    };
    // Decodes the GOP whose key frame has sequence number gopSeq, recording
    // its output order; keeps up to m_limit pictures from output index
    // keepFrom on (the latest ones); stops once output index stopIndex or the
    // picture of frame stopSeq came out, else at the GOP's end.
    bool decodeGop(int64_t gopSeq, size_t keepFrom, size_t stopIndex, int64_t stopSeq);
    bool select(size_t index);
    bool findHead();
    void dropKept();
    bool openFor(int codec);
    Result toNextGop();

    const CBackStepCache& m_cache;
    CVideoDecode_ff m_decoder;
    bool m_decoderOpen = false;
    int m_decoderCodec = -1;
    size_t m_limit = 25;

    int64_t m_headTs = CIVideoDecode::kNoTimestamp;
    bool m_away = false;
    int64_t m_headGop = -1;  // key-frame seq of the head's GOP
    int64_t m_headSeq = -1;  // frame the head picture was coded in
    size_t m_headIndex = 0;  // its place in that GOP's output order

    int64_t m_gop = -1;             // GOP of the current picture
    std::vector<int64_t> m_order;   // frame seq of each output picture of m_gop, in order
    bool m_gopComplete = false;     // m_order holds the whole GOP
    size_t m_index = 0;             // current picture in m_order
    std::vector<Kept> m_kept;       // ascending index
    int64_t m_pictureTs = 0;
};
