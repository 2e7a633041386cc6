// PES headers through the one reader both demultiplexers use: a table of
// headers, each fed whole and then one byte longer at a time, as a packet
// boundary or a block boundary may cut it.
#include "demux/PesHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using demux::PesError;
using demux::PesHeader;
using demux::PesResult;
using demux::PesSyntax;
using Bytes = std::vector<uint8_t>;

// PTS field with prefix `prefix` (2 = PTS only) and marker bits set.
Bytes ptsBytes(uint64_t pts, int prefix = 2)
{
    // The 33 bits are split 3, 15 and 15, and bit 0 of the first, third and fifth bytes is a
    // marker fixed at 1. With prefix 2, kPts (0x123456789) becomes 29 8D 15 CF 13: its top bits
    // 100 land in bits 3 to 1 of the first byte, giving 0x20 | 8 | 1.
    return {uint8_t(prefix << 4 | ((pts >> 29) & 0x0E) | 1), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
            uint8_t(pts >> 7), uint8_t(((pts << 1) & 0xFE) | 1)};
}

// Joins the parts in the order given, so a table row reads as start, flag bytes, stamps and
// payload, and a missing part is simply left out.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Start code, stream id 0xE0 and a 16-bit packet length of 0. These six bytes come before the flag
// bytes, so payload offsets count from the first 0x00 here.
const Bytes kStart = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00};
const Bytes kPayload = {0x00, 0x00, 0x00, 0x01, 0x65};
constexpr uint64_t kPts = 0x1'2345'6789; // all 33 bits in use
// Differs from kPts, so a reader that swapped the two stamps would fail, and is still above 32
// bits. 3600 ticks are 40 ms at 90 kHz.
constexpr uint64_t kDts = kPts - 3600;

// The rows below show the difference: kTs refuses leading 0xFF stuffing and the MPEG-1 layout,
// while kPs accepts both.
constexpr auto kTs = PesSyntax::Mpeg2;
constexpr auto kPs = PesSyntax::Mpeg2OrMpeg1;

// One row: the input bytes, the syntax to read them with, and what the reader must report once it
// has all of them.
struct PesCase {
    const char* name;
    Bytes bytes;
    PesSyntax syntax;
    PesResult whole;
    PesError error;
    // May be true along with NeedMore: in truncated_dts the PTS is complete and only the DTS is
    // cut.
    bool hasPts;
    bool hasDts;
    // Can point past the bytes given, because the MPEG-2 header length byte alone fixes it:
    // header_length_past_the_data has 6 + 3 + 40 = 49.
    int payloadOffset; // -1: not known
};

// Makes a failure message show the row's name instead of a dump of the struct.
void PrintTo(const PesCase& c, std::ostream* os) { *os << c.name; }

