// Renders Chinese text, the date-time line and the overlay into real-sized
// pictures and saves them as PNG files in the build folder for a person to
// look at (osd_704x576.png, osd_352x288.png). The test checks only that the
// files were written; the glyph checks are in the other OSD tests.
#include "OsdTestPicture.h"
#include "osd/COsdImpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Colour bars across the top half, a dark/bright split across the bottom, so
// the automatic ink colour shows both ways.
void paintBackground(TestPicture& p) {
    static const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                       {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int bar = x * 8 / p.width;
            p.luma(x, y) = y < p.height / 2 ? bars[bar][0] : (x < p.width / 2 ? 230 : 30);
            if ((x | y) % 2 == 0) {
                p.cb(x / 2, y / 2) = y < p.height / 2 ? bars[bar][1] : 128;
                p.cr(x / 2, y / 2) = y < p.height / 2 ? bars[bar][2] : 128;
            }
        }
}

bool savePng(TestPicture& p, const std::string& name) {
    const std::string dir = OSD_OUTPUT_DIR;
    const std::string raw = dir + "/" + name + ".yuv", png = dir + "/" + name + ".png";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int y = 0; y < p.height; ++y) out.write(reinterpret_cast<char*>(&p.luma(0, y)), p.width);
        for (int y = 0; y < p.height / 2; ++y) out.write(reinterpret_cast<char*>(&p.cb(0, y)), p.width / 2);
        for (int y = 0; y < p.height / 2; ++y) out.write(reinterpret_cast<char*>(&p.cr(0, y)), p.width / 2);
    }
    std::remove(png.c_str());
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " +
                            std::to_string(p.width) + "x" + std::to_string(p.height) + " -i '" + raw +
                            "' -frames:v 1 '" + png + "'";
    const int rc = std::system(cmd.c_str());
    std::remove(raw.c_str());
    return rc == 0 && std::ifstream(png).good();
}

void render(int width, int height) {
    COsdImpl osd;
    osd.init();
    osd.setText(0, "x2", 620, 520);
    osd.setText(1, toGb2312("视频叠加字符：东门入口 CH01").c_str(), 40, 40);
    osd.setText(2, toGb2312("明暗自动反色 Auto 黑白").c_str(), 200, 400);
    osd.setText(3, toGb2312("ASCII: 0123456789 !?").c_str(), 40, 100);
    for (int line = 0; line < 4; ++line) osd.setShow(line, 1);
    osd.selectBySize(width, height);
    CIOsd* r = osd.current();
    r->setTime(r->cellSize() == 24 ? 40 : 20, height / 2 + 30, 2026, 12, 14, 1, 6, 5, 9);
    r->setTimeShow(1, 1);
    std::string marks(396, '0');
    marks[2 * 22 + 18] = '1';
    r->setGrid(1, marks.c_str());
    r->setRect(width / 2 - 60, height / 2 + 80, 120, 60);

    TestPicture p(width, height);
    paintBackground(p);
    osd.drawText(p.pic(), width, height);
    osd.drawTime(p.pic(), width, height);
    osd.drawOverlay(p.pic());
    EXPECT_TRUE(savePng(p, "osd_" + std::to_string(width) + "x" + std::to_string(height)));
}

} // namespace

TEST(OsdRender, SavesPicturesWithChineseText) {
    ASSERT_FALSE(toGb2312("视频").empty());
    render(704, 576);
    render(352, 288);
}
