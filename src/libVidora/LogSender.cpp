/*
 * Formats each log message in a fixed buffer and sends it as one loopback UDP datagram, or hands
 * it to a test sink. A LogLine writes its time stamp when constructed, the insertion operators all
 * go through append(), and send() adds the place and line before passing the buffer on. The sink
 * and the clock are process-wide atomics read per message, so they can change between messages,
 * whereas the port is fixed when getLogSender() first builds the sender. With a sink set, send()
 * does not touch the socket.
 */
#include "LogSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kLogPort = 7000;
constexpr char kPortVariable[] = "VIDORA_LOG_PORT";

// The port of VIDORA_LOG_PORT: all digits, 1 to 65535; else the default.
uint16_t logPort()
{
    const char* v = std::getenv(kPortVariable);
    if (!v || !*v)
        return kLogPort;
    unsigned port = 0;
    const char* end = v + std::strlen(v);
    // For an unsigned value from_chars takes no sign or leading space, and the end check refuses
    // leftovers: "8080x" stops at the x and gives 7000. "70000" parses but fails the range check.
    auto [at, ec] = std::from_chars(v, end, port);
    if (ec != std::errc() || at != end || port < 1 || port > 65535)
        return kLogPort;
    return static_cast<uint16_t>(port);
}

// Writes v without padding; v is 0 .. 99999 (calendar fields, milliseconds).
inline char* putSmall(char* p, int v)
{
    char tmp[8];
    int n = 0;
    // Digits come out lowest first, so 305 fills tmp with 5, 0, 3 and the second loop writes them
    // back reversed; do-while gives 0 its one digit.
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

std::atomic<vlog::ClockFn> g_clock{nullptr};

// The context is stored before the function and the function cleared first,
// so a sender that sees the function sees its context.
std::atomic<vlog::SinkFn> g_sinkFn{nullptr};
std::atomic<void*> g_sinkContext{nullptr};

} // namespace

LogSender::LogSender() : m_port(logPort())
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 0 stands for no socket, so after a failed socket() sendMessage returns quietly.
    m_socket = s <= 0 ? 0 : s;
}

LogSender::~LogSender()
{
    if (m_socket != 0)
        ::close(m_socket);
}

void LogSender::sendMessage(const char* line)
{
    if (line)
        sendMessage(line, std::strlen(line));
}

void LogSender::sendMessage(const char* line, size_t len)
{
    if (m_socket == 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Never waits: a full socket buffer loses this message only.
    (void)::sendto(m_socket, line, len, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

LogSender& getLogSender()
{
    static LogSender sender;
    return sender;
}

namespace vlog {

void setSinkForTesting(SinkFn sink, void* context)
{
    // The old context stays in place, so a thread that has already loaded the function still reads
    // the context that goes with it.
    if (!sink) {
        g_sinkFn.store(nullptr, std::memory_order_release);
        return;
    }
    g_sinkContext.store(context, std::memory_order_release);
    g_sinkFn.store(sink, std::memory_order_release);
}

void setClockForTesting(ClockFn clock)
{
    g_clock.store(clock, std::memory_order_release);
}

LogLine::LogLine(const char* place, int line) : m_place(place), m_line(line)
{
    ClockFn clock = g_clock.load(std::memory_order_acquire);
    CORE::Timestamp now = clock ? CORE::Timestamp(clock()) : CORE::Timestamp();
    // The shift below comes before any field is read, so the date carries over as well: 20:30 UTC
    // on the 5th prints as 4:30 on the 6th.
    CORE::DateTime dt(now);
    // The log shows UTC+8 wall-clock time whatever the machine's zone.
    dt += CORE::Timespan(0, 8, 0, 0, 0);
    char* p = m_buf;
    *p++ = '[';
    p = putSmall(p, dt.year());
    *p++ = '-';
    p = putSmall(p, dt.month());
    *p++ = '-';
    p = putSmall(p, dt.day());
    *p++ = ' ';
    p = putSmall(p, dt.hour());
    *p++ = ':';
    p = putSmall(p, dt.minute());
    *p++ = ':';
    p = putSmall(p, dt.second());
    *p++ = ' ';
    p = putSmall(p, dt.millisecond());
    *p++ = ']';
    *p++ = ' ';
    *p++ = ' ';
    m_len = static_cast<size_t>(p - m_buf);
}

LogLine& LogLine::append(const char* s, size_t n)
{
    // Prefix and text together may fill only 3776 bytes (4096 - 320); once there, room is 0 and
    // further text is dropped, which leaves finish() its space. The subtraction is unsigned and
    // relies on nothing being appended after send(), which moves m_len into the trailer room.
    const size_t room = kCapacity - kTrailerRoom - m_len;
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
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    return append(tmp, static_cast<size_t>(r.ptr - tmp));
}

LogLine& LogLine::uinteger(unsigned long long v)
{
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    return append(tmp, static_cast<size_t>(r.ptr - tmp));
}

LogLine& LogLine::operator<<(double v)
{
    // %g: six significant digits, trailing zeros dropped, exponent when needed.
    char tmp[32];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 6);
    return append(tmp, static_cast<size_t>(r.ptr - tmp));
}

LogLine& LogLine::operator<<(const void* p)
{
    char tmp[24] = {'0', 'x'};
    auto r = std::to_chars(tmp + 2, tmp + sizeof tmp, reinterpret_cast<uintptr_t>(p), 16);
    return append(tmp, static_cast<size_t>(r.ptr - tmp));
}

void LogLine::finish()
{
    static constexpr char kHead[] = " [file:..\\src\\libVidora\\";
    static constexpr char kLine[] = " line:";
    // Trailer room: the head, the place (cut if absurdly long), " line:", the number, "]".
    constexpr size_t kMaxPlace = kTrailerRoom - (sizeof kHead - 1) - (sizeof kLine - 1) - 12 - 1;
    char* p = m_buf + m_len;
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    // The place is cut to 277 characters (320 - 24 - 6 - 12 - 1), and its slashes become
    // backslashes to match the head.
    for (size_t i = 0; m_place[i] != '\0' && i < kMaxPlace; ++i)
        *p++ = m_place[i] == '/' ? '\\' : m_place[i];
    std::memcpy(p, kLine, sizeof kLine - 1);
    p += sizeof kLine - 1;
    p = std::to_chars(p, p + 12, m_line).ptr;
    *p++ = ']';
    m_len = static_cast<size_t>(p - m_buf);
}

void LogLine::send()
{
    finish();
    if (SinkFn sink = g_sinkFn.load(std::memory_order_acquire)) {
        sink(m_buf, m_len, g_sinkContext.load(std::memory_order_acquire));
        return;
    }
    getLogSender().sendMessage(m_buf, m_len);
}

} // namespace vlog
