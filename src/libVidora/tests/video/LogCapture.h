// Test helper: collects the diagnostic log datagrams sent to 127.0.0.1:7000.
// Tests using it carry the CTest RESOURCE_LOCK log7000.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7000);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LogCapture() { ::close(m_fd); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool bound() const { return m_bound; }

    // Every line received until the socket stays quiet for `quietMs`.
    std::vector<std::string> drain(int quietMs = 100)
    {
        std::vector<std::string> lines;
        char buf[4096];
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, quietMs) > 0) {
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            lines.emplace_back(buf, static_cast<size_t>(n));
        }
        return lines;
    }

    // Lines of `lines` that contain `text`.
    static int count(const std::vector<std::string>& lines, const std::string& text)
    {
        int n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};
