// CMpegPsDux on any bytes: fed whole and in blocks, the items must agree, and no
// more payload comes out than went in (see FuzzOwner.h, also for long runs).
#include "FuzzOwner.h"
#include "demux/CMpegPsDux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzDemux<CMpegPsDux, 2>(data, size);
    return 0;
}
