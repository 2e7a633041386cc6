// Build-time generator of the OSD font tables.
//
// Writes one C++ source holding, for each of the three families ("24", "16",
// "8"), a 255-cell ASCII table indexed by character code and an 8,178-cell
// GB2312 table in HZK order (rows 0xA1-0xF7, 94 cells each). A cell is a
// square 1-bit bitmap, rows top to bottom, MSB = leftmost pixel.
//
// Glyph sources (Debian packages, read where they are installed):
//   family "24": WenQuanYi Zen Hei outlines rasterised at 24 px (ASCII at 22 px
//                from its Mono face so that Latin text keeps a fixed half width);
//   family "16": GNU Unifont 16 x 16 (CJK) and 8 x 16 (ASCII) bitmaps;
//   family "8":  the 12 px embedded bitmaps of WenQuanYi Zen Hei Sharp,
//                centred in a 16 x 16 cell.
// GB2312 codes are mapped to Unicode with iconv. When the primary source lacks
// a glyph, the next source of the family's chain is tried (see kChains); a
// code that no source has, or that GB2312 leaves unassigned, stays a blank
// cell. The counts are printed so a change of the installed fonts shows up in
// the build log.
//
// Usage: osd_fontgen <out.cpp> <unifont.hex> <wqy-zenhei.ttc>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kAsciiCells = 255;
constexpr int kHzRows = 87;     // lead bytes 0xA1..0xF7
constexpr int kHzCols = 94;     // trail bytes 0xA1..0xFE
constexpr int kHzCells = kHzRows * kHzCols; // 8178

// One glyph in a square cell, one byte per pixel (0/1) until packed.
struct Cell {
    int size = 0;
    std::vector<uint8_t> px;
    bool clipped = false; // some ink fell outside the cell
    explicit Cell(int n) : size(n), px(n * n, 0) {}
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < size && y < size) px[y * size + x] = 1;
        else clipped = true;
    }
    bool get(int x, int y) const { return px[y * size + x] != 0; }
    bool empty() const {
        for (uint8_t p : px) if (p) return false;
        return true;
    }
};

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "osd_fontgen: %s\n", msg.c_str());
    std::exit(1);
}

// ---- GB2312 -> Unicode through iconv ------------------------------------

std::vector<uint32_t> mapGb2312() {
    std::vector<uint32_t> cps(kHzCells, 0);
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv cannot convert from GB2312");
    for (int r = 0; r < kHzRows; ++r) {
        for (int c = 0; c < kHzCols; ++c) {
            char in[2] = {static_cast<char>(0xA1 + r), static_cast<char>(0xA1 + c)};
            unsigned char out[8] = {};
            char* ip = in;
            char* op = reinterpret_cast<char*>(out);
            size_t il = 2, ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr); // reset shift state
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 4)
                continue; // unassigned in GB2312: blank cell
            cps[r * kHzCols + c] = out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
        }
    }
    iconv_close(cd);
    return cps;
}

// ---- glyph sources ------------------------------------------------------

class Source {
public:
    virtual ~Source() = default;
    // Draws code point cp into the cell; false when the source has no glyph for it.
    virtual bool draw(uint32_t cp, Cell& cell) const = 0;
};

// GNU Unifont's .hex: "XXXX:" then 32 (8 x 16) or 64 (16 x 16) hex digits.
class HexSource : public Source {
public:
    explicit HexSource(const std::string& path) {
        std::ifstream in(path);
        if (!in) die("cannot read " + path + " (Debian package unifont)");
        std::string line;
        while (std::getline(in, line)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            uint32_t cp = std::strtoul(line.substr(0, colon).c_str(), nullptr, 16);
            std::string hex = line.substr(colon + 1);
            if (cp > 0xFFFF || (hex.size() != 32 && hex.size() != 64)) continue;
            std::vector<uint8_t> bytes(hex.size() / 2);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
            m_glyphs.emplace(cp, std::move(bytes));
        }
        if (m_glyphs.empty()) die(path + " holds no glyphs");
    }
    // scale: target pixels per source pixel, in 1/2 steps (2 = 1:1, 3 = 1.5).
    bool drawScaled(uint32_t cp, Cell& cell, int scaleHalves) const {
        auto it = m_glyphs.find(cp);
        if (it == m_glyphs.end()) return false;
        const std::vector<uint8_t>& b = it->second;
        int w = b.size() == 16 ? 8 : 16; // 16 bytes: 8 x 16, 32 bytes: 16 x 16
        int bpr = w / 8;
        int tw = w * scaleHalves / 2, th = 16 * scaleHalves / 2;
        int x0 = (cell.size - tw) / 2, y0 = (cell.size - th) / 2;
        for (int y = 0; y < th; ++y) {
            int sy = y * 2 / scaleHalves;
            for (int x = 0; x < tw; ++x) {
                int sx = x * 2 / scaleHalves;
                if (b[sy * bpr + sx / 8] & (0x80 >> (sx % 8))) cell.set(x0 + x, y0 + y);
            }
        }
        return true;
    }
    bool draw(uint32_t cp, Cell& cell) const override { return drawScaled(cp, cell, 2); }

private:
    std::map<uint32_t, std::vector<uint8_t>> m_glyphs;
};