// In MPEG-2 rows the offset is 6 start bytes, any leading stuffing, 3 flag and length bytes, then
// the header length: 6 + 2 + 3 + 5 = 16 for leading_stuffing_allowed. MPEG-1 has no length byte,
// so the offset is known only after the last stamp, which is why mpeg1_truncated_dts expects -1
// and truncated_dts 19. Sixteen stuffing bytes pass and seventeen are refused.
std::vector<PesCase> cases()
{
    const auto ok = PesResult::Ok;
    const auto more = PesResult::NeedMore;
    const auto bad = PesResult::Bad;
    const auto none = PesError::None;
    return {
        {"pts_only", concat({kStart, {0x80, 0x80, 5}, ptsBytes(kPts), kPayload}), kTs, ok, none, true, false, 14},
        {"no_pts", concat({kStart, {0x80, 0x00, 0}, kPayload}), kTs, ok, none, false, false, 9},
        {"pts_and_dts", concat({kStart, {0x80, 0xC0, 10}, ptsBytes(kPts, 3), ptsBytes(kDts, 1), kPayload}), kTs, ok,
         none, true, true, 19},
        {"pts_and_dts_in_a_program_stream",
         concat({kStart, {0x80, 0xC0, 10}, ptsBytes(kPts, 3), ptsBytes(kDts, 1), kPayload}), kPs, ok, none, true, true,
         19},
        {"other_flags_and_stuffing_in_the_header",
         concat({kStart, {0x84, 0x81, 9}, ptsBytes(kPts), {0xFF, 0xFF, 0xFF, 0xFF}, kPayload}), kTs, ok, none, true,
         false, 18},
        {"empty_payload", concat({kStart, {0x80, 0x80, 5}, ptsBytes(kPts)}), kTs, ok, none, true, false, 14},
        {"leading_stuffing_allowed", concat({kStart, {0xFF, 0xFF, 0x80, 0x80, 5}, ptsBytes(kPts), kPayload}), kPs, ok,
         none, true, false, 16},
        {"leading_stuffing_not_allowed", concat({kStart, {0xFF, 0xFF, 0x80, 0x80, 5}, ptsBytes(kPts), kPayload}), kTs,
         bad, PesError::UnknownSyntax, false, false, -1},
        {"leading_stuffing_beyond_its_limit", concat({kStart, Bytes(17, 0xFF), {0x80, 0x00, 0}}), kPs, bad,
         PesError::UnknownSyntax, false, false, -1},
        {"forbidden_pts_dts_flags", concat({kStart, {0x80, 0x40, 5}, ptsBytes(kPts), kPayload}), kTs, bad,
         PesError::ForbiddenPtsFlags, false, false, -1},
        {"no_start_code", concat({{0x00, 0x01, 0x01, 0xE0, 0, 0}, {0x80, 0x00, 0}}), kTs, bad, PesError::NoStartCode,
         false, false, -1},
        {"truncated_pts", concat({kStart, {0x80, 0x80, 5}, {0x21, 0x00, 0x01}}), kTs, more, none, false, false, 14},
        {"truncated_dts", concat({kStart, {0x80, 0xC0, 10}, ptsBytes(kPts, 3), {0x11, 0x00}}), kTs, more, none, true,
         false, 19},
        {"header_length_past_the_data", concat({kStart, {0x80, 0x80, 40}, ptsBytes(kPts), kPayload}), kTs, more, none,
         true, false, 49},
        {"cut_in_the_flag_bytes", concat({kStart, {0x80, 0x80}}), kTs, more, none, false, false, -1},
        // MPEG-1 system streams: stuffing, an optional buffer size field, then the stamps.
        {"mpeg1_in_a_transport_stream", concat({kStart, {0x0F}, kPayload}), kTs, bad, PesError::UnknownSyntax, false,
         false, -1},
        {"mpeg1_no_stamps", concat({kStart, {0x0F}, kPayload}), kPs, ok, none, false, false, 7},
        {"mpeg1_stuffing_and_pts", concat({kStart, {0xFF, 0xFF, 0xFF}, ptsBytes(kPts, 2), kPayload}), kPs, ok, none,
         true, false, 14},
        {"mpeg1_buffer_field_pts_and_dts",
         concat({kStart, {0xFF, 0x60, 0x2E}, ptsBytes(kPts, 3), ptsBytes(kDts, 1), kPayload}), kPs, ok, none, true,
         true, 19},
        {"mpeg1_buffer_field_no_stamps", concat({kStart, {0x40, 0x20, 0x0F}, kPayload}), kPs, ok, none, false, false,
         9},
        {"mpeg1_full_stuffing", concat({kStart, Bytes(16, 0xFF), ptsBytes(kPts, 2), kPayload}), kPs, ok, none, true,
         false, 27},
        {"mpeg1_unknown_field", concat({kStart, {0xFF, 0x1F}, kPayload}), kPs, bad, PesError::UnknownSyntax, false,
         false, -1},
        {"mpeg1_buffer_field_then_mpeg2_flags", concat({kStart, {0x40, 0x00, 0x80, 0x80, 5}, ptsBytes(kPts)}), kPs,
         bad, PesError::UnknownSyntax, false, false, -1},
        {"mpeg1_truncated_dts", concat({kStart, ptsBytes(kPts, 3), {0x11, 0x00}}), kPs, more, none, true, false, -1},
        {"mpeg1_cut_in_the_stuffing", concat({{0x00, 0x00, 0x01, 0xE0, 0x00, 0x20}, {0xFF, 0xFF}}), kPs, more, none,
         false, false, -1},
    };
}

