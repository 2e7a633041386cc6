// MPEG-2 program stream demultiplexer for a stream-mode channel.
//
// Blocks of any size go in through inputData; parse delivers whole video
// frames and audio PES payloads to the owner synchronously, on the calling
// thread. The owner calls inputData, parse and getLeftLen under one lock and
// must not call back into the demultiplexer from its IDateOwner operations.
// Codecs are learnt from the program stream map only.
#pragma once
#include "IDateOwner.h"

#include <cstdint>

class CMpegPsDux {
public:
    CMpegPsDux();
    virtual ~CMpegPsDux();
    CMpegPsDux(const CMpegPsDux&) = delete;
    CMpegPsDux& operator=(const CMpegPsDux&) = delete;

    void setOwner(IDateOwner* owner) { m_owner = owner; }
    void inputData(const uint8_t* data, int len);
    void parse();
    int getLeftLen() const { return m_len; }

private:
    bool findPackHead();
    void parsePackHeader();
    bool findPacket();
    bool parsePacket();
    void readStreamMap(const uint8_t* p, int len);
    void putVideoData(const uint8_t* data, int len, uint64_t pts, int streamId);
    void emitFrame(int codecType);
    void appendFrame(const uint8_t* data, int len);
    void reset();
    void consume(int n)
    {
        m_curPos += n;
        m_len -= n;
    }

    uint64_t m_pts = 0;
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
    int m_frameType = 0;
    IDateOwner* m_owner = nullptr;
    int m_streamVideoType = -1; // 1 H.264, 0 MPEG-4 Visual
    int m_streamAudioType = -1; // raw stream_type of the map's audio entry
};
