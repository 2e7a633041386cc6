#include "PesHeader.h"

#include "ByteReader.h"

namespace demux {

namespace {

// 33-bit time stamp as laid out in the header; marker bits and prefix are not checked.
uint64_t stampOf(const uint8_t* p)
{
    return (uint64_t(p[0] >> 1 & 0x07) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
           (uint64_t(p[3]) << 7) | uint64_t(p[4] >> 1);
}

constexpr int kStampLength = 5;
constexpr int kPtsDtsForbidden = 1;
constexpr int kMpeg1BufferFieldLength = 2;
constexpr int kMpeg1NoStamps = 0x0F;

// PTS, then DTS when withDts; false when the bytes end first (what was read is set).
bool readStamps(ByteReader& r, bool withDts, PesHeader* h)
{
    const uint8_t* pts = r.take(kStampLength);
    if (!pts)
        return false;
    h->pts = stampOf(pts);
    h->hasPts = true;
    if (withDts) {
        const uint8_t* dts = r.take(kStampLength);
        if (!dts)
            return false;
        h->dts = stampOf(dts);
        h->hasDts = true;
    }
    return true;
}

// From the first field byte on (the cursor at it).
PesResult readMpeg1(ByteReader& r, int len, PesHeader* h)
{
    h->mpeg1 = true;
    int b = 0;
    r.peek8(&b);
    if ((b & 0xC0) == 0x40) {
        if (!r.skip(kMpeg1BufferFieldLength) || !r.peek8(&b))
            return PesResult::NeedMore;
    }
    const int prefix = b >> 4;
    if (prefix == 2 || prefix == 3) {
        if (!readStamps(r, prefix == 3, h))
            return PesResult::NeedMore;
    } else if (b == kMpeg1NoStamps) {
        r.skip(1);
    } else {
        h->error = PesError::UnknownSyntax;
        return PesResult::Bad;
    }
    h->payloadOffset = r.pos();
    h->fieldsRead = true;
    return h->payloadOffset <= len ? PesResult::Ok : PesResult::NeedMore;
}

} // namespace

PesResult readPesHeader(const uint8_t* data, int len, PesSyntax syntax, PesHeader* h)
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

    const bool programStream = syntax == PesSyntax::Mpeg2OrMpeg1;
    int b = 0;
    if (programStream) {
        for (int n = 0; n < kMaxLeadingStuffing && r.peek8(&b) && b == 0xFF; ++n)
            r.skip(1);
    }
    if (!r.peek8(&b))
        return PesResult::NeedMore;
    if ((b & 0xC0) != 0x80) {
        if (programStream)
            return readMpeg1(r, len, h);
        h->error = PesError::UnknownSyntax;
        return PesResult::Bad;
    }
    // The two flag bytes and the header data length come as one: a header
    // cut inside them says nothing yet.
    const uint8_t* fixed = r.take(3);
    if (!fixed)
        return PesResult::NeedMore;
    const int ptsDtsFlags = fixed[1] >> 6;
    if (ptsDtsFlags == kPtsDtsForbidden) {
        h->error = PesError::ForbiddenPtsFlags;
        return PesResult::Bad;
    }
    h->payloadOffset = r.pos() + fixed[2];
    if (ptsDtsFlags >= 2 && !readStamps(r, ptsDtsFlags == 3, h))
        return PesResult::NeedMore;
    h->fieldsRead = true;
    return h->payloadOffset <= len ? PesResult::Ok : PesResult::NeedMore;
}

} // namespace demux
