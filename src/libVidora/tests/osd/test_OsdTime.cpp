// Date-time line, numbers and the overlay shapes of COsd24.
#include "OsdTestPicture.h"
#include "osd/COsd16.h"
#include "osd/COsd24.h"
#include "osd/COsd8.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint8_t kDark = 16;
constexpr int kW = 704, kH = 576;

// The 23 slots of the date-time line: the characters shown and their x
// positions on COsd16 with x = 100, worked out by hand from the advances.
struct Slot {
    std::string ch;
    int x;
};

std::vector<Slot> timeLine16(const std::string& digits /* 14 digits yyyyMMddHHmmss */,
                             const std::string& weekday /* empty: no weekday part */) {
    auto d = [&](int i) { return std::string(1, digits[static_cast<size_t>(i)]); };
    std::vector<Slot> s = {
        {d(0), 100}, {d(1), 107}, {d(2), 114}, {d(3), 121}, {gb::kNian, 133},
        {d(4), 145}, {d(5), 152}, {gb::kYue, 162},
        {d(6), 174}, {d(7), 181}, {gb::kRi, 191},
    };
    const int shift = weekday.empty() ? 0 : 56; // 星 16 + 期 16 + weekday 24
    if (!weekday.empty()) {
        s.push_back({gb::kXing, 215});
        s.push_back({gb::kQi, 231});
        s.push_back({weekday, 247});
    }
    const std::vector<Slot> rest = {
        {d(8), 215}, {d(9), 222}, {gb::kDian, 232}, {d(10), 244}, {d(11), 251}, {gb::kFen, 263},
        {d(12), 273}, {d(13), 280}, {gb::kMiao, 292},
    };
    for (Slot r : rest) {
        r.x += shift;
        s.push_back(r);
    }
    return s;
}

int drawTimeMismatches(CIOsd& osd, const char* family, const std::vector<Slot>& slots, int y) {
    TestPicture p(kW, kH, kDark);
    osd.drawTime(p.pic(), kW, kH);
    InkMap ink(kW, kH);
    for (const Slot& s : slots) ink.stamp(family, s.ch, s.x, y);
    return ink.mismatches(p, 255, kDark);
}

} // namespace

TEST(OsdTime, InitialLineShowsZerosBetweenTheFixedCharacters) {
    COsd16 osd;
    osd.initOsd();
    osd.setTime(100, 40, -1, -1, -1, -1, -1, -1, -1); // all out of range: only moves the line
    TestPicture p(kW, kH, kDark);
    osd.drawTime(p.pic(), kW, kH); // not shown yet
    EXPECT_EQ(InkMap(kW, kH).mismatches(p, 255, kDark), 0);

    osd.setTimeShow(1, 1);
    // The weekday slot shows the digit 0 too until a weekday is set.
    EXPECT_EQ(drawTimeMismatches(osd, "16", timeLine16("00000000000000", "0"), 40), 0);
    osd.setTimeShow(1, 0);
    EXPECT_EQ(drawTimeMismatches(osd, "16", timeLine16("00000000000000", ""), 40), 0);
}

TEST(OsdTime, FieldsUpdateAndOutOfRangeValuesAreIgnored) {
    COsd16 osd;
    osd.initOsd();
    osd.setTimeShow(1, 1);
    osd.setTime(100, 40, 2024, 3, 15, 5, 9, 7, 58);
    EXPECT_EQ(drawTimeMismatches(osd, "16", timeLine16("20240315090758", gb::kWu), 40), 0);

    // Month 13, day 32, weekday 8, hour 24, minute and second 60: kept as they
    // were; the year changes and the line moves.
    osd.setTime(0, 60, 2025, 13, 32, 8, 24, 60, 60);
    std::vector<Slot> moved = timeLine16("20250315090758", gb::kWu);
    for (Slot& s : moved) s.x -= 100;
    EXPECT_EQ(drawTimeMismatches(osd, "16", moved, 60), 0);
}

