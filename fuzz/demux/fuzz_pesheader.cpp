// The PES header reader alone, on any bytes, with and without leading
// stuffing allowed. A header cut short may only ask for more bytes: any cut
// that gives an answer gives the one the whole bytes give, and an accepted
// header's payload starts inside the bytes it was read from.
#include "demux/PesHeader.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool same(const demux::PesHeader& a, const demux::PesHeader& b)
{
    return a.streamId == b.streamId && a.packetLength == b.packetLength && a.hasPts == b.hasPts &&
           a.pts == b.pts && a.fieldsRead == b.fieldsRead && a.payloadOffset == b.payloadOffset &&
           a.error == b.error;
}

void check(const uint8_t* data, int size, int stuffing)
{
    demux::PesHeader whole;
    const demux::PesResult r = demux::readPesHeader(data, size, stuffing, &whole);
    if (r == demux::PesResult::Ok &&
        (whole.payloadOffset < 0 || whole.payloadOffset > size || whole.pts >= (uint64_t(1) << 33)))
        std::abort();
    for (int cut = 0; cut < size; ++cut) {
        demux::PesHeader part;
        const demux::PesResult p = demux::readPesHeader(data, cut, stuffing, &part);
        if (p != demux::PesResult::NeedMore && (p != r || !same(part, whole)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    check(data, int(size), 0);
    check(data, int(size), demux::kMaxLeadingStuffing);
    return 0;
}