// Unifont drawn 1.5 times larger (nearest neighbour), the last resort of the 24 px family.
class ScaledHexSource : public Source {
public:
    explicit ScaledHexSource(const HexSource& hex) : m_hex(hex) {}
    bool draw(uint32_t cp, Cell& cell) const override { return m_hex.drawScaled(cp, cell, 3); }

private:
    const HexSource& m_hex;
};

// A FreeType face at one pixel size, rendered monochrome. Glyphs are centred
// horizontally on their advance; the baseline is chosen once per source so
// that a reference extent sits in the middle of the cell.
class FtSource : public Source {
public:
    FtSource(FT_Library lib, const std::string& path, int faceIndex, int px, int cellSize,
             const std::vector<uint32_t>& reference)
        : m_px(px) {
        if (FT_New_Face(lib, path.c_str(), faceIndex, &m_face))
            die("cannot open " + path + " (Debian package fonts-wqy-zenhei)");
        if (FT_Set_Pixel_Sizes(m_face, 0, px)) die("no " + std::to_string(px) + " px size in " + path);
        int top = -1000, bottom = 1000;
        for (uint32_t cp : reference) {
            if (!load(cp)) continue;
            const FT_GlyphSlot g = m_face->glyph;
            top = std::max(top, g->bitmap_top);
            bottom = std::min(bottom, g->bitmap_top - static_cast<int>(g->bitmap.rows));
        }
        if (top < bottom) die("reference glyphs missing in " + path);
        m_baseline = (cellSize - (top - bottom)) / 2 + top;
    }
    ~FtSource() override { FT_Done_Face(m_face); }
    FtSource(const FtSource&) = delete;
    FtSource& operator=(const FtSource&) = delete;

    bool draw(uint32_t cp, Cell& cell) const override {
        if (!load(cp)) return false;
        const FT_GlyphSlot g = m_face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        int advance = static_cast<int>((g->advance.x + 32) >> 6);
        if (advance <= 0 || advance > cell.size) advance = std::min(cell.size, m_px);
        int x0 = fit((cell.size - advance) / 2 + g->bitmap_left, static_cast<int>(bm.width), cell.size);
        int y0 = fit(m_baseline - g->bitmap_top, static_cast<int>(bm.rows), cell.size);
        for (unsigned y = 0; y < bm.rows; ++y) {
            const unsigned char* row = bm.buffer + static_cast<long>(y) * bm.pitch;
            for (unsigned x = 0; x < bm.width; ++x)
                if (row[x / 8] & (0x80 >> (x % 8))) cell.set(x0 + static_cast<int>(x), y0 + static_cast<int>(y));
        }
        return true;
    }

private:
    // A glyph that would stick out of the cell by a row or a column is nudged
    // back in rather than cut; one larger than the cell is centred (and cut).
    static int fit(int pos, int extent, int cellSize) {
        if (extent > cellSize) return (cellSize - extent) / 2;
        if (pos < 0) return 0;
        if (pos + extent > cellSize) return cellSize - extent;
        return pos;
    }

