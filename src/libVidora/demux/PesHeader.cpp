#include "PesHeader.h"

#include "ByteReader.h"

namespace demux {

namespace {

// 33-bit PTS as laid out in the header; marker bits and prefix are not checked.
uint64_t ptsOf(const uint8_t* p)
{
    return (uint64_t(p[0] >> 1 & 0x07) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
           (uint64_t(p[3]) << 7) | uint64_t(p[4] >> 1);
}

constexpr int kPtsLength = 5;
constexpr int kPtsDtsForbidden = 1;

} // namespace

PesResult readPesHeader(const uint8_t* data, int len, int maxLeadingStuffing, PesHeader* h)
{
    *h = PesHeader{};
    ByteReader r(data, len);
    const uint8_t* prefix = r.take(3);
    if (!prefix)
        return PesResult::NeedMore;
    if (prefix[0] != 0 || prefix[1] != 0 || prefix[2] != 1) {
        h->error = PesError::NoStartCode;
        return PesResult::Bad;
    }
    if (!r.get8(&h->streamId) || !r.get16(&h->packetLength))
        return PesResult::NeedMore;

    int b = 0;
    for (int n = 0; n < maxLeadingStuffing && r.peek8(&b) && b == 0xFF; ++n)
        r.skip(1);
    // The two flag bytes and the header data length come as one: a header
    // cut inside them says nothing yet, whatever its first byte holds.
    const uint8_t* fixed = r.take(3);
    if (!fixed)
        return PesResult::NeedMore;
    if ((fixed[0] & 0xC0) != 0x80) {
        h->error = PesError::NotMpeg2;
        return PesResult::Bad;
    }
    const int ptsDtsFlags = fixed[1] >> 6;
    if (ptsDtsFlags == kPtsDtsForbidden) {
        h->error = PesError::ForbiddenPtsFlags;
        return PesResult::Bad;
    }
    h->payloadOffset = r.pos() + fixed[2];
    if (ptsDtsFlags >= 2) {
        const uint8_t* pts = r.take(kPtsLength);
        if (!pts)
            return PesResult::NeedMore;
        h->pts = ptsOf(pts);
        h->hasPts = true;
    }
    h->fieldsRead = true;
    return h->payloadOffset <= len ? PesResult::Ok : PesResult::NeedMore;
}

} // namespace demux
