// OSD renderer for the smallest pictures (176 x 144, 176 x 120): the smaller 16 x 16 face.
// Lines 0-5 are placed at their mapped position, line 6 at the bottom right;
// no overlay shapes. Threading as CIOsd.
#pragma once
#include "osd/COsdFace.h"

class COsd8 : public COsdFace {
public:
    COsd8();
};
