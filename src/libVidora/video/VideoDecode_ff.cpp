#include "VideoDecode_ff.h"

#include "Bastra.h"
#include "LogSender.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

static_assert(SCALER_SWS_BILINEAR == SWS_BILINEAR && SCALER_SWS_BICUBIC == SWS_BICUBIC && SCALER_SWS_AREA == SWS_AREA &&
                  SCALER_SWS_GAUSS == SWS_GAUSS,
              "the scaler flags are libswscale's");

namespace {

// FFmpeg's codec opening and closing must not run concurrently.
std::mutex& codecLock()
{
    static std::mutex lock;
    return lock;
}

AVCodecID codecIdFor(int eVideoType)
{
    switch (eVideoType) {
    case VIDORA_CODEC_MPEG4: return AV_CODEC_ID_MPEG4;
    case VIDORA_CODEC_MJPEG: return AV_CODEC_ID_MJPEG;
    case VIDORA_CODEC_H265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_H264;
    }
}

AVPixelFormat pixelFormatFor(int format)
{
    switch (format) {
    case VIDORA_FORMAT_BGR32: return AV_PIX_FMT_BGR0;
    case VIDORA_FORMAT_BGR24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_YUV420P;
    }
}

bool isFullRange(const AVFrame* f)
{
    switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return f->color_range == AVCOL_RANGE_JPEG;
    }
}

// Packs planar 4:2:0 planes into dst as Y, then U and V of w / 2 x h / 2 each,
// rows without padding: the layout callers size their buffers for.
void packYuv420(unsigned char* dst, int w, int h, uint8_t* const data[], const int linesize[])
{
    const int cw = w / 2, ch = h / 2;
    unsigned char* u = dst + static_cast<size_t>(w) * h;
    unsigned char* v = u + static_cast<size_t>(cw) * ch;
    av_image_copy_plane(dst, w, data[0], linesize[0], w, h);
    av_image_copy_plane(u, cw, data[1], linesize[1], cw, ch);
    av_image_copy_plane(v, cw, data[2], linesize[2], cw, ch);
}

} // namespace

CVideoDecode_ff::~CVideoDecode_ff()
{
    close();
    // A failed init leaves its context and frames behind for the next init;
    // nothing else will free them once the decoder goes.
    std::lock_guard<std::mutex> guard(codecLock());
    releaseAll();
}

int CVideoDecode_ff::init(int eVideoType)
{
    // Codecs need no registration since FFmpeg 4.0.
    const AVCodecID id = codecIdFor(eVideoType);
    if (m_isDecodeInit) {
        VLOG("@@@@@@ m_isDecodeInit is inited! ");
        return -1;
    }
    std::lock_guard<std::mutex> guard(codecLock());
    if (!m_codec) {
        VLOG("@@@@@@ avcodec_find_decoder: " << static_cast<int>(id) << " eVideoType:" << eVideoType);
        m_codec = avcodec_find_decoder(id);
        if (!m_codec) {
            VLOG("@@@@@@ avcodec_find_decoder error ");
            return -1;
        }
    }
    // Automatic mode starts on one thread: the size, and so the need for
    // more, is known only after the first key frame.
    m_threadsChosen = m_threadSetting != 0;
    m_watch = false;
    m_switchDue = false;
    m_watchCpuNs = 0;
    m_watchFrames = 0;
    m_watchStampCount = 0;
    m_watchStampNext = 0;
    if (openContext(m_threadSetting == 0 ? 1 : m_threadSetting) < 0)
        return -1;
    if (!m_frame) {
        VLOG("@@@@@@ avcodec_alloc_frame ");
        m_frame = av_frame_alloc();
        if (!m_frame) {
            VLOG("@@@@@@ avcodec_alloc_frame error ");
            return -1;
        }
    }
    if (!m_recvFrame) m_recvFrame = av_frame_alloc();
    if (!m_convFrame) m_convFrame = av_frame_alloc();
    if (!m_recvFrame || !m_convFrame) {
        VLOG("@@@@@@ avcodec_alloc_frame error ");
        return -1;
    }
    m_isDecodeInit = true;
    return 0;
}