TEST(OsdTime, StartAndAdvancesPerRenderer) {
    struct Case {
        CIOsd* osd;
        const char* family;
        int firstX; // first year digit for x = 100
        int nianX;  // 年
        int secondX; // 秒 with the weekday part
    };
    COsd8 osd8;
    COsd16 osd16;
    COsd24 osd24;
    const Case cases[] = {
        {&osd8, "8", 94, 121, 94 + 6 + 6 + 6 + 9 + 7 + 6 + 8 + 8 + 6 + 8 + 11 + 10 + 11 + 8 + 6 + 8 + 8 + 6 + 8 + 8 + 6 + 8},
        {&osd16, "16", 100, 133, 348},
        {&osd24, "24", 100, 171, 100 + 17 * 3 + 20 + 22 + 17 + 20 + 22 + 17 + 20 + 42 + 22 + 27 + 42 + 17 + 17 + 22 + 17 + 20 + 22 + 17 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        c.osd->initOsd();
        c.osd->setTime(100, 10, 8888, -1, -1, -1, -1, -1, -1);
        c.osd->setTimeShow(1, 1);
        TestPicture p(kW, kH, kDark);
        c.osd->drawTime(p.pic(), kW, kH);
        // Probe three glyphs by drawing them alone over the same spots of a
        // copy and comparing the ink inside their cells.
        const int cell = c.osd->cellSize();
        for (auto [ch, x] : {std::pair<std::string, int>{"8", c.firstX}, {gb::kNian, c.nianX}, {gb::kMiao, c.secondX}}) {
            InkMap ink(kW, kH);
            ink.stamp(c.family, ch, x, 10);
            int missing = 0;
            for (int yy = 10; yy < 10 + cell; ++yy)
                for (int xx = x; xx < x + cell; ++xx) missing += ink.at(xx, yy) && p.luma(xx, yy) != 255;
            EXPECT_EQ(missing, 0) << "glyph at " << x;
        }
        // Nothing left of the first glyph.
        int stray = 0;
        for (int yy = 0; yy < kH; ++yy)
            for (int xx = 0; xx < c.firstX; ++xx) stray += p.luma(xx, yy) != kDark;
        EXPECT_EQ(stray, 0);
    }
}

TEST(OsdTime, Numbers) {
    struct Case {
        bool isFloat;
        double value;
        std::vector<Slot> expected;
    };
    // Digits 10 apart on 16-pixel cells; a non-digit first moves x by 5 and is drawn as the point.
    const Case cases[] = {
        {false, 1234, {{"1", 10}, {"2", 20}, {"3", 30}, {"4", 40}}},
        {false, 0, {{"0", 10}}},
        {true, 3.5, {{"3", 10}, {".", 25}, {"5", 35}, {"0", 45}, {"0", 55}}},
        {true, -1, {{".", 15}, {"1", 25}, {".", 40}, {"0", 50}, {"0", 60}, {"0", 70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        COsd16 osd;
        osd.initOsd();
        TestPicture p(kW, kH, kDark);
        osd.drawText(p.pic(), kW, kH); // sets the picture size the numbers clip against
        if (c.isFloat)
            osd.drawFloat(p.pic(), c.value, 10, 30);
        else
            osd.drawNumber(p.pic(), static_cast<unsigned>(c.value), 10, 30);
        InkMap ink(kW, kH);
        for (const Slot& s : c.expected) ink.stamp("16", s.ch, s.x, 30);
        EXPECT_EQ(ink.mismatches(p, 255, kDark), 0);
    }
    // On COsd24: 14 apart, 16 before the point.
    COsd24 big;
    big.initOsd();
    TestPicture p(kW, kH, kDark);
    big.drawText(p.pic(), kW, kH);
    big.drawFloat(p.pic(), 3.5, 10, 30);
    InkMap ink(kW, kH);
    for (const Slot& s : std::vector<Slot>{{"3", 10}, {".", 40}, {"5", 54}, {"0", 68}, {"0", 82}})
        ink.stamp("24", s.ch, s.x, 30);
    EXPECT_EQ(ink.mismatches(p, 255, kDark), 0);
}

namespace {

// Pixels of the three-pixel frame drawRect(x, y, w, h) must set, computed
// independently as a set of points.
std::set<std::pair<int, int>> frame(int x, int y, int w, int h) {
    std::set<std::pair<int, int>> pts;
    for (int row : {y - 1, y, y + 1, y + h - 2, y + h - 1, y + h})
        for (int c = x; c < x + w; ++c) pts.insert({c, row});
    for (int col : {x - 1, x, x + 1, x + w - 2, x + w - 1, x + w})
        for (int r = y; r < y + h; ++r) pts.insert({col, r});
    return pts;
}

int overlayMismatches(COsd24& osd, const std::set<std::pair<int, int>>& expected) {
    TestPicture p(kW, kH, kDark);
    osd.drawText(p.pic(), kW, kH);
    osd.drawOverlay(p.pic());
    int bad = 0;
    for (int yy = 0; yy < kH; ++yy)
        for (int xx = 0; xx < kW; ++xx) {
            const bool in = expected.count({xx, yy}) != 0;
            bad += p.luma(xx, yy) != (in ? 255 : kDark);
        }
    for (int yy = 0; yy < kH / 2; ++yy)
        for (int xx = 0; xx < kW / 2; ++xx) bad += p.cb(xx, yy) != 128;
    return bad;
}

} // namespace

TEST(OsdOverlay, GridFramesMarkedCells) {
    COsd24 osd;
    EXPECT_EQ(osd.setGrid(1, "1"), -1); // before initOsd
    osd.initOsd();
    std::string marks(396, '0');
    marks[0] = '1';
    EXPECT_EQ(osd.setGrid(1, marks.c_str()), 0);
    const auto first = frame(2, 2, 28, 28); // top left corner (2, 2)
    EXPECT_TRUE(first.count({1, 2}) && first.count({30, 29}) && !first.count({1, 1}));
    EXPECT_EQ(overlayMismatches(osd, first), 0);

    // The last cell (row 17, column 21) and one in the middle; other characters are not marks.
    marks[0] = 'x';
    marks[17 * 22 + 21] = '1';
    marks[5 * 22 + 3] = '1';
    osd.setGrid(1, marks.c_str());
    auto two = frame(21 * 32 + 2, 17 * 32 + 2, 28, 28);
    const auto mid = frame(3 * 32 + 2, 5 * 32 + 2, 28, 28);
    two.insert(mid.begin(), mid.end());
    EXPECT_EQ(overlayMismatches(osd, two), 0);

    // A marks text shorter than the grid: read up to its end only.
    osd.setGrid(1, "01");
    EXPECT_EQ(overlayMismatches(osd, frame(32 + 2, 2, 28, 28)), 0);
    // Off clears every mark; on again with no marks frames nothing.
    osd.setGrid(0, nullptr);
    EXPECT_EQ(overlayMismatches(osd, {}), 0);
    osd.setGrid(1, std::string(396, '0').c_str());
    EXPECT_EQ(overlayMismatches(osd, {}), 0);
}

TEST(OsdOverlay, Rectangle) {
    COsd24 osd;
    EXPECT_EQ(osd.setRect(10, 10, 50, 40), -1); // before initOsd
    osd.initOsd();
    EXPECT_EQ(osd.setRect(100, 120, 50, 40), 0);
    EXPECT_EQ(overlayMismatches(osd, frame(100, 120, 50, 40)), 0);

    // Partly outside the picture: only the pixels inside are set.
    EXPECT_EQ(osd.setRect(690, 560, 40, 40), 0);
    std::set<std::pair<int, int>> inside;
    for (auto pt : frame(690, 560, 40, 40))
        if (pt.first < kW && pt.second < kH) inside.insert(pt);
    EXPECT_EQ(overlayMismatches(osd, inside), 0);
    EXPECT_EQ(osd.setRect(-5, -5, 20, 20), 0);
    inside.clear();
    for (auto pt : frame(-5, -5, 20, 20))
        if (pt.first >= 0 && pt.second >= 0) inside.insert(pt);
    EXPECT_EQ(overlayMismatches(osd, inside), 0);

    // Width and height zero switch it off.
    EXPECT_EQ(osd.setRect(10, 10, 0, 0), 0);
    EXPECT_EQ(overlayMismatches(osd, {}), 0);

    // The smaller renderers have no shapes.
    COsd16 small;
    small.initOsd();
    EXPECT_EQ(small.setRect(10, 10, 50, 40), -1);
    EXPECT_EQ(small.setGrid(1, "1"), -1);
}
