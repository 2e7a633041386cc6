// Display on SDL 2 bound to the caller's X11 window: SDL_CreateWindowFrom, a
// renderer, and a YV12 streaming texture stretched over the window's current
// size (aspect ratio not kept). The texture has the picture's size, or the
// window's where the window is smaller (the picture is scaled down into it).
// With SDL's software renderer (no GPU) a picture that needs no stretching
// skips the texture and is converted straight onto the window surface.
//
// Threading: init, show and close run under one process-wide re-entrant
// display lock (show re-enters it when it rebuilds). OpenGL contexts are
// released at the end of every call, so consecutive calls may come from
// different threads.
//
// X errors: the first init installs an X error handler that records and logs
// errors of the library's own connections instead of ending the process, so
// a handle that is not (or no longer) a window makes init/show fail with -1.
// Errors of the host's own connections go to the handler it had installed,
// or are logged and ignored when it had none.
#pragma once
#include "CIVideoShow.h"

#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
struct SwsContext;

class CVideoShow_SDL : public CIVideoShow {
public:
    CVideoShow_SDL() = default;
    ~CVideoShow_SDL() override; // runs close()
    CVideoShow_SDL(const CVideoShow_SDL&) = delete;
    CVideoShow_SDL& operator=(const CVideoShow_SDL&) = delete;

    int init(int hwnd, int width, int height, int format) override;
    int show(const unsigned char* picture, int width, int height) override;
    void close() override;

    // SDL's id of the bound window, -1 when closed.
    int getDisplay() const { return m_display; }

    // Current size of the window `hwnd`, read under the display lock with the
    // X error handler in place: 0, or -1 when hwnd is not a window (then the
    // sizes are 0). A window that is not viewable (unmapped, minimised)
    // reports 0 x 0. Needs no SDL; installs the X error handler like init.
    static int getWindowSize(int hwnd, int* width, int* height);

private:
    int rebuild(int width, int height);
    // Copies (or scales down) a planar 4:2:0 picture into planes of m_texW x
    // m_texH; false when no scaler could be made.
    bool fillPlanes(const unsigned char* picture, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v,
                    int pitch, int cpitch);
    bool showDirect(const unsigned char* picture, int width, int height, int winW, int winH);
    void destroyAll();
    void releaseContext();

    int m_display = -1;
    SDL_Texture* m_Overlay = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Window* m_window = nullptr;
    SwsContext* m_scaler = nullptr; // scales pictures larger than the window down to the texture
    int m_texW = 0;                 // texture size: the picture's, or less when the window is smaller
    int m_texH = 0;
    std::vector<int> m_picks[4];    // nearest scaling down: luma rows, luma columns, chroma rows, chroma columns
    bool m_software = false;        // SDL's software renderer: pictures may go straight to the window surface
    std::vector<uint8_t> m_scaled;  // a picture scaled down for the direct path, kept between pictures
};
