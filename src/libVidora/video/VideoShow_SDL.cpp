#include "VideoShow_SDL.h"

#include "Bastra.h"
#include "LogSender.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// SDL keeps process-wide video state, so every display operation of every
// channel runs under this one lock. Re-entrant: show() rebuilds through
// close() and init().
CORE::Mutex& displayLock()
{
    static CORE::Mutex lock;
    return lock;
}

// X connections whose errors are ours to absorb: our own (window queries)
// and SDL's (rendering into the caller's window).
std::atomic<Display*> g_ownDisplay{nullptr};
std::atomic<Display*> g_sdlDisplay{nullptr};
// The handler the process had before ours; null when it was Xlib's default,
// which prints the error and ends the process.
XErrorHandler g_hostHandler = nullptr;
bool g_handlerInstalled = false;
thread_local bool t_inHandler = false;

int onXError(Display* display, XErrorEvent* event)
{
    if (t_inHandler) return 0;
    t_inHandler = true;
    int result = 0;
    if (display == g_ownDisplay.load()) {
        // Window queries fail here on purpose; the caller logs the outcome.
    } else if (display != g_sdlDisplay.load() && g_hostHandler) {
        result = g_hostHandler(display, event);
    } else {
        VLOG("X error ignored: code " << static_cast<int>(event->error_code) << " request "
                                      << static_cast<int>(event->request_code) << " resource "
                                      << static_cast<unsigned long>(event->resourceid));
    }
    t_inHandler = false;
    return result;
}

void installErrorHandler()
{
    if (g_handlerInstalled) return;
    g_handlerInstalled = true;
    XErrorHandler previous = XSetErrorHandler(nullptr); // puts Xlib's default in place
    XErrorHandler xlibDefault = XSetErrorHandler(onXError);
    g_hostHandler = (previous == xlibDefault || previous == onXError) ? nullptr : previous;
}

// Installs the error handler and opens our X connection, once per process.
// Under the display lock.
bool ensureX(std::string* why)
{
    // Before SDL's video starts, so that SDL's own handler chains to ours.
    installErrorHandler();
    if (!g_ownDisplay.load()) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            *why = "cannot open the X display";
            return false;
        }
        g_ownDisplay = d;
    }
    return true;
}

// ensureX, then SDL's video subsystem. Under the display lock.
bool ensureVideo(std::string* why)
{
    if (!ensureX(why)) return false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        // Window handles are X11 window ids; an SDL_VIDEODRIVER setting still wins.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
            *why = SDL_GetError();
            return false;
        }
    }
    return true;
}

// Under the display lock.
bool queryWindow(int hwnd, int* width, int* height, bool* viewable)
{
    *width = *height = 0;
    *viewable = false;
    Display* d = g_ownDisplay.load();
    if (!d || hwnd == 0) return false;
    XWindowAttributes a;
    std::memset(&a, 0, sizeof a);
    if (!XGetWindowAttributes(d, static_cast<Window>(static_cast<uint32_t>(hwnd)), &a)) return false;
    *width = a.width;
    *height = a.height;
    *viewable = a.map_state == IsViewable;
    return true;
}

void noteSdlDisplay(SDL_Window* window)
{
    if (g_sdlDisplay.load()) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        g_sdlDisplay = info.info.x11.display;
}

// One side of the texture for a picture side shown in a window side: the
// picture's own size unless the window is smaller, then the window's (even,
// for the half-size chroma planes).
int textureSize(int picture, int window)
{
    if (window <= 0 || window >= picture) return picture;
    return std::max(2, window & ~1);
}

// Whether the OpenGL context current on this thread is drawn by a CPU
// rasteriser (Mesa's llvmpipe/softpipe/swrast: no GPU, e.g. a virtual X server).
bool softwareOpenGl()
{
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
    if (!name) return false;
    const std::string renderer(reinterpret_cast<const char*>(name));
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.find(cpu) != std::string::npos) return true;
    return false;
}

// Whether the X server can hand OpenGL to a GPU at all: direct rendering
// needs DRI3 or DRI2 (Mesa) or NVIDIA's own GLX. Without them (a virtual X
// server, a remote display) OpenGL is drawn by the CPU, and finding that out
// by making a context would load the CPU rasteriser (tens of MiB) for nothing.
bool serverMayHaveGpu(Display* d)
{
    if (!d) return true;
    int opcode = 0, event = 0, error = 0;
    for (const char* ext : {"DRI3", "DRI2", "NV-GLX"})
        if (XQueryExtension(d, ext, &opcode, &event, &error)) return true;
    return false;
}

