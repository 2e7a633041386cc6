// Abstract video decoder of one channel: compressed frames go in one at a
// time, the latest decoded picture comes out on request.
//
// Threading: not thread-safe. A channel calls init/close from its own control
// path and decode/getPicture/scale from its decode thread only, never at the
// same time. Implementations serialise codec opening and closing across
// channels themselves.
#pragma once

// Video type codes given to init.
enum {
    VIDEO_TYPE_H264 = 0,
    VIDEO_TYPE_MPEG4 = 1,
    VIDEO_TYPE_MJPEG = 2,
    VIDEO_TYPE_H265 = 3,
};

// Picture format codes of getPicture and scale.
enum {
    OUTPUT_FORMAT_YUV420 = 1, // planar Y, U, V; rows tightly packed
    OUTPUT_FORMAT_BGR32 = 2,  // B, G, R, unused byte; top-down
    OUTPUT_FORMAT_BGR24 = 3,  // B, G, R; bottom-up (DIB row order)
};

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
