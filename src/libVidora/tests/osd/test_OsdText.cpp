// Text lines: glyph positions on the three renderers, automatic ink colour,
// whole-glyph clipping at the picture edges, colour mode, text limits, the
// renderer choice by picture size, and text changes racing with drawing.
#include "OsdTestPicture.h"
#include "osd/COsdImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kDark = 16;

struct Glyph {
    std::string ch; // one character: 1 byte ASCII or 2 bytes GB2312
    int x, y;
};

struct PositionCase {
    const char* name;
    int width, height;
    int line;
    std::string text;
    int x, y;
    const char* family; // the renderer COsdImpl must pick for this size
    std::vector<Glyph> expected;
};

// The whole luma plane must be the dark background except exactly the ink of
// the expected glyphs (white: auto colour over a dark picture).
void expectDrawn(const PositionCase& c) {
    SCOPED_TRACE(c.name);
    COsdImpl osd;
    osd.init();
    osd.setText(c.line, c.text.c_str(), c.x, c.y);
    osd.setShow(c.line, 1);
    osd.selectBySize(c.width, c.height);
    ASSERT_STREQ(osd.current()->fontName(), c.family);
    TestPicture p(c.width, c.height, kDark);
    osd.drawText(p.pic(), c.width, c.height);

    InkMap ink(c.width, c.height);
    for (const Glyph& g : c.expected) ink.stamp(c.family, g.ch, g.x, g.y);
    EXPECT_EQ(ink.mismatches(p, 255, kDark), 0);
}

} // namespace

TEST(OsdText, GlyphPositions) {
    const std::string guo = gb::kGuo;
    const std::vector<PositionCase> cases = {
        // The speed indicator: two 24-pixel cells 16 apart on D1...
        {"x2 on 704x576", 704, 576, 0, "x2", 620, 520, "24", {{"x", 620, 520}, {"2", 636, 520}}},
        // ...mapped from the 704 x 576 grid and 8 apart on CIF...
        {"x2 on 352x288", 352, 288, 0, "x2", 620, 520, "16", {{"x", 310, 260}, {"2", 318, 260}}},
        // ...and on QCIF both cells would cross the bottom edge (130 + 16 > 144).
        {"x2 on 176x144", 176, 144, 0, "x2", 620, 520, "8", {}},
        {"x2 on 176x144 higher up", 176, 144, 0, "x2", 620, 500, "8", {{"x", 155, 125}}},
        // Advances by the classes of neighbours: n->w 20, w->n 20, w->w 26.
        {"mixed advances", 704, 576, 3, "a" + guo + "b" + guo + guo, 100, 100, "24",
         {{"a", 100, 100}, {guo, 120, 100}, {"b", 140, 100}, {guo, 160, 100}, {guo, 186, 100}}},
        // A code outside the table is a blank wide cell; a lead byte at the end is dropped.
        {"bad code is blank", 704, 576, 0, "A\xFF\xFF" "B", 100, 100, "24", {{"A", 100, 100}, {"B", 140, 100}}},
        {"lead byte at the end", 704, 576, 0, "AB\xB9", 100, 100, "24", {{"A", 100, 100}, {"B", 116, 100}}},
        // A glyph exactly touching the right / bottom edge is drawn, one pixel more is not.
        {"right edge", 704, 576, 0, "x2", 680, 100, "24", {{"x", 680, 100}}},
        {"bottom edge fits", 704, 576, 0, "x2", 100, 552, "24", {{"x", 100, 552}, {"2", 116, 552}}},
        {"bottom edge crossed", 704, 576, 0, "x2", 100, 553, "24", {}},
        // Line 6 of the 16-pixel renderers sits at the bottom right whatever its position.
        {"line 6 bottom right", 352, 288, 6, "ab", 10, 10, "16", {{"a", 312, 256}, {"b", 320, 256}}},
        {"line 6 of COsd24 is placed", 704, 576, 6, "ab", 10, 10, "24", {{"a", 10, 10}, {"b", 26, 10}}},
    };
    for (const PositionCase& c : cases) expectDrawn(c);
}

