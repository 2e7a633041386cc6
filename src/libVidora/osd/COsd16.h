// OSD renderer for the CIF-sized pictures (352 x 288 and the like): 16 x 16 cells.
// Lines 0-5 are placed at their mapped position, line 6 at the bottom right;
// no overlay shapes. Threading as CIOsd.
#pragma once
#include "osd/CIOsd.h"

class COsd16 : public CIOsd {
public:
    COsd16();

    void setText(int line, const char* text, int x, int y) override;
    void drawText(PictureDesc* pic, int width, int height) override;
    void setShow(int line, uint8_t show) override;
    void setTime(int x, int y, int year, int month, int day, int weekday, int hour, int minute,
                 int second) override;
    void drawTime(PictureDesc* pic, int width, int height) override;
    void setTimeShow(uint8_t showTime, uint8_t showWeekday) override;
    void drawNumber(PictureDesc* pic, unsigned value, int x, int y) override;
    void drawFloat(PictureDesc* pic, double value, int x, int y) override;
};
