// A small program/transport stream writer for what no tool here makes:
// G.711 A-law as stream type 0x90, maps naming H.265 or MPEG-4 in a program
// stream, damaged streams. Writes only what the demultiplexers read
// correctly; CRCs and clock references are left zero.
#pragma once
#include <cstdint>
#include <vector>

namespace testmux {

using Bytes = std::vector<uint8_t>;

// PES packet with an optional PTS (33 bits).
Bytes pes(int streamId, const Bytes& payload, bool withPts, uint64_t pts);
void append(Bytes& out, const Bytes& more);

struct MapEntry {
    int streamType;
    int streamId;
};

class PsWriter {
public:
    void packHeader(int stuffing = 0);
    void systemHeader();
    void streamMap(const std::vector<MapEntry>& entries);
    // One payload as one or more PES packets of at most maxPayload bytes;
    // only the first carries the PTS.
    void pesPackets(int streamId, const Bytes& payload, uint64_t pts, int maxPayload = 65000);
    void raw(const Bytes& b) { append(m_out, b); }
    // A final pack and padding packet so that everything before is parsed.
    const Bytes& finish();
    const Bytes& bytes() const { return m_out; }

private:
    Bytes m_out;
};

struct TsStream {
    int streamType;
    int pid;
};

class TsWriter {
public:
    static constexpr int kPmtPid = 0x1000;
    void pat(int sectionLengthOverride = -1);
    void pmt(const std::vector<TsStream>& streams);
    // PES split into 188-byte packets, the last one padded by an adaptation field.
    void pesPackets(int pid, int streamId, const Bytes& payload, bool withPts, uint64_t pts);
    // The packets of one PES, to interleave by hand.
    std::vector<Bytes> pesToPackets(int pid, int streamId, const Bytes& payload, bool withPts,
                                    uint64_t pts);
    void packet(const Bytes& pkt) { append(m_out, pkt); }
    // Null packets so the last real packets pass the three-sync-byte rule.
    const Bytes& finish();
    const Bytes& bytes() const { return m_out; }

private:
    Bytes section(int pid, const Bytes& sec);
    Bytes m_out;
    uint8_t m_cc[0x2000] = {};
};

} // namespace testmux
