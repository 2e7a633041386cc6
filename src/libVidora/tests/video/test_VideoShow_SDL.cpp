// CVideoShow_SDL in real X windows of a private Xvfb, checked by screenshots
// taken with ImageMagick's import.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "XvfbServer.h"
#include "video/VideoShow_SDL.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Yuv {
    unsigned char y, u, v;
};
struct Rgb {
    int r, g, b;
};

// BT.601 limited-range values of pure colours.
constexpr Yuv kWhite{235, 128, 128}, kBlack{16, 128, 128}, kRed{81, 90, 240}, kGreen{145, 54, 34},
    kBlue{41, 240, 110};
constexpr Rgb rgbWhite{255, 255, 255}, rgbBlack{0, 0, 0}, rgbRed{255, 0, 0}, rgbGreen{0, 255, 0}, rgbBlue{0, 0, 255};

// A tightly packed 4:2:0 picture: four vertical bars in the top half, one
// colour in the bottom half (so a flipped or shifted picture shows).
std::vector<unsigned char> bars(int w, int h, const Yuv top[4], Yuv bottom)
{
    std::vector<unsigned char> p(static_cast<size_t>(w) * h * 3 / 2);
    unsigned char* u = p.data() + w * h;
    unsigned char* v = u + (w / 2) * (h / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Yuv c = y < h / 2 ? top[x * 4 / w] : bottom;
            p[static_cast<size_t>(y) * w + x] = c.y;
            if (y % 2 == 0 && x % 2 == 0) {
                u[(y / 2) * (w / 2) + x / 2] = c.u;
                v[(y / 2) * (w / 2) + x / 2] = c.v;
            }
        }
    return p;
}

class Screen {
public:
    explicit Screen(const XvfbServer& x) : m_server(x.name()) { m_dpy = XOpenDisplay(x.name().c_str()); }
    ~Screen()
    {
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    Display* dpy() const { return m_dpy; }

    // Windows side by side, so that a screenshot of one never shows another.
    Window makeWindow(int w, int h)
    {
        const int x = m_nextX;
        m_nextX += w + 10;
        Window win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), x, 0, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, 0, 0x808080);
        XMapWindow(m_dpy, win);
        XSync(m_dpy, False);
        return win;
    }

    // The window's pixels through `import`, as raw RGB.
    std::vector<unsigned char> shot(Window win, int w, int h)
    {
        const std::string file = "shot_" + std::to_string(getpid()) + ".rgb";
        const std::string cmd = "import -display " + m_server + " -window " + std::to_string(win) +
                                " -depth 8 rgb:" + file + " 2>/dev/null";
        std::vector<unsigned char> px;
        if (std::system(cmd.c_str()) != 0) return px;
        std::ifstream f(file, std::ios::binary);
        px.assign(std::istreambuf_iterator<char>(f), {});
        std::remove(file.c_str());
        if (px.size() != static_cast<size_t>(w) * h * 3) px.clear();
        return px;
    }

private:
    std::string m_server;
    Display* m_dpy = nullptr;
    int m_nextX = 0;
};

// Checks the colour at (x, y) of a w-wide RGB shot, within the tolerance of
// a YUV to RGB conversion done by the renderer.
::testing::AssertionResult colourAt(const std::vector<unsigned char>& px, int w, int x, int y, Rgb want)
{
    const size_t i = (static_cast<size_t>(y) * w + x) * 3;
    const Rgb got{px[i], px[i + 1], px[i + 2]};
    const int tol = 24;
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << "," << y << ") got " << got.r << "," << got.g << ","
                                         << got.b << " want " << want.r << "," << want.g << "," << want.b;
}

// The four bars and the bottom colour, at their stretched positions in a
// winW x winH window.
void expectBars(const std::vector<unsigned char>& px, int winW, int winH, const Rgb top[4], Rgb bottom)
{
    ASSERT_FALSE(px.empty()) << "no screenshot";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(colourAt(px, winW, (2 * i + 1) * winW / 8, winH / 4, top[i])) << "bar " << i;
    EXPECT_TRUE(colourAt(px, winW, winW / 2, winH * 3 / 4, bottom));
    EXPECT_TRUE(colourAt(px, winW, winW - 2, winH - 2, bottom)) << "picture must reach the window's corner";
}