// Ink is chosen per glyph from the luma under the middle of its cell: white
// unless at least two thirds of the sampled square (12 x 12 of a 24 cell,
// threshold 96 pixels above 180) is bright.
TEST(OsdText, AutoColourFollowsTheBackground) {
    struct Case {
        uint8_t background;
        int brightInSquare; // pixels of the sampled square raised to 181
        uint8_t ink;
    };
    const Case cases[] = {
        {255, 0, 0x00}, // over white: black
        {0, 0, 0xFF},   // over black: white
        {180, 0, 0xFF}, // 180 is not bright
        {0, 96, 0x00},  // exactly two thirds bright: black
        {0, 95, 0xFF},  // one pixel fewer: white
    };
    const int x = 200, y = 100, cell = 24, d = cell / 4;
    std::vector<uint8_t> full(cell * cell, 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.background) << "/" << c.brightInSquare);
        COsd24 osd;
        osd.initOsd();
        osd.setPictureSize(704, 576);
        TestPicture p(704, 576, c.background);
        int n = 0;
        for (int r = y + cell / 2 - d; r < y + cell / 2 + d; ++r)
            for (int k = x + cell / 2 - d; k < x + cell / 2 + d && n < c.brightInSquare; ++k, ++n)
                p.luma(k, r) = 181;
        osd.drawMask(p.pic(), full.data(), x, y, cell, cell);
        EXPECT_EQ(p.luma(x, y), c.ink);
        EXPECT_EQ(p.luma(x + cell - 1, y + cell - 1), c.ink);
        EXPECT_EQ(p.luma(x - 1, y), c.background); // nothing outside the cell
        EXPECT_EQ(p.cb(x / 2, y / 2), 128);        // chroma untouched
    }
}

// Colour mode: positions are picture pixels, ink is the given Y and the chroma
// samples under the ink take U and V.
TEST(OsdText, ColourModeDrawsAtPixelPositionsWithChroma) {
    COsd24 osd;
    osd.setColor(1, 200, 50, 60); // stored before initialisation too
    osd.initOsd();
    osd.setText(0, "x2", 100, 40);
    osd.setShow(0, 1);
    TestPicture p(352, 288, kDark);
    osd.drawText(p.pic(), 352, 288);

    InkMap ink(352, 288);
    ink.stamp("24", "x", 100, 40);
    ink.stamp("24", "2", 116, 40);
    EXPECT_EQ(ink.mismatches(p, 200, kDark), 0);
    int chromaBad = 0;
    for (int yy = 0; yy < 144; ++yy)
        for (int xx = 0; xx < 176; ++xx) {
            const bool under = ink.at(2 * xx, 2 * yy) || ink.at(2 * xx + 1, 2 * yy) ||
                               ink.at(2 * xx, 2 * yy + 1) || ink.at(2 * xx + 1, 2 * yy + 1);
            chromaBad += p.cb(xx, yy) != (under ? 50 : 128);
            chromaBad += p.cr(xx, yy) != (under ? 60 : 128);
        }
    EXPECT_EQ(chromaBad, 0);
}

TEST(OsdText, TextLimitsAndPositions) {
    COsd24 osd;
    osd.setText(0, "x2", 620, 520); // before initOsd: ignored
    osd.initOsd();
    osd.setShow(0, 1);
    auto drawn = [&]() {
        TestPicture p(704, 576, kDark);
        osd.drawText(p.pic(), 704, 576);
        return p;
    };
    EXPECT_EQ(InkMap(704, 576).mismatches(drawn(), 255, kDark), 0);

    osd.setText(0, "x2", 620, 520);
    InkMap at620(704, 576);
    at620.stamp("24", "x", 620, 520);
    at620.stamp("24", "2", 636, 520);
    EXPECT_EQ(at620.mismatches(drawn(), 255, kDark), 0);

    // Ignored: 101 bytes, negative positions.
    osd.setText(0, std::string(101, 'A').c_str(), 0, 0);
    osd.setText(0, "x2", -1, 10);
    osd.setText(0, "x2", 10, -1);
    EXPECT_EQ(at620.mismatches(drawn(), 255, kDark), 0);

    // Same text, new position: the line moves.
    osd.setText(0, "x2", 100, 100);
    InkMap at100(704, 576);
    at100.stamp("24", "x", 100, 100);
    at100.stamp("24", "2", 116, 100);
    EXPECT_EQ(at100.mismatches(drawn(), 255, kDark), 0);

    // Exactly 100 bytes is accepted; 100 Chinese bytes are 50 characters, all kept.
    std::string hundred;
    for (int i = 0; i < 50; ++i) hundred += gb::kGuo;
    osd.setText(0, hundred.c_str(), 0, 0);
    InkMap wide(704, 576);
    for (int i = 0; i < 50; ++i) wide.stamp("24", gb::kGuo, 26 * i, 0); // those past 680 are clipped
    EXPECT_EQ(wide.mismatches(drawn(), 255, kDark), 0);
    // 60 narrow characters in 60 bytes: characters past the 50th are dropped.
    COsd16 small;
    small.initOsd();
    small.setText(0, (std::string(50, 'A') + std::string(10, 'B')).c_str(), 0, 0);
    small.setShow(0, 1);
    TestPicture p5(704, 576, kDark);
    small.drawText(p5.pic(), 704, 576); // mapped 1:1, 8 pixels per character
    InkMap fifty(704, 576);
    for (int i = 0; i < 50; ++i) fifty.stamp("16", "A", 8 * i, 0);
    EXPECT_EQ(fifty.mismatches(p5, 255, kDark), 0);
}