// Opens m_context on `threads` threads, slice or frame threads (codec lock held).
int CVideoDecode_ff::openContext(int threads, bool slices)
{
    if (!m_context) {
        VLOG("@@@@@@ avcodec_alloc_context ");
        m_context = avcodec_alloc_context3(m_codec);
        if (!m_context) {
            VLOG("@@@@@@ avcodec_alloc_context error ");
            return -1;
        }
    }
    // Flags and size keep FFmpeg's defaults; the size is learnt from the
    // stream. Several threads are frame threads (see setThreads).
    m_context->thread_count = threads;
    m_context->thread_type = threads > 1 ? (slices ? FF_THREAD_SLICE : FF_THREAD_FRAME) : 0;
    if (avcodec_open2(m_context, m_codec, nullptr) < 0) {
        VLOG("@@@@@@ avcodec_open error ");
        avcodec_free_context(&m_context);
        return -1;
    }
    m_threadsInUse = threads;
    m_sliceThreads = threads > 1 && slices;
    return 0;
}

namespace {
constexpr int64_t kOneThreadPixels = 1920 * 1088;
constexpr int kMaxAutoThreads = 16;

// Reads the bits of one NAL unit's payload, emulation prevention bytes left out.
class RbspReader {
public:
    RbspReader(const uint8_t* p, const uint8_t* end) : m_p(p), m_end(end) {}
    bool bit(unsigned* v)
    {
        if (m_bits == 0) {
            if (m_p >= m_end) return false;
            uint8_t b = *m_p++;
            if (b == 3 && m_zeros >= 2) {
                m_zeros = 0;
                if (m_p >= m_end) return false;
                b = *m_p++;
            }
            m_zeros = b == 0 ? m_zeros + 1 : 0;
            m_byte = b;
            m_bits = 8;
        }
        *v = (m_byte >> --m_bits) & 1u;
        return true;
    }
    bool bits(int n, unsigned* v)
    {
        *v = 0;
        for (int i = 0; i < n; ++i) {
            unsigned b = 0;
            if (!bit(&b)) return false;
            *v = (*v << 1) | b;
        }
        return true;
    }
    // Exp-Golomb, unsigned; the signed form reads the same number of bits.
    bool ue(unsigned* v)
    {
        int zeros = 0;
        unsigned b = 0;
        for (;;) {
            if (!bit(&b)) return false;
            if (b) break;
            if (++zeros > 31) return false;
        }
        unsigned rest = 0;
        if (!bits(zeros, &rest)) return false;
        *v = (1u << zeros) - 1 + rest;
        return true;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    uint8_t m_byte = 0;
    int m_bits = 0;
    int m_zeros = 0;
};

// entropy_coding_sync_enabled_flag of an H.265 picture parameter set
// (payload after the two header bytes); false when it is cut short.
bool ppsHasWavefronts(const uint8_t* p, const uint8_t* end)
{
    RbspReader r(p, end);
    unsigned v = 0, qpDelta = 0;
    bool ok = r.ue(&v) && r.ue(&v)   // pps id, sps id
              && r.bits(7, &v)       // dependent slices, output flag, extra header bits (3), sign hiding, cabac init
              && r.ue(&v) && r.ue(&v) && r.ue(&v) // ref idx l0/l1 defaults, init qp
              && r.bits(2, &v)       // constrained intra, transform skip
              && r.bit(&qpDelta);
    if (ok && qpDelta) ok = r.ue(&v); // diff cu qp delta depth
    ok = ok && r.ue(&v) && r.ue(&v)  // cb, cr qp offsets
         && r.bits(5, &v);           // slice chroma offsets, weighted pred, bipred, transquant bypass, tiles
    unsigned wpp = 0;
    return ok && r.bit(&wpp) && wpp == 1;
}
} // namespace

namespace {
// CPU time of the calling thread: what a picture costs, whatever else runs.
int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// True when the frame holds an IDR picture (H.264 type 5, H.265 types 19
// and 20): nothing after it refers to anything before, so the codec can be
// reopened there without losing a picture.
bool isIdr(const uint8_t* data, int len, bool hevc)
{
    const uint8_t* end = data + len;
    for (const uint8_t* p = data; p + 3 < end; ++p) {
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) continue;
        const int type = hevc ? (p[3] >> 1) & 0x3F : p[3] & 0x1F;
        if (hevc ? (type == 19 || type == 20) : type == 5) return true;
        p += 2;
    }
    return false;
}
} // namespace