// SDL's first choice of renderer, unless that is OpenGL drawn by the CPU: then
// SDL's software renderer presenting through X images (shared memory where
// the server allows) shows the same picture for much less CPU and memory.
// Decided once per process; an SDL_RENDER_DRIVER or
// SDL_FRAMEBUFFER_ACCELERATION setting still wins. Under the display lock.
SDL_Renderer* createRenderer(SDL_Window* window)
{
    static int useSoftware = -1; // not yet known
    if (SDL_GetHint(SDL_HINT_RENDER_DRIVER)) return SDL_CreateRenderer(window, -1, 0);
    if (useSoftware == -1 && !serverMayHaveGpu(g_ownDisplay.load())) useSoftware = 1;
    if (useSoftware == 1) {
        // The window surface straight on X, not through yet another OpenGL texture.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer || useSoftware == 0) return renderer;
    SDL_RendererInfo info;
    useSoftware = SDL_GetRendererInfo(renderer, &info) == 0 && std::strncmp(info.name, "opengl", 6) == 0 &&
                  softwareOpenGl();
    if (!useSoftware) return renderer;
    SDL_DestroyRenderer(renderer);
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    VLOG("OpenGL is drawn by the CPU here: software renderer");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

// The scaling filter for pictures scaled down to the window: the one SDL's
// renderers stretch with (SDL_RENDER_SCALE_QUALITY; nearest unless set).
int scaleFilter()
{
    const char* q = SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY);
    if (!q || !*q || std::strcmp(q, "0") == 0 || SDL_strcasecmp(q, "nearest") == 0) return SWS_POINT;
    if (std::strcmp(q, "2") == 0 || SDL_strcasecmp(q, "best") == 0) return SWS_AREA;
    return SWS_BILINEAR;
}

// Source positions, sampled at pixel centres, of `to` pixels picked from `from`.
std::vector<int> nearestPicks(int from, int to)
{
    std::vector<int> picks(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) picks[static_cast<size_t>(i)] = static_cast<int>((2LL * i + 1) * from / (2LL * to));
    return picks;
}

// Nearest-neighbour reduction of one plane with precomputed picks.
void shrinkPlane(const uint8_t* src, int srcStride, const std::vector<int>& rows, const std::vector<int>& cols,
                 uint8_t* dst, int dstStride)
{
    const int* c = cols.data();
    const size_t n = cols.size();
    for (size_t r = 0; r < rows.size(); ++r) {
        const uint8_t* from = src + static_cast<size_t>(rows[r]) * static_cast<size_t>(srcStride);
        uint8_t* to = dst + r * static_cast<size_t>(dstStride);
        for (size_t x = 0; x < n; ++x) to[x] = from[c[x]];
    }
}

std::string driverName()
{
    const char* name = SDL_GetCurrentVideoDriver();
    return std::string(name ? name : "").substr(0, 64);
}

} // namespace

CVideoShow_SDL::~CVideoShow_SDL() { close(); }

int CVideoShow_SDL::getWindowSize(int hwnd, int* width, int* height)
{
    CORE::Mutex::ScopedLock guard(displayLock());
    int w = 0, h = 0;
    bool viewable = false;
    std::string why;
    const bool ok = ensureX(&why) && queryWindow(hwnd, &w, &h, &viewable);
    if (!viewable) w = h = 0;
    if (width) *width = w;
    if (height) *height = h;
    return ok ? 0 : -1;
}

void CVideoShow_SDL::releaseContext()
{
    // A GL context current on one thread cannot be made current on another;
    // hand it back so the next call may come from any thread.
    if (SDL_GL_GetCurrentContext()) SDL_GL_MakeCurrent(m_window, nullptr);
}

void CVideoShow_SDL::destroyAll()
{
    if (m_Overlay) SDL_DestroyTexture(m_Overlay);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    releaseContext();
    // A window made from the caller's handle is only forgotten, never destroyed.
    if (m_window) SDL_DestroyWindow(m_window);
    m_Overlay = nullptr;
    m_renderer = nullptr;
    m_window = nullptr;
    m_display = -1;
    if (m_scaler) sws_freeContext(m_scaler);
    m_scaler = nullptr;
    for (auto& p : m_picks) p.clear();
    m_software = false;
    std::vector<uint8_t>().swap(m_scaled);
}

