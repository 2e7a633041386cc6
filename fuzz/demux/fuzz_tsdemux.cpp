// TSDemux on any bytes: fed whole and in blocks, the items must agree, and no
// more payload comes out than went in (see FuzzOwner.h, also for long runs).
#include "FuzzOwner.h"
#include "demux/TSDemux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzDemux<TSDemux, 3>(data, size);
    return 0;
}
