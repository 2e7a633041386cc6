/*
 * Moves framed messages and file chunks over a non-blocking TCP socket. Socket calls that would
 * block go through waitFd, which ends on readiness, deadline or stop request. Uploads enter at
 * sendFileChunks and take the path m_source names; a path the file does not support changes
 * m_source and carries on from the offset reached, from mapping to sendfile to plain reads.
 * Replies pass through the read-ahead buffer m_in, whose unread bytes lie between m_inBegin and
 * m_inEnd. Nothing here locks, so a CMessageSocket belongs to one thread at a time.
 */
#include "CSdkSocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tevra::sdk {

// Takes ownership of fd. The held descriptor is closed first, so fd must not be that same one.
void CFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// Waits in short slices so a stop request is seen promptly.
IoResult waitFd(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop)
{
    while (true) {
        // Checked before the deadline and before polling, so a stop request wins even when the
        // descriptor is ready.
        if (stop.load(std::memory_order_relaxed))
            return IoResult::Stopped;
        auto now = Clock::now();
        // A deadline already past gives Timeout without a poll, even if data is there.
        if (now >= deadline)
            return IoResult::Timeout;
        // The cast rounds down, so 1 is added: with 0.4 ms left, poll would get 0 and the loop
        // would spin until the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd p{fd, events, 0};
        // With 250 ms left this polls 100 ms at a time, checking the stop flag between slices. An
        // elapsed slice or EINTR just goes round again.
        int r = ::poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
        if (r < 0 && errno != EINTR)
            return IoResult::Error;
        if (r > 0) {
            if (p.revents & (POLLERR | POLLNVAL))
                return IoResult::Error;
            return IoResult::Ok; // POLLHUP: the read will see the end
        }
    }
}

IoResult CMessageSocket::connect(uint32_t ip, uint16_t port, Clock::time_point deadline)
{
    // Also drops bytes read ahead from the previous connection, which would otherwise be parsed as
    // replies on this one. m_source is kept, so a fallback lasts across reconnects.
    close();
    m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.valid())
        return IoResult::Error;
    int one = 1;
    // Small requests leave at once instead of waiting for earlier data to be acknowledged; where
    // pieces should be held together, the senders say MSG_MORE.
    setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(ip);
    if (::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return IoResult::Ok;
    if (errno != EINPROGRESS)
        return IoResult::Error;
    IoResult r = waitFd(m_fd.get(), POLLOUT, deadline, m_stop);
    if (r != IoResult::Ok)
        return r == IoResult::Timeout || r == IoResult::Stopped ? r : IoResult::Error;
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0 ? IoResult::Ok : IoResult::Error;
}

// Sends all elements or fails. It edits the iov array as it goes, so callers must build a fresh
// one for each call. The deadline counts only when the socket buffer is full: data the kernel
// accepts at once is sent even after it.
IoResult CMessageSocket::sendBytes(iovec* iov, size_t count, Clock::time_point deadline, int flags)
{
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = count;
        ssize_t n = ::sendmsg(m_fd.get(), &msg, MSG_NOSIGNAL | flags);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Only mapped file bytes can fault: the file was cut short.
            if (errno == EFAULT)
                return IoResult::FileError;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return IoResult::Closed;
            IoResult r = waitFd(m_fd.get(), POLLOUT, deadline, m_stop);
            if (r != IoResult::Ok)
                return r;
            continue;
        }
        // Step over what went out; a partly sent element keeps its rest.
        size_t sent = static_cast<size_t>(n);
        // With elements of 10 and 100 bytes and 30 sent, the first is dropped, leaving 20, and the
        // second then starts 20 bytes in with 80 left. The >= also drops elements sent exactly to
        // their end, and empty ones.
        while (count > 0 && sent >= iov->iov_len) {
            sent -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + sent;
            iov->iov_len -= sent;
        }
    }
    return IoResult::Ok;
}

