/*
 * Keeps three OSD renderers in step and passes each draw call to one of them. Text and visibility
 * changes go to all three, so whichever renderer selectBySize picks next already holds the current
 * lines. Draw calls use the pointer selectBySize left behind, which stays in force until the next
 * selection. The mutex is not recursive, so a method that holds it must not call another locking
 * method of the set.
 */
#include "osd/COsdImpl.h"

namespace {

struct Size {
    int width, height;
};
// The three tables share no size, so the order in which selectBySize tests them does not affect
// the result.
constexpr Size kSizes24[] = {{704, 576}, {704, 480}, {1280, 720}, {1280, 960}, {960, 576}};
constexpr Size kSizes16[] = {{352, 288}, {352, 240}, {528, 384}, {528, 320},
                             {704, 288}, {704, 240}, {320, 240}};
constexpr Size kSizes8[] = {{176, 144}, {176, 120}};

template <size_t N>
bool listed(const Size (&sizes)[N], int width, int height) {
    for (const Size& s : sizes)
        if (s.width == width && s.height == height) return true;
    return false;
}

} // namespace

COsdImpl::~COsdImpl() { uninit(); }

void COsdImpl::init() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_osd8.initOsd();
    m_osd16.initOsd();
    m_osd24.initOsd();
    m_bInit = true;
}

void COsdImpl::uninit() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_osd8.clear();
    m_osd16.clear();
    m_osd24.clear();
    m_bInit = false;
}

bool COsdImpl::isInit() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bInit;
}

// Both dimensions must match exactly: 704 x 576 selects m_osd24 and 704 x 288 selects m_osd16,
// while an unlisted size, even a small one such as 160 x 120, falls through to m_osd24.
void COsdImpl::selectBySize(int width, int height) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (listed(kSizes24, width, height))
        m_current = &m_osd24;
    else if (listed(kSizes16, width, height))
        m_current = &m_osd16;
    else if (listed(kSizes8, width, height))
        m_current = &m_osd8;
    else
        m_current = &m_osd24;
}

void COsdImpl::setText(int line, const char* text, int x, int y) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_osd8.setText(line, text, x, y);
    m_osd16.setText(line, text, x, y);
    m_osd24.setText(line, text, x, y);
}

void COsdImpl::setShow(int line, uint8_t show) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_osd8.setShow(line, show);
    m_osd16.setShow(line, show);
    m_osd24.setShow(line, show);
}

void COsdImpl::drawText(PictureDesc* pic, int width, int height) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_current) m_current->drawText(pic, width, height);
}

void COsdImpl::drawTime(PictureDesc* pic, int width, int height) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_current) m_current->drawTime(pic, width, height);
}

void COsdImpl::drawOverlay(PictureDesc* pic) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_current) m_current->drawOverlay(pic);
}

// The lock covers only the read of the pointer; whatever the caller does with the renderer
// afterwards runs outside it.
CIOsd* COsdImpl::current() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_current;
}
