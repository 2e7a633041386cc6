/*
 * Tests how log lines are built and how they travel as UDP datagrams to a port on 127.0.0.1.
 * Formatting is checked directly on a LogLine's text, while the sending tests bind a real
 * Listener, log through VLOG or the shared sender and compare what arrives. A listener must be
 * bound before the message it expects is sent, since a datagram to an unbound port is lost.
 * Messages carry the process token, which lets the Listener skip other programs' traffic. Tests
 * that need a known time set g_fixedNow and install fixedClock, and the LogTest fixture removes it
 * again.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogSender.h"

namespace {

// Marks this process's datagrams.
const std::string kToken = "tok" + std::to_string(::getpid());

// Microseconds since the epoch, as utc() returns them. It is read each time fixedClock is called,
// so it must be set before the line under test is made.
int64_t g_fixedNow = 0;
int64_t fixedClock()
{
    return g_fixedNow;
}

// Takes calendar fields in UTC, so the expected prefixes are 8 hours ahead: 23:30 on 31 December
// becomes 7:30 on 1 January.
int64_t utc(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return CORE::DateTime(y, mo, d, h, mi, s, ms).timestamp().epochMicroseconds();
}

// A real listener on the log port.
class Listener {
public:
    // Tries the port up to 50 times, 100 ms apart, so it may block for about 5 seconds. Failure is
    // not reported here: m_bound stays false and each test has to check bound() before it relies
    // on receive().
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Asks for 1 MiB, because ThreadsSendWholeDatagrams reads nothing until all its messages
        // are sent and they have to wait in the socket until then.
        int big = 1 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        // Without this limit a lost datagram would hang the test; with it recv fails after 2
        // seconds.
        timeval tv{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7000);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Another test process on the machine may hold the port for a moment.
        for (int i = 0; i < 50 && !m_bound; ++i) {
            m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (!m_bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~Listener() { ::close(m_fd); }
    bool bound() const { return m_bound; }
    // The next datagram holding token, or "<timeout>". Other programs on the
    // machine log to the same port, so datagrams without the token are skipped.
    std::string receive(const std::string& token)
    {
        // Larger than the biggest possible UDP payload, so recv never cuts a datagram.
        std::vector<char> buf(70000);
        for (;;) {
            // The 2 seconds apply to each recv, so every skipped datagram starts the wait anew.
            ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n < 0)
                return "<timeout>";
            std::string got(buf.data(), static_cast<size_t>(n));
            if (got.find(token) != std::string::npos)
                return got;
        }
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

class LogTest : public ::testing::Test {
protected:
    // The clock is process-wide, so a fixed time left in place would leak into the next test.
    void TearDown() override { vlog::setClockForTesting(nullptr); }
};

// Date fields, unpadded, in UTC+8 whatever the machine's zone.
TEST_F(LogTest, TimeFieldsAreUtcPlusEightUnpadded)
{
    ::setenv("TZ", "America/New_York", 1); // the machine's zone must not matter
    ::tzset();
    const struct {
        int64_t now;
        const char* prefix;
    } cases[] = {
        {utc(2025, 12, 31, 23, 30, 0, 5), "[2026-1-1 7:30:0 5]  "},   // across the year
        {utc(2024, 3, 5, 1, 7, 2, 45), "[2024-3-5 9:7:2 45]  "},
        {utc(2024, 2, 28, 16, 0, 0, 999), "[2024-2-29 0:0:0 999]  "}, // leap day
        {utc(2023, 2, 28, 16, 0, 0, 0), "[2023-3-1 0:0:0 0]  "},
        {utc(2024, 6, 30, 15, 59, 59, 100), "[2024-6-30 23:59:59 100]  "},
        {utc(2024, 10, 10, 2, 10, 10, 10), "[2024-10-10 10:10:10 10]  "},
    };
    for (const auto& c : cases) {
        // With 5 ms and 999 microseconds the prefix must show 5, not 6.
        g_fixedNow = c.now + 999; // sub-millisecond part is dropped, not rounded
        // The clock must be in place before the line is made, since the prefix is already in the
        // text right after construction.
        vlog::setClockForTesting(fixedClock);
        vlog::LogLine line("x.cpp", 1);
        EXPECT_EQ(line.text(), c.prefix);
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogTest, NumbersStreamInPlainDecimal)
{
    // The prefix is measured before anything is streamed, because its length varies with the
    // unpadded date. The text after it is copied into a string that outlives the local line.
    const auto textOf = [](auto&& fill) {
        vlog::LogLine line("x.cpp", 1);
        const size_t prefix = line.text().size();
        fill(line);
        return std::string(line.text().substr(prefix));
    };
    EXPECT_EQ(textOf([](auto& l) { l << true << false; }), "10");
    EXPECT_EQ(textOf([](auto& l) { l << INT64_MIN << ' ' << UINT64_MAX; }),
              "-9223372036854775808 18446744073709551615");
    // Floating-point values keep six significant digits and drop trailing zeros: 123456789.0
    // becomes 1.23457e+08 and 3.0 becomes 3.
    EXPECT_EQ(textOf([](auto& l) { l << 0.1 << ' ' << 3.0 << ' ' << 123456789.0 << ' ' << 1e-7; }),
              "0.1 3 1.23457e+08 1e-07");
    EXPECT_EQ(textOf([](auto& l) { l << 1.5f << ' ' << -2.25; }), "1.5 -2.25");
    // A uint8_t must print as a number; an ordinary stream would write it as a character.
    EXPECT_EQ(textOf([](auto& l) { l << static_cast<uint8_t>(200) << ' ' << static_cast<short>(-3); }),
              "200 -3");
    // A null C string is written as (null) instead of being read.
    EXPECT_EQ(textOf([](auto& l) { l << std::string("s") << CData("c") << static_cast<const char*>(nullptr); }),
              "sc(null)");
}

TEST(LogPlace, FileNameBelowTheLibraryFolder)
{
    // Evaluated by the compiler, so a wrong offset stops the build. "/a/src/libVidora/" is 17
    // characters long. When the folder occurs twice the last one counts (31), and without it the
    // name starts after the last slash (11).
    static_assert(vlog::placeOffset("/a/src/libVidora/Channel.cpp") == 17);
    static_assert(vlog::placeOffset("src/libVidora/video/CYUVShow.cpp") == 14);
    static_assert(vlog::placeOffset("/x/src/libVidora/src/libVidora/a.cpp") == 31);
    static_assert(vlog::placeOffset("/elsewhere/b.cpp") == 11);
    static_assert(vlog::placeOffset("c.cpp") == 0);
    SUCCEED();
}

TEST_F(LogTest, ListenerReceivesTheExactLineAsOneDatagram)
{
    Listener listener;
    ASSERT_TRUE(listener.bound()) << "127.0.0.1:7000 is taken";
    g_fixedNow = utc(2025, 12, 31, 23, 30, 0, 5);
    vlog::setClockForTesting(fixedClock);
    // The VLOG call must stay on the very next line, or the expected line number no longer
    // matches.
    const int line = __LINE__ + 1;
    VLOG(kToken << " CChannelManager::enter the openVideo:" << 0 << " speed " << 0.5 << " big " << (1LL << 40));
    const std::string expected = "[2026-1-1 7:30:0 5]  " + kToken
        + " CChannelManager::enter the openVideo:0 speed 0.5 big "
          "1099511627776 [file:..\\src\\libVidora\\tests\\log\\test_log.cpp line:"
        + std::to_string(line) + "]";
    // The payload is the line itself: no terminating zero, no line break.
    EXPECT_EQ(listener.receive(kToken), expected);

    // sendMessage sends the bytes before the terminator, nothing more.
    getLogSender().sendMessage(("raw line " + kToken).c_str());
    EXPECT_EQ(listener.receive(kToken), "raw line " + kToken);
}

// The same process-wide sender is used before and after the bind, so 200 unheard messages must not
// leave it unable to deliver the next one.
TEST_F(LogTest, NoListenerChangesNothing)
{
    // Nobody listens: sends return at once and lose the messages silently...
    for (int i = 0; i < 200; ++i)
        VLOG(kToken << " nobody hears " << i);
    // ...and a listener that appears later gets the next message whole.
    Listener listener;
    ASSERT_TRUE(listener.bound());
    VLOG(kToken << " heard");
    std::string got = listener.receive(kToken);
    // Datagrams sent before the bind cannot arrive.
    EXPECT_NE(got.find(kToken + " heard [file:"), std::string::npos) << got;
}

TEST_F(LogTest, LongTextIsCutButKeepsItsTrailer)
{
    Listener listener;
    ASSERT_TRUE(listener.bound());
    // More than one UDP datagram can carry, so without a cut the message could not be sent at all.
    const std::string huge(100000, 'a');
    VLOG(kToken << huge);
    const std::string got = listener.receive(kToken);
    ASSERT_NE(got, "<timeout>");
    // The whole line, trailer included, is at most 4096 bytes.
    EXPECT_LT(got.size(), 4097u);
    // The trailer follows directly on the a's, which shows that the cut is taken from the message
    // and not from the end of the line.
    EXPECT_NE(got.find("aaaa [file:..\\src\\libVidora\\tests\\log\\test_log.cpp line:"), std::string::npos);
    EXPECT_EQ(got.back(), ']');
}

TEST_F(LogTest, ThreadsSendWholeDatagrams)
{
    Listener listener;
    ASSERT_TRUE(listener.bound());
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                VLOG(kToken << " thread " << t << " message " << i << " end");
        });
    // All 100 messages are sent before the first is read, so the count below does not depend on
    // how sending and reading interleave.
    for (auto& th : threads)
        th.join();
    // One slot per message: thread 2, message 3 is slot 2 x 25 + 3 = 53.
    std::vector<int> seen(kThreads * kEach, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        const std::string got = listener.receive(kToken);
        ASSERT_NE(got, "<timeout>") << "after " << n << " datagrams";
        int t = -1, i = -1;
        const size_t at = got.find(kToken + " thread ");
        ASSERT_NE(at, std::string::npos) << got;
        ASSERT_EQ(std::sscanf(got.c_str() + at + kToken.size(), " thread %d message %d end [file:", &t, &i), 2)
            << got;
        // Checked before the numbers are used as an index, so a garbled line fails here instead of
        // writing outside the vector.
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kEach) << got;
        ++seen[t * kEach + i];
    }
    // Exactly 100 datagrams were read into 100 slots, so a duplicate would also leave some other
    // slot at 0.
    for (int v : seen)
        EXPECT_EQ(v, 1);
}

} // namespace

namespace {

// VIDORA_LOG_PORT moves the datagrams to another port of 127.0.0.1; a value
// that is not a port keeps 7000. A sender made with the variable set sends
// there (the process-wide sender reads it once, at its first message).
TEST(LogPort, EnvironmentVariableMovesThePort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 here, which lets the system pick a free one; getsockname then tells
    // which.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int port = ntohs(a.sin_port);

    struct Row {
        std::string value;
        int expected;
    };
    // The whole value has to be a number from 1 to 65535: 0 and 65536 lie just outside, and
    // trailing letters, a sign or a leading space are refused rather than partly read.
    for (const Row& r : {Row{std::to_string(port), port}, Row{"", 7000}, Row{"0", 7000}, Row{"65536", 7000},
                         Row{"12ab", 7000}, Row{"-5", 7000}, Row{" 7001", 7000}}) {
        ::setenv("VIDORA_LOG_PORT", r.value.c_str(), 1);
        LogSender sender;
        EXPECT_EQ(sender.port(), r.expected) << "'" << r.value << "'";
    }
    ::setenv("VIDORA_LOG_PORT", std::to_string(port).c_str(), 1);
    {
        LogSender sender;
        sender.sendMessage(("moved " + kToken).c_str());
    }
    ::unsetenv("VIDORA_LOG_PORT");
    // The socket was bound before the send, so the datagram is already queued; the limit only
    // keeps a lost one from blocking the test for ever.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "moved " + kToken);
}

} // namespace
