/*
 * Adds a rectangle and framed grid cells to the 24-pixel face. setRect and setGrid only store
 * state, and drawOverlay turns it into frames through drawRect, which writes luma rows and columns
 * cut to the stored picture size. Text or time must therefore have been drawn first, or that size
 * is still zero and no frame appears.
 */
#include "osd/COsd24.h"

#include "video/YUVDrawFun.h"

#include <algorithm>

namespace {

const OsdVariant kVariant = {
    .fontName = "24",
    .cell = 24,
    .glyphBytes = 72,
    .lineCount = 17,
    .positionedLines = 17,
    .bottomRightLine = false,
    .logBadLine = true,
    .advance = {16, 20, 20, 26},
    .timeAdvance = {17, 17, 17, 20, 22, 17, 20, 22, 17, 20, 42, 22, 27, 42, 17, 17, 22, 17, 20, 22, 17, 20},
    .timeStartOffset = 0,
    .floatSkip = 16,
};

} // namespace

COsd24::COsd24() : COsdFace(kVariant) {}

void COsd24::onInit() {
    m_rectOn = 0;
    m_gridOn = 0;
    for (int r = 0; r < kGridRows; ++r)
        for (int c = 0; c < kGridCols; ++c) {
            m_marks[r][c] = 0;
            // Edges are in picture pixels with right and bottom exclusive: row 1, column 2 gives
            // left 64, top 32, right 96, bottom 64.
            m_bounds[r][c] = {c * kGridCell, r * kGridCell, c * kGridCell + kGridCell, r * kGridCell + kGridCell};
        }
}

// Coordinates in 64 bits: the frame of a rectangle near INT_MAX must not wrap
// back into the picture.
void COsd24::fillRow(PictureDesc* pic, long long row, long long x, long long count) {
    if (row < 0 || row >= m_height || count <= 0) return;
    const long long from = std::max(0LL, x);
    const long long to = std::min<long long>(m_width, x + count);
    uint8_t* line = pic->data[0] + row * pic->linesize[0];
    for (long long c = from; c < to; ++c) line[c] = 255;
}

void COsd24::fillColumn(PictureDesc* pic, long long column, long long y, long long count) {
    if (column < 0 || column >= m_width || count <= 0) return;
    const long long from = std::max(0LL, y);
    const long long to = std::min<long long>(m_height, y + count);
    for (long long r = from; r < to; ++r) pic->data[0][r * pic->linesize[0] + column] = 255;
}

void COsd24::drawRect(PictureDesc* pic, int x, int y, int width, int height) {
    if (!pic || !pic->data[0]) return;
    const long long X = x, Y = y, W = width, H = height;
    // Each edge is three lines thick: y = 10 and height 20 fill rows 9 to 11 and 28 to 30. Rows
    // span only the rectangle's width, so the outermost corner pixels stay unset.
    for (long long row : {Y - 1, Y, Y + 1, Y + H - 2, Y + H - 1, Y + H}) fillRow(pic, row, X, W);
    for (long long col : {X - 1, X, X + 1, X + W - 2, X + W - 1, X + W}) fillColumn(pic, col, Y, H);
}

int COsd24::setRect(int x, int y, int width, int height) {
    if (!m_bInit) return -1;
    if (width != 0 || height != 0) {
        m_rectX = x;
        m_rectY = y;
        m_rectW = width;
        m_rectH = height;
        m_rectOn = 1;
    } else {
        m_rectOn = 0;
    }
    return 0;
}

int COsd24::setGrid(uint8_t on, const char* marks) {
    if (!m_bInit) return -1;
    m_gridOn = on ? 1 : 0;
    // A marks text shorter than the grid leaves the remaining cells unmarked.
    bool ended = !on || !marks;
    for (int r = 0; r < kGridRows; ++r)
        for (int c = 0; c < kGridCols; ++c) {
            // Once the end is seen, marks is not read again, which keeps the index from running
            // past the terminator.
            const char m = ended ? '\0' : marks[r * kGridCols + c];
            if (m == '\0') ended = true;
            m_marks[r][c] = m == '1';
        }
    return 0;
}

void COsd24::drawOverlay(PictureDesc* pic) {
    if (m_rectOn) drawRect(pic, m_rectX, m_rectY, m_rectW, m_rectH);
    if (!m_gridOn) return;
    for (int r = 0; r < kGridRows; ++r)
        for (int c = 0; c < kGridCols; ++c) {
            if (!m_marks[r][c]) continue;
            const Bounds& b = m_bounds[r][c];
            // The inset leaves room for the frame's outer line: in a cell starting at 0 the frame
            // covers pixels 1 to 30, so neighbouring frames do not touch.
            drawRect(pic, b.left + 2, b.top + 2, b.right - b.left - 4, b.bottom - b.top - 4);
        }
}
