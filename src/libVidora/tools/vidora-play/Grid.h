// The player's window: one top-level X window with a status line at its top
// and one child window per tile, laid out in columns and rows. Each child is
// the window of one libVidora channel; the selected tile has a highlighted
// border. One tile can fill the whole window (the others are unmapped, so the
// library draws nothing for them).
//
// Threads: main thread only (the X connection is not shared; the library
// opens its own).
#pragma once
#include <X11/Xlib.h>

#include <string>
#include <vector>

class Grid {
public:
    Grid() = default;
    ~Grid();
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    // Opens the display and maps the windows; width x height is the picture
    // area, shared by the tiles (borders and status line come on top).
    // False (with *why) when there is no display.
    bool open(int cols, int rows, int tiles, int width, int height, std::string* why);

    Display* display() const { return m_dpy; }
    int fd() const { return ConnectionNumber(m_dpy); }
    int tileWindow(int i) const { return static_cast<int>(m_tiles[static_cast<size_t>(i)]); }
    int tileAt(Window w) const; // -1 when w is no tile
    bool isDeleteRequest(const XEvent& ev) const;

    int selected() const { return m_selected; }
    void select(int i);
    bool fullTile() const { return m_full >= 0; }
    void toggleFull();

    // Window title and status line.
    void setTitle(const std::string& text);
    // Follows a change of the top window's size; redraws the status line.
    void handle(const XEvent& ev);

private:
    void layout();
    void drawStatus();

    Display* m_dpy = nullptr;
    Window m_top = 0;
    std::vector<Window> m_tiles;
    int m_cols = 1, m_rows = 1;
    int m_width = 0, m_height = 0;
    int m_selected = 0;
    int m_full = -1;
    GC m_gc = nullptr;
    XFontStruct* m_font = nullptr;
    int m_statusHeight = 18;
    unsigned long m_highlight = 0, m_plain = 0, m_text = 0, m_statusBack = 0;
    Atom m_wmDelete = 0, m_netWmName = 0, m_utf8 = 0;
    std::string m_title;
};