bool CVideoDecode_ff::hevcWavefronts(const unsigned char* data, int len)
{
    if (!data || len < 6) return false;
    const uint8_t* end = data + len;
    for (const uint8_t* p = data; p + 5 < end; ++p) {
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) continue;
        const uint8_t* nal = p + 3;
        const int type = (nal[0] >> 1) & 0x3F;
        if (type == 34) { // picture parameter set
            const uint8_t* next = nal + 2;
            while (next + 2 < end && !(next[0] == 0 && next[1] == 0 && next[2] <= 1)) ++next;
            if (next + 2 >= end) next = end;
            return ppsHasWavefronts(nal + 2, next);
        }
        p = nal;
    }
    return false;
}

bool CVideoDecode_ff::wantsMoreThreads() const
{
    return !m_threadsChosen && m_context &&
           static_cast<int64_t>(m_context->width) * m_context->height > kOneThreadPixels;
}

int CVideoDecode_ff::decode(const unsigned char* data, int len, int* gotPicture, int64_t pts)
{
    int got = 0;
    int ret = AVERROR(EINVAL);
    dropPending();
    // An empty packet would put the codec into draining mode for good, so
    // such a call is refused instead of fed.
    if (m_isDecodeInit && data && len > 0) {
        if (!m_packet) m_packet = av_packet_alloc(); // kept for the next frames
        AVPacket* pkt = m_packet;
        if (!pkt) {
            ret = AVERROR(ENOMEM);
        } else {
            // A packet without its own buffer: libavcodec copies the bytes into
            // a padded buffer, so the codec's bit reader never reads past the
            // caller's frame.
            pkt->data = const_cast<uint8_t*>(data);
            pkt->size = len;
            // libavcodec carries the packet's stamp to the picture coded in
            // it (best_effort_timestamp), through any reordering.
            pkt->pts = pts == kNoTimestamp ? AV_NOPTS_VALUE : pts;
            if (m_watch && m_switchDue && isIdr(data, len, m_codec->id == AV_CODEC_ID_HEVC)) {
                // One thread fell behind the stream: threads from this IDR
                // frame on; what the codec still holds comes out first.
                av_packet_unref(pkt);
                m_watch = false;
                if (avcodec_send_packet(m_context, nullptr) >= 0) collectPictures(&got, &ret);
                ret = 0;
                reopenOnThreads(data, len, pts, &got, &ret);
            } else {
                const int64_t cpu0 = m_watch ? threadCpuNs() : 0;
                ret = avcodec_send_packet(m_context, pkt);
                av_packet_unref(pkt); // forgets the caller's bytes
                if (ret >= 0) {
                    ret = len;
                    collectPictures(&got, &ret);
                }
                if (m_watch) watchOneThread(threadCpuNs() - cpu0, pts);
            }
            if (ret >= 0 && wantsMoreThreads()) {
                m_threadsChosen = true;
                if (CORE::Thread::usableCores() < 2) {
                    // One core: one thread.
                } else if (m_codec->id == AV_CODEC_ID_H264 || m_codec->id == AV_CODEC_ID_HEVC) {
                    // A picture above 1080p: one thread while it keeps up
                    // with the stream (see watchOneThread).
                    m_watch = true;
                } else {
                    // Others are reopened on threads at once and this frame
                    // (a key frame: the size comes with one) decoded again,
                    // so no picture is lost.
                    dropPending();
                    av_frame_unref(m_frame);
                    got = 0;
                    reopenOnThreads(data, len, pts, &got, &ret);
                }
            } else if (ret >= 0 && m_context && m_context->width > 0) {
                m_threadsChosen = true;
            }
        }
    }
    if (got) {
        takeSizeAndTimestamp();
    } else if (m_context && !(m_frame && m_frame->data[0])) {
        // Nothing decoded yet: the codec's idea of the size is all there is.
        m_width = m_context->width;
        m_height = m_context->height;
    }
    if (gotPicture) *gotPicture = got;
    return ret;
}

