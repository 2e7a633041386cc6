// Abstract video decoder of one channel: compressed frames go in one at a
// time, the latest decoded picture comes out on request.
//
// Threading: not thread-safe. A channel calls init/close from its own control
// path and decode/getPicture/scale from its decode thread only, never at the
// same time. Implementations serialise codec opening and closing across
// channels themselves.
//
// Codes: video types are VIDORA_CODEC_*, picture formats VIDORA_FORMAT_* and
// scaler flags SCALER_SWS_* (MediaCodes.h).
#pragma once
#include "MediaCodes.h"

class CIVideoDecode {
public:
    // Releases nothing of the codec's: the owner calls close() first.
    virtual ~CIVideoDecode() = default;

    // Opens a decoder for the video type (unknown types give H.264).
    // 0 on success, -1 on failure (also when already open).
    virtual int init(int eVideoType) = 0;

    // Feeds one compressed frame. *gotPicture becomes 1 when a picture came
    // out, else 0. Returns the bytes used, or a negative codec error.
    virtual int decode(const unsigned char* data, int len, int* gotPicture) = 0;

    // Releases the codec; does nothing unless init succeeded.
    virtual void close() = 0;

    // Writes the last picture at its own size in `format` and reports the
    // size. `dst` must hold width*height*3/2 bytes (format 1), *4 (format 2)
    // or *3 (format 3) at the size getVideoSize reports. Always 0.
    virtual int getPicture(unsigned char* dst, int* width, int* height, int format) = 0;

    // Writes the last picture converted to `format` and scaled to
    // dstW x dstH with the libswscale scaler `flags`. Always 0.
    virtual int scale(unsigned char* dst, int srcW, int srcH, int dstW, int dstH,
                      int format, int flags) = 0;

    // Size of the coded picture as the codec reported it after the last decode.
    void getVideoSize(int* width, int* height) const
    {
        if (width) *width = m_width;
        if (height) *height = m_height;
    }

protected:
    int m_width = 0;
    int m_height = 0;
    bool m_isDecodeInit = false;
};
