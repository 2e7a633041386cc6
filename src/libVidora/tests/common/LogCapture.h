// Test helper: collects the library's diagnostic lines.
//
// - Tests linked with the library's objects (vidora_core) get every line in
//   the process through the log's sink seam; nothing goes to a socket.
// - Tests that load libVidora.so listen on a UDP port of their own: the first
//   use (at the latest when the test program starts, see kClaimLogPort) binds
//   127.0.0.1 on a free port and points VIDORA_LOG_PORT at it, before the
//   library sends its first line.
// Either way no test shares a port with another test or with another run on
// the machine. Only the log's own tests use the real port 7000.
//
// One capture at a time per test; lines from before it was made are not in it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(VIDORA_BUILDING)
#include "LogSender.h"
#endif

namespace logcapture {

// All lines heard in this process, in arrival order.
struct Heard {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const char* p, size_t n)
    {
        std::lock_guard<std::mutex> g(lock);
        lines.emplace_back(p, n);
    }
    // Never destroyed: the receiver thread, and the library's own threads
    // as it unloads, still add lines while the program exits.
    static Heard& instance()
    {
        static Heard* h = new Heard;
        return *h;
    }
};

#if defined(VIDORA_BUILDING)
inline bool start()
{
    static const bool started = [] {
        vlog::setSinkForTesting([](const char* line, size_t len, void*) { Heard::instance().add(line, len); },
                                nullptr);
        return true;
    }();
    return started;
}
#else
// A receiver thread on a private port for the life of the process.
inline bool start()
{
    static const bool started = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        int big = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = 0; // a free port
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd);
            return false;
        }
        ::setenv("VIDORA_LOG_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
        std::thread([fd] {
            std::vector<char> buf(65536);
            for (;;) {
                const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
                if (n > 0)
                    Heard::instance().add(buf.data(), static_cast<size_t>(n));
            }
        }).detach();
        return true;
    }();
    return started;
}
// Runs as the test program starts, before any library call can log.
inline const bool kClaimLogPort = start();
#endif

} // namespace logcapture

class LogCapture {
public:
    LogCapture() : m_ok(logcapture::start()) { clear(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool bound() const { return m_ok; }

    // Forgets what was heard so far.
    void clear()
    {
        auto& h = logcapture::Heard::instance();
        std::lock_guard<std::mutex> g(h.lock);
        m_from = h.lines.size();
    }
    std::vector<std::string> lines()
    {
        auto& h = logcapture::Heard::instance();
        std::lock_guard<std::mutex> g(h.lock);
        return {h.lines.begin() + static_cast<long>(m_from), h.lines.end()};
    }
    // Lines holding text.
    int count(const std::string& text) { return count(lines(), text); }
    static int count(const std::vector<std::string>& lines, const std::string& text)
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    // The first line holding text, or "" when none does.
    std::string line(const std::string& text)
    {
        for (auto& l : lines())
            if (l.find(text) != std::string::npos)
                return l;
        return {};
    }
    bool waitFor(const std::string& text, int ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (count(text) == 0) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Every line until none has come for quietMs, then forgets them.
    std::vector<std::string> drain(int quietMs = 100)
    {
        size_t seen = lines().size();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            const size_t now = lines().size();
            if (now == seen)
                break;
            seen = now;
        }
        std::vector<std::string> out = lines();
        m_from += out.size();
        return out;
    }

private:
    bool m_ok;
    size_t m_from = 0;
};
