// A renderer of one font face: the eight text and time operations of CIOsd,
// carried out by its shared bodies with the face's variant. COsd8, COsd16 and
// COsd24 are faces; they differ in their variant (and COsd24 in its overlay
// shapes). Threading as CIOsd.
#pragma once
#include "osd/CIOsd.h"

class COsdFace : public CIOsd {
public:
    void setText(int line, const char* text, int x, int y) override;
    void drawText(PictureDesc* pic, int width, int height) override;
    void setShow(int line, uint8_t show) override;
    void setTime(int x, int y, int year, int month, int day, int weekday, int hour, int minute,
                 int second) override;
    void drawTime(PictureDesc* pic, int width, int height) override;
    void setTimeShow(uint8_t showTime, uint8_t showWeekday) override;
    void drawNumber(PictureDesc* pic, unsigned value, int x, int y) override;
    void drawFloat(PictureDesc* pic, double value, int x, int y) override;

protected:
    explicit COsdFace(const OsdVariant& variant) : CIOsd(variant) {}
};
