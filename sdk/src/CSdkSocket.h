// Non-blocking POSIX sockets with deadlines, for the SDK's worker threads.
// Every wait also watches a stop flag so TEVRASDK_Cleanup never waits for a
// network time-out.
#pragma once

#include "CPackageFile.h"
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
    // of at most `chunk` bytes; the same bytes on the wire whichever source
    // (setChunkSource) they are taken from. FileError when the file cannot
    // be read, ends early, or is no longer the version pinned in `file`.
    IoResult sendFileChunks(uint32_t requestId, CPackageFile& file, uint64_t offset, size_t size, size_t chunk,
                            Clock::time_point deadline);
    // Bytes of the file read and sent at a time when it is read and sent: a
    // buffer this small stays in the CPU's cache from the read to the send,
    // and comes from the heap rather than from fresh pages for each upload.
    static constexpr size_t kReadRunBytes = 64 * 1024;
    // Where sendFileChunks takes the data from:
    // - Mapped (the default): chunk headers and a read-only mapping of the
    //   file leave in one sendmsg, so the data is copied once, from the page
    //   cache into the socket, and the receiver gets ordinary buffers;
    // - Sendfile: each header with MSG_MORE, then sendfile from the page
    //   cache (no copy here, but over loopback the receiver gets one cold
    //   fragment per page, which costs a local receiver more than the copy);
    // - Read: pread into a buffer, then the headers and buffer in one sendmsg.
    // A file that cannot be mapped is sent with sendfile, and one that
    // refuses sendfile is read and sent.
    enum class ChunkSource { Mapped, Sendfile, Read };
    void setChunkSource(ChunkSource source) { m_source = source; }
    ChunkSource chunkSource() const { return m_source; }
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
    IoResult sendSendfileChunks(uint32_t requestId, CPackageFile& file, uint64_t offset, size_t size, size_t chunk,
                                Clock::time_point deadline);
    IoResult sendReadChunks(uint32_t requestId, int file, uint64_t offset, size_t size, size_t chunk,
                            Clock::time_point deadline);
    IoResult sendMappedChunks(uint32_t requestId, CPackageFile& file, uint64_t offset, size_t size, size_t chunk,
                              Clock::time_point deadline);
    // One send of up to kMaxChunksPerSend chunks whose bytes lie together at
    // `data`: each chunk's header, then its bytes. `heads` is scratch space.
    IoResult sendChunkRun(uint32_t requestId, uint64_t offset, const uint8_t* data, size_t n, size_t chunk,
                          std::vector<uint8_t>& heads, Clock::time_point deadline);
    IoResult recvExact(uint8_t* p, size_t n, Clock::time_point deadline);
    IoResult receiveMessage(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline, bool wait);
    // Reads what has arrived into m_in; when `wait`, first waits for
    // something to arrive (a reply is rarely there before it is asked for, so
    // this saves the read that would find nothing).
    IoResult fill(Clock::time_point deadline, bool wait);

    const std::atomic<bool>& m_stop;
    CFd m_fd;
    ChunkSource m_source = ChunkSource::Mapped; // falls back as the file requires
    std::vector<uint8_t> m_fileBuf;  // for reading the file
    // Bytes read ahead of the messages taken: one read takes every small
    // message that has arrived (acknowledgements come in runs).
    std::array<uint8_t, 1024> m_in{};
    size_t m_inBegin = 0, m_inEnd = 0;
};

// The IPv4 broadcast address of the subnet that holds local (host order):
// from the interface list, else the /24 (/8 for loopback) around it.
uint32_t subnetBroadcast(uint32_t local);

} // namespace tevra::sdk
