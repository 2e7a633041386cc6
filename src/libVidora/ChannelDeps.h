// The channel's collaborators. The window display lands separately: until it
// is in the tree the channel runs without window output.
#pragma once

#if __has_include("video/VideoShow_SDL.h")
#include "video/VideoShow_SDL.h"
#define VIDORA_HAVE_DISPLAY 1
#else
#define VIDORA_HAVE_DISPLAY 0
class CIVideoShow {
public:
    virtual ~CIVideoShow() = default;
    bool isInit() const { return false; }
    int init(int, int, int, int) { return -1; }
    int show(const unsigned char*, int, int) { return -1; }
};
#endif

#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"
#include "osd/COsdImpl.h"