// One server per test process: the library's X connections live as long as
// the process, so the server must too.
XvfbServer* g_server = nullptr;

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_server = new XvfbServer(); }
    void TearDown() override
    {
        delete g_server;
        g_server = nullptr;
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class VideoShowSdl : public ::testing::Test {
protected:
    const XvfbServer& server = *g_server;
};

TEST_F(VideoShowSdl, StretchesThePictureAndFollowsSizeChanges)
{
    ASSERT_TRUE(server.ok());
    Screen screen(server);
    ASSERT_NE(screen.dpy(), nullptr);
    LogCapture log;
    ASSERT_TRUE(log.bound());

    Window win = screen.makeWindow(640, 360);
    CVideoShow_SDL disp;
    ASSERT_EQ(disp.init(static_cast<int>(win), 1280, 720, 1), 0);
    EXPECT_TRUE(disp.isInit());
    auto lines = log.drain();
    EXPECT_EQ(LogCapture::count(lines, "************  Video Driver: x11 ************"), 1);
    EXPECT_EQ(LogCapture::count(lines, "mode w:640 h:360"), 1) << ::testing::PrintToString(lines);

    const Yuv top[4] = {kWhite, kRed, kGreen, kBlue};
    const Rgb rgbTop[4] = {rgbWhite, rgbRed, rgbGreen, rgbBlue};
    auto pic = bars(1280, 720, top, kBlack);
    ASSERT_EQ(disp.show(pic.data(), 1280, 720), 0);
    expectBars(screen.shot(win, 640, 360), 640, 360, rgbTop, rgbBlack);

    // A picture of another size: the display is rebuilt for it.
    const Yuv top2[4] = {kBlue, kGreen, kRed, kWhite};
    const Rgb rgbTop2[4] = {rgbBlue, rgbGreen, rgbRed, rgbWhite};
    auto small = bars(352, 288, top2, kRed);
    ASSERT_EQ(disp.show(small.data(), 352, 288), 0);
    expectBars(screen.shot(win, 640, 360), 640, 360, rgbTop2, rgbRed);
    EXPECT_EQ(LogCapture::count(log.drain(), "destroyDisplay : "), 1);

    // The caller resizes its window: the picture fills the new size.
    XResizeWindow(screen.dpy(), win, 900, 500);
    XSync(screen.dpy(), False);
    ASSERT_EQ(disp.show(small.data(), 352, 288), 0);
    expectBars(screen.shot(win, 900, 500), 900, 500, rgbTop2, rgbRed);

    // Minimised (unmapped): nothing drawn, the display stays open.
    XUnmapWindow(screen.dpy(), win);
    XSync(screen.dpy(), False);
    EXPECT_EQ(disp.show(small.data(), 352, 288), -1);
    EXPECT_TRUE(disp.isInit());
    int w = -1, h = -1;
    EXPECT_EQ(CVideoShow_SDL::getWindowSize(static_cast<int>(win), &w, &h), 0);
    EXPECT_EQ(w, 0);
    XMapWindow(screen.dpy(), win);
    XSync(screen.dpy(), False);
    EXPECT_EQ(disp.show(small.data(), 352, 288), 0);
    EXPECT_EQ(CVideoShow_SDL::getWindowSize(static_cast<int>(win), &w, &h), 0);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 500);

    disp.close();
    EXPECT_FALSE(disp.isInit());
    EXPECT_EQ(disp.show(small.data(), 352, 288), -1);
    // The caller's window outlives the display.
    XWindowAttributes a;
    EXPECT_NE(XGetWindowAttributes(screen.dpy(), win, &a), 0);
    EXPECT_EQ(a.map_state, IsViewable);
}