TEST(OsdText, LinesOutOfRange) {
    COsd24 big;
    COsd16 small;
    big.initOsd();
    small.initOsd();
    big.setText(17, "x2", 0, 0);  // logs "The osd area is error."
    big.setText(-1, "x2", 0, 0);
    small.setText(7, "x2", 0, 0); // silent
    for (int line : {-1, 17, 1000}) big.setShow(line, 1);
    for (int line : {-1, 7}) small.setShow(line, 1);
    TestPicture p(704, 576, kDark);
    big.drawText(p.pic(), 704, 576);
    small.drawText(p.pic(), 704, 576);
    EXPECT_EQ(InkMap(704, 576).mismatches(p, 255, kDark), 0);
}

TEST(OsdText, RendererChosenByPictureSize) {
    struct Case {
        int width, height;
        const char* family;
    };
    const Case cases[] = {
        {704, 576, "24"}, {704, 480, "24"}, {1280, 720, "24"}, {1280, 960, "24"}, {960, 576, "24"},
        {352, 288, "16"}, {352, 240, "16"}, {528, 384, "16"}, {528, 320, "16"}, {704, 288, "16"},
        {704, 240, "16"}, {320, 240, "16"}, {176, 144, "8"},  {176, 120, "8"},  {800, 600, "24"},
        {1920, 1080, "24"}, {0, 0, "24"},
    };
    COsdImpl osd;
    EXPECT_EQ(osd.current(), nullptr);
    for (const Case& c : cases) {
        osd.selectBySize(c.width, c.height);
        EXPECT_STREQ(osd.current()->fontName(), c.family) << c.width << "x" << c.height;
    }
    EXPECT_EQ(osd.current(), static_cast<CIOsd*>(&osd.osd24()));
}

TEST(OsdText, NothingDrawsUninitialisedOrUnselected) {
    COsdImpl osd;
    TestPicture p(704, 576, kDark);
    osd.init();
    osd.setText(0, "x2", 620, 520);
    osd.setShow(0, 1);
    osd.drawText(p.pic(), 704, 576); // no renderer selected yet
    osd.selectBySize(704, 576);
    osd.uninit();
    osd.drawText(p.pic(), 704, 576);
    EXPECT_EQ(InkMap(704, 576).mismatches(p, 255, kDark), 0);
    osd.init(); // texts are emptied by initialisation
    osd.drawText(p.pic(), 704, 576);
    EXPECT_EQ(InkMap(704, 576).mismatches(p, 255, kDark), 0);
}

// The caller's thread changes the text while the decode thread draws: every
// picture shows one whole text, never a mix of old and new glyphs.
TEST(OsdText, TextChangesNeverTearAPicture) {
    COsdImpl osd;
    osd.init();
    osd.setText(0, "AAAA", 100, 100);
    osd.setShow(0, 1);
    osd.selectBySize(352, 288);
    InkMap a(352, 288), b(352, 288);
    for (int i = 0; i < 4; ++i) {
        a.stamp("16", "A", 50 + 8 * i, 50);
        b.stamp("16", gb::kGuo, 50 + 18 * i, 50);
    }
    std::string guo4 = gb::kGuo + gb::kGuo + gb::kGuo + gb::kGuo;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000 && !done; ++i) osd.setText(0, i % 2 ? guo4.c_str() : "AAAA", 100, 100);
    });
    int torn = 0;
    for (int i = 0; i < 300; ++i) {
        TestPicture p(352, 288, kDark);
        osd.drawText(p.pic(), 352, 288);
        torn += a.mismatches(p, 255, kDark) != 0 && b.mismatches(p, 255, kDark) != 0;
    }
    done = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}
