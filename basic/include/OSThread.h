// Basic: thread objects and their free functions.
//
// A COSThread is a handle to an operating-system thread. CreateThreadEx starts
// the thread; the handle can then be waited on any number of times, from any
// thread, until CloseThreadEx (or the destructor) releases it. Releasing the
// handle never stops or waits for the thread: a thread whose handle is closed
// runs on and frees its own resources when it ends.
//
// The library adds no locking around a COSThread: one object must not be
// created, closed or destroyed by two threads at once, nor closed while another
// thread is inside one of the functions below with it.
#pragma once

#include "BasicDefs.h"

namespace ZK_LIB {

// Start routine of a thread: receives the argument given to CreateThreadEx;
// its result becomes the thread's exit code.
typedef unsigned long(BASIC_CALL* ThreadStartRoutineEx)(void* argument);

// Creation flags. The values are those of the Windows API.
//
// THREAD_CREATE_SUSPENDED_EX: the thread is created but does not enter its
//   start routine until ResumeThreadEx is called. A suspended thread can be
//   waited on (it has not ended) and terminated (it then ends without ever
//   running the routine).
// THREAD_STACK_SIZE_IS_RESERVATION_EX: accepted and has no further effect here,
//   since POSIX stacks are always reserved and committed on first touch.
// Any other bit makes CreateThreadEx fail with -1 rather than silently
// ignore a request the caller may rely on.
constexpr unsigned long THREAD_CREATE_SUSPENDED_EX = 0x00000004UL;
constexpr unsigned long THREAD_STACK_SIZE_IS_RESERVATION_EX = 0x00010000UL;

class COSThread;

// Starts a thread running `routine(argument)`.
//
// `stackSize` 0 takes the platform default; other values are raised to the
// platform minimum and rounded up to whole pages. `threadId`, when non-null,
// receives the kernel's id of the new thread (the Linux tid, as seen in
// /proc/self/task); asking for it costs one hand-shake with the new thread.
//
// Returns 0 and makes `thread` valid, or -1 and leaves it invalid when the
// platform refuses (resources, unknown flag, null routine). Calling it on an
// object that is still valid is a caller error: close it first, or the old
// handle leaks.
BASIC_API int CreateThreadEx(COSThread& thread, unsigned long stackSize, ThreadStartRoutineEx routine,
                             void* argument, unsigned long creationFlags, unsigned long* threadId);

// Lets a thread created with THREAD_CREATE_SUSPENDED_EX enter its routine.
// Returns the previous suspend count: 1 if the thread was waiting to start, 0
// if it was already running (or ended); WAIT_FAILED_EX (0xFFFFFFFF) for an
// invalid object. A running thread cannot be suspended again on POSIX, so no
// SuspendThread counterpart is offered.
BASIC_API unsigned long ResumeThreadEx(COSThread& thread);

// Releases the handle and marks the object invalid; does nothing on an invalid
// object, so closing twice is harmless. Never stops or waits for a running
// thread. If the thread has already ended, its remaining system resources are
// reclaimed here.
BASIC_API void CloseThreadEx(COSThread& thread);

// Asks the thread to end, the nearest honest POSIX equivalent of a forced
// termination (pthread_cancel, deferred):
//
//  * The thread ends at its next cancellation point: a wait of this library
//    (WaitForSingleObjectEx on a thread or event, the suspended start), or a
//    POSIX one (sleep, nanosleep, read, write, poll, pthread_cond_wait, ...).
//    A thread that computes without reaching one is NOT stopped; nor is a
//    thread waiting for a Basic lock (lock acquisition is no cancellation
//    point, as with pthread_mutex_lock).
//  * On the way out the thread's stack is unwound: C++ destructors run, so
//    scoped lockers release their locks. Code that catches (...) without
//    rethrowing, or a noexcept function on the stack, turns this into a
//    process abort; locks taken without a scoped object stay taken.
//  * Waiters on the thread are woken with WAIT_OBJECT_0_EX once it has ended.
//  * `exitCode` is accepted for parity and not reported anywhere.
//
// Returns non-zero once the request is made (also for a thread that has
// already ended), 0 for an invalid object or when the platform refuses. The
// call returns at once; wait on the thread to know it has ended.
BASIC_API int TerminateThreadEx(COSThread& thread, unsigned long exitCode);

// Blocks the caller until the thread has ended (its routine returned or it was
// terminated) or `timeoutMs` has passed; INFINITE_EX waits without limit, 0
// only polls. The wait sleeps in the kernel; it does not spin.
//
// Returns WAIT_OBJECT_0_EX (0) once the thread has ended (immediately on every
// later call), WAIT_TIMEOUT_EX (258) when the time ran out, WAIT_FAILED_EX
// (0xFFFFFFFF) for an invalid object. A thread waiting for itself without
// limit never returns.
BASIC_API unsigned long WaitForSingleObjectEx(COSThread& thread, unsigned long timeoutMs);

// Handle to one thread; empty (invalid) until CreateThreadEx succeeds.
// Not copyable: a copy would release the same handle twice.
class BASIC_API COSThread {
public:
    COSThread();
    // Same as CloseThreadEx: releases the handle, leaves the thread running.
    virtual ~COSThread();

    COSThread(const COSThread&) = delete;
    COSThread& operator=(const COSThread&) = delete;

    // True while the object holds a thread created by CreateThreadEx.
    bool IsValid() const { return m_bValid != 0; }

private:
    friend int CreateThreadEx(COSThread&, unsigned long, ThreadStartRoutineEx, void*, unsigned long,
                              unsigned long*);
    friend unsigned long ResumeThreadEx(COSThread&);
    friend void CloseThreadEx(COSThread&);
    friend int TerminateThreadEx(COSThread&, unsigned long);
    friend unsigned long WaitForSingleObjectEx(COSThread&, unsigned long);

    void* m_hThread;  // platform thread record, null when invalid
    int m_bValid;     // 1 = a thread was created
};

}  // namespace ZK_LIB
