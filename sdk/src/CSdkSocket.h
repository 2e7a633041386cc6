// Non-blocking POSIX sockets with deadlines, for the SDK's worker threads.
// Every wait also watches a stop flag so TEVRASDK_Cleanup never waits for a
// network time-out.
#pragma once

#include "DevProtocol.h"

#include <signal.h>
#include <sys/uio.h>

#include <array>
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

// FileError: the package file could not be read or ended early while sending.
enum class IoResult { Ok, Timeout, Closed, Malformed, Stopped, Error, FileError };

// Waits for events on fd; Ok when ready.
IoResult waitFd(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop);

// sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE,
// which ends a host process that keeps the default action. The kernel
// directs that signal at the sending thread, so blocking it on this thread
// while sending, and taking a raised one back (raised()) before unblocking,
// keeps it from the host. Every other send of the SDK says MSG_NOSIGNAL, so
// a pending SIGPIPE on an SDK thread is always one raised there.
class CSigpipeBlock {
public:
    CSigpipeBlock();
    ~CSigpipeBlock();
    CSigpipeBlock(const CSigpipeBlock&) = delete;
    CSigpipeBlock& operator=(const CSigpipeBlock&) = delete;
    // A send under this block failed with EPIPE.
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe, m_old;
    bool m_raised = false;
};

// One framed TCP connection to a device.
class CMessageSocket {
public:
    explicit CMessageSocket(const std::atomic<bool>& stop) : m_stop(stop) {}

    IoResult connect(uint32_t ip, uint16_t port, Clock::time_point deadline);
    IoResult send(proto::MsgType type, uint32_t requestId, const std::vector<uint8_t>& payload, Clock::time_point deadline);
    // Most chunks an upload hands to one sendFileChunks call.
    static constexpr size_t kMaxChunksPerSend = 32;
    // size bytes of the package from `file` at offset, as consecutive chunks
    // of at most `chunk` bytes. The data goes from the page cache to the
    // socket without a copy through this process (sendfile); where the file
    // cannot be sent so, or sendfile is off, it is read a run of chunks at a
    // time and each run's headers and data leave with one send. FileError
    // when the file cannot be read or ends early.
    IoResult sendFileChunks(uint32_t requestId, int file, uint64_t offset, size_t size, size_t chunk,
                            Clock::time_point deadline);
    // Bytes of the file read and sent at a time when it is read and sent: a
    // buffer this small stays in the CPU's cache from the read to the send,
    // and comes from the heap rather than from fresh pages for each upload.
    static constexpr size_t kReadRunBytes = 64 * 1024;
    // Whether sendFileChunks tries sendfile first (on by default; off reads
    // and sends, for files known to refuse it and for tests of that path).
    void useSendfile(bool on) { m_noSendfile = !on; }
    IoResult receive(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline);
    // A message already waiting, without blocking; Timeout when none. (Once
    // its header is in, the rest of the message is waited for until deadline.)
    IoResult receiveIfReady(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline);
    void close()
    {
        m_fd.reset();
        m_inBegin = m_inEnd = 0;
        std::vector<uint8_t>().swap(m_fileBuf);
    }

private:
    IoResult sendBytes(iovec* iov, size_t count, Clock::time_point deadline, int flags = 0);
    IoResult sendFileRange(int file, uint64_t offset, size_t size, Clock::time_point deadline, bool& pipeRaised);
    IoResult sendReadChunks(uint32_t requestId, int file, uint64_t offset, size_t size, size_t chunk,
                            Clock::time_point deadline);
    IoResult recvExact(uint8_t* p, size_t n, Clock::time_point deadline);
    IoResult receiveMessage(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline, bool wait);
    // Reads what has arrived into m_in; when `wait`, first waits for
    // something to arrive (a reply is rarely there before it is asked for, so
    // this saves the read that would find nothing).
    IoResult fill(Clock::time_point deadline, bool wait);

    const std::atomic<bool>& m_stop;
    CFd m_fd;
    bool m_noSendfile = false;       // the file refused sendfile once: read and send from then on
    std::vector<uint8_t> m_fileBuf;  // for reading the file when sendfile is refused
    // Bytes read ahead of the messages taken: one read takes every small
    // message that has arrived (acknowledgements come in runs).
    std::array<uint8_t, 1024> m_in{};
    size_t m_inBegin = 0, m_inEnd = 0;
};

// The IPv4 broadcast address of the subnet that holds local (host order):
// from the interface list, else the /24 (/8 for loopback) around it.
uint32_t subnetBroadcast(uint32_t local);

} // namespace tevra::sdk
