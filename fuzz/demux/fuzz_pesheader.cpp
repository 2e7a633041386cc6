// The PES header reader alone, on any bytes, in both the transport stream's
// syntax and the program stream's (MPEG-2 or MPEG-1). A header cut short may only ask for more bytes: any cut
// that gives an answer gives the one the whole bytes give, and an accepted
// header's payload starts inside the bytes it was read from.
#include "demux/PesHeader.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool same(const demux::PesHeader& a, const demux::PesHeader& b)
{
    return a.streamId == b.streamId && a.packetLength == b.packetLength && a.hasPts == b.hasPts &&
           a.pts == b.pts && a.hasDts == b.hasDts && a.dts == b.dts && a.mpeg1 == b.mpeg1 &&
           a.fieldsRead == b.fieldsRead && a.payloadOffset == b.payloadOffset && a.error == b.error;
}

void check(const uint8_t* data, int size, demux::PesSyntax syntax)
{
    demux::PesHeader whole;
    const demux::PesResult r = demux::readPesHeader(data, size, syntax, &whole);
    if (r == demux::PesResult::Ok &&
        (whole.payloadOffset < 0 || whole.payloadOffset > size || whole.pts >= (uint64_t(1) << 33) ||
         whole.dts >= (uint64_t(1) << 33) || (whole.hasDts && !whole.hasPts)))
        std::abort();
    for (int cut = 0; cut < size; ++cut) {
        demux::PesHeader part;
        const demux::PesResult p = demux::readPesHeader(data, cut, syntax, &part);
        if (p != demux::PesResult::NeedMore && (p != r || !same(part, whole)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    check(data, int(size), demux::PesSyntax::Mpeg2);
    check(data, int(size), demux::PesSyntax::Mpeg2OrMpeg1);
    return 0;
}
