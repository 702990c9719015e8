// The run's transfers at once (--parallel above one): the worker pool made
// from the options, each transfer's log lines gathered while it runs and
// written whole when it ends, the status line on a terminal, and the stop
// that Ctrl-C or SIGTERM asks for.  With --parallel=1 nothing here is
// active and every caller fetches as it always has.
//
// Ownership: one run per process, begun and ended by start-up; the
// callables handed in are the pool's until they have run.
#pragma once

#include <functional>

struct url;

// True between sched_run_begin and sched_run_end when --parallel is above 1.
bool sched_run_active();
void sched_run_begin();
// Runs FN as one transfer to U's host (the proxy's, when U goes through
// one), its log lines gathered; CANCEL runs instead when it never starts
// (quota reached, archive failed, stop asked for).  U is read at once; a
// null U (a text that does not parse) shares one lane with the others.
void sched_run_transfer(const url *u, std::function<void()> fn,
                        std::function<void()> cancel = nullptr);
// Blocks until every transfer has ended; false when a stop was asked for
// first (transfers may still be running then).
bool sched_run_wait();
// Waits, blanks the status line and stops the workers.
void sched_run_end();
// For a signal handler: no transfer starts any more.
void sched_run_request_stop();
