// OSD renderer for the CIF-sized pictures (352 x 288 and the like): 16 x 16 cells.
// Lines 0-5 are placed at their mapped position, line 6 at the bottom right;
// no overlay shapes. Threading as CIOsd.
#pragma once
#include "osd/COsdFace.h"

class COsd16 : public COsdFace {
public:
    COsd16();
};
