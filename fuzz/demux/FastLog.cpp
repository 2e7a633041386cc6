// The diagnostic log for fuzz builds. The parsers log a line for every
// garbage byte in places; building each line in full (clock, calendar, file
// trailer) was about half the cost of a fuzz run. Here a line keeps only its
// bounded text: every argument is still read (a message that reads past its
// data is still seen), nothing is timed or sent. The real log is tested by the
// library's own tests.
#include "LogSender.h"

#include <charconv>
#include <cstring>

namespace vlog {

LogLine::LogLine(const char* place, int line) : m_place(place), m_line(line) {}

LogLine& LogLine::append(const char* s, size_t n)
{
    const size_t room = kCapacity - kTrailerRoom - m_len;
    if (n > room)
        n = room;
    std::memcpy(m_buf + m_len, s, n);
    m_len += n;
    return *this;
}

LogLine& LogLine::operator<<(const char* s) { return s ? append(s, std::strlen(s)) : append("(null)", 6); }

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
    char tmp[32];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 6);
    return append(tmp, static_cast<size_t>(r.ptr - tmp));
}

LogLine& LogLine::operator<<(const void* p) { return uinteger(reinterpret_cast<uintptr_t>(p)); }

void LogLine::finish() {}

void LogLine::send() {}

} // namespace vlog
