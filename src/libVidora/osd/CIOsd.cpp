/*
 * Burns text lines, a date-time line and numbers into planar YUV pictures by stamping byte masks.
 * initOsd expands the digits and date-time characters into masks once, setTextLine does the same
 * for a line when its text changes, and the drawing methods then place the finished masks through
 * drawMask, which clips them and picks the ink. The picture size is shared state: drawLines and
 * drawTimeLine store it, while drawDigits and drawDecimal rely on the size stored last. Setting or
 * drawing text and time has no effect until initOsd has run.
 */
#include "osd/CIOsd.h"

#include "CConfigManager.h"
#include "LogSender.h"
#include "osd/COsdFont.h"
#include "video/YUVDrawFun.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The date-time characters in GB2312, in glyph index order:
// 年 月 日 星 期 点 分 秒 一 二 三 四 五 六 日
constexpr uint8_t kTimeChars[15][2] = {
    {0xC4, 0xEA}, {0xD4, 0xC2}, {0xC8, 0xD5}, {0xD0, 0xC7}, {0xC6, 0xDA},
    {0xB5, 0xE3}, {0xB7, 0xD6}, {0xC3, 0xEB}, {0xD2, 0xBB}, {0xB6, 0xFE},
    {0xC8, 0xFD}, {0xCB, 0xC4}, {0xCE, 0xE5}, {0xC1, 0xF9}, {0xC8, 0xD5},
};
// kWeekdayBase is one below the first weekday character because weekdays count from 1: weekday 1
// takes index 8 and weekday 7 takes index 14.
enum TimeChar { kYear = 0, kMonth, kDay, kStar, kPeriod, kHour, kMinute, kSecond, kWeekdayBase = 7 };
enum TimeField { fYear = 0, fMonth, fDay, fWeekday, fHour, fMinute, fSecond };
constexpr int kPointGlyph = 10; // after the ten digits
constexpr int kWeekdaySlot = 13;

// Luma above this counts as bright when choosing the ink of a glyph.
constexpr int kBrightLuma = 180;

int readSetting(int id) {
    CData value;
    getConfigManager().getValue(id, value);
    return value.convertInt();
}

// Tests the luma plane alone; drawMask checks each chroma plane where it writes it.
bool usable(const PictureDesc* pic) { return pic && pic->data[0]; }

} // namespace

// Both colour settings are read once here, so a later configuration change does not reach an
// existing renderer. The variant is kept by reference and must outlive the object. The mask
// buffers start at zero, and drawMask inks 0xFF bytes only, so numbers drawn before initOsd leave
// no mark.
CIOsd::CIOsd(const OsdVariant& variant)
    : m_variant(variant),
      m_autoColor(readSetting(CONFIG_IS_CAN_COLOR)),
      m_defaultColor(readSetting(CONFIG_TEXT_DEFAULT_COLOR)),
      m_lines(static_cast<size_t>(variant.lineCount)),
      m_digitMasks(11 * static_cast<size_t>(variant.cell * variant.cell), 0),
      m_hzMasks(15 * static_cast<size_t>(variant.cell * variant.cell), 0) {
    // Every buffer is sized once here; drawing and text changes never allocate.
    for (TextLine& line : m_lines) {
        line.bits.reset(new uint8_t[kMaxLineChars * static_cast<size_t>(variant.glyphBytes)]);
        line.masks.reset(new uint8_t[kMaxLineChars * static_cast<size_t>(variant.cell * variant.cell)]);
        line.wide.assign(kMaxLineChars, 0);
    }
    // -1 lies below the low limit of each field, so the first valid value counts as a change and
    // fills its slots.
    m_lastTime.fill(-1);
}

CIOsd::~CIOsd() { clear(); }

// Index 10 is the decimal point: with 24-pixel cells its mask starts at byte 10 * 576 = 5760. The
// index is not checked, so callers must keep it within 0..10.
const uint8_t* CIOsd::digitMask(int digit) const {
    return m_digitMasks.data() + static_cast<size_t>(digit) * m_variant.cell * m_variant.cell;
}

const uint8_t* CIOsd::hzMask(int index) const {
    return m_hzMasks.data() + static_cast<size_t>(index) * m_variant.cell * m_variant.cell;
}

