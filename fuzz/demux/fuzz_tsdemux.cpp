// TSDemux on any bytes: fed whole and in blocks, the items must agree.
#include "FuzzOwner.h"
#include "demux/TSDemux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(MAX_FRAMELEN_MAX))
        return 0;
    FuzzOwner whole, split;
    {
        TSDemux d;
        d.setOwner(&whole);
        d.inputData(data, int(size));
        d.parse();
    }
    {
        TSDemux d;
        d.setOwner(&split);
        int block = fuzzBlockSize(size);
        for (size_t off = 0; off < size; off += size_t(block)) {
            int n = size - off < size_t(block) ? int(size - off) : block;
            d.inputData(data + off, n);
            d.parse();
        }
    }
    if (whole.digest != split.digest)
        abort();
    return 0;
}
