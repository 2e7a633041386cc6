#include "Source.h"

#include "LibraryAdapter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Files are pushed this far ahead of their time stamps: enough to ride over
// a busy moment, far below the library's queue of 25 frames.
constexpr auto kLead = std::chrono::milliseconds(200);
// No data for this long means a live source is gone.
constexpr int64_t kLiveStallUs = 10'000'000;
constexpr int64_t kFileStallUs = 30'000'000;
constexpr int kMaxBackoffSeconds = 30;
// Stamps of the first connection start here, so that leading B-frames of an
// open GOP (presented before the key frame) still get positive stamps.
constexpr int64_t kFirstPts90k = 90000;
constexpr int kStepAhead = 3; // frames fed ahead of the steps in single-step mode
// Frames of a file in the library but not yet shown, at most: well below its
// queue of 25 frames and two pictures.
constexpr long kMaxAhead = 15;

int libraryCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_H264: return VIDORA_CODEC_H264;
    case AV_CODEC_ID_HEVC: return VIDORA_CODEC_H265;
    case AV_CODEC_ID_MPEG4: return VIDORA_CODEC_MPEG4;
    case AV_CODEC_ID_MJPEG: return VIDORA_CODEC_MJPEG;
    default: return -1;
    }
}

std::string avError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::string scheme(const std::string& url)
{
    auto p = url.find("://");
    return p == std::string::npos ? std::string() : url.substr(0, p);
}

bool isLiveScheme(const std::string& s)
{
    for (const char* live : {"rtsp", "rtsps", "rtp", "udp", "srt", "rtmp", "tcp"})
        if (s == live) return true;
    return false;
}

bool endsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Whether an Annex B / MPEG-4 frame already carries the parameter sets a
// decoder needs at a key frame (SPS, VPS, or a VOL header).
bool hasParameterSets(const uint8_t* d, int n, int codec)
{
    for (int i = 0; i + 3 < n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t h = d[i + 3];
        if (codec == VIDORA_CODEC_H264 && (h & 0x1F) == 7) return true;
        if (codec == VIDORA_CODEC_H265 && ((h >> 1) & 0x3F) == 32) return true;
        if (codec == VIDORA_CODEC_MPEG4 && (h == 0xB0 || (h >= 0x20 && h <= 0x2F))) return true;
    }
    return false;
}

// Key frame by the frame's own NAL units, for demuxers that do not flag them.
bool isKeyFrame(const uint8_t* d, int n, int codec)
{
    for (int i = 0; i + 3 < n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t h = d[i + 3];
        if (codec == VIDORA_CODEC_H264 && (h & 0x1F) == 5) return true;
        if (codec == VIDORA_CODEC_H265) {
            const int t = (h >> 1) & 0x3F;
            if (t >= 16 && t <= 21) return true;
        }
    }
    return false;
}

// How a packet relates to picture boundaries: whether it holds a slice at all,
// and whether it begins a picture (an access unit delimiter, or a first
// slice; a packet of parameter sets only leads into the next picture).
// Payloaders may repeat the parameter sets before every slice, so they alone
// say nothing about a boundary.
struct PacketShape {
    bool hasSlice = false;
    bool starts = false;
};

PacketShape shapeOf(const uint8_t* d, int n, int codec)
{
    PacketShape shape;
    for (int i = 0; i + 5 < n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t h = d[i + 3];
        bool delimiter, slice, first;
        if (codec == VIDORA_CODEC_H264) {
            const int t = h & 0x1F;
            delimiter = t == 9;
            slice = t == 1 || t == 5;
            first = slice && (d[i + 4] & 0x80); // first_mb_in_slice == 0
        } else {
            const int t = (h >> 1) & 0x3F;
            delimiter = t == 35;
            slice = t < 32;
            first = slice && (d[i + 5] & 0x80); // first_slice_segment_in_pic_flag
        }
        if (delimiter) shape.starts = true;
        if (slice) {
            if (!shape.hasSlice) shape.starts |= first;
            shape.hasSlice = true;
            break;
        }
    }
    if (!shape.hasSlice) shape.starts = true;
    return shape;
}

} // namespace

