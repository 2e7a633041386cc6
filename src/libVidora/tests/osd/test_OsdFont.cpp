// The generated font tables: GB2312 mapping and HZK order checked against an
// independent reader of GNU Unifont, blank cells for codes outside the
// table, and ASCII glyphs in the middle of their cells.
#include "OsdTestPicture.h"
#include "osd/COsdFont.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> glyph(const char* family, const std::string& ch, int bytes = -1) {
    COsdFont f;
    f.setSize(family);
    if (bytes < 0) bytes = f.cellBytes();
    std::vector<uint8_t> out(static_cast<size_t>(bytes), 0xAA);
    if (ch.size() == 2)
        f.getHzGlyph(reinterpret_cast<const uint8_t*>(ch.data()), out.data(), bytes);
    else
        f.getAsciiGlyph(ch.data(), out.data(), bytes);
    return out;
}

bool blank(const std::vector<uint8_t>& g) {
    for (uint8_t b : g)
        if (b) return false;
    return true;
}

// Unifont 16 x 16 glyphs by code point, read from the installed .hex file.
std::map<uint32_t, std::vector<uint8_t>> unifontGlyphs(const std::vector<uint32_t>& wanted) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    std::ifstream in("/usr/share/unifont/unifont.hex");
    std::string line;
    while (std::getline(in, line)) {
        const uint32_t cp = static_cast<uint32_t>(std::strtoul(line.substr(0, 4).c_str(), nullptr, 16));
        if (line.size() != 5 + 64 || line[4] != ':') continue;
        for (uint32_t w : wanted)
            if (w == cp) {
                std::vector<uint8_t> g(32);
                for (size_t i = 0; i < 32; ++i)
                    g[i] = static_cast<uint8_t>(std::strtoul(line.substr(5 + 2 * i, 2).c_str(), nullptr, 16));
                out[cp] = g;
            }
    }
    return out;
}

} // namespace

// Family "16" is Unifont: each GB2312 cell must be exactly the Unifont glyph of
// the character's Unicode code point, which checks the iconv mapping and the
// HZK index (b0 - 0xA1) * 94 + (b1 - 0xA1) at the first, last and inner rows.
TEST(OsdFont, Gb2312CellsHoldTheirCharacters) {
    struct Case {
        const char* gb;
        uint32_t cp;
    };
    const Case cases[] = {
        {"\xB0\xA1", 0x554A}, // 啊, first ideograph
        {"\xB9\xFA", 0x56FD}, // 国
        {"\xD2\xBB", 0x4E00}, // 一
        {"\xC4\xEA", 0x5E74}, // 年
        {"\xF7\xFE", 0x9F44}, // 齄, last cell of the table
        {"\xA1\xA3", 0x3002}, // 。 row 0xA1 punctuation
        {"\xA3\xC1", 0xFF21}, // Ａ full-width Latin
    };
    std::vector<uint32_t> cps;
    for (const Case& c : cases) cps.push_back(c.cp);
    const auto ref = unifontGlyphs(cps);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.cp);
        ASSERT_TRUE(ref.count(c.cp)) << "not in unifont.hex";
        EXPECT_EQ(glyph("16", c.gb), ref.at(c.cp));
        // The other two families draw the same character with ink too.
        EXPECT_FALSE(blank(glyph("24", c.gb)));
        EXPECT_FALSE(blank(glyph("8", c.gb)));
    }
}

TEST(OsdFont, CodesOutsideTheTableGiveBlankCells) {
    for (const char* family : {"24", "16", "8"}) {
        SCOPED_TRACE(family);
        for (const std::string& code : {std::string("\xA0\xA1"), std::string("\xF8\xA1"),
                                        std::string("\xB0\xA0"), std::string("\xB0\xFF"),
                                        std::string("\xAA\xA1") /* unassigned row */}) {
            EXPECT_TRUE(blank(glyph(family, code)));
        }
        EXPECT_TRUE(blank(glyph(family, " ")));
        EXPECT_TRUE(blank(glyph(family, "\x01")));
    }
}

TEST(OsdFont, FamiliesAndCopySizes) {
    COsdFont f;
    EXPECT_EQ(f.cellSize(), 24); // before setSize: the "24" family
    f.setSize("16");
    EXPECT_EQ(f.cellBytes(), 32);
    f.setSize("8");
    EXPECT_EQ(f.cellSize(), 16);
    f.setSize("12");
    EXPECT_EQ(f.cellBytes(), 72);
    f.setSize(nullptr);
    EXPECT_EQ(f.cellSize(), 24);

    // A larger destination is zero-padded, a smaller one gets the cell's start.
    const auto full = glyph("16", gb::kGuo);
    const auto padded = glyph("16", gb::kGuo, 40);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), padded.begin()));
    EXPECT_TRUE(std::all_of(padded.begin() + 32, padded.end(), [](uint8_t b) { return b == 0; }));
    const auto cut = glyph("16", gb::kGuo, 10);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin()));
}

// A one-byte character sits in the middle of its square cell, so that the
// narrow advances (8 in 16-pixel cells, 16 in 24-pixel cells) do not make
// neighbouring glyphs collide.
TEST(OsdFont, AsciiGlyphsSitInTheMiddleOfTheirCells) {
    for (const char* family : {"24", "16", "8"}) {
        COsdFont f;
        f.setSize(family);
        const int cell = f.cellSize(), rowBytes = (cell + 7) / 8;
        for (int code = 0x21; code < 0x7F; ++code) {
            SCOPED_TRACE(testing::Message() << "family " << family << " char " << char(code));
            const char c = static_cast<char>(code);
            std::vector<uint8_t> bits(static_cast<size_t>(f.cellBytes()));
            f.getAsciiGlyph(&c, bits.data(), f.cellBytes());
            int left = cell, right = -1;
            for (int r = 0; r < cell; ++r)
                for (int x = 0; x < cell; ++x)
                    if (bits[static_cast<size_t>(r * rowBytes + x / 8)] & (0x80 >> (x % 8))) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            ASSERT_GE(right, 0) << "no ink";
            EXPECT_GE(left, cell / 4 - 1);
            EXPECT_LE(right, cell * 3 / 4);
        }
    }
}
