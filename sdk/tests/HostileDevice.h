// A device that logs in and takes an upload like a real one, then
// misbehaves after the last byte, or acknowledges the upload unevenly: the
// faults the SDK must survive without growing, hanging or blocking its
// upload slots. Plain blocking sockets on
// one thread, on a loopback address of the test's own.
#pragma once

#include "CScram.h"
#include "DevProtocol.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {

// Plays the device side of one upload after another on a single server thread. start() opens the
// listening socket and launches run(), which accepts a connection and handles it in serve() to its
// end before taking the next. serve() answers login, UpgradeBegin and chunks while hashing the
// data, and hands over to misbehave() once the announced size has arrived. Waits are cut into
// short polls that look at m_stop, so the destructor can join the thread even in mid-upload. The
// test reads the results from its own thread through atomics.
class HostileDevice {
public:
    enum class Behaviour {
        StatusStorm,   // "writing" again and again, as fast as the SDK reads
        VerifyForever, // "verifying" every 20 ms, never a result
        // Acknowledges every 256 KiB for the first MiB, then only every
        // 3 MiB and at the end; checks the package's digest and refuses it
        // (VerifyFailed, detail 2) either way, ending the upload.
        UnevenAcks,
    };

    HostileDevice(const std::string& ip, Behaviour behaviour, const std::string& account, const std::string& password)
        : m_ip(ip), m_behaviour(behaviour), m_keys(tevra::proto::deriveScramKeys(account, password))
    {
    }
    ~HostileDevice()
    {
        // The order matters: the flag ends the loops, the join waits for the thread, and only then
        // is the listening socket closed, so run() never polls a closed or reused descriptor.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    HostileDevice(const HostileDevice&) = delete;
    HostileDevice& operator=(const HostileDevice&) = delete;

    // Listens on ip, any port; false when that fails.
    bool start()
    {
        // May be called once per object: assigning to m_thread while it still holds a running
        // thread would terminate the process. After a failure the socket stays in m_listen and the
        // destructor closes it.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, m_ip.c_str(), &sa.sin_addr);
        socklen_t len = sizeof sa;
        // sin_port is still zero here, so the kernel picks a free port. getsockname then writes
        // the chosen one back into sa, which is where m_port comes from.
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0
            || ::listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return false;
        m_port = ntohs(sa.sin_port);
        // Started last, so m_listen and m_port are set before the thread exists and need no lock.
        m_thread = std::thread([this] { run(); });
        return true;
    }
    uint16_t port() const { return m_port; }
    // Status messages sent after the upload.
    long statusesSent() const { return m_statuses.load(); }
    // The last upload's bytes had the digest its UpgradeBegin announced.
    bool digestMatched() const { return m_digestMatched.load(); }

private:
    void run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The 50 ms limit is what lets the loop notice m_stop while no client connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Runs on the accepting thread, so a second client waits in the listen backlog until
            // this one is finished. serve() never closes fd; that is done here, whichever way it
            // returns.
            serve(fd);
            ::close(fd);
        }
    }

    // Polls in 50 ms slices until the socket is ready. False means stop was requested or poll
    // failed, and callers then give up the connection. A hang-up also counts as ready; the recv or
    // send that follows reports it.
    bool waitFor(int fd, short events)
    {
        while (!m_stop) {
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, 50);
            if (r > 0)
                return true;
            if (r < 0)
                return false;
        }
        return false;
    }
    // Collects exactly n bytes, however TCP splits them. With n zero it returns true without
    // touching the socket, which is how a message without payload passes. A peer that closes
    // halfway gives false.
    bool readExact(int fd, uint8_t* p, size_t n)
    {
        while (n > 0) {
            if (!waitFor(fd, POLLIN))
                return false;
            ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    bool sendAll(int fd, const std::vector<uint8_t>& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            if (!waitFor(fd, POLLOUT))
                return false;
            // MSG_DONTWAIT keeps a large send from blocking when the buffer has only some room:
            // the part that fits goes out and the loop polls again, still watching m_stop.
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill
            // the test process.
            ssize_t r = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (r <= 0)
                return false;
            at += static_cast<size_t>(r);
        }
        return true;
    }
    bool sendStatus(int fd, uint32_t id, tevra::proto::UpgradeState state)
    {
        // Counted before the send, so a status that fails on a closed connection is included, as
        // is the first "verifying".
        ++m_statuses;
        return sendAll(fd, tevra::proto::frame(tevra::proto::MsgType::UpgradeStatus, id,
                                               tevra::proto::encodeUpgradeStatus({state, 0})));
    }

    void serve(int fd)
    {
        using namespace tevra::proto;
        // Login state, byte count and hash are local, so each connection starts afresh.
        CScramServer scram(m_keys);
        uint64_t size = 0, received = 0;
        std::array<uint8_t, 32> announced{};
        // The deleter frees the hash context on each of the many early returns below.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::vector<uint8_t> payload;
        while (!m_stop) {
            uint8_t head[kHeaderSize];
            Header h;
            if (!readExact(fd, head, sizeof head) || parseHeader(head, sizeof head, h) != HeaderCheck::Ok)
                return;
            payload.resize(h.length);
            if (!readExact(fd, payload.data(), payload.size()))
                return;
            switch (h.type) {
            case MsgType::AuthStart: {
                auto first = scram.serverFirst(parseText(payload.data(), payload.size()).value_or(""));
                if (!first || !sendAll(fd, frame(MsgType::AuthChallenge, h.requestId, encodeText(*first))))
                    return;
                break;
            }
            case MsgType::AuthProof: {
                auto final = scram.serverFinal(parseText(payload.data(), payload.size()).value_or(""));
                // A wrong proof is still answered, with AuthFailed. The connection ends only after
                // that, because !final is tested behind the send.
                AuthResult r{final ? Status::Ok : Status::AuthFailed, final.value_or("")};
                if (!sendAll(fd, frame(MsgType::AuthResult, h.requestId, encodeAuthResult(r))) || !final)
                    return;
                break;
            }
            case MsgType::UpgradeBegin: {
                auto begin = parseUpgradeBegin(payload.data(), payload.size());
                if (!begin)
                    return;
                size = begin->size;
                announced = begin->sha256;
                EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
                if (!sendAll(fd, frame(MsgType::UpgradeBeginAck, h.requestId, encodeUpgradeBeginAck({}))))
                    return;
                break;
            }
            case MsgType::UpgradeChunk: {
                auto c = parseChunk(payload.data(), payload.size());
                if (!c)
                    return;
                received += c->size;
                EVP_DigestUpdate(md.get(), c->data, c->size);
                // The comparison is strict: at exactly 1 MiB the step is still 256 KiB. Beyond
                // that UnevenAcks goes quiet until 3 MiB.
                const uint64_t step = m_behaviour == Behaviour::UnevenAcks && received > (1u << 20) ? 3u << 20 : 256u << 10;
                // The remainder is smaller than the chunk exactly when this chunk reached or
                // crossed a multiple of step. With 100,000-byte chunks and a step of 262,144, a
                // total of 200,000 gives no ack, while 300,000 leaves 37,856 and is acknowledged.
                if (received == size || received % step < c->size)
                    if (!sendAll(fd, frame(MsgType::UpgradeAck, h.requestId, encodeU64(received))))
                        return;
                if (received == size) {
                    std::array<uint8_t, 32> digest{};
                    EVP_DigestFinal_ex(md.get(), digest.data(), nullptr);
                    // Stored before any status goes out, so a test that has seen the refusal reads
                    // the result of this upload.
                    m_digestMatched = digest == announced;
                    return misbehave(fd, h.requestId);
                }
                break;
            }
            default: return;
            }
        }
    }

    // Runs after the last byte has been acknowledged and reuses the request id of the final chunk.
    // Every behaviour opens with one "verifying".
    void misbehave(int fd, uint32_t id)
    {
        using tevra::proto::UpgradeState;
        if (!sendStatus(fd, id, UpgradeState::Verifying))
            return;
        if (m_behaviour == Behaviour::UnevenAcks) {
            // Counted by hand because sendStatus() always sends detail 0, and this refusal carries
            // detail 2.
            ++m_statuses;
            sendAll(fd, tevra::proto::frame(tevra::proto::MsgType::UpgradeStatus, id,
                                            tevra::proto::encodeUpgradeStatus({UpgradeState::VerifyFailed, 2})));
            return;
        }
        while (!m_stop) {
            if (m_behaviour == Behaviour::StatusStorm) {
                // No pause here: the only brake is sendAll() waiting for room in the socket
                // buffer, so the rate follows the reader.
                if (!sendStatus(fd, id, UpgradeState::Writing))
                    return;
            } else {
                if (!sendStatus(fd, id, UpgradeState::Verifying))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    std::string m_ip;
    Behaviour m_behaviour;
    tevra::proto::ScramKeys m_keys;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_statuses{0};
    std::atomic<bool> m_digestMatched{false};
    std::thread m_thread;
};

} // namespace sdktest