struct Source::Input {
    AVFormatContext* fmt = nullptr;
    AVBSFContext* bsf = nullptr;
    int stream = -1;
    int codec = -1;
    bool prependExtradata = false;
    std::atomic<bool>* stop = nullptr;
    int64_t deadlineUs = 0; // av_gettime_relative() after which a blocked read gives up

    static int interrupted(void* p)
    {
        auto* in = static_cast<Input*>(p);
        return in->stop->load() || (in->deadlineUs && av_gettime_relative() > in->deadlineUs);
    }
    ~Input()
    {
        av_bsf_free(&bsf);
        avformat_close_input(&fmt);
    }
};

Source::Source(int index, std::string url, int handle, const SourceOptions& options, Say say)
    : m_index(index), m_url(std::move(url)), m_handle(handle), m_opt(options), m_say(std::move(say))
{
    m_live = isLiveScheme(scheme(m_url));
}

Source::~Source() { stop(); }

void Source::start()
{
    m_thread = std::thread([this] { run(); });
}

void Source::stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Source::setPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_paused = paused;
        m_reanchor = true;
    }
    m_wake.notify_all();
}

void Source::setSpeed(double factor)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_speed = factor;
        m_reanchor = true;
    }
    m_wake.notify_all();
}

void Source::step()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_stepMode) m_stepCredit = kStepAhead;
        m_stepMode = true;
        ++m_stepCredit;
    }
    m_wake.notify_all();
}

void Source::leaveStepMode()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stepMode = false;
        m_reanchor = true;
    }
    m_wake.notify_all();
}

void Source::onPicture(int width, int height)
{
    m_width.store(width, std::memory_order_relaxed);
    m_height.store(height, std::memory_order_relaxed);
    m_pictures.fetch_add(1, std::memory_order_relaxed);
}

std::string Source::lastEvent() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_event;
}

void Source::setEvent(const std::string& text, bool error)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_event == text) return;
        m_event = text;
    }
    if (m_say) m_say(m_index, text, error);
}

void Source::run()
{
    int backoff = 1;
    bool everPlayed = false;
    bool first = true;
    while (!m_stop) {
        setEvent(first ? "opening" : "reconnecting");
        first = false;
        std::string why;
        const long before = m_lastPts;
        const End end = playOnce(&why);
        const bool gotFrames = m_lastPts != before;
        if (end == End::Stopped) break;
        if (end == End::Refused) {
            setEvent(why, true);
            m_failed = !everPlayed;
            break;
        }
        if (gotFrames) {
            everPlayed = true;
            backoff = 1;
        }
        const bool network = !scheme(m_url).empty() && scheme(m_url) != "file";
        if (!m_live && !(network && end == End::Lost)) {
            if (end == End::Eof && m_opt.loop && everPlayed) continue;
            if (!everPlayed) {
                setEvent("cannot play: " + why, true);
                m_failed = true;
            } else {
                setEvent(end == End::Eof ? "end of file" : "stopped: " + why);
            }
            break;
        }
        setEvent("lost: " + why + "; reconnecting in " + std::to_string(backoff) + " s");
        if (!waitFor(backoff)) break;
        backoff = std::min(backoff * 2, kMaxBackoffSeconds);
    }
    m_finished = true;
}

