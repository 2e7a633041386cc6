// Input: byte 0 picks the codec as the recording calls number them
// (0 H.264, 1 MPEG-4, 2 Motion JPEG, 3 H.265); the rest is one key frame.
#include <cstdlib>

#include "CRecorder.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    const AVCodecID id = codecId(data[0] & 3);
    const uint8_t* p = data + 1;
    const size_t n = size - 1;

    // NAL units lie inside the frame, in order, without overlap.
    size_t lastEnd = 0, units = 0;
    for (auto [off, len] : nalUnits(p, n)) {
        if (off < lastEnd + 3 || off > n || len > n - off)
            std::abort();
        lastEnd = off + len;
        ++units;
    }
    // Parameter sets are copied out of the frame, each behind a 4-byte start code.
    std::vector<uint8_t> extra = extradataOf(id, p, n);
    if (extra.size() > n + 4 * units)
        std::abort();

    int w = -1, h = -1, reorder = -1;
    if (probeSize(id, p, static_cast<int>(n), &w, &h, &reorder) && (w <= 0 || h <= 0))
        std::abort();
    return 0;
}
