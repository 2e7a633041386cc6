/*
 * Shows a grid of tile windows under a status line, all in one top window on its own X connection.
 * open() must succeed before the other calls, since they use the connection and windows it
 * creates. Selection, full view and resize events change the shared state, and layout() then
 * recomputes the tile positions from it. The title text is kept so that the status line can be
 * redrawn when the window is exposed or resized.
 */
#include "Grid.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {

constexpr int kBorder = 2;

// Falls back to the given pixel when the server doesn't know the name or can't allocate the
// colour.
unsigned long colour(Display* dpy, const char* name, unsigned long fallback)
{
    XColor exact, screen;
    if (XAllocNamedColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), name, &screen, &exact)) return screen.pixel;
    return fallback;
}

} // namespace

Grid::~Grid()
{
    if (!m_dpy) return;
    if (m_font) XFreeFont(m_dpy, m_font);
    if (m_gc) XFreeGC(m_dpy, m_gc);
    // Destroying the top window destroys the tiles too, as they are its children. The connection
    // goes last because the calls above need it.
    XDestroyWindow(m_dpy, m_top);
    XCloseDisplay(m_dpy);
}

bool Grid::open(int cols, int rows, int tiles, int width, int height, std::string* why)
{
    m_dpy = XOpenDisplay(nullptr);
    if (!m_dpy) {
        *why = "no X display (try --no-window)";
        return false;
    }
    m_cols = cols;
    m_rows = rows;
    const int scr = DefaultScreen(m_dpy);
    const unsigned long black = BlackPixel(m_dpy, scr), white = WhitePixel(m_dpy, scr);
    m_highlight = colour(m_dpy, "gold", white);
    m_plain = colour(m_dpy, "gray20", black);
    m_text = white;
    m_statusBack = colour(m_dpy, "gray10", black);
    // The server's built-in font: present on every X server, Xvfb included.
    m_font = XLoadQueryFont(m_dpy, "fixed");
    // The 6 leaves three pixels above and below the text, matching the baseline in drawStatus().
    if (m_font) m_statusHeight = m_font->ascent + m_font->descent + 6;
    // Each tile shows width/cols x height/rows pixels inside its border, so a
    // picture of that size is shown as it is, without scaling.
    m_width = (width / cols + 2 * kBorder) * cols;
    // For 1280x720 in 2 x 2 tiles this gives 1288 by 728 plus the status line: each tile is
    // 640x360 with a 2-pixel border on each side.
    m_height = (height / rows + 2 * kBorder) * rows + m_statusHeight;

    m_top = XCreateSimpleWindow(m_dpy, RootWindow(m_dpy, scr), 0, 0, static_cast<unsigned>(m_width),
                                static_cast<unsigned>(m_height), 0, black, m_statusBack);
    XSelectInput(m_dpy, m_top, KeyPressMask | StructureNotifyMask | ExposureMask);
    m_wmDelete = XInternAtom(m_dpy, "WM_DELETE_WINDOW", False);
    m_netWmName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    // Makes the window manager send a ClientMessage on close, which isDeleteRequest() recognises,
    // instead of cutting the connection.
    XSetWMProtocols(m_dpy, m_top, &m_wmDelete, 1);
    m_gc = XCreateGC(m_dpy, m_top, 0, nullptr);
    if (m_font) XSetFont(m_dpy, m_gc, m_font->fid);

    for (int i = 0; i < tiles; ++i) {
        // Position and size are placeholders until layout() runs.
        Window w = XCreateSimpleWindow(m_dpy, m_top, 0, 0, 16, 16, kBorder, m_plain, black);
        // Key presses are left to propagate to the top window.
        XSelectInput(m_dpy, w, ButtonPressMask);
        m_tiles.push_back(w);
    }
    layout();
    XMapSubwindows(m_dpy, m_top);
    XMapWindow(m_dpy, m_top);
    select(0);
    XSync(m_dpy, False);
    return true;
}