IoResult CMessageSocket::send(proto::MsgType type, uint32_t requestId, const std::vector<uint8_t>& payload,
                              Clock::time_point deadline)
{
    std::vector<uint8_t> head;
    proto::writeHeader(head, type, requestId, static_cast<uint32_t>(payload.size()));
    // The const_cast only fits iovec's type; sendmsg reads from the buffer and does not write to
    // it.
    iovec iov[2] = {{head.data(), head.size()}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    return sendBytes(iov, payload.empty() ? 1 : 2, deadline);
}

namespace {

// Whether a failed sendfile blames the file rather than the connection.
bool fileFault(int err) { return err == EIO || err == ENOMEM || err == EOVERFLOW || err == ESPIPE || err == EBADF; }

} // namespace

CSigpipeBlock::CSigpipeBlock()
{
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    // m_old keeps the thread's earlier mask for the destructor.
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
}

CSigpipeBlock::~CSigpipeBlock()
{
    // The pending signal must be taken before the mask is restored, or it would be delivered at
    // that moment. The zero time-out means this never waits.
    if (m_raised) {
        timespec zero{};
        sigtimedwait(&m_pipe, nullptr, &zero);
    }
    // Restores the old mask rather than unblocking SIGPIPE, so a thread that had it blocked before
    // keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

// Sends the bytes of one chunk, whose header has already gone out. pipeRaised is set when sendfile
// fails with EPIPE, so that the caller can tell its CSigpipeBlock.
IoResult CMessageSocket::sendFileRange(int file, uint64_t offset, size_t size, Clock::time_point deadline,
                                       bool& pipeRaised)
{
    off_t at = static_cast<off_t>(offset);
    while (size > 0) {
        // Tested on every pass, because the fallback below can switch m_source in the middle of a
        // range; reading then goes on from the same position.
        if (m_source == ChunkSource::Read) {
            // Read and send, as sendfile would have.
            m_fileBuf.resize(std::min<size_t>(size, 64 * 1024));
            ssize_t got = ::pread(file, m_fileBuf.data(), m_fileBuf.size(), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return IoResult::FileError;
            // Held back only while more of this range follows: the end of a
            // chunk must leave at once, or a device waiting for it never
            // acknowledges.
            iovec iov{m_fileBuf.data(), static_cast<size_t>(got)};
            // Of a 100 KiB range, the first 64 KiB go with MSG_MORE and the last 36 KiB without.
            IoResult r = sendBytes(&iov, 1, deadline, static_cast<size_t>(got) < size ? MSG_MORE : 0);
            if (r != IoResult::Ok)
                return r;
            // pread leaves the position alone, so it is moved here; sendfile advances `at` itself.
            at += got;
            size -= static_cast<size_t>(got);
            continue;
        }
        ssize_t n = ::sendfile(m_fd.get(), file, &at, size);
        if (n > 0) {
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return IoResult::FileError; // the file is shorter than it was
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            IoResult r = waitFd(m_fd.get(), POLLOUT, deadline, m_stop);
            if (r != IoResult::Ok)
                return r;
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // Nothing was sent by the failed call, so the next pass reads from the same offset.
            // This must come before the fileFault test, which would not recognise these errors and
            // would let them end as Closed.
            m_source = ChunkSource::Read; // a file system without it
            continue;
        }
        if (fileFault(errno))
            return IoResult::FileError;
        pipeRaised = errno == EPIPE;
        return IoResult::Closed;
    }
    return IoResult::Ok;
}

IoResult CMessageSocket::sendFileChunks(uint32_t requestId, CPackageFile& file, uint64_t offset, size_t size,
                                        size_t chunk, Clock::time_point deadline)
{
    // A zero chunk would make the loops below never advance, and sendReadChunks divides by it.
    if (chunk == 0)
        return IoResult::Error;
    switch (m_source) {
    case ChunkSource::Mapped: return sendMappedChunks(requestId, file, offset, size, chunk, deadline);
    case ChunkSource::Sendfile: return sendSendfileChunks(requestId, file, offset, size, chunk, deadline);
    case ChunkSource::Read: break;
    }
    return sendReadChunks(requestId, file.fd(), offset, size, chunk, deadline);
}

IoResult CMessageSocket::sendMappedChunks(uint32_t requestId, CPackageFile& file, uint64_t offset, size_t size,
                                          size_t chunk, Clock::time_point deadline)
{
    std::vector<uint8_t> heads;
    // One allocation serves every run, since sendChunkRun clears the vector but keeps its
    // capacity.
    heads.reserve(kMaxChunksPerSend * proto::kChunkHeaderSize);
    for (uint64_t at = 0; at < size;) {
        // At most 32 chunks per view: 5 MiB in 64 KiB chunks goes out as runs of 2, 2 and 1 MiB.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kMaxChunksPerSend * chunk, size - at));
        const uint8_t* data = nullptr;
        switch (file.view(offset + at, n, data)) {
        case CPackageFile::View::Ok: break;
        case CPackageFile::View::Changed: return IoResult::FileError;
        case CPackageFile::View::Unavailable:
            m_source = ChunkSource::Sendfile; // as on a file system that cannot map it
            // `at` is a whole number of chunks already sent, so sendfile takes over at a chunk
            // boundary and no byte is sent twice.
            return sendSendfileChunks(requestId, file, offset + at, static_cast<size_t>(size - at), chunk, deadline);
        }
        // Handed to the kernel only: this process never reads the mapping.
        IoResult r = sendChunkRun(requestId, offset + at, data, n, chunk, heads, deadline);
        if (r != IoResult::Ok)
            return r;
        at += n;
    }
    return IoResult::Ok;
}

// n must not exceed kMaxChunksPerSend * chunk, or the iov array overflows; both callers cap their
// runs to that.
IoResult CMessageSocket::sendChunkRun(uint32_t requestId, uint64_t offset, const uint8_t* data, size_t n,
                                      size_t chunk, std::vector<uint8_t>& heads, Clock::time_point deadline)
{
    iovec iov[2 * kMaxChunksPerSend];
    heads.clear();
    size_t count = 0;
    // For n = 150 and chunk = 64 this makes chunks of 64, 64 and 22 bytes, six elements in all.
    for (size_t k = 0; k < n; k += chunk) {
        const size_t len = std::min(chunk, n - k);
        proto::encodeChunkHeader(heads, requestId, offset + k, len);
        iov[count++] = {nullptr, proto::kChunkHeaderSize}; // set below: heads may move while it grows
        iov[count++] = {const_cast<uint8_t*>(data + k), len};
    }
    // Headers lie back to back in heads, so element 4, the third chunk's header, starts at 2 *
    // kChunkHeaderSize. This relies on encodeChunkHeader appending exactly that many bytes each
    // time.
    for (size_t i = 0; i < count; i += 2)
        iov[i].iov_base = heads.data() + i / 2 * proto::kChunkHeaderSize;
    // The run leaves with one send, its last chunk's end at once: a device
    // waiting for it never waits on us.
    return sendBytes(iov, count, deadline);
}

IoResult CMessageSocket::sendSendfileChunks(uint32_t requestId, CPackageFile& file, uint64_t offset, size_t size,
                                            size_t chunk, Clock::time_point deadline)
{
    // Covers the whole call, so the signal mask is changed once rather than for each chunk, and
    // every return path restores it.
    CSigpipeBlock sigpipe;
    bool pipeRaised = false;
    std::vector<uint8_t> head;
    for (size_t at = 0; at < size; at += chunk) {
        // sendFileRange finishes its current chunk by reading when sendfile is refused, so the
        // switch happens here, between chunks.
        if (m_source == ChunkSource::Read) // the file refused sendfile in a chunk before: read the rest
            return sendReadChunks(requestId, file.fd(), offset + at, size - at, chunk, deadline);
        size_t n = std::min(chunk, size - at);
        head.clear();
        proto::encodeChunkHeader(head, requestId, offset + at, n);
        // The header waits in the socket for its data (MSG_MORE), so the two
        // leave together.
        iovec iov{head.data(), head.size()};
        IoResult r = sendBytes(&iov, 1, deadline, MSG_MORE);
        if (r == IoResult::Ok)
            r = sendFileRange(file.fd(), offset + at, n, deadline, pipeRaised);
        // Noted before the return below, since sigpipe's destructor takes the signal back only if
        // told.
        if (pipeRaised)
            sigpipe.raised();
        if (r != IoResult::Ok)
            return r;
    }
    return IoResult::Ok;
}

IoResult CMessageSocket::sendReadChunks(uint32_t requestId, int file, uint64_t offset, size_t size, size_t chunk,
                                        Clock::time_point deadline)
{
    // As many whole chunks as fit in 64 KiB, between 1 and 32: 4 KiB chunks give 16 per run, 1 KiB
    // chunks are capped from 64 to 32, and 256 KiB chunks give 0, raised to 1.
    const size_t perRun = std::max<size_t>(1, std::min(kMaxChunksPerSend, kReadRunBytes / chunk));
    std::vector<uint8_t> heads;
    heads.reserve(perRun * proto::kChunkHeaderSize);
    for (uint64_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(perRun * chunk, size - at));
        // The buffer only grows, so later runs reuse it; bytes past n are left over and not sent.
        if (m_fileBuf.size() < n)
            m_fileBuf.resize(n);
        // The whole run is read before its first header is sent, so a file that ends early leaves
        // no half-sent chunk from this run on the connection.
        for (size_t got = 0; got < n;) {
            ssize_t r = ::pread(file, m_fileBuf.data() + got, n - got, static_cast<off_t>(offset + at + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return IoResult::FileError; // unreadable, or shorter than it was
            got += static_cast<size_t>(r);
        }
        IoResult r = sendChunkRun(requestId, offset + at, m_fileBuf.data(), n, chunk, heads, deadline);
        if (r != IoResult::Ok)
            return r;
        at += n;
    }
    return IoResult::Ok;
}

IoResult CMessageSocket::recvExact(uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        ssize_t r = ::recv(m_fd.get(), p, n, 0);
        // The peer ended the connection with bytes still owed, so what p already holds is
        // incomplete.
        if (r == 0)
            return IoResult::Closed;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return IoResult::Closed;
            IoResult w = waitFd(m_fd.get(), POLLIN, deadline, m_stop);
            if (w != IoResult::Ok)
                return w;
            continue;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return IoResult::Ok;
}

// Appends to m_in with a single successful recv, which may bring part of a message or several. The
// caller must have less than a full header unread: a full buffer would leave no room, and a
// zero-length recv returns 0, taken here for Closed.
IoResult CMessageSocket::fill(Clock::time_point deadline, bool wait)
{
    if (m_inBegin == m_inEnd) {
        m_inBegin = m_inEnd = 0;
    } else if (m_inBegin > 0) {
        // Moves the unread bytes to the front to free the space behind them; the ranges can
        // overlap, hence memmove.
        std::memmove(m_in.data(), m_in.data() + m_inBegin, m_inEnd - m_inBegin);
        m_inEnd -= m_inBegin;
        m_inBegin = 0;
    }
    while (true) {
        if (wait) {
            IoResult w = waitFd(m_fd.get(), POLLIN, deadline, m_stop);
            if (w != IoResult::Ok)
                return w;
        }
        ssize_t r = ::recv(m_fd.get(), m_in.data() + m_inEnd, m_in.size() - m_inEnd, 0);
        if (r > 0) {
            m_inEnd += static_cast<size_t>(r);
            return IoResult::Ok;
        }
        if (r == 0)
            return IoResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IoResult::Closed;
        // Without waiting, an empty socket is reported as Timeout; with it, a wakeup that brought
        // no data goes back to waitFd.
        if (!wait)
            return IoResult::Timeout;
    }
}

IoResult CMessageSocket::receiveMessage(proto::Header& header, std::vector<uint8_t>& payload,
                                        Clock::time_point deadline, bool wait)
{
    // Part of a header stays in m_in when fill fails, so a call after a Timeout here picks up
    // where this one stopped.
    while (m_inEnd - m_inBegin < proto::kHeaderSize) {
        IoResult r = fill(deadline, wait);
        if (r != IoResult::Ok)
            return r;
    }
    if (proto::parseHeader(m_in.data() + m_inBegin, proto::kHeaderSize, header) != proto::HeaderCheck::Ok)
        return IoResult::Malformed; // length and type checked before the payload is read
    // From here the header is consumed. If the payload then fails to arrive, the place in the
    // stream is lost and the connection cannot go on to another message.
    m_inBegin += proto::kHeaderSize;
    payload.resize(header.length);
    // With a length of 3000 and 500 bytes read ahead, 500 are copied and recvExact fetches the
    // other 2500. With a length of 20, only 20 are taken and the rest stay for the next message.
    size_t have = std::min<size_t>(header.length, m_inEnd - m_inBegin);
    if (have > 0)
        std::memcpy(payload.data(), m_in.data() + m_inBegin, have);
    m_inBegin += have;
    // A payload larger than what was read ahead is read straight into place.
    return have == payload.size() ? IoResult::Ok : recvExact(payload.data() + have, payload.size() - have, deadline);
}

IoResult CMessageSocket::receive(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline)
{
    return receiveMessage(header, payload, deadline, true);
}

IoResult CMessageSocket::receiveIfReady(proto::Header& header, std::vector<uint8_t>& payload, Clock::time_point deadline)
{
    return receiveMessage(header, payload, deadline, false);
}

uint32_t subnetBroadcast(uint32_t local)
{
    ifaddrs* list = nullptr;
    uint32_t result = 0;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // An interface can be listed without an address or netmask, so both pointers are
            // tested before use.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask)
                continue;
            uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            uint32_t m = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
            if (a == local) {
                // Sets every host bit: with a /23 mask, ~m has the low 9 bits set. Both values
                // were turned to host order above, as local is.
                result = a | ~m;
                break;
            }
        }
        freeifaddrs(list);
    }
    // Still 0 when getifaddrs failed or no interface has this address. The top byte of the
    // host-order value is the first octet, which is 127 for loopback.
    if (result == 0)
        result = (local >> 24) == 127 ? (local | 0x00FFFFFFu) : (local | 0xFFu);
    return result;
}

} // namespace tevra::sdk
