// Program stream demultiplexer for a stream-mode channel: MPEG-2 program
// streams and MPEG-1 system streams (their pack and PES headers).
//
// Blocks of any size go in through inputData; parse delivers whole video
// frames and audio PES payloads to the owner synchronously, on the calling
// thread. The owner calls inputData, parse and getLeftLen under one lock and
// must not call back into the demultiplexer from its IDateOwner operations.
// Codecs are learnt from the program stream map. A stream with no map (as
// ffmpeg's program stream muxers write) falls back, once a few packs
// have gone by without one, to the first video stream id (0xE0-0xEF) whose
// payload starts like H.264 or MPEG-4 Visual; its audio is left alone. When
// neither gives a video stream the owner hears so once.
#pragma once
#include "IDateOwner.h"

#include <cstdint>

// Not polymorphic: nothing derives from it, and without a vtable the parser's
// member accesses carry no dynamic-type check in sanitizer builds.
class CMpegPsDux final {
public:
    CMpegPsDux();
    ~CMpegPsDux();
    CMpegPsDux(const CMpegPsDux&) = delete;
    CMpegPsDux& operator=(const CMpegPsDux&) = delete;

    void setOwner(IDateOwner* owner) { m_owner = owner; }
    void inputData(const uint8_t* data, int len);
    void parse();
    int getLeftLen() const { return m_len; }
    // Back to the state of a new demultiplexer for another stream: queued
    // bytes, the frame being cut and what was learnt of the streams are
    // dropped; the buffers and the owner are kept.
    void reset();

private:
    bool findPackHead();
    void parsePackHeader();
    bool findPacket();
    bool parsePacket();
    void readStreamMap(const uint8_t* p, int len);
    // Frames take the stamps of the PES packet they start in (m_pts, m_dts).
    void putVideoData(const uint8_t* data, int len, int streamId);
    // Stream selection without a map; true when streamId carries the video.
    bool selectVideo(const uint8_t* data, int len, int streamId);
    void putUnalignedVideo(const uint8_t* data, int len);
    int unalignedFrameType() const;
    void emitFrame(int codecType);
    void appendFrame(const uint8_t* data, int len);
    void resync(); // a damaged stretch: seek the next pack, tell the owner
    void consume(int n)
    {
        m_curPos += n;
        m_len -= n;
    }

    uint64_t m_pts = 0;
    int64_t m_dts = IDateOwner::kNoDts;
    bool m_bPackFound = false;
    bool m_bPacketFound = false;
    int m_state = 0; // 0 seeking a pack, 1 reading packets
    int m_len = 0;
    int m_curPos = 0;
    uint8_t* m_buf = nullptr;
    bool m_bRunning = false;
    int m_frameLen = 0;
    uint8_t* m_framebuf = nullptr;
    uint64_t m_framePts = 0;
    int64_t m_frameDts = IDateOwner::kNoDts;
    int m_frameType = 0;
    IDateOwner* m_owner = nullptr;
    int m_streamVideoType = -1; // 1 H.264, 0 MPEG-4 Visual
    int m_streamAudioType = -1; // raw stream_type of the map's audio entry
    // -- without a map
    bool m_mapSeen = false;
    int m_packsWithoutMap = 0;
    int m_videoPesWithoutMap = 0;
    int m_fallbackId = -1;      // video stream id chosen from the PES ids
    bool m_toldUnrecognised = false;
    int m_scanFrom = 0;            // frame bytes already searched for a unit start
    bool m_frameHasPicture = false; // the frame being cut holds a slice / VOP
};
