// Diagnostic log: every message becomes one UDP datagram to 127.0.0.1:7000.
//
// Use VLOG at every message site; it supplies the file and line:
//     VLOG("CChannelManager::enter the openVideo:" << handle);
// Text and numbers stream in: booleans as 1/0, 64-bit values in full,
// floating-point values in the short (%g) form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class LogSender {
public:
    LogSender();
    ~LogSender();
    LogSender(const LogSender&) = delete;
    LogSender& operator=(const LogSender&) = delete;

    // Sends one line as one datagram; never blocks on a listener, never fails visibly.
    void sendMessage(const char* line);
    void sendMessage(const char* line, size_t len);

private:
    int m_socket = 0; // 0 = none
};

// Process-wide sender, created on first use (thread-safe).
LogSender& getLogSender();

namespace vlog {

// One message under construction; the buffer lives on the sending thread's stack.
class LogLine {
public:
    LogLine(const char* file, int line);
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& operator<<(const char* s);
    LogLine& operator<<(const std::string& s) { return append(s.data(), s.size()); }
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
    LogLine& operator<<(double v);
    LogLine& operator<<(float v) { return *this << static_cast<double>(v); }
    LogLine& operator<<(const void* p);

    // Appends the file/line trailer and sends the line.
    void send();

private:
    LogLine& append(const char* s, size_t n);
    LogLine& integer(long long v);
    LogLine& uinteger(unsigned long long v);

    static constexpr size_t kCapacity = 2048;
    char m_buf[kCapacity];
    size_t m_len = 0;
    const char* m_file;
    int m_line;
};

} // namespace vlog

#define VLOG(expr)                                  \
    do {                                            \
        ::vlog::LogLine vlog_line_(__FILE__, __LINE__); \
        vlog_line_ << expr;                         \
        vlog_line_.send();                          \
    } while (0)
