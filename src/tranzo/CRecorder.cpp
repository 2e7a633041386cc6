#include "CRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

const char* muxerName(int container)
{
    switch (container) {
    case 0: return "mp4";
    case 1: return "mpegts";
    default: return "matroska";
    }
}

AVCodecID codecId(int codec)
{
    switch (codec) {
    case 1: return AV_CODEC_ID_MPEG4;
    case 2: return AV_CODEC_ID_MJPEG;
    case 3: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_H264;
    }
}

// Offsets of the NAL units of an Annex B buffer (start of payload after the start code).
std::vector<std::pair<size_t, size_t>> nalUnits(const uint8_t* p, size_t n)
{
    std::vector<std::pair<size_t, size_t>> units;
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && p[end - 1] == 0)
                    --end; // trailing zeros belong to the next start code
                units.emplace_back(start, end - start);
            }
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < n)
        units.emplace_back(start, n - start);
    return units;
}

// Parameter sets of a key frame as Annex B: the form the muxers accept as
// extradata (they convert it to avcC/hvcC themselves where the container wants).
std::vector<uint8_t> extradataOf(AVCodecID id, const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    static const uint8_t sc[4] = {0, 0, 0, 1};
    if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
        for (auto [off, len] : nalUnits(p, n)) {
            if (len == 0)
                continue;
            int t = id == AV_CODEC_ID_H264 ? (p[off] & 0x1F) : ((p[off] >> 1) & 0x3F);
            bool ps = id == AV_CODEC_ID_H264 ? (t == 7 || t == 8) : (t >= 32 && t <= 34);
            if (ps) {
                out.insert(out.end(), sc, sc + 4);
                out.insert(out.end(), p + off, p + off + len);
            }
        }
    } else if (id == AV_CODEC_ID_MPEG4) {
        // Everything ahead of the first VOP start code: VOS/VO/VOL headers.
        for (size_t i = 0; i + 4 <= n; ++i) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) {
                out.assign(p, p + i);
                break;
            }
        }
    }
    return out;
}

// Picture size and reorder delay (frames a picture may come out after a later
// coded one) of a key frame, found by decoding it.
bool probeSize(AVCodecID id, const uint8_t* p, int n, int* w, int* h, int* reorder)
{
    const AVCodec* dec = avcodec_find_decoder(id);
    if (!dec)
        return false;
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = false;
    if (ctx && pkt && frame) {
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, dec, nullptr) == 0 && av_new_packet(pkt, n) == 0) {
            std::memcpy(pkt->data, p, n);
            pkt->flags |= AV_PKT_FLAG_KEY;
            avcodec_send_packet(ctx, pkt);
            // Known from the sequence header (H.264 VUI, H.265 SPS, MPEG-4 VOL).
            *reorder = std::clamp(ctx->has_b_frames, 0, 16);
            avcodec_send_packet(ctx, nullptr);
            if (avcodec_receive_frame(ctx, frame) == 0 && frame->width > 0 && frame->height > 0) {
                *w = frame->width;
                *h = frame->height;
                ok = true;
            } else if (ctx->width > 0 && ctx->height > 0) {
                *w = ctx->width;
                *h = ctx->height;
                ok = true;
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

constexpr int TRANZO_MP4_CONTAINER = 0;

int errnoOf(int averr)
{
    int e = AVUNERROR(averr);
    return (e > 0 && e < 4096) ? e : EIO;
}

} // namespace

CRecorder::CRecorder(int container) : m_container(container) {}

CRecorder::~CRecorder()
{
    close();
}

int CRecorder::setFile(const char* path)
{
    if (m_fmt)
        return EBUSY;
    if (!path || !*path)
        return EINVAL;
    int r = avformat_alloc_output_context2(&m_fmt, nullptr, muxerName(m_container), path);
    if (r < 0 || !m_fmt)
        return r < 0 ? errnoOf(r) : ENOMEM;
    r = avio_open(&m_fmt->pb, path, AVIO_FLAG_WRITE);
    if (r < 0) {
        avformat_free_context(m_fmt);
        m_fmt = nullptr;
        return errnoOf(r);
    }
    m_path = path;
    m_pending = av_packet_alloc();
    return m_pending ? 0 : ENOMEM;
}

bool CRecorder::startMuxer(const uint8_t* key, int len)
{
    AVCodecID id = codecId(m_codec);
    int w = 0, h = 0;
    if (!probeSize(id, key, len, &w, &h, &m_reorder))
        return false;
    m_stream = avformat_new_stream(m_fmt, nullptr);
    if (!m_stream)
        return false;
    AVCodecParameters* par = m_stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->width = w;
    par->height = h;
    par->format = AV_PIX_FMT_YUV420P;
    par->video_delay = m_reorder;
    std::vector<uint8_t> extra = extradataOf(id, key, static_cast<size_t>(len));
    if (!extra.empty()) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return false;
        std::memcpy(par->extradata, extra.data(), extra.size());
        par->extradata_size = static_cast<int>(extra.size());
    }
    m_stream->time_base = AVRational{1, 1000};
    AVDictionary* opts = nullptr;
    // A fragment per key frame, the sample tables in each fragment: whatever
    // cuts the file short (full disk, kill, power cut), what is on disk plays
    // up to the last whole fragment.
    if (m_container == TRANZO_MP4_CONTAINER)
        av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    int r = avformat_write_header(m_fmt, &opts);
    av_dict_free(&opts);
    if (!checkWrite(r))
        return false;
    m_headerWritten = true;
    m_headerBytes = m_goodBytes;
    return true;
}

