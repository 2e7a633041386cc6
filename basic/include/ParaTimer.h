// Basic: parameter timers.
//
// Periodic timers identified by a caller-chosen non-zero id. Each expiry calls
// callback(id, parameter). All timers are served by one worker thread that
// wakes every 5 ms, so:
//
//  * a timer first fires at least `intervalMs` after it was set, and afterwards
//    at least `intervalMs` after its previous call returned: the period is the
//    interval plus the callback's run time plus up to about 5 ms;
//  * intervals below 10 ms count as 10 ms;
//  * callbacks run on the worker thread, one after another in the order the
//    timers were set, never in parallel, while the timer table lock is held.
//
// The worker thread and the table exist only while at least one timer exists:
// the first SetTimer_Para starts them, the KillTimer_Para that removes the last
// timer stops the worker (waiting up to 5000 ms for it) and frees them; a later
// SetTimer_Para starts a fresh worker.
//
// If the worker has not ended within those 5000 ms (a callback that never
// returns, or a callback that removed the last timer itself), KillTimer_Para
// returns anyway and hands the table to the worker, which frees it when it
// finally ends; the table is never freed while the worker can still use it. A
// later SetTimer_Para then starts a fresh worker beside it.
//
// Blocking: SetTimer_Para and KillTimer_Para wait while a scan, callbacks
// included, is in progress; KillTimer_Para of the last timer also waits for the
// worker to end. Both may be called from any thread except from inside a
// callback: there they would change the table in the middle of a scan (the
// library stays memory-safe, but which timers that scan serves is unspecified)
// and removing the last timer would make the worker wait for itself.
//
// At most 10000 timers exist at a time.
#pragma once

#include "BasicDefs.h"

extern "C" {

typedef void(BASIC_CALL* ParaTimerCallback)(int id, void* parameter);

// Sets timer `id` to call `callback(id, parameter)` every `intervalMs`
// milliseconds (at least 10). Returns `id`, or -1 when id is 0, callback is
// null, a timer with this id exists, 10000 timers exist, or memory runs out.
// If the worker thread cannot be started, timers are accepted but never fire.
BASIC_API int SetTimer_Para(int id, unsigned int intervalMs, ParaTimerCallback callback, void* parameter);

// Removes timer `id` (an unknown id removes nothing). When no timer is left,
// stops the worker and frees the table as described above. Does nothing before
// the first SetTimer_Para.
BASIC_API void KillTimer_Para(int id);

}  // extern "C"
