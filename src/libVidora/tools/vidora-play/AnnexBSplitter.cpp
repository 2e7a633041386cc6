/*
 * Finds the start codes in one pass, then walks the NAL units between them and groups them into
 * offset and size ranges over the input.
 */
#include "AnnexBSplitter.h"

std::vector<AccessUnit> splitAccessUnits(const std::vector<uint8_t>& s, bool hevc)
{
    std::vector<size_t> starts; // first byte of each start code
    const size_t n = s.size();
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero before 00 00 01 makes it a four-byte start code: a match at 11 is recorded as
            // 10, and the header is then at 14.
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<AccessUnit> units;
    AccessUnit cur;
    bool haveSlice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t b = starts[k];
        size_t e = k + 1 < starts.size() ? starts[k + 1] : n;
        size_t h = b + (s[b + 2] == 1 ? 3 : 4);
        // Skips a start code with nothing after it, so s[h] stays in range.
        if (h >= e)
            continue;
        bool vcl, first = false, key, prefix;
        if (!hevc) {
            int t = s[h] & 0x1F;
            vcl = t == 1 || t == 5;
            first = vcl && h + 1 < e && (s[h + 1] & 0x80); // first_mb_in_slice == 0
            key = t == 5;
            prefix = t == 6 || t == 7 || t == 8 || t == 9;
        } else {
            int t = (s[h] >> 1) & 0x3F;
            vcl = t < 32;
            first = vcl && h + 2 < e && (s[h + 2] & 0x80); // first_slice_segment_in_pic_flag
            key = t >= 16 && t <= 21;
            prefix = (t >= 32 && t <= 35) || t == 39;
        }
        // A new access unit starts at a prefix NAL or a first slice after a slice.
        if (haveSlice && (prefix || first)) {
            units.push_back(cur);
            cur = AccessUnit{};
            haveSlice = false;
        }
        if (cur.size == 0)
            cur.offset = b;
        cur.size = e - cur.offset;
        haveSlice |= vcl;
        cur.key |= key;
    }
    // Trailing parameter sets or SEI without a slice are dropped.
    if (haveSlice)
        units.push_back(cur);
    return units;
}
