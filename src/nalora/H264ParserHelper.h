// H.264 Annex B helper: finds slice NAL units, reads the slice type from a
// slice header, tells whether a buffer carries a sequence parameter set.
// Every function reads only inside [buf, buf + len) whatever the bytes are.
#pragma once
#include <cstdint>

class CH264ParserHelper {
public:
    // Frame type codes returned by ParseSlice.
    enum { FRAME_I = 0, FRAME_P = 1, FRAME_B = 2, FRAME_UNKNOWN = 3 };

    // Finds the first slice NAL unit (types 1, 2 and 5) behind a start code.
    // On success nal points four bytes before the NAL header byte (at a
    // four-byte start code, or at the byte ahead of a three-byte one) and
    // nalLen counts the bytes from there to the end of the buffer, so the
    // slice header starts at nal + 5. A slice behind a three-byte start code
    // at the very start of the buffer has no such byte and is not reported.
    static bool ParseRealNal(const uint8_t* buf, int len, const uint8_t*& nal, int& nalLen);

    // Reads first_mb_in_slice and slice_type from the bytes after the NAL
    // header (emulation prevention bytes removed on the fly). I and SI slices
    // give FRAME_I, P and SP FRAME_P, B FRAME_B; a header that cannot be read
    // gives FRAME_UNKNOWN, which callers treat like any non-key frame.
    static int ParseSlice(const uint8_t* buf, int len);

    // True when the buffer holds a sequence parameter set NAL unit (type 7).
    static bool isHasSPS(const uint8_t* buf, int len);

    // Next start code at or after 'from': returns the offset of the NAL header
    // byte, or -1. Exposed for callers that walk NAL units themselves.
    static int nextNal(const uint8_t* buf, int len, int from);
};