int Grid::tileAt(Window w) const
{
    auto it = std::find(m_tiles.begin(), m_tiles.end(), w);
    return it == m_tiles.end() ? -1 : static_cast<int>(it - m_tiles.begin());
}

bool Grid::isDeleteRequest(const XEvent& ev) const
{
    return ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == m_wmDelete;
}

// Ignores an index out of range. In full view the newly selected tile takes over the area.
void Grid::select(int i)
{
    if (i < 0 || i >= static_cast<int>(m_tiles.size())) return;
    // The old border is reset first, so selecting the same tile again leaves it highlighted.
    XSetWindowBorder(m_dpy, m_tiles[static_cast<size_t>(m_selected)], m_plain);
    m_selected = i;
    XSetWindowBorder(m_dpy, m_tiles[static_cast<size_t>(i)], m_highlight);
    if (m_full >= 0 && m_full != i) {
        m_full = i;
        layout();
    }
    XFlush(m_dpy);
}

void Grid::toggleFull()
{
    m_full = m_full >= 0 ? -1 : m_selected;
    layout();
    XFlush(m_dpy);
}

void Grid::layout()
{
    const int areaH = std::max(1, m_height - m_statusHeight);
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const int idx = static_cast<int>(i);
        int x, y, w, h;
        if (m_full >= 0) {
            if (idx != m_full) {
                XUnmapWindow(m_dpy, m_tiles[i]);
                continue;
            }
            x = 0, y = m_statusHeight, w = m_width, h = areaH;
        } else {
            const int c = idx % m_cols, r = idx / m_cols;
            x = c * m_width / m_cols;
            y = m_statusHeight + r * areaH / m_rows;
            // Width is the distance to the next column's edge, so rounding leaves no gap: 1000
            // pixels in 3 columns give 333, 333 and 334.
            w = (c + 1) * m_width / m_cols - x;
            h = m_statusHeight + (r + 1) * areaH / m_rows - y;
        }
        // X sizes exclude the border, hence the subtraction, and a size of 0 would be a protocol
        // error.
        XMoveResizeWindow(m_dpy, m_tiles[i], x, y, static_cast<unsigned>(std::max(1, w - 2 * kBorder)),
                          static_cast<unsigned>(std::max(1, h - 2 * kBorder)));
        // Brings back tiles that full view had unmapped.
        XMapWindow(m_dpy, m_tiles[i]);
    }
}

void Grid::setTitle(const std::string& text)
{
    if (text == m_title) return;
    m_title = text;
    XStoreName(m_dpy, m_top, text.c_str());
    XChangeProperty(m_dpy, m_top, m_netWmName, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    drawStatus();
    XFlush(m_dpy);
}

void Grid::drawStatus()
{
    // The same text as the title bar, inside the window: shown also where no
    // window manager draws titles (a bare or virtual X server).
    XSetForeground(m_dpy, m_gc, m_statusBack);
    // Clears the old text, which would otherwise show under the new.
    XFillRectangle(m_dpy, m_top, m_gc, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_statusHeight));
    if (!m_font) return;
    XSetForeground(m_dpy, m_gc, m_text);
    XDrawString(m_dpy, m_top, m_gc, 6, 3 + m_font->ascent, m_title.c_str(), static_cast<int>(m_title.size()));
}

void Grid::handle(const XEvent& ev)
{
    if (ev.type == ConfigureNotify && ev.xconfigure.window == m_top &&
        (ev.xconfigure.width != m_width || ev.xconfigure.height != m_height)) {
        // Moves also send ConfigureNotify, so only a changed size gets here.
        m_width = ev.xconfigure.width;
        m_height = ev.xconfigure.height;
        layout();
        drawStatus();
    } else if (ev.type == Expose && ev.xexpose.window == m_top && ev.xexpose.count == 0) {
        // A count of 0 marks the last Expose of a series, so the line is drawn once.
        drawStatus();
    }
}
