#include "osd/COsd16.h"

namespace {

const OsdVariant kVariant = {
    .fontName = "16",
    .cell = 16,
    .glyphBytes = 32,
    .lineCount = 7,
    .positionedLines = 6,
    .bottomRightLine = true,
    .logBadLine = false,
    .advance = {8, 12, 12, 18},
    .timeAdvance = {7, 7, 7, 12, 12, 7, 10, 12, 7, 10, 24, 16, 16, 24, 7, 10, 12, 7, 12, 10, 7, 12},
    .timeStartOffset = 0,
    .floatSkip = 5,
};

} // namespace

COsd16::COsd16() : CIOsd(kVariant) {}

void COsd16::setText(int line, const char* text, int x, int y) { setTextLine(line, text, x, y); }
void COsd16::drawText(PictureDesc* pic, int width, int height) { drawLines(pic, width, height); }
void COsd16::setShow(int line, uint8_t show) { setLineShow(line, show); }
void COsd16::setTime(int x, int y, int year, int month, int day, int weekday, int hour, int minute,
                     int second) {
    setTimeFields(x, y, year, month, day, weekday, hour, minute, second);
}
void COsd16::drawTime(PictureDesc* pic, int width, int height) { drawTimeLine(pic, width, height); }
void COsd16::setTimeShow(uint8_t showTime, uint8_t showWeekday) { setTimeFlags(showTime, showWeekday); }
void COsd16::drawNumber(PictureDesc* pic, unsigned value, int x, int y) { drawDigits(pic, value, x, y); }
void COsd16::drawFloat(PictureDesc* pic, double value, int x, int y) { drawDecimal(pic, value, x, y); }