// Reopens the codec on threads up to the cores and decodes this frame (a
// key frame) on them; pictures already taken stay before its own.
void CVideoDecode_ff::reopenOnThreads(const unsigned char* data, int len, int64_t pts, int* got, int* ret)
{
    const int cores = CORE::Thread::usableCores();
    const int threads = std::clamp(cores, 1, kMaxAutoThreads);
    // H.265 coded in wavefronts (x265's default) splits each picture into
    // rows that slice threads decode at once, with no picture held back;
    // other streams get frame threads.
    const bool slices = m_codec->id == AV_CODEC_ID_HEVC && hevcWavefronts(data, len);
    VLOG("@@@@@@ decoding " << m_context->width << "x" << m_context->height << " on " << threads
                            << (slices ? " slice threads (wavefronts)" : " frame threads"));
    std::lock_guard<std::mutex> guard(codecLock());
    avcodec_free_context(&m_context);
    if (openContext(threads, slices) < 0 && openContext(1) < 0) {
        m_isDecodeInit = false;
        *ret = AVERROR(EINVAL);
        return;
    }
    AVPacket* pkt = m_packet;
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = len;
    pkt->pts = pts == kNoTimestamp ? AV_NOPTS_VALUE : pts;
    const int r = avcodec_send_packet(m_context, pkt);
    av_packet_unref(pkt);
    if (r < 0) {
        *ret = r;
        return;
    }
    *ret = len;
    collectPictures(got, ret);
}

// A picture above 1080p decodes on one thread while that thread's CPU time
// per frame stays within three quarters of the stream's frame interval (its
// stamps; 40 ms when it has none), judged over windows of frames: threads
// cost more CPU per picture, add latency (frame threads) and, on a machine
// whose cores are busy with other work, wait for one another, so they are
// taken only where one thread cannot keep up. Then the codec is reopened on
// threads at the next IDR frame.
void CVideoDecode_ff::watchOneThread(int64_t cpuNs, int64_t pts)
{
    m_watchCpuNs += cpuNs;
    ++m_watchFrames;
    if (pts != kNoTimestamp) {
        m_watchStamps[m_watchStampNext] = pts;
        m_watchStampNext = (m_watchStampNext + 1) % kWatchStamps;
        m_watchStampCount = std::min(m_watchStampCount + 1, kWatchStamps);
    }
    if (m_watchFrames < kWatchFrames) return;
    const double intervalMs = frameIntervalMs(m_watchStamps, m_watchStampCount);
    const double cpuMs = static_cast<double>(m_watchCpuNs) / 1e6 / m_watchFrames;
    if (cpuMs > 0.75 * intervalMs && !m_switchDue) {
        VLOG("@@@@@@ one thread takes " << cpuMs << " ms a frame of " << intervalMs
                                        << " ms: threads from the next IDR frame");
        m_switchDue = true;
    }
    m_watchCpuNs = 0;
    m_watchFrames = 0;
}

double CVideoDecode_ff::frameIntervalMs(const int64_t* stamps, int n)
{
    constexpr double kDefaultMs = 40.0;
    constexpr int64_t kJumpMs = 1000;
    if (!stamps || n < 2) return kDefaultMs;
    // With B-frames the stamps of consecutive frames in decode order step
    // back and forth by several frames; sorted, neighbours are one frame
    // apart (two where a frame of the run lies outside it).
    std::vector<int64_t> sorted(stamps, stamps + n);
    std::sort(sorted.begin(), sorted.end());
    int64_t sum = 0;
    int gaps = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
        const int64_t gap = sorted[i] - sorted[i - 1];
        if (gap >= kJumpMs) continue;
        sum += gap;
        ++gaps;
    }
    return gaps > 0 && sum > 0 ? static_cast<double>(sum) / gaps : kDefaultMs;
}

bool CVideoDecode_ff::nextPicture()
{
    while (m_pendingCount > 0) {
        AVFrame* f = m_pending[m_pendingHead];
        m_pendingHead = (m_pendingHead + 1) % kMaxPending;
        --m_pendingCount;
        av_frame_unref(m_recvFrame);
        av_frame_move_ref(m_recvFrame, f);
        keepPicture();
        if (m_frame->data[0]) {
            takeSizeAndTimestamp();
            return true;
        }
    }
    return false;
}

// Receives every picture the codec has ready: the first becomes current, the
// rest wait for nextPicture.
void CVideoDecode_ff::collectPictures(int* got, int* ret)
{
    for (;;) {
        const int r = avcodec_receive_frame(m_context, m_recvFrame);
        if (r < 0) {
            if (r != AVERROR(EAGAIN) && r != AVERROR_EOF && !*got) *ret = r;
            break;
        }
        if (!*got) {
            *got = 1;
            keepPicture();
            continue;
        }
        // Later pictures of the same packet wait for nextPicture.
        if (m_pendingCount == kMaxPending) {
            av_frame_unref(m_recvFrame);
            continue;
        }
        AVFrame*& slot = m_pending[(m_pendingHead + m_pendingCount) % kMaxPending];
        if (!slot) slot = av_frame_alloc();
        if (!slot) {
            av_frame_unref(m_recvFrame);
            continue;
        }
        av_frame_move_ref(slot, m_recvFrame);
        ++m_pendingCount;
    }
}

