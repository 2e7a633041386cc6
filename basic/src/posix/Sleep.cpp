/*
 * Sleeps for whole milliseconds, carrying on with the remaining time when a signal interrupts
 * nanosleep.
 */
#include "Platform.h"

#include <cerrno>
#include <ctime>

namespace ZK_LIB::detail {

void SleepMs(unsigned int ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

}  // namespace ZK_LIB::detail
