// The SDK's message framing over a real loopback TCP connection: a device
// thread writes the input in pieces of varying size, so the SDK side's reads
// come back partial at arbitrary points; the messages it assembles must be
// exactly those a parse of the whole byte string finds, and it must stop the
// same way (a malformed header, or the peer closing mid-message).
//
// Input: byte 0 seeds the piece sizes; the rest is the device's byte stream.
#include "CSdkSocket.h"
#include "DevProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using namespace tevra;

namespace {

struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 4) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            std::abort();
        port = ntohs(sa.sin_port);
    }
};

struct Message {
    proto::Header h;
    const uint8_t* payload;
};

// The whole-buffer reading of the stream: what the socket side must find.
sdk::IoResult reference(const uint8_t* p, size_t n, std::vector<Message>& out)
{
    while (true) {
        if (n < proto::kHeaderSize)
            return sdk::IoResult::Closed;
        proto::Header h;
        if (proto::parseHeader(p, proto::kHeaderSize, h) != proto::HeaderCheck::Ok)
            return sdk::IoResult::Malformed;
        if (n - proto::kHeaderSize < h.length)
            return sdk::IoResult::Closed;
        out.push_back({h, p + proto::kHeaderSize});
        p += proto::kHeaderSize + h.length;
        n -= proto::kHeaderSize + h.length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Listener listener;
    if (size < 1)
        return 0;
    uint32_t rng = data[0] * 2654435761u + 1;
    const uint8_t* stream = data + 1;
    const size_t n = size - 1;

    std::vector<Message> expected;
    const sdk::IoResult expectedEnd = reference(stream, n, expected);

    std::atomic<bool> stop{false};
    sdk::CMessageSocket sock(stop);
    const auto deadline = sdk::Clock::now() + std::chrono::seconds(5);
    if (sock.connect(INADDR_LOOPBACK, listener.port, deadline) != sdk::IoResult::Ok)
        std::abort();
    int peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        std::abort();

    std::thread device([&] {
        size_t at = 0;
        while (at < n) {
            rng = rng * 1103515245u + 12345u;
            size_t piece = 1 + (rng >> 16) % 40;
            if ((rng >> 8 & 7) == 0)
                piece += 4096; // now and then a long run
            piece = std::min(piece, n - at);
            ssize_t w = ::send(peer, stream + at, piece, MSG_NOSIGNAL);
            if (w <= 0)
                break; // the SDK side has hung up
            at += size_t(w);
            sched_yield();
        }
        ::shutdown(peer, SHUT_WR);
    });

    size_t got = 0;
    sdk::IoResult end;
    while (true) {
        proto::Header h;
        std::vector<uint8_t> payload;
        end = sock.receive(h, payload, deadline);
        if (end != sdk::IoResult::Ok)
            break;
        if (got >= expected.size())
            std::abort(); // a message the stream does not hold
        const Message& e = expected[got++];
        if (h.type != e.h.type || h.requestId != e.h.requestId || h.flags != e.h.flags
            || payload.size() != e.h.length || (!payload.empty() && std::memcmp(payload.data(), e.payload, payload.size()) != 0))
            std::abort(); // a message put together from the wrong bytes
    }
    sock.close();
    device.join();
    ::close(peer);
    if (got != expected.size() || end != expectedEnd)
        std::abort();
    return 0;
}