bool CVideoDecode_ff::drain()
{
    dropPending();
    if (!m_isDecodeInit) return false;
    int got = 0, ret = 0;
    if (avcodec_send_packet(m_context, nullptr) >= 0) collectPictures(&got, &ret);
    avcodec_flush_buffers(m_context);
    if (got) takeSizeAndTimestamp();
    return got != 0;
}

void CVideoDecode_ff::flush()
{
    dropPending();
    if (m_isDecodeInit) avcodec_flush_buffers(m_context);
}

AVFrame* CVideoDecode_ff::holdPicture() const
{
    if (!m_frame || !m_frame->data[0]) return nullptr;
    // A converted picture shares the conversion buffer, which the next
    // picture overwrites: that one is copied; the codec's own are refcounted.
    const bool shared = m_convFrame && m_convFrame->buf[0] && m_frame->buf[0] &&
                        m_frame->buf[0]->buffer == m_convFrame->buf[0]->buffer;
    if (!shared) return av_frame_clone(m_frame);
    AVFrame* copy = av_frame_alloc();
    if (!copy) return nullptr;
    copy->format = m_frame->format;
    copy->width = m_frame->width;
    copy->height = m_frame->height;
    if (av_frame_get_buffer(copy, 0) < 0 || av_frame_copy(copy, m_frame) < 0) av_frame_free(&copy);
    return copy;
}

void CVideoDecode_ff::usePicture(const AVFrame* held, int64_t timestamp)
{
    if (!held) return;
    // A decoder that only shows held pictures is never opened.
    if (!m_frame) m_frame = av_frame_alloc();
    if (!m_frame) return;
    dropPending();
    av_frame_unref(m_frame);
    if (av_frame_ref(m_frame, held) < 0) return;
    m_width = m_frame->width;
    m_height = m_frame->height;
    m_pictureTs = timestamp;
}

void CVideoDecode_ff::releasePicture()
{
    dropPending();
    if (m_frame) av_frame_unref(m_frame);
}

void CVideoDecode_ff::dropPending()
{
    for (int i = 0; i < m_pendingCount; ++i) av_frame_unref(m_pending[(m_pendingHead + i) % kMaxPending]);
    m_pendingHead = 0;
    m_pendingCount = 0;
}

// The current picture's own size and stamp: with reordering, the codec
// context already describes a later frame than the one coming out.
void CVideoDecode_ff::takeSizeAndTimestamp()
{
    if (!m_frame || !m_frame->data[0]) return;
    m_width = m_frame->width;
    m_height = m_frame->height;
    m_pictureTs = m_keptTs;
}

// Moves the received frame into m_frame, converting it to planar 4:2:0 first
// when the codec used another layout.
void CVideoDecode_ff::keepPicture()
{
    av_frame_unref(m_frame);
    AVFrame* in = m_recvFrame;
    m_keptTs = in->best_effort_timestamp == AV_NOPTS_VALUE ? kNoTimestamp : in->best_effort_timestamp;
    if (in->format == AV_PIX_FMT_YUV420P) {
        av_frame_move_ref(m_frame, in);
        return;
    }
    if (m_convFrame->width != in->width || m_convFrame->height != in->height || !m_convFrame->buf[0]) {
        av_frame_unref(m_convFrame);
        m_convFrame->format = AV_PIX_FMT_YUV420P;
        m_convFrame->width = in->width;
        m_convFrame->height = in->height;
        if (av_frame_get_buffer(m_convFrame, 0) < 0) {
            av_frame_unref(m_convFrame);
            av_frame_unref(in);
            return;
        }
    }
    m_convCtx = sws_getCachedContext(m_convCtx, in->width, in->height, static_cast<AVPixelFormat>(in->format),
                                     in->width, in->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (m_convCtx) {
        int* invTable = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(m_convCtx, &invTable, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation) >= 0) {
            sws_setColorspaceDetails(m_convCtx, invTable, isFullRange(in) ? 1 : 0, table, 0, brightness,
                                     contrast, saturation);
        }
        sws_scale(m_convCtx, in->data, in->linesize, 0, in->height, m_convFrame->data, m_convFrame->linesize);
        av_frame_ref(m_frame, m_convFrame);
    }
    av_frame_unref(in);
}

