// Test helpers: a planar YUV 4:2:0 picture with padded rows (so a renderer
// that ignores the line size is caught) and an independent "expected ink"
// map built straight from the font tables.
#pragma once
#include "osd/COsdFont.h"
#include "video/YUVDrawFun.h"

#include <cstdint>
#include <string>
#include <vector>

struct TestPicture {
    static constexpr int kPad = 24; // extra bytes at the end of every row
    int width, height;
    std::vector<uint8_t> y, u, v;
    PictureDesc desc{};

    TestPicture(int w, int h, uint8_t luma = 16, uint8_t chroma = 128)
        : width(w), height(h),
          y(static_cast<size_t>((w + kPad) * h), luma),
          u(static_cast<size_t>((w / 2 + kPad) * (h / 2)), chroma),
          v(static_cast<size_t>((w / 2 + kPad) * (h / 2)), chroma) {
        desc.data[0] = y.data();
        desc.data[1] = u.data();
        desc.data[2] = v.data();
        desc.linesize[0] = w + kPad;
        desc.linesize[1] = desc.linesize[2] = w / 2 + kPad;
    }
    // Movable (the planes keep their addresses), never copied: a copy would
    // leave desc pointing at the original's planes.
    TestPicture(const TestPicture&) = delete;
    TestPicture& operator=(const TestPicture&) = delete;
    TestPicture(TestPicture&&) = default;

    uint8_t& luma(int x, int yy) { return y[static_cast<size_t>(yy * desc.linesize[0] + x)]; }
    uint8_t luma(int x, int yy) const { return y[static_cast<size_t>(yy * desc.linesize[0] + x)]; }
    uint8_t& cb(int x, int yy) { return u[static_cast<size_t>(yy * desc.linesize[1] + x)]; }
    uint8_t& cr(int x, int yy) { return v[static_cast<size_t>(yy * desc.linesize[1] + x)]; }
    PictureDesc* pic() { return &desc; }
};

// Which pixels a set of glyphs covers with ink.
class InkMap {
public:
    InkMap(int w, int h) : m_w(w), m_h(h), m_ink(static_cast<size_t>(w * h), 0) {}

    // Stamps the glyph of one character (one byte, or two for GB2312) of the
    // given family with its cell's top left corner at (x, y).
    void stamp(const char* family, const std::string& ch, int x, int y) {
        COsdFont font;
        font.setSize(family);
        std::vector<uint8_t> bits(static_cast<size_t>(font.cellBytes()));
        if (ch.size() == 2)
            font.getHzGlyph(reinterpret_cast<const uint8_t*>(ch.data()), bits.data(), font.cellBytes());
        else
            font.getAsciiGlyph(ch.data(), bits.data(), font.cellBytes());
        const int cell = font.cellSize(), rowBytes = (cell + 7) / 8;
        for (int r = 0; r < cell; ++r)
            for (int c = 0; c < cell; ++c)
                if (bits[static_cast<size_t>(r * rowBytes + c / 8)] & (0x80 >> (c % 8)))
                    set(x + c, y + r);
    }
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < m_w && y < m_h) m_ink[static_cast<size_t>(y * m_w + x)] = 1;
    }
    bool at(int x, int y) const { return m_ink[static_cast<size_t>(y * m_w + x)] != 0; }
    size_t count() const {
        size_t n = 0;
        for (uint8_t i : m_ink) n += i;
        return n;
    }

    // Number of pixels where the picture disagrees: ink pixels must hold `ink`,
    // all others `background`.
    int mismatches(const TestPicture& p, uint8_t ink, uint8_t background) const {
        int bad = 0;
        for (int yy = 0; yy < m_h; ++yy)
            for (int x = 0; x < m_w; ++x)
                bad += p.luma(x, yy) != (at(x, yy) ? ink : background);
        return bad;
    }

private:
    int m_w, m_h;
    std::vector<uint8_t> m_ink;
};

// GB2312 bytes of a few characters used by the tests.
namespace gb {
inline const std::string kGuo = "\xB9\xFA";  // 国
inline const std::string kNian = "\xC4\xEA"; // 年
inline const std::string kYue = "\xD4\xC2";  // 月
inline const std::string kRi = "\xC8\xD5";   // 日
inline const std::string kXing = "\xD0\xC7"; // 星
inline const std::string kQi = "\xC6\xDA";   // 期
inline const std::string kDian = "\xB5\xE3"; // 点
inline const std::string kFen = "\xB7\xD6";  // 分
inline const std::string kMiao = "\xC3\xEB"; // 秒
inline const std::string kWu = "\xCE\xE5";   // 五
} // namespace gb

#include <iconv.h>

// UTF-8 test text to the GB2312 bytes the renderers take.
inline std::string toGb2312(const std::string& utf8) {
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* op = out.data();
    size_t il = utf8.size(), ol = out.size();
    const size_t rc = iconv(cd, &in, &il, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - ol);
    return out;
}
