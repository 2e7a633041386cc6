// OSD renderer for D1-sized and larger pictures: 24 x 24 cells, 17 lines all
// placed at their mapped position, and the overlay shapes: one rectangle and a
// 22 x 18 grid of 32 x 32 cells (covering a 704 x 576 picture) whose marked
// cells are framed. Shapes are drawn in picture pixels, luma only.
// Threading as CIOsd.
#pragma once
#include "osd/COsdFace.h"

class COsd24 : public COsdFace {
public:
    static constexpr int kGridCols = 22;
    static constexpr int kGridRows = 18;
    static constexpr int kGridCell = 32;

    COsd24();

    // Sets luma to 255 along a frame three pixels thick around (x, y, width,
    // height); pixels outside the last drawn picture size are skipped.
    void drawRect(PictureDesc* pic, int x, int y, int width, int height) override;
    // width or height non-zero: frame this rectangle; both zero: no rectangle.
    // -1 before initOsd, else 0.
    int setRect(int x, int y, int width, int height) override;
    // on != 0: frame cell (row r, column c) when marks[r * 22 + c] is '1'
    // (marks read row by row, up to 396 characters or its terminating NUL);
    // on == 0: grid off, marks cleared. -1 before initOsd, else 0.
    int setGrid(uint8_t on, const char* marks) override;
    // The rectangle, then the marked cells (a 28 x 28 frame inside each).
    void drawOverlay(PictureDesc* pic) override;

protected:
    void onInit() override;

private:
    struct Bounds {
        int left, top, right, bottom;
    };

    void fillRow(PictureDesc* pic, long long row, long long x, long long count);
    void fillColumn(PictureDesc* pic, long long column, long long y, long long count);

    int m_rectX = 0;
    int m_rectY = 0;
    int m_rectW = 0;
    int m_rectH = 0;
    uint8_t m_rectOn = 0;
    uint8_t m_gridOn = 0;
    int m_marks[kGridRows][kGridCols] = {};
    Bounds m_bounds[kGridRows][kGridCols] = {};
};
