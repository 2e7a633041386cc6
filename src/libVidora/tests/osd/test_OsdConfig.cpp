// The two colour settings, read from ./VidoraConfig.ini (this test runs in a
// folder of its own) once, when a renderer is made.
#include "osd/COsd24.h"
#include "video/YUVDrawFun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

void writeConfig(const char* isCanColor, const char* defaultColor) {
    std::ofstream("VidoraConfig.ini") << "[Param]\nIsCanColor=" << isCanColor
                                      << "\nTextDefaultColor=" << defaultColor << "\n";
}

uint8_t inkOver(COsd24& osd, uint8_t background) {
    std::vector<uint8_t> y(64 * 64, background), uv(32 * 32, 128);
    PictureDesc pic{{y.data(), uv.data(), uv.data(), nullptr}, {64, 32, 32, 0}};
    std::vector<uint8_t> full(24 * 24, 0xFF);
    osd.setPictureSize(64, 64);
    osd.drawMask(&pic, full.data(), 10, 10, 24, 24);
    return y[20 * 64 + 20];
}

} // namespace

TEST(OsdConfig, ColourSettings) {
    struct Case {
        const char* isCanColor;
        const char* defaultColor;
        uint8_t background;
        uint8_t ink;
    };
    const Case cases[] = {
        {"0", "1", 255, 0xFF}, // fixed white, even over white
        {"0", "0", 0, 0x00},   // fixed black, even over black
        {"0", "7", 0, 0xFF},   // any non-zero default is white
        {"1", "1", 255, 0x00}, // automatic wins over the default
        {nullptr, nullptr, 0, 0xFF}, // no file: automatic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isCanColor ? c.isCanColor : "-") << "/"
                                        << (c.defaultColor ? c.defaultColor : "-"));
        if (c.isCanColor)
            writeConfig(c.isCanColor, c.defaultColor);
        else
            std::remove("VidoraConfig.ini");
        COsd24 osd;
        osd.initOsd();
        // Read once: a later edit does not affect this renderer.
        writeConfig("1", "0");
        EXPECT_EQ(inkOver(osd, c.background), c.ink);
    }
    std::remove("VidoraConfig.ini");
}