bool Source::openInput(Input& in, std::string* why, bool* refused)
{
    *refused = false;
    in.stop = &m_stop;
    in.fmt = avformat_alloc_context();
    if (!in.fmt) {
        *why = "out of memory";
        return false;
    }
    in.fmt->interrupt_callback = {&Input::interrupted, &in};
    in.deadlineUs = av_gettime_relative() + (m_live ? kLiveStallUs : kFileStallUs);

    AVDictionary* opts = nullptr;
    const std::string sch = scheme(m_url);
    if (sch == "rtsp" || sch == "rtsps") av_dict_set(&opts, "rtsp_transport", m_opt.udp ? "udp" : "tcp", 0);
    if (endsWith(m_url, ".h264") || endsWith(m_url, ".264") || endsWith(m_url, ".h265") ||
        endsWith(m_url, ".hevc") || endsWith(m_url, ".265"))
        av_dict_set(&opts, "framerate", std::to_string(m_opt.rawFps).c_str(), 0);
    if (m_live) av_dict_set(&opts, "analyzeduration", "3000000", 0);
    int r = avformat_open_input(&in.fmt, m_url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        *why = "cannot open: " + avError(r);
        return false; // avformat_open_input freed the context
    }
    // A camera's session description already names its codec: reading
    // ahead for more (picture size, frame rate) would cost seconds at start.
    in.stream = m_live ? av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (in.stream < 0 || in.fmt->streams[in.stream]->codecpar->codec_id == AV_CODEC_ID_NONE) {
        r = avformat_find_stream_info(in.fmt, nullptr);
        if (r < 0) {
            *why = "cannot read stream information: " + avError(r);
            return false;
        }
    }
    in.stream = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (in.stream < 0) {
        *why = "no video stream";
        *refused = !m_live;
        return false;
    }
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i)
        if (static_cast<int>(i) != in.stream) in.fmt->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = in.fmt->streams[in.stream]->codecpar;
    in.codec = libraryCodec(par->codec_id);
    if (in.codec < 0) {
        *why = std::string("video codec ") + avcodec_get_name(par->codec_id) +
               " is not supported (the library decodes h264, hevc, mpeg4 and mjpeg)";
        *refused = true;
        return false;
    }
    // MP4 and Matroska carry H.264/H.265 with length prefixes and the
    // parameter sets aside; the library takes Annex B with them in band.
    const bool lengthPrefixed = par->extradata_size > 0 && par->extradata[0] == 1 &&
                                (in.codec == VIDORA_CODEC_H264 || in.codec == VIDORA_CODEC_H265);
    if (lengthPrefixed && !m_opt.streamMode) {
        const AVBitStreamFilter* f =
            av_bsf_get_by_name(in.codec == VIDORA_CODEC_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
        if (!f || av_bsf_alloc(f, &in.bsf) < 0 ||
            avcodec_parameters_copy(in.bsf->par_in, par) < 0 || av_bsf_init(in.bsf) < 0) {
            *why = "cannot convert the stream to Annex B";
            return false;
        }
        in.bsf->time_base_in = in.fmt->streams[in.stream]->time_base;
    } else {
        in.prependExtradata = par->extradata_size > 0 && in.codec != VIDORA_CODEC_MJPEG;
    }
    return true;
}

Source::End Source::playOnce(std::string* why)
{
    Input in;
    bool refused = false;
    if (m_opt.streamMode && !scheme(m_url).empty()) {
        *why = "--stream-mode reads files only";
        return End::Refused;
    }
    if (!openInput(in, why, &refused)) return refused ? End::Refused : End::Lost;
    if (in.codec != m_codec) {
        if (lib::initDecoder(m_handle, in.codec) < 0) {
            *why = "the library cannot open its decoder";
            return End::Refused;
        }
        m_codec = in.codec;
    }
    const AVCodecParameters* par = in.fmt->streams[in.stream]->codecpar;
    std::string playing = std::string("playing ") + avcodec_get_name(par->codec_id);
    if (par->width > 0) playing += " " + std::to_string(par->width) + "x" + std::to_string(par->height);
    setEvent(playing);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reanchor = true;
    }
    return m_opt.streamMode ? pushStreamBytes(in, why) : pushFrames(in, why);
}

