// A queued video frame: the 24-byte FrameHeader followed by the payload, in one
// allocation. Belongs to the channel's queue while queued, to the decode thread
// once taken; whoever holds it last frees it with freeFrameBuffer, or hands it
// back to the channel for the next frame.
#pragma once
#include <cstdint>
#include <cstring>

// Six little-endian 32-bit words in front of every queued frame.
struct FrameHeader {
    uint32_t word0;  // 1
    uint32_t word1;  // 1
    uint64_t ptsMs;  // time stamp in milliseconds
    uint32_t len;    // payload length in bytes
    uint32_t flags;  // (codecType << 16) | frameType | 0x500

    static constexpr int kSize = 24;
    static constexpr uint32_t kKind = 5;

    int frameType() const { return static_cast<int>(flags & 0xF); }
    int kind() const { return static_cast<int>((flags >> 8) & 0x7F); }
    int codecType() const { return static_cast<int>((flags >> 16) & 0xFF); }

    static FrameHeader make(uint64_t ptsMs, int len, int frameType, int codecType)
    {
        FrameHeader h;
        h.word0 = 1;
        h.word1 = 1;
        h.ptsMs = ptsMs;
        h.len = static_cast<uint32_t>(len);
        h.flags = (static_cast<uint32_t>(codecType) << 16) | static_cast<uint32_t>(frameType) | 0x500u;
        return h;
    }
};
static_assert(sizeof(FrameHeader) == FrameHeader::kSize, "FrameHeader is 24 bytes on the wire");

struct FrameBuffer {
    uint8_t* data = nullptr;   // header + payload
    int len = 0;               // bytes used in data
    int capacity = 0;          // bytes allocated for data
    bool isKeyStart = false;   // the key frame that ended a key-frame wait
    int64_t intakeMs = 0;      // when the frame was pushed (the pacing clock's ms)
    FrameBuffer* next = nullptr;

    FrameHeader header() const
    {
        FrameHeader h;
        std::memcpy(&h, data, sizeof h);
        return h;
    }
    const uint8_t* payload() const { return data + FrameHeader::kSize; }
    int payloadLen() const { return len - FrameHeader::kSize; }
};

// Null when either allocation fails; *nodeFailed tells which one.
FrameBuffer* allocFrameBuffer(int size, bool* nodeFailed);
void freeFrameBuffer(FrameBuffer* buf);
