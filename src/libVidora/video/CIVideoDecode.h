// Abstract video decoder of one channel: compressed frames go in one at a
// time, the latest decoded picture comes out on request.
//
// Threading: not thread-safe. A channel calls init/close from its own control
// path and decode/getPicture/scale from its decode thread only, never at the
// same time. Implementations serialise codec opening and closing across
// channels themselves.
#pragma once

#include <cstdint>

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

    // Time stamp of a frame or picture that has none.
    static constexpr int64_t kNoTimestamp = INT64_MIN;

    // Feeds one compressed frame with its time stamp (any unit; kNoTimestamp
    // when unknown). *gotPicture becomes 1 when a picture came out, else 0.
    // A reordering codec hands back pictures in display order, each carrying
    // the stamp of the frame it was coded in (pictureTimestamp), not of the
    // frame just fed. Returns the bytes used, or a negative codec error.
    virtual int decode(const unsigned char* data, int len, int* gotPicture, int64_t pts) = 0;
    int decode(const unsigned char* data, int len, int* gotPicture)
    {
        return decode(data, len, gotPicture, kNoTimestamp);
    }

    // One packet may release more than one picture (a codec flushing its
    // reorder buffer at a new sequence). decode keeps the first; each call
    // here makes the next one current. False when none is left; the next
    // decode drops any left over.
    virtual bool nextPicture() = 0;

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

    // Size of the current picture: each picture's own size, so a size change
    // shows at the first picture of the new size, not when the codec meets
    // the new sequence header (which, with reordering, is pictures earlier).
    // Before the first picture, the size the codec reported.
    void getVideoSize(int* width, int* height) const
    {
        if (width) *width = m_width;
        if (height) *height = m_height;
    }

    // Time stamp of the current picture as given to decode (kNoTimestamp when
    // its frame had none).
    int64_t pictureTimestamp() const { return m_pictureTs; }

protected:
    int m_width = 0;
    int m_height = 0;
    int64_t m_pictureTs = kNoTimestamp;
    bool m_isDecodeInit = false;
};
