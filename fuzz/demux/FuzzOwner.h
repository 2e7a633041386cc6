// Owner for the demultiplexer fuzz targets: copies every delivered byte (so
// the sanitizers see any out-of-bounds hand-over) and records the calls, so
// feeding the same bytes in different blocks can be compared. The copy is a
// plain memcpy: a byte-by-byte digest here cost more than the parsing.
#pragma once
#include "IDateOwner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

class FuzzOwner : public IDateOwner {
public:
    void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                     int codecType, int64_t dts) override
    {
        if (len < 0 || len > MAX_FRAMELEN_MAX)
            abort();
        record({1, uint32_t(len), ptsLo, ptsHi, uint32_t(frameType), uint32_t(codecType), uint32_t(dts),
                uint32_t(uint64_t(dts) >> 32)},
               data, len);
    }
    void onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType) override
    {
        if (len < 0 || len > 524288)
            abort();
        record({2, uint32_t(len), ptsLo, 0, uint32_t(streamType), 0}, data, len);
    }
    void notifyError() override { calls.insert(calls.end(), {3, 0, 0, 0, 0, 0}); }

    bool operator==(const FuzzOwner& o) const { return calls == o.calls && payload == o.payload && pat == o.pat; }

    // The same calls without the audio ones (and their bytes).
    FuzzOwner withoutAudio() const
    {
        FuzzOwner out;
        out.pat = pat;
        size_t at = 0;
        for (size_t i = 0; i < calls.size();) {
            const size_t n = calls[i] == 1 ? 8 : 6;
            const size_t len = calls[i] == 3 ? 0 : calls[i + 1];
            if (calls[i] != 2) {
                out.calls.insert(out.calls.end(), calls.begin() + long(i), calls.begin() + long(i + n));
                out.payload.insert(out.payload.end(), payload.begin() + long(at), payload.begin() + long(at + len));
                out.delivered += len;
            }
            at += len;
            i += n;
        }
        return out;
    }
    // Emptied for the next input, keeping the storage: fresh heap per input
    // (ASan's quarantine hands out new pages) was a large share of a run.
    void reset()
    {
        calls.clear();
        payload.clear();
        delivered = 0;
        pat = -1;
    }

    std::vector<uint32_t> calls;
    std::vector<uint8_t> payload; // every delivered byte, in order
    size_t delivered = 0;
    int pat = -1; // the transport stream's hasPat() at the end, -1 for a program stream

private:
    void record(std::initializer_list<uint32_t> call, const uint8_t* data, int len)
    {
        calls.insert(calls.end(), call);
        payload.insert(payload.end(), data, data + len);
        delivered += size_t(len);
        // Bound the memory of long runs: past this the bytes are still read
        // (and compared by length), but no longer kept.
        if (payload.size() > (8u << 20))
            payload.clear();
    }
};

// From now on, the big allocations (the demultiplexers' buffers) whose bit
// is set in mask fail: bit 0 the first, bit 1 the second, ... (BufferPool.cpp).
void fuzzFailBigAllocations(unsigned mask);

// Where the split feed cuts the input: between 2 and 8 blocks at points
// chosen from the input's length and sixteen of its bytes spread over it, so
// a mutation moves the cuts and a saved input replays the same. After a cut,
// now and then a run of tiny pieces follows, splitting whatever header lies
// there. One input in five (by length) is cut only between whole 188-byte
// packets, as a channel receives a transport stream. Few calls per input:
// the cuts are what matter (state carried across a block boundary), and
// each call has its fixed cost under the instrumentation; it used to be
// about 48 pieces per input.
class FuzzBlocks {
public:
    FuzzBlocks(const uint8_t* data, size_t size)
    {
        uint32_t h = uint32_t(size) * 2654435761u + 1;
        for (size_t i = 0; i < 16 && size > 0; ++i)
            h = (h ^ data[i * size / 16]) * 16777619u;
        m_state = h;
        if (size < 2)
            return;
        const bool packets = size % 5 == 2;
        const int blocks = 2 + int(random() % 7);
        for (int b = 1; b < blocks; ++b) {
            size_t cut = 1 + random() % (size - 1);
            if (packets) {
                cut -= cut % 188;
                if (cut == 0)
                    continue;
                add(cut);
                continue;
            }
            add(cut);
            if (random() % 2 == 0)
                for (uint32_t n = 1 + random() % 4; n > 0 && cut < size; --n)
                    add(cut += 1 + random() % 7);
        }
        // In order, each once, all inside the input.
        for (int i = 1; i < m_count; ++i)
            for (int j = i; j > 0 && m_cuts[j - 1] > m_cuts[j]; --j)
                std::swap(m_cuts[j - 1], m_cuts[j]);
        int n = 0;
        for (int i = 0; i < m_count; ++i)
            if (m_cuts[i] < size && (n == 0 || m_cuts[n - 1] != m_cuts[i]))
                m_cuts[n++] = m_cuts[i];
        m_count = n;
    }
    // The offsets where one block ends and the next begins, ascending.
    const size_t* begin() const { return m_cuts; }
    const size_t* end() const { return m_cuts + m_count; }

private:
    uint32_t random()
    {
        m_state = m_state * 1103515245u + 12345u;
        return m_state >> 8;
    }
    void add(size_t cut)
    {
        if (m_count < kMaxCuts)
            m_cuts[m_count++] = cut;
    }

    static constexpr int kMaxCuts = 7 * 5;
    size_t m_cuts[kMaxCuts];
    int m_count = 0;
    uint32_t m_state;
};

