/*
 * Connects the virtual text, time and number operations to the shared bodies in CIOsd. Arguments
 * pass through unchanged, so range checks, clipping and the test for initOsd happen there, and the
 * faces differ in these operations only by the variant given at construction.
 */
#include "osd/COsdFace.h"

void COsdFace::setText(int line, const char* text, int x, int y) { setTextLine(line, text, x, y); }
void COsdFace::drawText(PictureDesc* pic, int width, int height) { drawLines(pic, width, height); }
void COsdFace::setShow(int line, uint8_t show) { setLineShow(line, show); }
void COsdFace::setTime(int x, int y, int year, int month, int day, int weekday, int hour, int minute,
                       int second)
{
    setTimeFields(x, y, year, month, day, weekday, hour, minute, second);
}
void COsdFace::drawTime(PictureDesc* pic, int width, int height) { drawTimeLine(pic, width, height); }
void COsdFace::setTimeShow(uint8_t showTime, uint8_t showWeekday) { setTimeFlags(showTime, showWeekday); }
void COsdFace::drawNumber(PictureDesc* pic, unsigned value, int x, int y) { drawDigits(pic, value, x, y); }
void COsdFace::drawFloat(PictureDesc* pic, double value, int x, int y) { drawDecimal(pic, value, x, y); }