// Decode time of the frame just pushed, before the base is taken off: the
// one given, else derived. The derivation follows every frame, so that frames
// with and without a given time (a stream's DTS is written only where it
// differs from the PTS, and some muxers leave it out where it would be
// negative) share one order.
int64_t CRecorder::decodeTime(int64_t pts, int64_t dts)
{
    const int64_t derived = derivedDecodeTime(pts);
    return dts != kNoTimestamp ? dts : derived;
}

int64_t CRecorder::derivedDecodeTime(int64_t pts)
{
    // Frames come in decode order with presentation times. With a reorder
    // delay of D frames, the n-th smallest presentation time is known by
    // frame n + D and never lies after that frame's own: it is a decode time
    // that rises and precedes its presentation. The first D frames come
    // before any of them, a frame duration apart.
    m_ptsHeap.push(pts);
    const int64_t n = m_framesSeen++;
    if (n < m_reorder)
        return m_firstPts - (m_reorder - n) * m_lastDuration;
    int64_t t = m_ptsHeap.top();
    m_ptsHeap.pop();
    return t;
}

// False (and the recording ended) when a write failed; else the bytes on
// disk now count as good.
bool CRecorder::checkWrite(int ret)
{
    if (ret >= 0 && m_fmt->pb) {
        // Flushed per frame, so that the good size is what the disk took.
        avio_flush(m_fmt->pb);
        if (m_fmt->pb->error < 0)
            ret = m_fmt->pb->error;
    }
    if (ret < 0) {
        fail(errnoOf(ret));
        return false;
    }
    if (m_fmt->pb)
        m_goodBytes = avio_tell(m_fmt->pb);
    return true;
}

// Ends the recording after a write error: the file is cut back to the last
// whole write, which plays, or removed when only headers reached it.
void CRecorder::fail(int err)
{
    if (m_error == 0)
        m_error = err;
    release();
    if (m_path.empty())
        return;
    if (m_goodBytes <= m_headerBytes) {
        ::unlink(m_path.c_str());
        m_goodBytes = 0;
    } else if (::truncate(m_path.c_str(), m_goodBytes) != 0) {
        m_goodBytes = 0;
    }
}

bool CRecorder::writePending(int64_t duration)
{
    if (!m_hasPending)
        return true;
    m_pending->duration = duration;
    av_packet_rescale_ts(m_pending, AVRational{1, 1000}, m_stream->time_base);
    m_pending->stream_index = m_stream->index;
    // One stream: nothing to interleave, and the write's result is this frame's.
    int r = av_write_frame(m_fmt, m_pending);
    av_packet_unref(m_pending);
    m_hasPending = false;
    if (!checkWrite(r))
        return false;
    ++m_frames;
    return true;
}

int CRecorder::push(const uint8_t* data, int len, int64_t ptsMs, int64_t dtsMs, bool key)
{
    if (m_error)
        return m_error;
    if (!m_fmt || !data || len <= 0)
        return 0;
    if (!m_headerWritten) {
        if (!key)
            return 0; // a file starts at a key frame
        if (!startMuxer(data, len)) {
            if (m_error == 0)
                m_error = EINVAL; // the key frame could not be read
            return m_error;
        }
        m_firstPts = ptsMs;
        m_base = dtsMs != kNoTimestamp ? dtsMs : ptsMs - m_reorder * m_lastDuration;
    }
    int64_t dts = decodeTime(ptsMs, dtsMs) - m_base;
    int64_t pts = ptsMs - m_base;
    if (m_lastDts != kNoTimestamp && dts <= m_lastDts)
        dts = m_lastDts + 1;
    if (pts < dts)
        pts = dts; // stamps that contradict the frame order: keep the file valid
    if (m_hasPending) {
        int64_t d = dts - m_pending->dts;
        if (d > 0)
            m_lastDuration = d;
        if (!writePending(m_lastDuration))
            return m_error;
    }
    if (av_new_packet(m_pending, len) < 0)
        return 0;
    std::memcpy(m_pending->data, data, static_cast<size_t>(len));
    m_pending->pts = pts;
    m_pending->dts = dts;
    if (key)
        m_pending->flags |= AV_PKT_FLAG_KEY;
    m_hasPending = true;
    m_lastDts = dts;
    return 0;
}

int CRecorder::close()
{
    if (!m_fmt)
        return m_error;
    if (m_headerWritten) {
        if (!writePending(m_lastDuration))
            return m_error;
        if (!checkWrite(av_write_trailer(m_fmt)))
            return m_error;
    }
    int r = release();
    if (r < 0) {
        // The last bytes did not reach the disk: cut back to what did.
        fail(errnoOf(r));
        return m_error;
    }
    struct stat st {};
    if (!m_path.empty() && ::stat(m_path.c_str(), &st) == 0)
        m_goodBytes = st.st_size;
    return m_error;
}

int CRecorder::release()
{
    av_packet_free(&m_pending);
    m_hasPending = false;
    int r = 0;
    if (m_fmt) {
        r = avio_closep(&m_fmt->pb);
        avformat_free_context(m_fmt);
        m_fmt = nullptr;
    }
    m_stream = nullptr;
    m_headerWritten = false;
    return r;
}