Source::End Source::pushFrames(Input& in, std::string* why)
{
    AVStream* st = in.fmt->streams[in.stream];
    const AVRational tb = st->time_base;
    const AVRational us{1, 1000000}, ticks{1, 90000};
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = av_d2q(m_opt.rawFps, 1000);
    const int64_t frameTicks = av_rescale_q(1, av_inv_q(rate), ticks);
    std::vector<uint8_t> joined;
    AVPacket* pkt = av_packet_alloc();
    AVPacket* out = av_packet_alloc();
    bool needKey = true;
    long queued = m_pictures; // frames the library took, counted like its pictures
    int64_t firstDts = AV_NOPTS_VALUE; // 90 kHz, of this connection
    int64_t lastTs = AV_NOPTS_VALUE;   // 90 kHz, for frames that carry no stamp
    const int64_t base = m_lastPts < 0 ? kFirstPts90k : m_lastPts + frameTicks;
    End end = End::Eof;

    // RTP delivers each slice of a multi-slice picture as a packet of its
    // own, all with the picture's stamp; the library takes whole pictures.
    struct Frame {
        std::vector<uint8_t> data;
        int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
        bool key = false;
        bool empty = true;
        bool hasSlice = false;
    } frame;
    const bool sliced = in.codec == VIDORA_CODEC_H264 || in.codec == VIDORA_CODEC_H265;

    auto handle = [&](const Frame& f) -> bool {
        int64_t ts = f.pts != AV_NOPTS_VALUE ? f.pts : f.dts;
        ts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, tb, ticks);
        int64_t dts = f.dts == AV_NOPTS_VALUE ? ts : av_rescale_q(f.dts, tb, ticks);
        if (ts == AV_NOPTS_VALUE) ts = dts = lastTs == AV_NOPTS_VALUE ? 0 : lastTs + frameTicks;
        lastTs = ts;
        if (m_live) {
            std::unique_lock<std::mutex> lk(m_lock);
            if (m_paused || (m_stepMode && m_stepCredit <= 0)) {
                needKey = true; // frames of a paused camera are dropped, the picture resumes at a key frame
                return true;
            }
            if (m_stepMode) --m_stepCredit;
        } else if (!waitUntilDue(av_rescale_q(dts, ticks, us))) {
            return false;
        }
        const int fsize = static_cast<int>(f.data.size());
        const bool key = f.key || isKeyFrame(f.data.data(), fsize, in.codec);
        if (needKey && !key) return true;
        needKey = false;
        if (firstDts == AV_NOPTS_VALUE) firstDts = dts;
        const int64_t stamp = base + (ts - firstDts);
        const uint8_t* data = f.data.data();
        int size = fsize;
        if (key && in.prependExtradata && !hasParameterSets(data, size, in.codec)) {
            const AVCodecParameters* par = st->codecpar;
            joined.assign(par->extradata, par->extradata + par->extradata_size);
            joined.insert(joined.end(), f.data.begin(), f.data.end());
            data = joined.data();
            size = static_cast<int>(joined.size());
        }
        // A file may play slower than its time stamps (a busy machine, a
        // slow decoder): hold the next frame back rather than let the
        // library's queue overflow, which would drop frames up to the next
        // key frame.
        while (!m_live && queued - m_pictures.load(std::memory_order_relaxed) > kMaxAhead) {
            if (!waitMs(10)) return false;
        }
        if (push(data, size, stamp, key)) ++queued;
        m_lastPts = std::max(m_lastPts, stamp);
        return true;
    };
    // Collects packets into whole frames; a frame is handed on when the next
    // one begins (or at the end, with p == nullptr).
    auto collect = [&](const AVPacket* p) -> bool {
        PacketShape shape;
        if (p && sliced) shape = shapeOf(p->data, p->size, in.codec);
        const bool same = p && !frame.empty && sliced && (!frame.hasSlice || !shape.starts);
        if (!same && !frame.empty) {
            if (!handle(frame)) return false;
            frame.data.clear();
            frame.empty = true;
            frame.key = false;
            frame.hasSlice = false;
        }
        if (!p) return true;
        if (frame.empty) {
            frame.pts = p->pts;
            frame.dts = p->dts;
            frame.empty = false;
        } else if (frame.pts == AV_NOPTS_VALUE) {
            frame.pts = p->pts;
            frame.dts = p->dts;
        }
        frame.key |= (p->flags & AV_PKT_FLAG_KEY) != 0;
        frame.hasSlice |= !sliced || shape.hasSlice;
        frame.data.insert(frame.data.end(), p->data, p->data + p->size);
        return true;
    };

    for (;;) {
        if (m_stop) {
            end = End::Stopped;
            break;
        }
        in.deadlineUs = av_gettime_relative() + (m_live ? kLiveStallUs : kFileStallUs);
        const int r = av_read_frame(in.fmt, pkt);
        if (r < 0) {
            if (m_stop) {
                end = End::Stopped;
            } else if (r == AVERROR_EOF) {
                end = m_live ? End::Lost : End::Eof;
                *why = "end of stream";
            } else {
                end = m_live || r == AVERROR_EXIT ? End::Lost : End::Eof;
                *why = avError(r);
                if (r == AVERROR_EXIT) *why = "no data for " + std::to_string(kLiveStallUs / 1000000) + " s";
            }
            break;
        }
        if (pkt->stream_index != in.stream) {
            av_packet_unref(pkt);
            continue;
        }
        bool go = true;
        if (!in.bsf) {
            go = collect(pkt);
            av_packet_unref(pkt);
        } else if (av_bsf_send_packet(in.bsf, pkt) == 0) {
            while (go && av_bsf_receive_packet(in.bsf, out) == 0) {
                go = collect(out);
                av_packet_unref(out);
            }
        } else {
            av_packet_unref(pkt);
        }
        if (!go) {
            end = End::Stopped;
            break;
        }
    }
    if (end != End::Stopped && !collect(nullptr)) end = End::Stopped;
    av_packet_free(&pkt);
    av_packet_free(&out);
    return end;
}

