// Abstract display of one channel: shows planar YUV 4:2:0 pictures stretched
// over the caller's window.
//
// Threading: implementations serialise every call across all displays of the
// process (one display lock), so init/show/close may come from any thread;
// a channel calls init and show from its show thread and close (through the
// destructor) from its control path after that thread has ended.
#pragma once

class CIVideoShow {
public:
    virtual ~CIVideoShow() = default;

    // Binds the display to the window `hwnd` (a native window id) for pictures
    // of width x height. Format 2 and 3 have no overlay and fail. 0 or -1.
    virtual int init(int hwnd, int width, int height, int format) = 0;
    // Shows one tightly packed planar YUV 4:2:0 picture. 0 or -1.
    virtual int show(const unsigned char* picture, int width, int height) = 0;
    virtual void close() = 0;

    bool isInit() const { return m_isInit; }

protected:
    int m_width = 0;
    int m_height = 0;
    bool m_isInit = false;
    int m_hwnd = 0;
    int m_format = 1;
};
