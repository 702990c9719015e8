// Running an operation under a time limit, and the real-time interval timer.
//
// run_with_timeout runs the callable on a worker thread and waits for it
// with a deadline.  When the limit expires first it returns true at once
// and the worker is left to finish on its own, its result discarded; it
// cannot be interrupted safely (it may be inside getaddrinfo or malloc).
// Hence the contract for the callable:
//   - it owns, through values or shared_ptr captured by value, everything
//     it reads or writes; the caller reads results from that shared state
//     only when run_with_timeout returned false;
//   - it touches no process-wide state (no logging, no options record, no
//     global tables), since after a timeout it runs concurrently with the
//     rest of the program;
//   - it does not throw.
// The worker runs with every signal blocked, so signal handlers keep
// running on the main thread.  errno as the callable left it is copied back
// to the caller when it finished in time; on timeout errno is ETIMEDOUT.
// No timer is used, so none is left armed and SIGALRM keeps its default
// action.  A limit <= 0 means none: the callable runs directly on the
// caller's thread.
#pragma once

#include <functional>
#include <sys/time.h>

// True when the limit expired before fun returned.
bool run_with_timeout(double seconds, std::function<void()> fun);

// Arms the real-time interval timer once (SIGALRM after `seconds`).  A
// positive limit too small for the timer's resolution is raised to one
// microsecond, so that it never disarms the timer instead.
void alarm_set(double seconds);
// Disarms it.
void alarm_cancel();
// The timer value alarm_set uses for a limit.
struct itimerval alarm_interval(double seconds);
