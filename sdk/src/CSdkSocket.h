// Non-blocking POSIX sockets with deadlines, for the SDK's worker threads.
// Every wait also watches a stop flag so TEVRASDK_Cleanup never waits for a
// network time-out.
#pragma once

#include "DevProtocol.h"

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace tevra::sdk {

using Clock = std::chrono::steady_clock;

class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { reset(); }
    CFd(CFd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    CFd& operator=(CFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

enum class IoResult { Ok, Timeout, Closed, Malformed, Stopped, Error };

// Waits for events on fd; Ok when ready.
IoResult waitFd(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop);

// One framed TCP connection to a device.
class CMessageSocket {
public:
    explicit CMessageSocket(const std::atomic<bool>& stop) : m_stop(stop) {}

    IoResult connect(uint32_t ip, uint16_t port, Clock::time_point deadline);
    IoResult send(proto::MsgType type, uint32_t requestId, const std::vector<uint8_t>& payload, Clock::time_point deadline);
    // size bytes of the package from offset, as consecutive chunks of at
    // most `chunk` bytes (at most kMaxChunksPerSend chunks per call).
    static constexpr size_t kMaxChunksPerSend = 32;
    IoResult sendChunks(uint32_t requestId, uint64_t offset, const uint8_t* data, size_t size, size_t chunk,
                        Clock::time_point deadline);
    IoResult receive(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline);
    // A message already waiting, without blocking; Timeout when none.
    IoResult receiveIfReady(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline);
    void close() { m_fd.reset(); }

private:
    IoResult sendBytes(iovec* iov, size_t count, Clock::time_point deadline);
    IoResult recvExact(uint8_t* p, size_t n, Clock::time_point deadline);

    const std::atomic<bool>& m_stop;
    CFd m_fd;
};

// The IPv4 broadcast address of the subnet that holds local (host order):
// from the interface list, else the /24 (/8 for loopback) around it.
uint32_t subnetBroadcast(uint32_t local);

} // namespace tevra::sdk