void CVideoDecode_ff::close()
{
    std::lock_guard<std::mutex> guard(codecLock());
    if (!m_isDecodeInit) return;
    releaseAll();
    m_isDecodeInit = false;
}

void CVideoDecode_ff::releaseAll()
{
    avcodec_free_context(&m_context);
    m_codec = nullptr;
    av_frame_free(&m_frame);
    av_frame_free(&m_recvFrame);
    av_frame_free(&m_convFrame);
    av_packet_free(&m_packet);
    dropPending();
    for (AVFrame*& f : m_pending) av_frame_free(&f);
    sws_freeContext(m_convCtx);
    m_convCtx = nullptr;
    sws_freeContext(m_outCtx);
    m_outCtx = nullptr;
}

// True when the kept picture covers width x height: a stale or missing
// picture is never read past its planes.
bool CVideoDecode_ff::hasPicture(int width, int height) const
{
    return m_frame && m_frame->data[0] && width > 0 && height > 0 && m_frame->width >= width &&
           m_frame->height >= height;
}

int CVideoDecode_ff::getPicture(unsigned char* dst, int* width, int* height, int format)
{
    if (width) *width = m_width;
    if (height) *height = m_height;
    if (!dst || !hasPicture(m_width, m_height)) return 0;
    if (format == VIDORA_FORMAT_YUV420) {
        packYuv420(dst, m_width, m_height, m_frame->data, m_frame->linesize);
        return 0;
    }
    convert(dst, m_width, m_height, m_width, m_height, format, 0);
    return 0;
}

int CVideoDecode_ff::scale(unsigned char* dst, int srcW, int srcH, int dstW, int dstH, int format, int flags)
{
    if (!dst || dstW <= 0 || dstH <= 0 || !hasPicture(srcW, srcH)) return 0;
    convert(dst, srcW, srcH, dstW, dstH, format, flags);
    return 0;
}

void CVideoDecode_ff::convert(unsigned char* dst, int srcW, int srcH, int dstW, int dstH, int format,
                              int flags) const
{
    const AVPixelFormat dstFmt = pixelFormatFor(format);
    uint8_t* dstData[4] = {};
    int dstStride[4] = {};
    // The caller's packed 4:2:0 holds w / 2 x h / 2 chroma, but libswscale
    // writes (w + 1) / 2 x (h + 1) / 2: an odd size is converted into a
    // picture of its own and cropped into the caller's buffer, never past it.
    const bool oddYuv = dstFmt == AV_PIX_FMT_YUV420P && ((dstW | dstH) & 1) != 0;
    if (oddYuv) {
        if (av_image_alloc(dstData, dstStride, dstW, dstH, dstFmt, 1) < 0) return;
    } else if (av_image_fill_arrays(dstData, dstStride, dst, dstFmt, dstW, dstH, 1) < 0) {
        return;
    }
    m_outCtx = sws_getCachedContext(m_outCtx, srcW, srcH, AV_PIX_FMT_YUV420P, dstW, dstH, dstFmt, flags, nullptr,
                                    nullptr, nullptr);
    if (!m_outCtx) {
        if (oddYuv) av_freep(&dstData[0]);
        return;
    }

    const uint8_t* src[4] = {m_frame->data[0], m_frame->data[1], m_frame->data[2], nullptr};
    int srcStride[4] = {m_frame->linesize[0], m_frame->linesize[1], m_frame->linesize[2], 0};
    if (format == VIDORA_FORMAT_BGR24) {
        // A device-independent bitmap stores the bottom row first: read the
        // source upwards. Chroma starts at its own last row, which for an odd
        // height is row (h + 1) / 2 - 1.
        const int chromaRows = (srcH + 1) / 2;
        src[0] += static_cast<ptrdiff_t>(srcH - 1) * srcStride[0];
        src[1] += static_cast<ptrdiff_t>(chromaRows - 1) * srcStride[1];
        src[2] += static_cast<ptrdiff_t>(chromaRows - 1) * srcStride[2];
        for (int i = 0; i < 3; ++i) srcStride[i] = -srcStride[i];
    }
    sws_scale(m_outCtx, src, srcStride, 0, srcH, dstData, dstStride);
    if (oddYuv) {
        packYuv420(dst, dstW, dstH, dstData, dstStride);
        av_freep(&dstData[0]);
    }
}
