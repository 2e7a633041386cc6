// A buffer of megabytes that lives as long as a channel and is written bit by
// bit over its life (the back-step cache's ring). Where the system offers
// huge pages, it is taken in them: the first write to each 2 MiB costs one
// page fault instead of 512, which on a virtual machine can add up to tens of
// microseconds per frame written (every fresh page is a fault in the guest
// and often in the host too). Memory is not touched before it is written.
// One implementation per platform: CLargeBuffer_linux.cpp here.
#pragma once
#include <cstddef>
#include <cstdint>

class CLargeBuffer {
public:
    CLargeBuffer() = default;
    ~CLargeBuffer() { release(); }
    CLargeBuffer(const CLargeBuffer&) = delete;
    CLargeBuffer& operator=(const CLargeBuffer&) = delete;

    // Gives back what was held and takes `bytes` (0: nothing); false when the
    // system refused, and then nothing is held.
    bool allocate(size_t bytes);
    void release();
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    void* m_base = nullptr; // the mapping, which starts before m_data when aligned
    size_t m_mapped = 0;
};