int CVideoShow_SDL::init(int hwnd, int width, int height, int format)
{
    CORE::Mutex::ScopedLock guard(displayLock());
    if (m_isInit || width < 1 || height < 1) return -1;
    m_width = width;
    m_height = height;
    m_hwnd = hwnd;
    m_format = format;

    std::string why;
    int winW = 0, winH = 0;
    bool viewable = false;
    if (!ensureVideo(&why)) {
        VLOG("[" << m_display << "] " << "buildDisplay error: " << why);
        return -1;
    }
    if (!queryWindow(hwnd, &winW, &winH, &viewable)) {
        VLOG("[" << m_display << "] " << "buildDisplay error: " << "no window " << static_cast<uint32_t>(hwnd));
        return -1;
    }
    m_window = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(hwnd))));
    if (!m_window) {
        VLOG("[" << m_display << "] " << "buildDisplay error: " << SDL_GetError());
        return -1;
    }
    noteSdlDisplay(m_window);
    m_display = static_cast<int>(SDL_GetWindowID(m_window));
    VLOG("[" << m_display << "] " << "************  Video Driver: " << driverName() << " " << "************");

    m_renderer = createRenderer(m_window);
    if (!m_renderer) {
        VLOG("SDL_SetVideoMode error m_surface is NULL");
        destroyAll();
        return -1;
    }
    // A picture larger than the window is scaled down to it while copied into
    // the texture, so the renderer converts and draws only the window's
    // pixels. Larger windows stretch the picture-sized texture as before, and
    // so do odd-sized pictures (whose chroma rows the copy below truncates).
    const bool even = ((width | height) & 1) == 0;
    m_texW = even ? textureSize(width, winW) : width;
    m_texH = even ? textureSize(height, winH) : height;
    // Formats 2 and 3 are packed BGR, which this display does not show.
    if (format != 2 && format != 3)
        m_Overlay = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, m_texW, m_texH);
    if (!m_Overlay) {
        VLOG("Show_Init error for m_Overlay is null");
        destroyAll();
        return -1;
    }
    SDL_RendererInfo info{};
    m_software = SDL_GetRendererInfo(m_renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // Pictures are opaque: copy them, never blend them (a software renderer
    // would otherwise blend every pixel of its RGB copy of the texture).
    SDL_SetTextureBlendMode(m_Overlay, SDL_BLENDMODE_NONE);
    m_isInit = true;
    int surfaceW = 0, surfaceH = 0;
    SDL_GetWindowSize(m_window, &surfaceW, &surfaceH);
    VLOG("[" << m_display << "] " << "mode w:" << surfaceW << " h:" << surfaceH);
    releaseContext();
    return 0;
}

int CVideoShow_SDL::rebuild(int width, int height)
{
    close();
    return init(m_hwnd, width, height, 1);
}

int CVideoShow_SDL::show(const unsigned char* picture, int width, int height)
{
    CORE::Mutex::ScopedLock guard(displayLock());
    if (!m_isInit || !picture || width < 1 || height < 1) return -1;

    int winW = 0, winH = 0;
    bool viewable = false;
    if (!queryWindow(m_hwnd, &winW, &winH, &viewable)) {
        // The caller closed its window: let go of everything bound to it.
        VLOG("[" << m_display << "] " << "show error: no window " << static_cast<uint32_t>(m_hwnd));
        close();
        return -1;
    }
    // Minimised or hidden counts as a window of no size: nothing is drawn.
    if (!viewable || (winW & 0xFFFF) == 0 || (winH & 0xFFFF) == 0) return -1;

    // The texture has the picture's size and the renderer the window's size
    // as SDL saw it when the display was made: follow a change of either.
    int sdlW = 0, sdlH = 0;
    SDL_GetWindowSize(m_window, &sdlW, &sdlH);
    if (width != m_width || height != m_height || sdlW != winW || sdlH != winH) {
        if (rebuild(width, height) < 0) return -1;
    }
    if (!m_Overlay) {
        VLOG("Show_Process error for m_Overlay is null");
        return -1;
    }

    if (showDirect(picture, width, height, winW, winH)) {
        releaseContext();
        return 0;
    }

    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_Overlay, nullptr, &pixels, &pitch) < 0) {
        VLOG("[" << m_display << "] " << "Unlock the overlay");
        rebuild(m_width, m_height);
        releaseContext();
        return -1;
    }
    if (m_format == 1) {
        // YV12 as SDL lays it out: Y, then V, then U; chroma rows of
        // (pitch + 1) / 2 bytes, (height + 1) / 2 of them.
        const int cpitch = (pitch + 1) / 2;
        uint8_t* y = static_cast<uint8_t*>(pixels);
        uint8_t* v = y + static_cast<size_t>(pitch) * m_texH;
        uint8_t* u = v + static_cast<size_t>(cpitch) * ((m_texH + 1) / 2);
        if (!fillPlanes(picture, width, height, y, u, v, pitch, cpitch)) {
            SDL_UnlockTexture(m_Overlay);
            releaseContext();
            return -1;
        }
    }
    SDL_UnlockTexture(m_Overlay);

    const SDL_Rect src{0, 0, m_texW, m_texH};
    const SDL_Rect dst{0, 0, winW, winH};
    if (SDL_RenderCopy(m_renderer, m_Overlay, &src, &dst) < 0) {
        const int index = m_display;
        rebuild(m_width, m_height);
        VLOG("-----[" << index << "] --------" << "Request rebuild sdl-------");
        releaseContext();
        return -1;
    }
    SDL_RenderPresent(m_renderer);
    releaseContext();
    return 0;
}

