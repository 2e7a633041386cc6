// What the show pool asks of the platform, as two hints; each may do nothing.
// One implementation per platform: ShowPlatform_linux.cpp here.
#pragma once
#include <cstddef>
#include <cstdint>

// A fresh buffer that is about to be written whole: take all its pages from
// the system in one call instead of one page fault per page as the copy
// reaches them. Failure only leaves the page faults.
void prefaultForWrite(uint8_t* buffer, size_t size);

// The calling thread wakes often for short work: let it wait for the running
// thread's time slice instead of preempting it, so that a busy decode thread
// keeps its cache. A thread the host gave another policy keeps that policy.
void yieldToBusyThreads();