// Switching the mode off keeps the last y, u and v. They are cut to a byte when drawn, not here.
void CIOsd::setColor(uint8_t on, int y, int u, int v) {
    m_colorMode = on;
    if (on) {
        m_colorY = y;
        m_colorU = u;
        m_colorV = v;
    }
}

void CIOsd::initOsd() {
    const int cell = m_variant.cell;
    COsdFont font;
    font.setSize(m_variant.fontName);
    const size_t cellArea = static_cast<size_t>(cell * cell);
    // One buffer can serve all the glyphs because the font fills the full glyphBytes on each call,
    // with zeros where it has no data.
    std::vector<uint8_t> bits(static_cast<size_t>(m_variant.glyphBytes));
    for (int i = 0; i <= kPointGlyph; ++i) {
        const char c = i == kPointGlyph ? '.' : static_cast<char>('0' + i);
        font.getAsciiGlyph(&c, bits.data(), m_variant.glyphBytes);
        expandGlyph(bits.data(), m_digitMasks.data() + i * cellArea, cell, cell);
    }
    for (int i = 0; i < 15; ++i) {
        font.getHzGlyph(kTimeChars[i], bits.data(), m_variant.glyphBytes);
        expandGlyph(bits.data(), m_hzMasks.data() + i * cellArea, cell, cell);
    }

    for (TextLine& line : m_lines) {
        line.show = 0;
        line.count = 0;
        line.x = line.y = 0;
        // The stored text has to go together with the count. If it stayed, setting the same text
        // again would look unchanged, skip the rendering and leave the line empty.
        std::memset(line.text, 0, sizeof line.text);
    }

    m_timeX = m_timeY = 0;
    m_lastTime.fill(-1);
    // Each slot gets a valid mask before the fixed characters replace theirs. The slots point into
    // the mask vectors, which must therefore not be resized after construction.
    for (const uint8_t*& slot : m_timeSlots) slot = digitMask(0);
    m_timeSlots[4] = hzMask(kYear);
    m_timeSlots[7] = hzMask(kMonth);
    m_timeSlots[10] = hzMask(kDay);
    m_timeSlots[11] = hzMask(kStar);
    m_timeSlots[12] = hzMask(kPeriod);
    m_timeSlots[16] = hzMask(kHour);
    m_timeSlots[19] = hzMask(kMinute);
    m_timeSlots[22] = hzMask(kSecond);
    m_showTime = 0;
    m_showWeekday = 0;

    // Runs while m_bInit may still be false, so an override must set its state directly and not
    // through setters that test the flag.
    onInit();
    m_bInit = true;
}

void CIOsd::setPictureSize(int width, int height) {
    m_width = width;
    m_height = height;
}

// Maps a point of the reference grid to picture pixels, dropping fractions: x = 101 on a picture
// 352 wide gives 101 * 352 / 704 = 50.
void CIOsd::scalePosition(int x, int y, int width, int height, int* outX, int* outY) const {
    if (m_colorMode) {
        *outX = x;
        *outY = y;
        return;
    }
    // 64-bit products: a large stored position must land off the picture, not wrap.
    const long long sx = static_cast<long long>(x) * width / kRefWidth;
    const long long sy = static_cast<long long>(y) * height / kRefHeight;
    *outX = static_cast<int>(std::clamp<long long>(sx, INT_MIN, INT_MAX));
    *outY = static_cast<int>(std::clamp<long long>(sy, INT_MIN, INT_MAX));
}

// The highest bit of a byte is the leftmost pixel, and width must be a multiple of 8. With width
// 24 a row takes 3 bytes, so pixel 10 of row 2 is bit 5 of byte 7.
void CIOsd::expandGlyph(const uint8_t* bits, uint8_t* mask, int width, int height) {
    const int rowBytes = width / 8;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            mask[i * width + j] = (bits[i * rowBytes + j / 8] >> (7 - j % 8)) & 1 ? 0xFF : 0x00;
}

