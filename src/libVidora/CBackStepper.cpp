#include "CBackStepper.h"

#include "LogSender.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <limits>
#include <thread>

namespace {
constexpr size_t kNoIndex = std::numeric_limits<size_t>::max();
constexpr int64_t kNoSeq = -1;
constexpr int kMaxThreads = 8;
} // namespace

bool CBackStepper::openFor(int codec)
{
    if (m_decoderOpen && m_decoderCodec == codec) {
        m_decoder.flush();
        return true;
    }
    if (m_decoderOpen)
        m_decoder.close();
    // A run decodes up to a whole GOP at once, with no one watching each
    // frame: frame threads on every core shorten it (their delay costs a run
    // nothing, since it ends with a drain when it must).
    m_decoder.setThreads(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads));
    m_decoderOpen = m_decoder.init(codec) == 0;
    m_decoderCodec = codec;
    if (!m_decoderOpen)
        VLOG("back step: the decoder did not open, codec " << codec);
    return m_decoderOpen;
}

void CBackStepper::dropKept()
{
    for (Kept& k : m_kept)
        av_frame_free(&k.frame);
    m_kept.clear();
}

bool CBackStepper::decodeGop(int64_t gopSeq, size_t keepFrom, size_t stopIndex, int64_t stopSeq)
{
    dropKept();
    m_order.clear();
    m_gopComplete = false;
    m_gop = gopSeq;
    const long first = m_cache.indexOf(gopSeq);
    if (first < 0 || !m_cache.frame(static_cast<size_t>(first)).key)
        return false;
    const size_t start = static_cast<size_t>(first);
    if (!openFor(m_cache.frame(start).codec))
        return false;
    bool stop = false;
    auto take = [&] {
        const int64_t seq = m_decoder.pictureTimestamp();
        const size_t index = m_order.size();
        m_order.push_back(seq);
        if (index >= keepFrom) {
            if (AVFrame* f = m_decoder.holdPicture()) {
                m_kept.push_back({index, f});
                if (m_kept.size() > m_limit) {
                    av_frame_free(&m_kept.front().frame);
                    m_kept.erase(m_kept.begin());
                }
            }
        }
        if (index == stopIndex || (stopSeq != kNoSeq && seq == stopSeq))
            stop = true;
    };
    const size_t end = m_cache.gopEnd(start);
    for (size_t i = start; i < end && !stop; ++i) {
        const CBackStepCache::Frame& f = m_cache.frame(i);
        int got = 0;
        // The frame's place in the cache rides along as its stamp.
        m_decoder.decode(m_cache.bytes(f), f.len, &got, f.seq);
        if (got) {
            take();
            while (!stop && m_decoder.nextPicture())
                take();
        }
    }
    if (!stop && m_decoder.drain()) {
        take();
        while (!stop && m_decoder.nextPicture())
            take();
    }
    m_gopComplete = !stop;
    return true;
}

bool CBackStepper::select(size_t index)
{
    for (const Kept& k : m_kept) {
        if (k.index != index)
            continue;
        const int64_t seq = m_order[index];
        const long i = m_cache.indexOf(seq);
        m_pictureTs = i >= 0 ? m_cache.frame(static_cast<size_t>(i)).ptsMs : 0;
        m_decoder.usePicture(k.frame, m_pictureTs);
        m_index = index;
        return true;
    }
    return false;
}

bool CBackStepper::findHead()
{
    if (m_headTs == CIVideoDecode::kNoTimestamp)
        return false;
    const long head = m_cache.newestWithPts(m_headTs);
    if (head < 0)
        return false;
    m_headSeq = m_cache.frame(static_cast<size_t>(head)).seq;
    m_headGop = m_cache.frame(m_cache.gopStart(static_cast<size_t>(head))).seq;
    if (!decodeGop(m_headGop, 0, kNoIndex, m_headSeq) || m_order.empty() || m_order.back() != m_headSeq)
        return false;
    m_headIndex = m_order.size() - 1;
    m_index = m_headIndex;
    return true;
}

CBackStepper::Result CBackStepper::back()
{
    if (!m_away && !findHead())
        return Result::StartOfCache;
    if (m_index > 0) {
        const size_t target = m_index - 1;
        const bool kept = std::any_of(m_kept.begin(), m_kept.end(), [&](const Kept& k) { return k.index == target; });
        if (!kept && (!decodeGop(m_gop, 0, target, kNoSeq) || m_order.size() <= target))
            return Result::Failed;
        if (!select(target))
            return Result::Failed;
        m_away = true;
        return Result::Shown;
    }
    // The first picture of its GOP: on to the last one of the GOP before.
    const long first = m_cache.indexOf(m_gop);
    if (first <= 0)
        return Result::StartOfCache;
    const int64_t here = m_gop;
    const int64_t previous = m_cache.frame(m_cache.gopStart(static_cast<size_t>(first) - 1)).seq;
    if (!decodeGop(previous, 0, kNoIndex, kNoSeq) || m_order.empty() || !select(m_order.size() - 1)) {
        // The current picture stays current.
        decodeGop(here, 0, 0, kNoSeq);
        select(0);
        return Result::Failed;
    }
    m_away = true;
    return Result::Shown;
}

CBackStepper::Result CBackStepper::toNextGop()
{
    const long first = m_cache.indexOf(m_gop);
    const size_t end = first < 0 ? m_cache.count() : m_cache.gopEnd(static_cast<size_t>(first));
    if (end >= m_cache.count()) {
        rejoin();
        return Result::AtHead;
    }
    const int64_t next = m_cache.frame(end).seq;
    const int64_t stopSeq = next == m_headGop ? m_headSeq : kNoSeq;
    if (!decodeGop(next, 0, m_limit - 1, stopSeq) || m_order.empty() || !select(0))
        return Result::Failed;
    return Result::Shown;
}

CBackStepper::Result CBackStepper::forward()
{
    if (!m_away)
        return Result::AtHead;
    if (m_gop == m_headGop && m_index >= m_headIndex) {
        rejoin();
        return Result::AtHead;
    }
    const size_t target = m_index + 1;
    if (select(target))
        return Result::Shown;
    if (!(m_gopComplete && target >= m_order.size())) {
        const int64_t stopSeq = m_gop == m_headGop ? m_headSeq : kNoSeq;
        if (!decodeGop(m_gop, target, target + m_limit - 1, stopSeq))
            return Result::Failed;
        if (select(target))
            return Result::Shown;
    }
    return toNextGop();
}

void CBackStepper::rejoin()
{
    dropKept();
    m_order.clear();
    m_gop = -1;
    m_away = false;
}

void CBackStepper::leave()
{
    rejoin();
    if (m_decoderOpen)
        m_decoder.close();
    m_decoderOpen = false;
    m_decoderCodec = -1;
}
