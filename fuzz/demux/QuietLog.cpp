// The demultiplexers log one datagram per garbage byte in places; under the
// fuzzer those system calls would dominate every run. The log line is still
// built in full; only the send is dropped here.
#include <sys/socket.h>
#include <sys/types.h>

extern "C" ssize_t sendto(int, const void*, size_t len, int, const struct sockaddr*, socklen_t)
{
    return static_cast<ssize_t>(len);
}
