#include "osd/COsd8.h"

namespace {

const OsdVariant kVariant = {
    .fontName = "8",
    .cell = 16,
    .glyphBytes = 32,
    .lineCount = 7,
    .positionedLines = 6,
    .bottomRightLine = true,
    .logBadLine = false,
    .advance = {8, 12, 12, 18},
    .timeAdvance = {6, 6, 6, 9, 7, 6, 8, 8, 6, 8, 11, 10, 11, 8, 6, 8, 8, 6, 8, 8, 6, 8},
    .timeStartOffset = -6,
    .floatSkip = 5,
};

} // namespace

COsd8::COsd8() : CIOsd(kVariant) {}

void COsd8::setText(int line, const char* text, int x, int y) { setTextLine(line, text, x, y); }
void COsd8::drawText(PictureDesc* pic, int width, int height) { drawLines(pic, width, height); }
void COsd8::setShow(int line, uint8_t show) { setLineShow(line, show); }
void COsd8::setTime(int x, int y, int year, int month, int day, int weekday, int hour, int minute,
                     int second) {
    setTimeFields(x, y, year, month, day, weekday, hour, minute, second);
}
void COsd8::drawTime(PictureDesc* pic, int width, int height) { drawTimeLine(pic, width, height); }
void COsd8::setTimeShow(uint8_t showTime, uint8_t showWeekday) { setTimeFlags(showTime, showWeekday); }
void COsd8::drawNumber(PictureDesc* pic, unsigned value, int x, int y) { drawDigits(pic, value, x, y); }
void COsd8::drawFloat(PictureDesc* pic, double value, int x, int y) { drawDecimal(pic, value, x, y); }