    bool load(uint32_t cp) const {
        FT_UInt idx = FT_Get_Char_Index(m_face, cp);
        if (idx == 0) return false;
        if (FT_Load_Glyph(m_face, idx, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
            return false;
        return m_face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    }

    FT_Face m_face = nullptr;
    int m_px;
    int m_baseline = 0;
};

// ---- families -----------------------------------------------------------

struct Family {
    const char* name;
    int cell;
    std::vector<const Source*> ascii; // tried in order
    std::vector<const Source*> hz;
};

struct Stats {
    int primary = 0, fallback = 0, blank = 0, unassigned = 0, clipped = 0;
    std::string fallbackCodes; // U+XXXX list for the build log
    void count(int used, uint32_t cp, const Cell& cell) {
        if (used < 0) {
            ++blank;
        } else if (used > 0) {
            ++fallback;
            char buf[16];
            std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(cp));
            fallbackCodes += buf;
        } else {
            ++primary;
        }
        if (cell.clipped) ++clipped;
    }
};

void pack(const Cell& c, std::vector<uint8_t>& out) {
    int bpr = (c.size + 7) / 8;
    for (int y = 0; y < c.size; ++y)
        for (int b = 0; b < bpr; ++b) {
            uint8_t v = 0;
            for (int k = 0; k < 8; ++k) {
                int x = b * 8 + k;
                if (x < c.size && c.get(x, y)) v |= 0x80 >> k;
            }
            out.push_back(v);
        }
}

// Tries the chain; returns the index of the source used, or -1.
int render(const std::vector<const Source*>& chain, uint32_t cp, Cell& cell) {
    for (size_t i = 0; i < chain.size(); ++i) {
        Cell tmp(cell.size);
        // A source that "has" the code but draws nothing (a space glyph for an
        // ideograph) is not trusted for CJK; the caller decides for ASCII.
        if (chain[i]->draw(cp, tmp)) {
            cell = tmp;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void writeTable(std::ostream& os, const std::string& name, const std::vector<uint8_t>& data) {
    os << "const unsigned char " << name << "[" << data.size() << "] = {\n";
    static const char* hex = "0123456789abcdef";
    std::string line;
    for (size_t i = 0; i < data.size(); ++i) {
        line += "0x";
        line += hex[data[i] >> 4];
        line += hex[data[i] & 15];
        line += ',';
        if (i % 24 == 23 || i + 1 == data.size()) {
            os << line << '\n';
            line.clear();
        }
    }
    os << "};\n\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: osd_fontgen <out.cpp> <unifont.hex> <wqy-zenhei.ttc>");
    const std::string outPath = argv[1], hexPath = argv[2], ttcPath = argv[3];

    std::vector<uint32_t> gb = mapGb2312();
    HexSource unifont(hexPath);
    ScaledHexSource unifont15(unifont);

    // Declared before the faces so that it outlives them.
    struct Library {
        FT_Library lib = nullptr;
        Library() { if (FT_Init_FreeType(&lib)) die("FreeType initialisation failed"); }
        ~Library() { FT_Done_FreeType(lib); }
    } ft;
    FT_Library lib = ft.lib;
    std::vector<uint32_t> asciiRef;
    for (uint32_t c = 0x21; c < 0x7F; ++c) asciiRef.push_back(c);
    // Box-shaped ideographs (国 口 回) fill the em square and set the CJK baseline.
    const std::vector<uint32_t> hzRef = {0x56FD, 0x53E3, 0x56DE};
    // Face indices in wqy-zenhei.ttc: 0 proportional, 1 Mono, 2 Sharp (12-16 px bitmaps).
    // Latin at 22 px: the 24 px Mono face is 25 rows from "|" to "j" and would
    // lose a row in a 24-pixel cell.
    FtSource zen24(lib, ttcPath, 0, 24, 24, hzRef);
    FtSource zenMono24(lib, ttcPath, 1, 22, 24, asciiRef);
    FtSource sharp12(lib, ttcPath, 2, 12, 16, hzRef);
    FtSource sharp12Ascii(lib, ttcPath, 2, 12, 16, asciiRef);
    FtSource sharp16(lib, ttcPath, 2, 16, 16, hzRef);

    const std::array<Family, 3> families = {{
        {"24", 24, {&zenMono24, &unifont15}, {&zen24, &unifont15}},
        {"16", 16, {&unifont, &sharp16}, {&unifont, &sharp16}},
        {"8", 16, {&sharp12Ascii, &unifont}, {&sharp12, &unifont}},
    }};

    std::ostringstream os;
    os << "// Generated by osd_fontgen at build time; do not edit.\n"
          "// Glyphs: GNU Unifont (GPL-2+) and WenQuanYi Zen Hei (GPL-2 with font embedding exception).\n"
          "#include \"osd/OsdFontTables.h\"\n\n";
    for (const Family& f : families) {
        Stats s;
        std::vector<uint8_t> ascii, hz;
        for (int code = 0; code < kAsciiCells; ++code) {
            Cell cell(f.cell);
            if (code >= 0x21 && code < 0x7F) {
                int used = render(f.ascii, static_cast<uint32_t>(code), cell);
                s.count(used, static_cast<uint32_t>(code), cell);
            } // control codes, space and 0x7F.. stay blank
            pack(cell, ascii);
        }
        for (int i = 0; i < kHzCells; ++i) {
            Cell cell(f.cell);
            uint32_t cp = gb[i];
            if (cp == 0) {
                ++s.unassigned;
            } else if (cp == 0x3000) {
                ++s.primary; // ideographic space: blank by design
            } else {
                int used = -1;
                for (size_t k = 0; k < f.hz.size() && used < 0; ++k) {
                    Cell tmp(f.cell);
                    // An ink-less glyph for a visible character means the face
                    // only has a placeholder; take the next source instead.
                    if (f.hz[k]->draw(cp, tmp) && !tmp.empty()) {
                        cell = tmp;
                        used = static_cast<int>(k);
                    }
                }
                s.count(used, cp, cell);
            }
            pack(cell, hz);
        }
        writeTable(os, std::string("g_osdFontAscii") + f.name, ascii);
        writeTable(os, std::string("g_osdFontHz") + f.name, hz);
        std::printf("osd_fontgen: family %s: %d glyphs from the primary face, %d from a fallback%s%s, "
                    "%d blank for want of a glyph, %d unassigned GB2312 codes, %d glyphs clipped at the cell\n",
                    f.name, s.primary, s.fallback, s.fallback ? ":" : "", s.fallbackCodes.c_str(), s.blank,
                    s.unassigned, s.clipped);
    }

    // Write through a temporary so an interrupted run never leaves half a table.
    std::string tmp = outPath + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << os.str();
        if (!out) die("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), outPath.c_str()) != 0) die("cannot rename to " + outPath);
    return 0;
}