class PesHeaderTable : public ::testing::TestWithParam<PesCase> {};

// Reads the complete row first and checks each field, then repeats the read for every shorter
// length with a new PesHeader, so no state carries over from one cut to the next.
TEST_P(PesHeaderTable, WholeAndByteByByte)
{
    const PesCase c = GetParam();
    PesHeader h;
    const PesResult r = demux::readPesHeader(c.bytes.data(), static_cast<int>(c.bytes.size()), c.syntax, &h);
    // Stops here on a mismatch, as the fields below are only meaningful for the expected verdict.
    ASSERT_EQ(r, c.whole);
    EXPECT_EQ(h.error, c.error);
    EXPECT_EQ(h.hasPts, c.hasPts);
    EXPECT_EQ(h.hasDts, c.hasDts);
    // Rows without a stamp promise nothing about the value, so it is compared only where one is
    // expected.
    if (c.hasPts) {
        EXPECT_EQ(h.pts, kPts);
    }
    if (c.hasDts) {
        EXPECT_EQ(h.dts, kDts);
    }
    EXPECT_EQ(h.payloadOffset, c.payloadOffset);
    if (r == PesResult::Ok) {
        EXPECT_EQ(h.streamId, 0xE0);
        EXPECT_TRUE(h.fieldsRead);
    }

    // Every shorter prefix: never Ok before the whole header is there, never a
    // verdict of Bad that the whole header does not give, never a read past
    // the bytes given (the sanitizer build checks that), and Ok once the
    // payload offset is reached.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
        Bytes prefix(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n)); // exact size: overreads show
        PesHeader p;
        const PesResult pr = demux::readPesHeader(prefix.data(), static_cast<int>(n), c.syntax, &p);
        // A cut of a bad header may be too short to show the fault, but once it is refused the
        // reason must be the one given for the whole. The stamp checks below are skipped for these
        // rows.
        if (c.whole == PesResult::Bad) {
            EXPECT_TRUE(pr == PesResult::NeedMore || (pr == PesResult::Bad && p.error == c.error))
                << n << " bytes";
            continue;
        }
        if (pr == PesResult::Ok) {
            EXPECT_EQ(c.whole, PesResult::Ok) << n << " bytes";
            // The payload itself need not be there: pts_only has 19 bytes and offset 14, so
            // lengths 14 to 18 give Ok and 0 to 13 give NeedMore.
            EXPECT_GE(static_cast<int>(n), c.payloadOffset) << n << " bytes";
            EXPECT_EQ(p.hasPts, c.hasPts) << n << " bytes";
            EXPECT_EQ(p.hasDts, c.hasDts) << n << " bytes";
        } else {
            EXPECT_EQ(pr, PesResult::NeedMore) << n << " bytes";
            // The converse of the check above: a good header may not ask for more once its payload
            // offset is reached. Rows that are incomplete even when whole pass at any length.
            EXPECT_TRUE(c.whole != PesResult::Ok || static_cast<int>(n) < c.payloadOffset) << n << " bytes";
        }
        // A cut header may already report a stamp, but then the value must be the final one, not
        // one built from part of its five bytes.
        if (p.hasPts) {
            EXPECT_EQ(p.pts, kPts) << n << " bytes";
        }
        if (p.hasDts) {
            EXPECT_EQ(p.dts, kDts) << n << " bytes";
        }
    }
}

// The row name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, PesHeaderTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