// A picture of the window's own size (no scaling; with the software
// renderer it goes straight onto the window surface): its colours, and
// the next picture replaces it.
TEST_F(VideoShowSdl, AWindowSizedPictureShowsItsColoursPictureAfterPicture)
{
    ASSERT_TRUE(server.ok());
    Screen screen(server);
    ASSERT_NE(screen.dpy(), nullptr);
    Window win = screen.makeWindow(352, 288);
    CVideoShow_SDL disp;
    ASSERT_EQ(disp.init(static_cast<int>(win), 352, 288, 1), 0);
    const Yuv first[4] = {kWhite, kRed, kGreen, kBlue};
    const Rgb rgbFirst[4] = {rgbWhite, rgbRed, rgbGreen, rgbBlue};
    const Yuv second[4] = {kBlue, kGreen, kRed, kWhite};
    const Rgb rgbSecond[4] = {rgbBlue, rgbGreen, rgbRed, rgbWhite};
    auto a = bars(352, 288, first, kBlack);
    auto b = bars(352, 288, second, kRed);
    ASSERT_EQ(disp.show(a.data(), 352, 288), 0);
    expectBars(screen.shot(win, 352, 288), 352, 288, rgbFirst, rgbBlack);
    ASSERT_EQ(disp.show(b.data(), 352, 288), 0);
    expectBars(screen.shot(win, 352, 288), 352, 288, rgbSecond, rgbRed);
}

TEST_F(VideoShowSdl, BadHandlesAndClosedWindowsFailWithoutEndingTheProcess)
{
    ASSERT_TRUE(server.ok());
    Screen screen(server);
    LogCapture log;
    ASSERT_TRUE(log.bound());
    auto pic = bars(64, 48, std::vector<Yuv>(4, kWhite).data(), kWhite);

    CVideoShow_SDL disp;
    EXPECT_EQ(disp.init(0x3fffff0, 64, 48, 1), -1); // not a window
    EXPECT_EQ(disp.init(0, 64, 48, 1), -1);
    EXPECT_EQ(LogCapture::count(log.drain(), "buildDisplay error: "), 2);

    Window win = screen.makeWindow(320, 240);
    EXPECT_EQ(disp.init(static_cast<int>(win), 0, 48, 1), -1);
    EXPECT_EQ(disp.init(static_cast<int>(win), 64, 48, 3), -1); // packed BGR has no overlay
    EXPECT_EQ(LogCapture::count(log.drain(), "Show_Init error for m_Overlay is null"), 1);
    EXPECT_EQ(disp.show(pic.data(), 64, 48), -1);

    ASSERT_EQ(disp.init(static_cast<int>(win), 64, 48, 1), 0);
    EXPECT_EQ(disp.init(static_cast<int>(win), 64, 48, 1), -1); // already open
    EXPECT_EQ(disp.show(nullptr, 64, 48), -1);
    ASSERT_EQ(disp.show(pic.data(), 64, 48), 0);

    // The caller destroys its window while the channel plays.
    XDestroyWindow(screen.dpy(), win);
    XSync(screen.dpy(), False);
    log.drain(20);
    EXPECT_EQ(disp.show(pic.data(), 64, 48), -1);
    EXPECT_EQ(LogCapture::count(log.drain(), "show error: no window"), 1);
    EXPECT_EQ(disp.init(static_cast<int>(win), 64, 48, 1), -1);
    EXPECT_EQ(CVideoShow_SDL::getWindowSize(static_cast<int>(win), nullptr, nullptr), -1);

    // Still alive and able to show in a new window.
    Window win2 = screen.makeWindow(200, 100);
    ASSERT_EQ(disp.init(static_cast<int>(win2), 64, 48, 1), 0);
    EXPECT_EQ(disp.show(pic.data(), 64, 48), 0);
}

TEST_F(VideoShowSdl, DisplaysOnSeveralThreads)
{
    ASSERT_TRUE(server.ok());
    Screen screen(server);
    const Yuv colours[2] = {kRed, kBlue};
    const Rgb rgb[2] = {rgbRed, rgbBlue};
    Window wins[2];
    CVideoShow_SDL disps[2];
    std::vector<unsigned char> pics[2];
    for (int i = 0; i < 2; ++i) {
        wins[i] = screen.makeWindow(160, 120);
        pics[i] = bars(96, 64, std::vector<Yuv>(4, colours[i]).data(), colours[i]);
        // Opened here, shown from other threads, closed here again, as a channel does.
        ASSERT_EQ(disps[i].init(static_cast<int>(wins[i]), 96, 64, 1), 0);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 30; ++n) failures += disps[i].show(pics[i].data(), 96, 64) != 0;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < 2; ++i) {
        const auto px = screen.shot(wins[i], 160, 120);
        ASSERT_FALSE(px.empty());
        EXPECT_TRUE(colourAt(px, 160, 80, 60, rgb[i])) << "window " << i;
        disps[i].close();
    }
}

} // namespace
