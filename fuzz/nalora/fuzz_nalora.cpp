// Any bytes through every entry of the H.264 helper, the way the demultiplexers call it.
#include "H264ParserHelper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int len = static_cast<int>(size);
    const uint8_t* nal = nullptr;
    int nalLen = 0;
    if (CH264ParserHelper::ParseRealNal(data, len, nal, nalLen)) {
        if (nal < data || nalLen < 5 || nal + nalLen != data + len)
            abort();
        CH264ParserHelper::ParseSlice(nal + 5, nalLen - 5);
    }
    CH264ParserHelper::ParseSlice(data, len);
    CH264ParserHelper::isHasSPS(data, len);
    for (int h = CH264ParserHelper::nextNal(data, len, 0); h >= 0;
         h = CH264ParserHelper::nextNal(data, len, h))
        if (h < 3 || h >= len)
            abort();
    return 0;
}
