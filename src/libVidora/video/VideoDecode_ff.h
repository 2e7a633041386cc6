// FFmpeg decoder of one channel: libavcodec decodes, libswscale converts and
// scales into the caller's buffer.
//
// Threading: as CIVideoDecode. init and close take the process-wide codec
// lock (codec opening is not safe to run concurrently); decode, getPicture
// and scale take no lock and belong to the channel's decode thread.
//
// Whatever layout the codec decodes to (Motion JPEG gives full-range 4:2:2,
// some H.264/H.265 profiles 4:2:2, 4:4:4 or 10 bits), decode() turns the
// picture into limited-range planar 8-bit 4:2:0 at once, so that getPicture
// and scale always read a true 4:2:0 picture.
#pragma once
#include "CICode_ffmpeg.h"
#include "CIVideoDecode.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CVideoDecode_ff : public CIVideoDecode, public CICode_ffmpeg {
public:
    CVideoDecode_ff() = default;
    ~CVideoDecode_ff() override;
    CVideoDecode_ff(const CVideoDecode_ff&) = delete;
    CVideoDecode_ff& operator=(const CVideoDecode_ff&) = delete;

    int init(int eVideoType) override;
    using CIVideoDecode::decode;
    int decode(const unsigned char* data, int len, int* gotPicture, int64_t pts) override;
    bool nextPicture() override;
    void close() override;
    int getPicture(unsigned char* dst, int* width, int* height, int format) override;
    int scale(unsigned char* dst, int srcW, int srcH, int dstW, int dstH, int format,
              int flags) override;

    // Decoding threads for the next init: 0 = automatic, n = exactly n frame
    // threads. Automatic: one thread up to 1920 x 1088 pixels; above, H.264
    // and H.265 stay on one thread while its CPU time per frame is within
    // three quarters of the frame interval, and go to threads up to the
    // cores at the next IDR frame when it is not (other codecs at once).
    // Frame threads hold back threads - 1 pictures (one frame interval each)
    // before the first comes out; slice threads add no delay but help only a
    // picture coded in parts decoded at once: H.265 coded in wavefronts
    // (rows of the picture, x265's default; libavcodec threads them) gets
    // slice threads, anything else frame threads.
    void setThreads(int threads) { m_threadSetting = threads < 0 ? 0 : threads; }
    // Threads the open codec decodes with (1 before the first picture in
    // automatic mode), and whether they are slice threads.
    int threads() const { return m_threadsInUse; }
    bool sliceThreads() const { return m_sliceThreads; }
    // True when an H.265 frame carries a picture parameter set that codes
    // its pictures in wavefronts (entropy_coding_sync_enabled_flag).
    static bool hevcWavefronts(const unsigned char* data, int len);
    // The frame interval (ms) of a stream from n of its latest stamps, in any
    // order: the mean gap between neighbours once sorted, so presentation
    // stamps that step back and forth in decode order (B-frames) count as
    // well as stamps that rise. Gaps of a second or more (jumps) are left
    // out; 40 ms when no gap is left.
    static double frameIntervalMs(const int64_t* stamps, int n);

    // End of the stream: the pictures the codec still holds come out (the
    // first becomes current, nextPicture gives the rest) and the codec is
    // ready for a new key frame. True when a picture came out.
    bool drain();
    // Forgets what the codec holds (a new key frame comes next).
    void flush();
    // A reference to the current picture that stays valid after more decoding
    // (null when there is none); the holder frees it with av_frame_free.
    AVFrame* holdPicture() const;
    // Makes a held picture current, for getPicture and scale (also on a
    // decoder that was never opened).
    void usePicture(const AVFrame* held, int64_t timestamp);
    // Lets the current picture go (its buffer returns to whoever holds it).
    void releasePicture();

private:
    int openContext(int threads, bool slices = false);
    void reopenOnThreads(const unsigned char* data, int len, int64_t pts, int* got, int* ret);
    void watchOneThread(int64_t cpuNs, int64_t pts);
    bool wantsMoreThreads() const;
    void collectPictures(int* got, int* ret);
    void keepPicture();
    void takeSizeAndTimestamp();
    void dropPending();
    bool hasPicture(int width, int height) const;
    void convert(unsigned char* dst, int srcW, int srcH, int dstW, int dstH, int format,
                 int flags) const;
    void releaseAll();

    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr; // the latest picture, always planar 4:2:0

    // Receive side of the send/receive API: frames land here first.
    AVFrame* m_recvFrame = nullptr;
    // 4:2:0 copy of a picture the codec gave in another layout, and the
    // (cached) conversion that makes it.
    AVFrame* m_convFrame = nullptr;
    SwsContext* m_convCtx = nullptr;
    // Output conversion and scaling (RGB output, the fixed D1 mode, filtered
    // scaling to the window): kept while sizes, format and filter stay.
    mutable SwsContext* m_outCtx = nullptr;
    AVPacket* m_packet = nullptr; // reused for every frame

    // Pictures released by the same packet after the first, in display
    // order; frames allocated once and reused.
    static constexpr int kMaxPending = 16;
    AVFrame* m_pending[kMaxPending] = {};
    int m_pendingHead = 0;
    int m_pendingCount = 0;
    int64_t m_keptTs = kNoTimestamp; // stamp of the picture in m_frame
    int m_threadSetting = 1;
    int m_threadsInUse = 1;
    bool m_sliceThreads = false;
    bool m_threadsChosen = false; // automatic mode has seen the picture size
    // Automatic mode above 1080p: one thread's CPU time per frame, watched.
    static constexpr int kWatchFrames = 8;
    bool m_watch = false;
    bool m_switchDue = false; // threads from the next IDR frame
    int64_t m_watchCpuNs = 0;
    int m_watchFrames = 0;
    // The latest stamps, the frame interval's measure (a ring).
    static constexpr int kWatchStamps = 32;
    int64_t m_watchStamps[kWatchStamps] = {};
    int m_watchStampCount = 0;
    int m_watchStampNext = 0;
};