Source::End Source::pushStreamBytes(Input& in, std::string* why)
{
    // libavformat finds each packet's place in the file and its time; the
    // bytes themselves go to the library's demultiplexer as they are, up to
    // the place of the packet that is due.
    std::FILE* raw = std::fopen(m_url.c_str(), "rb");
    if (!raw) {
        *why = "cannot read the file";
        return End::Refused;
    }
    const AVRational tb = in.fmt->streams[in.stream]->time_base;
    std::vector<uint8_t> block(64 * 1024);
    int64_t sent = 0;
    auto sendUpTo = [&](int64_t pos) {
        while (pos < 0 || sent < pos) {
            size_t want = block.size();
            if (pos >= 0) want = static_cast<size_t>(std::min<int64_t>(pos - sent, static_cast<int64_t>(want)));
            const size_t got = std::fread(block.data(), 1, want, raw);
            if (got == 0) break;
            lib::pushStream(m_handle, block.data(), static_cast<int>(got));
            sent += static_cast<int64_t>(got);
            m_lastPts = std::max<int64_t>(m_lastPts, 0) + 1; // marks progress for the caller
        }
    };
    AVPacket* pkt = av_packet_alloc();
    End end = End::Eof;
    for (;;) {
        const int r = av_read_frame(in.fmt, pkt);
        if (r < 0) {
            if (m_stop) end = End::Stopped;
            else if (r != AVERROR_EOF) *why = avError(r);
            break;
        }
        const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        const int64_t pos = pkt->pos;
        av_packet_unref(pkt);
        if (pos < 0 || dts == AV_NOPTS_VALUE) continue;
        if (!waitUntilDue(av_rescale_q(dts, tb, AVRational{1, 1000000}))) {
            end = End::Stopped;
            break;
        }
        sendUpTo(pos);
    }
    if (end == End::Eof) sendUpTo(-1);
    av_packet_free(&pkt);
    std::fclose(raw);
    return end;
}

bool Source::waitUntilDue(int64_t t)
{
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        if (m_stop) return false;
        if (m_paused) {
            m_reanchor = true;
            m_wake.wait(lk);
            continue;
        }
        if (m_stepMode) {
            if (m_stepCredit <= 0) {
                m_wake.wait(lk);
                continue;
            }
            --m_stepCredit;
            m_reanchor = true;
            m_lastMedia = t;
            return true;
        }
        // A jump in the time stamps (a loop, a broken file) restarts the clock.
        if (m_reanchor || t < m_lastMedia || t - m_lastMedia > 5'000'000) {
            m_anchorWall = Clock::now();
            m_anchorMedia = t;
            m_reanchor = false;
        }
        m_lastMedia = t;
        const auto due = m_anchorWall +
                         std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(t - m_anchorMedia) / m_speed)) -
                         kLead;
        if (Clock::now() >= due) return true;
        m_wake.wait_until(lk, due);
    }
}

bool Source::waitFor(int seconds)
{
    std::unique_lock<std::mutex> lk(m_lock);
    return !m_wake.wait_for(lk, std::chrono::seconds(seconds), [this] { return m_stop.load(); });
}

bool Source::push(const uint8_t* data, int len, int64_t pts90k, bool key)
{
    return lib::pushFrame(m_handle, data, len, pts90k, key) == VIDORA_PUSH_QUEUED;
}

bool Source::waitMs(int ms)
{
    std::unique_lock<std::mutex> lk(m_lock);
    return !m_wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}
