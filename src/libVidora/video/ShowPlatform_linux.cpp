#include "ShowPlatform.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

void prefaultForWrite(uint8_t* buffer, size_t size)
{
#ifdef MADV_POPULATE_WRITE // Linux 5.14; older headers leave the page faults
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t begin = (at + page - 1) & ~(page - 1); // whole pages of the buffer only
    const uintptr_t end = (at + size) & ~(page - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)buffer;
    (void)size;
#endif
}

// A batch thread waits for the running thread's time slice (a few
// milliseconds at most, and not at all on an idle core) instead of
// preempting it at every wake-up.
void yieldToBusyThreads()
{
    if (sched_getscheduler(0) != SCHED_OTHER)
        return; // a host that chose a policy (real time, say) keeps it
    sched_param param{};
    param.sched_priority = 0;
    (void)sched_setscheduler(0, SCHED_BATCH, &param);
}
