// Owner for the demultiplexer fuzz targets: reads every delivered byte (so
// the sanitizers see any out-of-bounds hand-over) and folds the calls into a
// digest, so feeding the same bytes in different blocks can be compared.
#pragma once
#include "IDateOwner.h"

#include <cstdint>
#include <cstdlib>

class FuzzOwner : public IDateOwner {
public:
    void onVideoData(const uint8_t* data, int len, uint32_t ptsLo, uint32_t ptsHi, int frameType,
                     int codecType, int) override
    {
        if (len < 0 || len > MAX_FRAMELEN_MAX)
            abort();
        mix(1);
        mix(uint32_t(len));
        mix(ptsLo);
        mix(ptsHi);
        mix(uint32_t(frameType));
        mix(uint32_t(codecType));
        bytes(data, len);
    }
    void onAudioData(const uint8_t* data, int len, uint32_t ptsLo, int streamType) override
    {
        if (len < 0 || len > 524288)
            abort();
        mix(2);
        mix(uint32_t(len));
        mix(ptsLo);
        mix(uint32_t(streamType));
        bytes(data, len);
    }
    void notifyError() override { mix(3); }

    uint64_t digest = 1469598103934665603ull;

private:
    void mix(uint32_t v) { digest = (digest ^ v) * 1099511628211ull; }
    void bytes(const uint8_t* p, int len)
    {
        for (int i = 0; i < len; ++i)
            digest = (digest ^ p[i]) * 1099511628211ull;
    }
};

// Block sizes the channel may see; chosen from the input length so the
// stream bytes themselves stay untouched (seeds are plain captures).
inline int fuzzBlockSize(size_t size)
{
    static const int kBlocks[] = {1, 7, 188, 4096, 13};
    return kBlocks[size % 5];
}
