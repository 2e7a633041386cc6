// Basic: event objects and their free functions.
//
// An event is a flag that threads wait for. SetEventEx raises it;
// WaitForSingleObjectEx returns once it is raised. What a successful wait does
// to the flag depends on the kind chosen at creation:
//
//  * auto-reset: each raise lets exactly one wait succeed, which lowers the
//    flag again. SetEventEx wakes at most one sleeping waiter. Raising an
//    event that is already raised changes nothing (raises do not add up).
//  * manual-reset: the flag stays raised until ResetEventEx; SetEventEx wakes
//    every waiter, and every wait succeeds while it is raised.
//
// Memory ordering: everything a thread wrote before SetEventEx is visible to
// the thread whose wait that raise satisfied.
//
// Waits sleep in the kernel; they do not spin. Waits are cancellation points
// (see TerminateThreadEx in OSThread.h).
//
// Misuse: closing or destroying an event while another thread waits on it or
// sets it is a caller error (undefined behaviour), as is creating or closing one
// object from two threads at once.
#pragma once

#include "BasicDefs.h"

namespace ZK_LIB {

class COSEvent;

// Creates an unnamed event, auto-reset when `manualReset` is 0, raised at once
// when `initialState` is non-zero. Returns 0 and makes `event` valid, or -1 and
// leaves it invalid. Calling it on an object that is still valid is a caller
// error: close it first, or the old event leaks.
BASIC_API int CreateEventExA(COSEvent& event, int manualReset, int initialState);

// Raises the event, waking one waiter (auto-reset) or all (manual-reset).
// Never blocks. Non-zero on success, 0 for an invalid object.
BASIC_API int SetEventEx(COSEvent& event);

// Lowers the event. Never blocks. Non-zero on success, 0 for an invalid object.
BASIC_API int ResetEventEx(COSEvent& event);

// Blocks the caller until the event is raised or `timeoutMs` has passed;
// INFINITE_EX waits without limit, 0 only polls. On success an auto-reset event
// is lowered again by this wait.
//
// Returns WAIT_OBJECT_0_EX (0) when the event was raised, WAIT_TIMEOUT_EX (258)
// when the time ran out, WAIT_FAILED_EX (0xFFFFFFFF) for an invalid object.
BASIC_API unsigned long WaitForSingleObjectEx(COSEvent& event, unsigned long timeoutMs);

// Releases the event and marks the object invalid; does nothing on an invalid
// object, so closing twice is harmless.
BASIC_API void CloseEventEx(COSEvent& event);

// Handle to one event; empty (invalid) until CreateEventExA succeeds.
// Not copyable: a copy would release the same event twice.
class BASIC_API COSEvent {
public:
    COSEvent();
    // Same as CloseEventEx.
    virtual ~COSEvent();

    COSEvent(const COSEvent&) = delete;
    COSEvent& operator=(const COSEvent&) = delete;

    // True while the object holds an event created by CreateEventExA.
    bool IsValid() const { return m_bValid != 0; }

private:
    friend int CreateEventExA(COSEvent&, int, int);
    friend int SetEventEx(COSEvent&);
    friend int ResetEventEx(COSEvent&);
    friend unsigned long WaitForSingleObjectEx(COSEvent&, unsigned long);
    friend void CloseEventEx(COSEvent&);

    void* m_hEvent;       // platform event record, null when invalid
    int m_bValid;         // 1 = an event was created
    int m_bManualReset;   // as given at creation; informational
};

}  // namespace ZK_LIB
