// MPEG-2 transport stream demultiplexer for a stream-mode channel; it also
// tells the channel whether the pushed bytes are a transport stream (hasPat).
//
// Streams are learnt from the PAT and PMT; a frame or audio packet leaves
// when any listed stream starts a new PES. Everything runs on the pushing
// thread; the owner's IDateOwner operations run inside parse.
#pragma once
#include "IDateOwner.h"

#include <cstdint>
#include <vector>

struct TsPatProgram {
    int program_number;
    int pid; // network PID for program 0
};

struct TsPat {
    int table_id = 0;
    int section_syntax_indicator = 0;
    int section_length = 0;
    int transport_stream_id = 0;
    int version_number = 0;
    int current_next_indicator = 0;
    int section_number = 0;
    int last_section_number = 0;
    std::vector<TsPatProgram> programs;
    uint32_t crc_32 = 0;
};

struct TsPmtStream {
    int stream_type;
    int elementary_PID;
    int ES_info_length;
    std::vector<uint8_t> descriptor;
};

struct TsPmt {
    int table_id = 0;
    int section_syntax_indicator = 0;
    int section_length = 0;
    int program_number = 0;
    int version_number = 0;
    int current_next_indicator = 0;
    int section_number = 0;
    int last_section_number = 0;
    int PCR_PID = 0;
    int program_info_length = 0;
    std::vector<TsPmtStream> streams;
    uint32_t crc_32 = 0;
};

class TSDemux {
public:
    TSDemux();
    virtual ~TSDemux();
    TSDemux(const TSDemux&) = delete;
    TSDemux& operator=(const TSDemux&) = delete;

    void setOwner(IDateOwner* owner) { m_owner = owner; }
    void inputData(const uint8_t* data, int len);
    int parse(); // 0, or -1 when a buffer is missing
    bool hasPat() const { return m_bPatFound; }
    // Back to the state of a new demultiplexer for another stream: queued
    // bytes, the frame and audio being gathered and the tables are dropped;
    // the buffers, the tables' storage and the owner are kept.
    void reset();

private:
    void processPacket(const uint8_t* pkt);
    void parsePesStart(int pid, const uint8_t* payload, int len, int streamType);
    void readPat(const uint8_t* section, int available);
    void readPmt(const uint8_t* section, int available);
    const TsPmtStream* findStream(int pid) const;
    bool isProgramPid(int pid) const;

    int m_len = 0;
    uint8_t* m_buf = nullptr;
    uint8_t* m_framebuf = nullptr;
    int m_frameLen = 0;
    int m_headerTail = 0;    // bytes of a PES header still to come in m_headerTailPid's next packets
    int m_headerTailPid = -1;
    int m_frameType = 0;
    bool m_bPatFound = false;
    int m_videoKind = -1; // 0 MPEG-4 Visual, 1 H.264, 2 H.265
    int m_audioType = -1;
    uint8_t* m_audiobuf = nullptr;
    int m_audioLen = 0;
    TsPat m_pat;
    TsPmt m_pmt;
    uint64_t m_pts = 0;
    int64_t m_dts = IDateOwner::kNoDts;
    IDateOwner* m_owner = nullptr;
    bool m_bStarted = false;
};
