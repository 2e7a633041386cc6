// Pieces of the channel that land separately (display, OSD, demultiplexers).
// Until one is in the tree the channel runs without it: no window output, no
// text burnt in, frame mode only.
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

#if __has_include("osd/COsdImpl.h")
#include "osd/COsdImpl.h"
#define VIDORA_HAVE_OSD 1
#else
#define VIDORA_HAVE_OSD 0
#endif

#if __has_include("demux/TSDemux.h") && __has_include("demux/CMpegPsDux.h")
#include "demux/CMpegPsDux.h"
#include "demux/TSDemux.h"
#define VIDORA_HAVE_DEMUX 1
#else
#define VIDORA_HAVE_DEMUX 0
#endif