// The bounds are compared with m_width - w and m_height - h, so a position near INT_MAX is
// rejected without overflowing. While the stored size is still 0 x 0, this rejects every glyph.
void CIOsd::drawMask(PictureDesc* pic, const uint8_t* mask, int x, int y, int w, int h) {
    if (!usable(pic) || !mask) return;
    // Whole glyphs only: one that does not fit completely is skipped.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > m_width - w || y > m_height - h) return;

    uint8_t* const luma = pic->data[0];
    const int ls = pic->linesize[0];
    uint8_t ink;
    if (m_autoColor) {
        // Sample a square around the middle of the cell: white text unless at
        // least two thirds of it is already bright.
        const int d = w / 4;
        // The square lies inside the cell, which the check above has placed wholly in the picture,
        // so these reads need no clipping of their own.
        const int cx = x + w / 2, cy = y + h / 2;
        int bright = 0;
        for (int r = cy - d; r < cy + d; ++r) {
            const uint8_t* row = luma + static_cast<long>(r) * ls;
            for (int c = cx - d; c < cx + d; ++c) bright += row[c] > kBrightLuma;
        }
        // A 24-pixel cell gives d = 6 and an area of 144, so 95 bright pixels still mean white ink
        // and 96 mean black. The choice is made per glyph, so one line can mix both.
        const int area = (2 * d) * (2 * d);
        ink = bright < area * 2 / 3 ? 0xFF : 0x00;
    } else {
        ink = m_defaultColor ? 0xFF : 0x00;
    }

    if (m_colorMode) {
        ink = static_cast<uint8_t>(m_colorY);
        uint8_t* const u = pic->data[1];
        uint8_t* const v = pic->data[2];
        // The V plane is addressed with the stride of the U plane, so both must have the same line
        // size.
        const int cls = pic->linesize[1];
        for (int i = 0; i < h; ++i) {
            uint8_t* row = luma + static_cast<long>(y + i) * ls + x;
            const uint8_t* m = mask + i * w;
            // One chroma sample covers 2 x 2 luma pixels: the pixel at (101, 51) colours the
            // sample in column 50 of row 25. Pixels just outside a stroke can share its sample and
            // take on its tint.
            const long crow = static_cast<long>((y + i) / 2) * cls;
            for (int k = 0; k < w; ++k) {
                if (m[k] != 0xFF) continue;
                row[k] = ink;
                if (u) u[crow + (x + k) / 2] = static_cast<uint8_t>(m_colorU);
                if (v) v[crow + (x + k) / 2] = static_cast<uint8_t>(m_colorV);
            }
        }
        return;
    }
    // Without colour mode only luma is written, and the chroma planes keep the picture's own
    // values.
    for (int i = 0; i < h; ++i) {
        uint8_t* row = luma + static_cast<long>(y + i) * ls + x;
        const uint8_t* m = mask + i * w;
        for (int k = 0; k < w; ++k)
            if (m[k] == 0xFF) row[k] = ink;
    }
}

// ---- text lines -----------------------------------------------------------

void CIOsd::setTextLine(int line, const char* text, int x, int y) {
    if (!m_bInit || !text || x < 0 || y < 0) return;
    // Looking one byte past the limit tells a text of exactly 100 bytes from one that is too long,
    // without scanning further.
    const size_t len = strnlen(text, kMaxLineText + 1);
    if (len > kMaxLineText) return;
    if (line < 0 || line >= m_variant.lineCount) {
        if (m_variant.logBadLine) VLOG("The osd area is error.");
        return;
    }
    TextLine& l = m_lines[static_cast<size_t>(line)];
    const size_t oldLen = strnlen(l.text, kMaxLineText);
    // The lengths are compared first, because memcmp over len bytes alone would take "AB" for
    // unchanged when "ABC" is stored. A call that only moves the line keeps its glyphs.
    if (len != oldLen || std::memcmp(text, l.text, len) != 0) {
        COsdFont font;
        font.setSize(m_variant.fontName);
        const int cell = m_variant.cell;
        const int gb = m_variant.glyphBytes;
        int count = 0;
        size_t i = 0;
        while (i < len && count < kMaxLineChars) {
            uint8_t* bits = l.bits.get() + static_cast<size_t>(count) * gb;
            const auto b = static_cast<uint8_t>(text[i]);
            // A set high bit marks the first byte of a two-byte character; all other bytes are
            // characters of their own.
            if (b & 0x80) {
                // A lead byte with nothing after it is the end of the text.
                if (i + 1 >= len) break;
                font.getHzGlyph(reinterpret_cast<const uint8_t*>(text + i), bits, gb);
                i += 2;
            } else {
                font.getAsciiGlyph(text + i, bits, gb);
                i += 1;
            }
            // The advance class follows the first byte read as a signed value,
            // so control bytes count as wide.
            l.wide[static_cast<size_t>(count)] = static_cast<signed char>(b) < 0x20;
            expandGlyph(bits, l.masks.get() + static_cast<size_t>(count) * cell * cell, cell, cell);
            ++count;
        }
        l.count = count;
        std::memset(l.text, 0, sizeof l.text);
        // Stores the whole text, including characters dropped after the 50th, so that setting the
        // same text again is recognised as unchanged.
        std::memcpy(l.text, text, len);
    }
    l.x = x;
    l.y = y;
}

