// The diagnostic log for fuzz builds. The parsers log a line for every
// garbage byte in places; building each line in full (clock, calendar, file
// trailer) was about half the cost of a fuzz run. Here a line keeps only its
// bounded text: every text argument is still read (a message that reads past
// its data is still seen), nothing is formatted, timed or sent. The real log
// is tested by the library's own tests.
#include "LogSender.h"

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

// Numbers arrive by value, so they have been read already; writing out their
// digits (instrumented for coverage like all code here) was the largest single
// cost of the demultiplexer targets, whose parsers log a line per skipped byte.
LogLine& LogLine::integer(long long) { return *this; }

LogLine& LogLine::uinteger(unsigned long long) { return *this; }

LogLine& LogLine::operator<<(double) { return *this; }

LogLine& LogLine::operator<<(const void*) { return *this; }

void LogLine::finish() {}

void LogLine::send() {}

} // namespace vlog
