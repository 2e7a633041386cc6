// Collects the library's diagnostic datagrams from 127.0.0.1:7000 (tests that
// use it take the CTest resource lock log7000).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A background thread stores each datagram as one string, and the test thread searches them under
// the same lock. Nothing is discarded until clear, so earlier lines keep matching.
class LogListener {
public:
    LogListener()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The 50 ms receive timeout lets the loop look at m_stop even when no datagram arrives;
        // without it the join in the destructor could block forever.
        timeval tv{0, 50000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7000);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed bind is only recorded, so a test should check bound() before it relies on
        // receiving lines.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        m_thread = std::thread([this] {
            char buf[65536];
            while (!m_stop) {
                ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                // A timeout gives -1 and an empty datagram 0; neither is stored.
                if (n > 0) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_lines.emplace_back(buf, static_cast<size_t>(n));
                }
            }
        });
    }
    ~LogListener()
    {
        // The thread must have ended before the socket is closed, or it could call recv on a
        // descriptor number already reused elsewhere.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }
    // Counts datagrams that contain the text, not occurrences: one holding it twice adds 1.
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        for (auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }
    // The first line holding text, or "" when none does.
    std::string line(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return l;
        return {};
    }
    // A line received before the call satisfies it at once, so call clear first when only new
    // lines should count.
    bool waitFor(const std::string& text, int ms = 3000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (count(text) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count(text) > 0;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};