// Feeds the input to d whole (cuts null) or cut into blocks.
template <class Demux>
void feedDemux(Demux& d, FuzzOwner& owner, const uint8_t* data, size_t size, const FuzzBlocks* cuts)
{
    owner.reset();
    d.setOwner(&owner);
    // Empty blocks and no block at all change nothing.
    d.inputData(data, 0);
    d.inputData(nullptr, int(size));
    size_t off = 0;
    auto feed = [&](size_t to) {
        d.inputData(data + off, int(to - off));
        d.parse();
        off = to;
        // What waits in the program stream's buffer fits it.
        if constexpr (requires { d.getLeftLen(); }) {
            if (d.getLeftLen() < 0 || d.getLeftLen() > MAX_FRAMELEN_MAX)
                abort();
        }
    };
    if (cuts != nullptr)
        for (size_t cut : *cuts)
            feed(cut);
    if (off < size)
        feed(size);
    // Whether the transport stream had a PAT must not hang on the blocks either.
    if constexpr (requires { d.hasPat(); })
        owner.pat = d.hasPat();
}

// Runs a demultiplexer of type Demux over the input: whole against split (the
// items must agree); no more payload may come out than went in.
// The two demultiplexers are kept from input to input and reset: building
// them afresh (two or three multi-megabyte buffers each) was a large share
// of a run. That the reset is complete is checked here too: one input in
// eight goes whole through a new demultiplexer, so a state the reset left
// behind shows as a disagreement with the reset one, and is then told apart
// from a parsing fault by feeding both ways afresh.
// On one input in 32 a further demultiplexer is built whose buffers (chosen
// by the input) could not be allocated: without its input or frame buffer it
// delivers nothing; the transport stream's third buffer holds audio alone,
// so without it the video is still delivered as it was. kBigBuffers: how
// many buffers Demux allocates.
// The *_long targets (FUZZ_LONG_RUNS) instead feed the input (or its last
// packets) again and again until more than one full buffer (2 MiB) has gone
// in, so the overflow paths are reached from small seeds; they are slow, so
// they run apart.
template <class Demux, int kBigBuffers>
void fuzzDemux(const uint8_t* data, size_t size)
{
    if (size > size_t(MAX_FRAMELEN_MAX))
        return;
    static FuzzOwner whole, split;
#ifdef FUZZ_LONG_RUNS
    whole.reset();
    // Inputs of a length 3 past a multiple of 7 go once whole, then their
    // last packets (the whole 188-byte packets of their second half) again
    // and again, parsed: a frame made of such packets outgrows the frame
    // buffer. The others go round whole, queued and then parsed.
    const size_t tail = size % 7 == 3 ? size / 2 / 188 * 188 : 0;
    if (tail > 0) {
        Demux d;
        d.setOwner(&whole);
        d.inputData(data, int(size));
        d.parse();
        size_t fed = size;
        while (fed <= size_t(MAX_FRAMELEN_MAX) + size_t(MAX_FRAMELEN_MAX) / 4) {
            d.inputData(data + size - tail, int(tail));
            d.parse();
            fed += tail;
        }
        if (whole.delivered > fed)
            abort();
    } else if (size > 0) {
        FuzzOwner& owner = whole;
        Demux d;
        d.setOwner(&owner);
        // First without parsing, as a caller that only queues may do, until
        // the input buffer overflows once; then parsing after every block.
        size_t fed = 0;
        while (fed <= size_t(MAX_FRAMELEN_MAX)) {
            d.inputData(data, int(size));
            fed += size;
        }
        while (fed <= 2 * size_t(MAX_FRAMELEN_MAX) + size) {
            d.inputData(data, int(size));
            d.parse();
            fed += size;
        }
        // A block larger than the whole buffer is dropped with what waits;
        // the stream goes on after it.
        static const std::vector<uint8_t> tooLarge(size_t(MAX_FRAMELEN_MAX) + 1);
        d.inputData(tooLarge.data(), int(tooLarge.size()));
        d.parse();
        d.inputData(data, int(size));
        d.parse();
        fed += size;
        if (owner.delivered > fed)
            abort();
    }
    return;
#endif
    static Demux keptWhole, keptSplit;
    // The choices hang on the input alone, so a saved input replays the same.
    const size_t choice = size * 2654435761u >> 7;
    const bool fresh = choice % 8 == 0;
    const FuzzBlocks cuts(data, size);
    keptSplit.reset();
    feedDemux(keptSplit, split, data, size, &cuts);
    if (fresh) {
        Demux d;
        feedDemux(d, whole, data, size, nullptr);
    } else {
        keptWhole.reset();
        feedDemux(keptWhole, whole, data, size, nullptr);
    }
    if (whole.delivered > size)
        abort();
    if (choice % 32 == 1) {
        const unsigned failing = unsigned(choice >> 5) % ((1u << kBigBuffers) - 1) + 1;
        fuzzFailBigAllocations(failing);
        Demux d;
        fuzzFailBigAllocations(0);
        static FuzzOwner without;
        feedDemux(d, without, data, size, nullptr);
        if (failing & 3) {
            if (!without.calls.empty() || without.pat == 1)
                abort();
        } else if (!(without == whole.withoutAudio())) {
            abort();
        }
    }
    if (whole == split)
        return;
    // Both ways again, each through a new demultiplexer: when these agree,
    // the reset left a state behind.
    FuzzOwner freshWhole, freshSplit;
    {
        Demux d;
        feedDemux(d, freshWhole, data, size, nullptr);
    }
    {
        Demux d;
        feedDemux(d, freshSplit, data, size, &cuts);
    }
    if (freshWhole == freshSplit)
        std::fputs("fuzzDemux: a reset demultiplexer did not act as a new one\n", stderr);
    abort();
}
