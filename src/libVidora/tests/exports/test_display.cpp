// A caller's X windows under a private Xvfb show what the exports play:
// a red|blue H.264 stream, checked by screenshots (`import`, XGetImage).
#include "HostFixture.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <fstream>
#include <memory>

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

const std::string& redBlueStream()
{
    static const std::string file = makeStream(TEST_DATA_DIR, "red_blue_cif.h264",
                                  "-f lavfi -i color=c=red:s=176x288:r=25:d=2 -f lavfi -i color=c=blue:s=176x288:r=25:d=2 "
                                  "-filter_complex hstack -pix_fmt yuv420p -c:v libx264 -profile:v baseline "
                                  "-g 25 -bf 0 -f h264");
    return file;
}

TEST(Display, WindowShowsThePlayedStream)
{
    const int w = 352, h = 288;
    const std::string& file = redBlueStream();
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

// The colour of one pixel of a window, read back over the host's own connection.
Rgb pixelOf(Display* dpy, Window win, int x, int y)
{
    XImage* img = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return {-1, -1, -1};
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

::testing::AssertionResult near(Rgb got, Rgb want)
{
    const int tol = 40;
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.r << "," << got.g << "," << got.b;
}

// Many channels showing at once, each from its own show thread, while the
// host works on its own X connection, resizes a window and closes and reopens
// channels: every window ends up showing its picture, scaled down into small
// windows and stretched over large ones.
TEST(Display, SixteenChannelsShowInTheirWindowsAtOnce)
{
    const std::string& file = redBlueStream();
    ASSERT_FALSE(file.empty());
    auto frames = splitAnnexB(readFile(file));
    ASSERT_GE(frames.size(), 50u);

    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(xvfb.name().c_str()), XCloseDisplay);
    ASSERT_NE(dpy, nullptr);
    constexpr int kChannels = 16;
    Window wins[kChannels];
    int sizes[kChannels][2];
    // Twelve windows smaller than the 352x288 picture in a grid, four larger
    // ones around it; none overlap, all on the 1280x1024 screen.
    const int large[4][2] = {{760, 0}, {0, 470}, {378, 470}, {756, 470}};
    for (int i = 0; i < kChannels; ++i) {
        const bool big = i >= 12;
        sizes[i][0] = big ? 368 : 176;
        sizes[i][1] = big ? 296 : 144;
        const int x = big ? large[i - 12][0] : (i % 4) * 186, y = big ? large[i - 12][1] : (i / 4) * 154;
        wins[i] = XCreateSimpleWindow(dpy.get(), DefaultRootWindow(dpy.get()), x, y,
                                      static_cast<unsigned>(sizes[i][0]), static_cast<unsigned>(sizes[i][1]), 0, 0,
                                      0x808080);
        XMapWindow(dpy.get(), wins[i]);
    }
    XSync(dpy.get(), False);

    Seen seen[kChannels];
    int handles[kChannels];
    auto open = [&](int i) {
        handles[i] = openStream(static_cast<int>(wins[i]), 0, 0);
        initVideoDecode(handles[i], VIDORA_CODEC_H264);
        setCallback(handles[i], PLAY_YUVDATA_COMM, reinterpret_cast<void*>(&onYuv), &seen[i]);
        playStream(handles[i]);
    };
    for (int i = 0; i < kChannels; ++i) {
        open(i);
        ASSERT_EQ(handles[i], static_cast<int>(wins[i]));
    }
    const size_t count = 50; // 2 s at 25 fps
    for (size_t k = 0; k < count; ++k) {
        if (k == 20) {
            // Control path while the others show: close and reopen a quarter.
            for (int i = 0; i < kChannels; i += 4) {
                EXPECT_EQ(closeStream(handles[i]), 0);
                open(i);
            }
            // The host resizes a window on its own connection meanwhile.
            sizes[1][0] = 180;
            sizes[1][1] = 150;
            XResizeWindow(dpy.get(), wins[1], 180, 150);
            XSync(dpy.get(), False);
        }
        // A reopened channel starts again at the key frame.
        for (int i = 0; i < kChannels; ++i)
            push(handles[i], frames[k < 20 || i % 4 ? k : k - 20], static_cast<int>(k));
        (void)pixelOf(dpy.get(), wins[k % kChannels], 1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    for (int i = 0; i < kChannels; ++i)
        EXPECT_TRUE(waitUntil([&] { return seen[i].pictures.load() >= 25; })) << "channel " << i << " showed "
                                                                               << seen[i].pictures.load();
    for (int i = 0; i < kChannels; ++i) {
        const int w = sizes[i][0], h = sizes[i][1];
        EXPECT_TRUE(near(pixelOf(dpy.get(), wins[i], w / 4, h / 2), {255, 0, 0})) << "window " << i << " left";
        EXPECT_TRUE(near(pixelOf(dpy.get(), wins[i], 3 * w / 4, h / 2), {0, 0, 255})) << "window " << i << " right";
    }
    for (int h : handles)
        EXPECT_EQ(closeStream(h), 0);
}

} // namespace
