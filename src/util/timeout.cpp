// Time-limited calls on a worker thread; the interval timer.
#include "util/timeout.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// Shared between the caller and the worker; whichever lets go last frees it.
struct timed_call {
  std::mutex lock;
  std::condition_variable finished_cv;
  bool finished = false;
  int saved_errno = 0;
  std::function<void()> fun;
};

void worker(std::shared_ptr<timed_call> call) {
  call->fun();
  int e = errno;
  // Release what the callable holds before signalling, so a caller that
  // got its answer in time sees every capture already destroyed.
  call->fun = nullptr;
  std::lock_guard<std::mutex> g(call->lock);
  call->saved_errno = e;
  call->finished = true;
  call->finished_cv.notify_one();
}

} // namespace

bool run_with_timeout(double seconds, std::function<void()> fun) {
  if (!(seconds > 0)) {
    fun();
    return false;
  }
  auto call = std::make_shared<timed_call>();
  call->fun = std::move(fun);

  // The worker inherits a mask blocking every signal: SIGALRM, SIGINT,
  // SIGHUP, SIGWINCH ... must reach the main thread only.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread th;
  try {
    th = std::thread(worker, call);
  } catch (const std::system_error &) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // No thread to be had: run it without a limit rather than not at all.
    call->fun();
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds > 1e9 ? 1e9 : seconds));
  std::unique_lock<std::mutex> lk(call->lock);
  bool done = call->finished_cv.wait_until(lk, deadline, [&] { return call->finished; });
  if (done) {
    int e = call->saved_errno;
    lk.unlock();
    th.join();
    errno = e;
    return false;
  }
  lk.unlock();
  th.detach();
  errno = ETIMEDOUT;
  return true;
}

struct itimerval alarm_interval(double seconds) {
  struct itimerval itv {};
  if (!(seconds > 0)) return itv;
  if (seconds > 1e9) seconds = 1e9;
  itv.it_value.tv_sec = static_cast<time_t>(seconds);
  itv.it_value.tv_usec = static_cast<suseconds_t>(1000000 * (seconds - static_cast<double>(itv.it_value.tv_sec)));
  if (itv.it_value.tv_usec >= 1000000) itv.it_value.tv_usec = 999999;
  if (itv.it_value.tv_sec == 0 && itv.it_value.tv_usec == 0) itv.it_value.tv_usec = 1;
  return itv;
}

void alarm_set(double seconds) {
  struct itimerval itv = alarm_interval(seconds);
  setitimer(ITIMER_REAL, &itv, nullptr);
}

void alarm_cancel() {
  struct itimerval disable {};
  setitimer(ITIMER_REAL, &disable, nullptr);
}