// Needs no initOsd, but initOsd hides the line again. Drawing tests for exactly 1, so any other
// value hides it.
void CIOsd::setLineShow(int line, uint8_t show) {
    if (line >= 0 && line < m_variant.lineCount) m_lines[static_cast<size_t>(line)].show = show;
}

void CIOsd::drawLine(PictureDesc* pic, const TextLine& line, int x, int y) {
    const int cell = m_variant.cell;
    for (int k = 0; k < line.count; ++k) {
        drawMask(pic, line.masks.get() + static_cast<size_t>(k) * cell * cell, x, y, cell, cell);
        // The advance depends on the next character too. The last one has no successor, and with
        // 50 characters the lookup would read past the end of wide.
        if (k + 1 == line.count) break;
        // Past the right edge every later glyph is skipped too; stop before x can overflow.
        if (x > m_width) break;
        // The index is twice the current class plus the next class: narrow followed by wide is 0 *
        // 2 + 1 = 1, a step of 20 in the 24-pixel face.
        x += m_variant.advance[line.wide[static_cast<size_t>(k)] * 2 + line.wide[static_cast<size_t>(k) + 1]];
    }
}

void CIOsd::drawLines(PictureDesc* pic, int width, int height) {
    if (!m_bInit) return;
    // Stored before the picture is tested, so numbers drawn later are clipped to this size even if
    // pic was unusable here.
    setPictureSize(width, height);
    if (!usable(pic)) return;
    const int positioned = std::min(m_variant.positionedLines, m_variant.lineCount);
    for (int n = 0; n < positioned; ++n) {
        const TextLine& line = m_lines[static_cast<size_t>(n)];
        if (line.show != 1) continue;
        int x, y;
        scalePosition(line.x, line.y, width, height, &x, &y);
        drawLine(pic, line, x, y);
    }
    if (m_variant.bottomRightLine && m_variant.lineCount > 6) {
        const TextLine& line = m_lines[6];
        // The line's own x and y are ignored. Ten characters on a 352 x 288 picture start at x =
        // 352 - 24 - 80 = 248 and y = 256.
        if (line.show == 1) drawLine(pic, line, width - 24 - 8 * line.count, height - 32);
    }
}

// ---- date-time line and numbers ---------------------------------------------

void CIOsd::setDigitSlots(int first, int count, unsigned value) {
    char buf[16];
    // Zero padding fills all the slots: year 7 becomes "0007". The ranges in setTimeFields keep a
    // value from needing more digits than it has slots.
    std::snprintf(buf, sizeof buf, count == 4 ? "%04u" : "%02u", value);
    for (int i = 0; i < count; ++i) m_timeSlots[static_cast<size_t>(first + i)] = digitMask(buf[i] - '0');
}

