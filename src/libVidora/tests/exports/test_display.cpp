// A caller's X window under a private Xvfb shows what the exports play:
// a red|blue H.264 stream, checked by a screenshot taken with `import`.
#include "HostFixture.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <fstream>

using namespace teststreams;

namespace {

struct Rgb {
    int r, g, b;
};

std::vector<unsigned char> shot(const std::string& display, unsigned long win, int w, int h)
{
    const std::string file = std::string(TEST_DATA_DIR) + "/display_shot_" + std::to_string(getpid()) + ".rgb";
    const std::string cmd = "import -display " + display + " -window " + std::to_string(win) +
                            " -depth 8 rgb:'" + file + "' 2>/dev/null";
    std::vector<unsigned char> px;
    if (std::system(cmd.c_str()) != 0)
        return px;
    std::ifstream f(file, std::ios::binary);
    px.assign(std::istreambuf_iterator<char>(f), {});
    std::remove(file.c_str());
    if (px.size() != static_cast<size_t>(w) * h * 3)
        px.clear();
    return px;
}

::testing::AssertionResult colourAt(const std::vector<unsigned char>& px, int w, int x, int y, Rgb want)
{
    const size_t i = (static_cast<size_t>(y) * w + x) * 3;
    const Rgb got{px[i], px[i + 1], px[i + 2]};
    const int tol = 40; // YUV 4:2:0 round trip through the encoder and the renderer
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << "," << y << ") got " << got.r << "," << got.g << ","
                                         << got.b << " want " << want.r << "," << want.g << "," << want.b;
}

TEST(Display, WindowShowsThePlayedStream)
{
    const int w = 352, h = 288;
    std::string file = makeStream(TEST_DATA_DIR, "red_blue_cif.h264",
                                  "-f lavfi -i color=c=red:s=176x288:r=25:d=2 -f lavfi -i color=c=blue:s=176x288:r=25:d=2 "
                                  "-filter_complex hstack -pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                                  "-g 25 -bf 0 -f h264");
    ASSERT_FALSE(file.empty());
    auto frames = splitAnnexB(readFile(file));
    ASSERT_GE(frames.size(), 40u);

    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    Display* dpy = XOpenDisplay(xvfb.name().c_str());
    ASSERT_NE(dpy, nullptr);
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, 0, 0x808080);
    XMapWindow(dpy, win);
    XSync(dpy, False);

    Seen seen;
    int handle = openStream(static_cast<int>(win), 0, 0);
    ASSERT_EQ(handle, static_cast<int>(win));
    initVideoDecode(handle, VIDORA_CODEC_H264);
    setCallback(handle, PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen);
    playStream(handle);
    for (size_t i = 0; i < frames.size(); ++i) {
        push(handle, frames[i], static_cast<int>(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(waitUntil([&] { return seen.pictures.load() >= 40; })) << seen.pictures.load();

    auto px = shot(xvfb.name(), win, w, h);
    ASSERT_FALSE(px.empty()) << "import failed";
    // Away from the middle seam and the corners, where the speed text may be drawn.
    EXPECT_TRUE(colourAt(px, w, w / 4, h / 2, {255, 0, 0}));
    EXPECT_TRUE(colourAt(px, w, 3 * w / 4, h / 2, {0, 0, 255}));
    EXPECT_TRUE(colourAt(px, w, w / 4, h - 40, {255, 0, 0}));
    EXPECT_TRUE(colourAt(px, w, 3 * w / 4, 40, {0, 0, 255}));

    closeStream(handle);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

} // namespace
