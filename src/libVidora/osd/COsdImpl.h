// A channel's OSD set: one renderer of each size, all receiving every text
// setting; per picture the one that fits the picture size draws.
//
// Threading: every operation takes the set's own mutex, so the caller's thread
// may change texts (setText, setShow) while the decode thread draws
// (selectBySize, drawText, drawTime, drawOverlay): a picture is drawn wholly
// with the old text or wholly with the new one. The renderers returned by the
// accessors take no lock; use them only while no other thread uses the set.
#pragma once
#include "osd/COsd16.h"
#include "osd/COsd24.h"
#include "osd/COsd8.h"

#include <cstdint>
#include <mutex>

struct PictureDesc;

class COsdImpl {
public:
    COsdImpl() = default;
    ~COsdImpl();
    COsdImpl(const COsdImpl&) = delete;
    COsdImpl& operator=(const COsdImpl&) = delete;

    // initOsd of COsd8, COsd16, then COsd24.
    void init();
    // clear of all three; texts are kept but nothing draws until init.
    void uninit();
    bool isInit() const;

    // Chooses the renderer for a picture of this size (COsd24 for any size
    // not in the table).
    void selectBySize(int width, int height);

    void setText(int line, const char* text, int x, int y);
    void setShow(int line, uint8_t show);

    // Draw with the current renderer; nothing before the first selectBySize.
    void drawText(PictureDesc* pic, int width, int height);
    void drawTime(PictureDesc* pic, int width, int height);
    void drawOverlay(PictureDesc* pic);

    CIOsd* current() const;
    COsd8& osd8() { return m_osd8; }
    COsd16& osd16() { return m_osd16; }
    COsd24& osd24() { return m_osd24; }

private:
    mutable std::mutex m_lock;
    bool m_bInit = false;
    COsd8 m_osd8;
    COsd16 m_osd16;
    COsd24 m_osd24;
    CIOsd* m_current = nullptr;
};