bool CVideoShow_SDL::fillPlanes(const unsigned char* picture, int width, int height, uint8_t* y, uint8_t* u,
                                uint8_t* v, int pitch, int cpitch)
{
    const int cw = width / 2, ch = height / 2;
    const unsigned char* srcY = picture;
    const unsigned char* srcU = srcY + static_cast<size_t>(width) * height;
    const unsigned char* srcV = srcU + static_cast<size_t>(cw) * ch;
    if (m_texW == width && m_texH == height) {
        for (int r = 0; r < height; ++r)
            std::memcpy(y + static_cast<size_t>(r) * pitch, srcY + static_cast<size_t>(r) * width, width);
        for (int r = 0; r < ch; ++r) {
            std::memcpy(u + static_cast<size_t>(r) * cpitch, srcU + static_cast<size_t>(r) * cw, cw);
            std::memcpy(v + static_cast<size_t>(r) * cpitch, srcV + static_cast<size_t>(r) * cw, cw);
        }
    } else if (scaleFilter() == SWS_POINT) {
        // Nearest: a plain pick of rows and columns. (libswscale's point
        // scaler runs its 4-tap filter code, whose AVX2 gathers are slow on
        // many machines.)
        if (m_picks[0].size() != static_cast<size_t>(m_texH)) {
            m_picks[0] = nearestPicks(height, m_texH);
            m_picks[1] = nearestPicks(width, m_texW);
            m_picks[2] = nearestPicks(ch, m_texH / 2);
            m_picks[3] = nearestPicks(cw, m_texW / 2);
        }
        shrinkPlane(srcY, width, m_picks[0], m_picks[1], y, pitch);
        shrinkPlane(srcU, cw, m_picks[2], m_picks[3], u, cpitch);
        shrinkPlane(srcV, cw, m_picks[2], m_picks[3], v, cpitch);
    } else {
        m_scaler = sws_getCachedContext(m_scaler, width, height, AV_PIX_FMT_YUV420P, m_texW, m_texH,
                                        AV_PIX_FMT_YUV420P, scaleFilter(), nullptr, nullptr, nullptr);
        const uint8_t* const src[3] = {srcY, srcU, srcV};
        const int srcStride[3] = {width, cw, cw};
        uint8_t* const dst[3] = {y, u, v};
        const int dstStride[3] = {pitch, cpitch, cpitch};
        if (!m_scaler) return false;
        sws_scale(m_scaler, src, srcStride, 0, height, dst, dstStride);
    }
    return true;
}

// With SDL's software renderer a texture costs a copy of the picture into
// it and a copy of its RGB conversion onto the window surface. Where the
// texture would not be stretched, the picture is converted straight onto
// the window surface instead (SDL's own conversion, so the same pixels).
bool CVideoShow_SDL::showDirect(const unsigned char* picture, int width, int height, int winW, int winH)
{
    if (!m_software || m_format != 1 || m_texW != winW || m_texH != winH || ((m_texW | m_texH) & 1) != 0)
        return false;
    SDL_Surface* surface = SDL_GetWindowSurface(m_window);
    if (!surface || surface->w != winW || surface->h != winH || SDL_MUSTLOCK(surface)) return false;
    const unsigned char* planes = picture;
    if (m_texW != width || m_texH != height) {
        // Scaled down into a buffer of our own, laid out as SDL's IYUV.
        const size_t luma = static_cast<size_t>(m_texW) * m_texH, chroma = luma / 4;
        m_scaled.resize(luma + 2 * chroma);
        uint8_t* y = m_scaled.data();
        if (!fillPlanes(picture, width, height, y, y + luma, y + luma + chroma, m_texW, m_texW / 2)) return false;
        planes = m_scaled.data();
    }
    if (SDL_ConvertPixels(m_texW, m_texH, SDL_PIXELFORMAT_IYUV, planes, m_texW, surface->format->format,
                          surface->pixels, surface->pitch) < 0)
        return false;
    return SDL_UpdateWindowSurface(m_window) == 0;
}

void CVideoShow_SDL::close()
{
    CORE::Mutex::ScopedLock guard(displayLock());
    if (!m_isInit) return;
    VLOG("destroyDisplay : " << m_display);
    destroyAll();
    m_isInit = false;
}