void CIOsd::setTimeFields(int x, int y, int year, int month, int day, int weekday, int hour,
                          int minute, int second) {
    if (!m_bInit) return;
    struct Field {
        int field, value, low, high, firstSlot, digits;
    };
    // Columns follow the order of Field. The weekday has no digits because it is a single
    // character, set by its own branch below.
    const Field fields[] = {
        {fYear, year, 0, 9999, 0, 4},  {fMonth, month, 0, 12, 5, 2},   {fDay, day, 0, 31, 8, 2},
        {fWeekday, weekday, 1, 7, kWeekdaySlot, 0},
        {fHour, hour, 0, 23, 14, 2},   {fMinute, minute, 0, 59, 17, 2}, {fSecond, second, 0, 59, 20, 2},
    };
    for (const Field& f : fields) {
        // A rejected value is not remembered, so the slots and m_lastTime stay in step. Month 0
        // and day 0 are accepted.
        if (f.value == m_lastTime[static_cast<size_t>(f.field)] || f.value < f.low || f.value > f.high) continue;
        m_lastTime[static_cast<size_t>(f.field)] = f.value;
        if (f.field == fWeekday)
            m_timeSlots[kWeekdaySlot] = hzMask(kWeekdayBase + f.value);
        else
            setDigitSlots(f.firstSlot, f.digits, static_cast<unsigned>(f.value));
    }
    m_timeX = x;
    m_timeY = y;
}

void CIOsd::setTimeFlags(uint8_t showTime, uint8_t showWeekday) {
    m_showTime = showTime;
    m_showWeekday = showWeekday;
}

void CIOsd::drawTimeLine(PictureDesc* pic, int width, int height) {
    // A hidden time line returns before the size is stored, so it does not change the clipping of
    // numbers.
    if (!m_bInit || !m_showTime) return;
    setPictureSize(width, height);
    const int cell = m_variant.cell;
    long long x = static_cast<long long>(m_timeX) + m_variant.timeStartOffset;
    for (int slot = 0; slot < kTimeSlots; ++slot) {
        // Skipped slots add no advance either, so the hour moves left to close the gap: by 22 + 27
        // + 42 = 91 pixels in the 24-pixel face.
        if (!m_showWeekday && slot >= 11 && slot <= 13) continue;
        if (x >= INT_MIN && x <= INT_MAX)
            drawMask(pic, m_timeSlots[static_cast<size_t>(slot)], static_cast<int>(x), m_timeY, cell, cell);
        // timeAdvance has 22 entries for 23 slots, so the last slot must not look one up.
        if (slot + 1 < kTimeSlots) x += m_variant.timeAdvance[slot];
    }
}

void CIOsd::drawDigits(PictureDesc* pic, unsigned value, int x, int y) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", value);
    long long px = x;
    for (const char* p = buf; *p && px <= INT_MAX; ++p) {
        drawMask(pic, digitMask(*p - '0'), static_cast<int>(px), y, m_variant.cell, m_variant.cell);
        // Digits stand closer than their cells are wide: with 24-pixel cells the step is 14, so
        // "123" at x = 100 is drawn at 100, 114 and 128.
        px += m_variant.cell / 2 + 2;
    }
}

void CIOsd::drawDecimal(PictureDesc* pic, double value, int x, int y) {
    // "%0.3f" of the largest doubles is a little over 300 characters.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%0.3f", value);
    long long px = x;
    for (const char* p = buf; *p && px <= INT_MAX; ++p) {
        const uint8_t* mask;
        if (*p >= '0' && *p <= '9') {
            mask = digitMask(*p - '0');
        } else {
            // The extra step comes before the point. In the 24-pixel face 1.5 prints as "1.500"
            // from x = 0 with the 1 at 0, the point at 14 + 16 = 30 and the next digit at 44.
            px += m_variant.floatSkip;
            mask = digitMask(kPointGlyph);
        }
        // Tested again because floatSkip may have moved px past INT_MAX since the loop condition.
        if (px <= INT_MAX) drawMask(pic, mask, static_cast<int>(px), y, m_variant.cell, m_variant.cell);
        px += m_variant.cell / 2 + 2;
    }
}

// ---- overlay defaults: only COsd24 has shapes ---------------------------------

void CIOsd::drawRect(PictureDesc*, int, int, int, int) {}
int CIOsd::setRect(int, int, int, int) { return -1; }
int CIOsd::setGrid(uint8_t, const char*) { return -1; }
void CIOsd::drawOverlay(PictureDesc*) {}
