// A scripted peer for tests of code that reads connections: a socketpair
// whose far end is fed by a thread.  Segments are written in order; a
// segment marked `after_drain` is written only once the reader has consumed
// everything sent before it, so that a test can force a boundary between two
// reads without relying on timing.  At the end the peer closes its end, or
// keeps it open (for timeout tests) until the test is over.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct peer_segment {
  std::string bytes;
  bool after_drain = false;
};

class scripted_peer {
 public:
  // CLOSE_AT_END: close the writing end once all segments are out.
  explicit scripted_peer(std::vector<peer_segment> script, bool close_at_end = true)
      : script_(std::move(script)), close_at_end_(close_at_end) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    reader_ = sv[0];
    writer_ = sv[1];
    thread_ = std::thread([this] { run(); });
  }
  // Convenience: one segment per string, each after the previous one was
  // consumed (every string boundary becomes a read boundary).
  static std::vector<peer_segment> split(const std::vector<std::string> &parts) {
    std::vector<peer_segment> s;
    for (size_t i = 0; i < parts.size(); ++i) s.push_back({parts[i], i > 0});
    return s;
  }
  ~scripted_peer() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (writer_ >= 0) close(writer_);
    if (reader_ >= 0) close(reader_);
  }
  int fd() const { return reader_; }

  // Everything still unread on the connection after the peer finished
  // (the peer must close at end).
  std::string rest() {
    thread_.join();
    thread_ = std::thread([] {});
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(reader_, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void run() {
    for (const peer_segment &seg : script_) {
      if (seg.after_drain) wait_drained();
      size_t off = 0;
      while (off < seg.bytes.size()) {
        ssize_t n = send(writer_, seg.bytes.data() + off, seg.bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += n;
      }
    }
    if (close_at_end_) {
      shutdown(writer_, SHUT_WR);
    } else {
      // Hold the connection open and silent until the test is over (at
      // most a minute, so that nothing can hang).
      std::unique_lock<std::mutex> l(m_);
      cv_.wait_for(l, std::chrono::seconds(60), [this] { return stop_; });
    }
  }
  void wait_drained() {
    for (int i = 0; i < 20000; ++i) {
      int pending = 0;
      if (ioctl(reader_, FIONREAD, &pending) != 0 || pending == 0) {
        // Let the reader get into its next read before more arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      {
        std::lock_guard<std::mutex> l(m_);
        if (stop_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<peer_segment> script_;
  bool close_at_end_;
  int reader_ = -1, writer_ = -1;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
};
