// Internal services each platform folder (posix/, win32/) provides.
#pragma once

namespace ZK_LIB::detail {

// Sleeps the calling thread for about `ms` milliseconds. A cancellation point.
void SleepMs(unsigned int ms);

}  // namespace ZK_LIB::detail
