// Diagnostic log: every message becomes one UDP datagram to 127.0.0.1:7000.
//
// The port can be moved, the address cannot: the environment variable
// VIDORA_LOG_PORT (a decimal port, 1 to 65535), read once when the first
// message is sent, sends the datagrams to that port of 127.0.0.1 instead; any
// other value keeps 7000. Tests that load the library use it to listen on a
// port of their own. Code linked with the library's objects can also hand the
// lines to a function in the process instead (vlog::setSinkForTesting).
//
// Use VLOG at every message site; it supplies the file and line:
//     VLOG("CChannelManager::enter the openVideo:" << handle);
// Text and numbers stream in: booleans as 1/0, 64-bit values in full,
// floating-point values in the short (%g) form.
//
// The datagram is the line
//     [Y-M-D h:m:s ms]  <text> [file:..\src\libVidora\<place> line:<N>]
// with unpadded fields in UTC+8 wall-clock time whatever the machine's zone,
// no terminator. <place> is the file's path below src/libVidora/ with
// backslashes. Each message is built in one stack buffer on the sending thread
// in one pass and sent at once; nothing is allocated, nothing blocks, and a
// failed send is silently lost. Text beyond the buffer is cut; the trailer is
// always kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Bastra.h"

class LogSender {
public:
    LogSender();
    ~LogSender();
    LogSender(const LogSender&) = delete;
    LogSender& operator=(const LogSender&) = delete;

    // Sends one line as one datagram; never blocks on a listener, never fails visibly.
    void sendMessage(const char* line);
    void sendMessage(const char* line, size_t len);

    // The destination port: VIDORA_LOG_PORT when it holds a valid port, else 7000.
    uint16_t port() const { return m_port; }

private:
    int m_socket = 0; // 0 = none
    uint16_t m_port;
};

// Process-wide sender, created on first use (thread-safe).
LogSender& getLogSender();

namespace vlog {

// Test seam: the clock the log reads (microseconds since 1970 UTC). nullptr
// restores the real clock. Not for production code.
using ClockFn = int64_t (*)();
void setClockForTesting(ClockFn clock);

// Test seam: every finished line goes to sink(line, len, context) on the
// sending thread instead of the socket; nullptr restores the socket. Not for
// production code.
using SinkFn = void (*)(const char* line, size_t len, void* context);
void setSinkForTesting(SinkFn sink, void* context);

// Offset of the file's place below "src/libVidora/" in a __FILE__ path, or of
// its last path element when it is not below that folder. Evaluated at compile
// time at each VLOG site.
constexpr size_t placeOffset(const char* path)
{
    constexpr char marker[] = "src/libVidora/";
    constexpr size_t markerLen = sizeof marker - 1;
    size_t found = static_cast<size_t>(-1);
    size_t lastSlash = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\')
            lastSlash = i + 1;
        size_t k = 0;
        while (k < markerLen && path[i + k] == marker[k])
            ++k;
        if (k == markerLen)
            found = i + markerLen; // the last occurrence wins
    }
    return found != static_cast<size_t>(-1) ? found : lastSlash;
}

// One message under construction; the buffer lives on the sending thread's stack.
class LogLine {
public:
    // place: the source file's path below src/libVidora/ ('/' separated).
    LogLine(const char* place, int line);
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& operator<<(const char* s);
    LogLine& operator<<(char* s) { return *this << static_cast<const char*>(s); }
    LogLine& operator<<(std::string_view s) { return append(s.data(), s.size()); }
    LogLine& operator<<(const std::string& s) { return append(s.data(), s.size()); }
    LogLine& operator<<(const CData& s) { return append(s.c_str(), s.length()); }
    LogLine& operator<<(char c) { return append(&c, 1); }
    LogLine& operator<<(bool b) { return append(b ? "1" : "0", 1); }
    LogLine& operator<<(int v) { return integer(v); }
    LogLine& operator<<(long v) { return integer(v); }
    LogLine& operator<<(long long v) { return integer(v); }
    LogLine& operator<<(unsigned v) { return uinteger(v); }
    LogLine& operator<<(unsigned long v) { return uinteger(v); }
    LogLine& operator<<(unsigned long long v) { return uinteger(v); }
    LogLine& operator<<(short v) { return integer(v); }
    LogLine& operator<<(unsigned short v) { return uinteger(v); }
    LogLine& operator<<(signed char v) { return integer(v); }
    LogLine& operator<<(unsigned char v) { return uinteger(v); }
    LogLine& operator<<(double v);
    LogLine& operator<<(float v) { return *this << static_cast<double>(v); }
    LogLine& operator<<(const void* p);

    // Appends the file/line trailer and sends the line.
    void send();

    // The line so far (for tests).
    std::string_view text() const { return {m_buf, m_len}; }

private:
    LogLine& append(const char* s, size_t n);
    LogLine& integer(long long v);
    LogLine& uinteger(unsigned long long v);
    void finish();

    // Room kept for " [file:..\src\libVidora\<place> line:<N>]".
    static constexpr size_t kTrailerRoom = 320;
    static constexpr size_t kCapacity = 4096;
    char m_buf[kCapacity];
    size_t m_len = 0;
    const char* m_place;
    int m_line;
};

} // namespace vlog

#define VLOG(expr)                                                                       \
    do {                                                                                 \
        constexpr size_t vlog_place_ = ::vlog::placeOffset(__FILE__);                    \
        ::vlog::LogLine vlog_line_(__FILE__ + vlog_place_, __LINE__);                    \
        vlog_line_ << expr;                                                              \
        vlog_line_.send();                                                               \
    } while (0)
