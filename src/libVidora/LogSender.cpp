#include "LogSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

LogSender::LogSender()
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_socket = s < 0 ? 0 : s;
}

LogSender::~LogSender()
{
    if (m_socket != 0)
        ::close(m_socket);
}

void LogSender::sendMessage(const char* line)
{
    sendMessage(line, std::strlen(line));
}

void LogSender::sendMessage(const char* line, size_t len)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_socket == 0)
        return;
    (void)::sendto(m_socket, line, len, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

LogSender& getLogSender()
{
    static LogSender sender;
    return sender;
}

namespace vlog {

LogLine::LogLine(const char* file, int line) : m_file(file), m_line(line)
{
    using namespace std::chrono;
    // The log shows UTC+8 wall-clock time whatever the machine's zone.
    auto now = system_clock::now() + hours(8);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    time_t secs = static_cast<time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    int n = std::snprintf(m_buf, kCapacity, "[%d-%d-%d %d:%d:%d %d]  ", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<int>(ms % 1000));
    m_len = n > 0 ? static_cast<size_t>(n) : 0;
}

LogLine& LogLine::append(const char* s, size_t n)
{
    size_t room = kCapacity - 1 - m_len;
    if (n > room)
        n = room;
    std::memcpy(m_buf + m_len, s, n);
    m_len += n;
    return *this;
}

LogLine& LogLine::operator<<(const char* s)
{
    return s ? append(s, std::strlen(s)) : append("(null)", 6);
}

LogLine& LogLine::integer(long long v)
{
    char tmp[24];
    int n = std::snprintf(tmp, sizeof tmp, "%lld", v);
    return append(tmp, static_cast<size_t>(n));
}

LogLine& LogLine::uinteger(unsigned long long v)
{
    char tmp[24];
    int n = std::snprintf(tmp, sizeof tmp, "%llu", v);
    return append(tmp, static_cast<size_t>(n));
}

LogLine& LogLine::operator<<(double v)
{
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "%g", v);
    return append(tmp, static_cast<size_t>(n));
}

LogLine& LogLine::operator<<(const void* p)
{
    char tmp[24];
    int n = std::snprintf(tmp, sizeof tmp, "%p", p);
    return append(tmp, static_cast<size_t>(n));
}

void LogLine::send()
{
    // Source path as the build names it: ..\src\libVidora\<place>, backslashes.
    const char* place = std::strstr(m_file, "src/libVidora/");
    place = place ? place + std::strlen("src/libVidora/") : m_file;
    append(" [file:..\\src\\libVidora\\", 24);
    for (const char* p = place; *p; ++p)
        append(*p == '/' ? "\\" : p, 1);
    *this << " line:" << m_line << "]";
    getLogSender().sendMessage(m_buf, m_len);
}

} // namespace vlog
