// The body reader, the bandwidth limiter, delimited reads and rates.
#include "transfer/body.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log.h"
#include "log/progress.h"
#include "log/ptimer.h"
#include "net/connect.h"
#include "util/timeutil.h"
#include "util/unique_fd.h"
#include "util/utils.h"

namespace {

// Read size of a body.  Large, so that the per-read costs (select, clock,
// gauge, flush) vanish beside the kernel's copy: on loopback 256 KiB keeps
// pace with a plain read/write loop where 8 KiB reaches less than half of
// it (bench/body_read.sh).  Under a bandwidth limit it shrinks to the
// limit, so that no single read brings in more than one second's worth.
constexpr int body_buffer_size = 256 * 1024;

// The size that starts a chunk-size line: hexadecimal digits after optional
// blanks, an extension (";...") or anything else after them ignored.  No
// sign is accepted and a size that does not fit in 63 bits is refused:
// both can only come from a broken or hostile peer.
bool parse_chunk_size(const std::string &line, wgint *size) {
  size_t p = 0;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  wgint n = 0;
  size_t digits = 0;
  for (; p < line.size(); ++p, ++digits) {
    char c = line[p];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    if (n > (INT64_MAX >> 4)) return false;
    n = n * 16 + d;
  }
  if (digits == 0) return false;
  *size = n;
  return true;
}

bool empty_line_p(const std::string &line) { return line == "\r\n" || line == "\n"; }

// Copy framing text to the second stream; false when that stream failed.
bool copy_framing(FILE *out2, const std::string &line) {
  if (!out2) return true;
  fwrite(line.data(), 1, line.size(), out2);
  fflush(out2);
  return !ferror(out2);
}

// Writes LEN bytes to F and flushes it; false when F reports an error.
// stdio would split a large piece in two system calls (the whole buffers
// directly, the tail through its buffer and then the flush), so the piece
// goes to the descriptor at once after what the stream still holds.  A
// failing write is repeated through the stream, which then records the
// error as any other write would.
bool stream_write(FILE *f, const char *buf, size_t len) {
  int fd = fileno(f);
  if (fd >= 0 && fflush(f) == 0) {
    while (len > 0) {
      ssize_t n = write(fd, buf, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf += n;
      len -= static_cast<size_t>(n);
    }
    if (len == 0) return !ferror(f);
  }
  fwrite(buf, 1, len, f);
  fflush(f);
  return !ferror(f);
}

// Moves a plain socket's bytes into the output inside the kernel, through
// a pipe (splice), so that they are copied once instead of twice (into this
// process and out again): on loopback that is about a third of the time.
// Only where nothing here needs to see the bytes: no transport on the
// socket (TLS decrypts in this process), no second stream, nothing left to
// skip, and an output the kernel accepts (a regular file not opened for
// appending, or a pipe).  Whatever the kernel refuses sends the rest of the
// body back to plain reads and writes, with no byte lost or reordered.
class kernel_copy {
public:
  static std::unique_ptr<kernel_copy> open(const connection &conn, FILE *out, FILE *out2,
                                          int bufsize) {
    if (!out || out2 || conn.has_transport()) return nullptr;
    int outfd = fileno(out);
    if (outfd < 0) return nullptr;
    struct stat st;
    if (fstat(outfd, &st) < 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return nullptr;
    int fl = fcntl(outfd, F_GETFL);
    if (fl < 0 || (fl & O_APPEND)) return nullptr;
    // What the stream still holds goes first.
    if (fflush(out) != 0 || ferror(out)) return nullptr;
    int p[2];
    if (pipe2(p, O_CLOEXEC) < 0) return nullptr;
    // A pipe as large as one read lets a read move that much at once; a
    // smaller one (the system may refuse) only means shorter reads.
    fcntl(p[1], F_SETPIPE_SZ, bufsize);
    return std::unique_ptr<kernel_copy>(new kernel_copy(p[0], p[1], outfd));
  }

  // Reads as fd_read does, waiting the same way, but into the pipe: a byte
  // count, 0 at end of data, -1 on error or timeout (errno set), or -2 when
  // the socket cannot be spliced (nothing was consumed).
  int read(int fd, int size, double timeout) {
    if (timeout == -1) timeout = opt.readtimeout;
    if (timeout != 0) {
      int test = select_fd(fd, timeout, wait_read);
      if (test == 0) errno = ETIMEDOUT;
      if (test <= 0) return -1;
    }
    ssize_t n;
    do
      n = splice(fd, nullptr, wr_.get(), nullptr, static_cast<size_t>(size), SPLICE_F_MOVE);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) return -2;
    return static_cast<int>(n);
  }

  // Moves the N bytes in the pipe to the output; true when all went.  On
  // false the bytes that did not go are in BUF (at least N long) and their
  // count in *LEFT, for the ordinary write path, which reports the error
  // through the stream or succeeds where the kernel would not splice.
  bool drain(int n, char *buf, int *left) {
    while (n > 0) {
      ssize_t m = splice(rd_.get(), nullptr, out_, nullptr, static_cast<size_t>(n), SPLICE_F_MOVE);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) break;
      n -= static_cast<int>(m);
    }
    if (n == 0) return true;
    int got = 0;
    while (got < n) {
      ssize_t m = ::read(rd_.get(), buf + got, static_cast<size_t>(n - got));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) break;  // cannot happen: the pipe holds the bytes
      got += static_cast<int>(m);
    }
    *left = got;
    return false;
  }

private:
  kernel_copy(int rd, int wr, int out) : rd_(rd), wr_(wr), out_(out) {}
  unique_fd rd_, wr_;  // the pipe
  int out_;            // the output's descriptor, the stream's own
};

// Trailer fields after the last chunk are skipped up to the empty line that
// ends the body; a server that never ends them is cut off here.
constexpr int max_trailer_lines = 128;

} // namespace

int write_data(FILE *out, FILE *out2, const char *buf, wgint bufsize,
               wgint *skip, wgint *written) {
  if (!out && !out2) return 1;
  if (skip && *skip > bufsize) {
    *skip -= bufsize;
    return 1;
  }
  if (skip && *skip) {
    buf += *skip;
    bufsize -= *skip;
    *skip = 0;
    if (bufsize == 0) return 1;
  }
  // Each stream is flushed at once so that a partly downloaded file is
  // always complete up to what was received.
  bool out_ok = !out || stream_write(out, buf, static_cast<size_t>(bufsize));
  bool out2_ok = !out2 || stream_write(out2, buf, static_cast<size_t>(bufsize));
  if (written) *written += bufsize;
  if (!out_ok) return -1;
  if (!out2_ok) return -2;
  return 0;
}

void limit_bandwidth(bandwidth_limiter &limit_data, wgint bytes, ptimer *timer) {
  if (opt.limitrate <= 0 || !timer) return;
  double delta_t = ptimer_read(*timer) - limit_data.chunk_start;
  limit_data.chunk_bytes += bytes;
  double expected = static_cast<double>(limit_data.chunk_bytes) / opt.limitrate;

  if (expected > delta_t) {
    double slp = expected - delta_t + limit_data.sleep_adjust;
    // Tiny sleeps are merged with later ones: the chunk stays open.
    if (slp < 0.2) {
      DEBUGP(("deferring a %.2f ms sleep (%lld/%.2f).\n", slp * 1000,
              static_cast<long long>(limit_data.chunk_bytes), delta_t));
      return;
    }
    DEBUGP(("\nsleeping %.2f ms for %lld bytes, adjust %.2f ms\n", slp * 1000,
            static_cast<long long>(limit_data.chunk_bytes), limit_data.sleep_adjust * 1000));
    double t0 = ptimer_read(*timer);
    xsleep(slp);
    double t1 = ptimer_measure(*timer);
    // Compensate for oversleeping next time; a larger difference comes from
    // the process being suspended, not from timer inaccuracy.
    limit_data.sleep_adjust = slp - (t1 - t0);
    if (limit_data.sleep_adjust > 0.5) limit_data.sleep_adjust = 0.5;
    if (limit_data.sleep_adjust < -0.5) limit_data.sleep_adjust = -0.5;
  }
  limit_data.chunk_bytes = 0;
  limit_data.chunk_start = ptimer_read(*timer);
}

namespace {

// The state of one body being read.
struct body_reader {
  connection &conn;
  FILE *out;
  FILE *out2;
  wgint to_read;
  bool exact;
  bool chunked;
  int bufsize = body_buffer_size;
  std::unique_ptr<char[]> buf{};
  std::unique_ptr<kernel_copy> kcopy{};
  wgint skip = 0;                  // start bytes still to read past
  wgint sum_read = 0, sum_written = 0;
  wgint remaining_chunk_size = 0;
  std::unique_ptr<progress_gauge> progress{};
  bool progress_interactive = false;
  std::unique_ptr<ptimer> timer{};
  double last_successful_read_tm = 0;
  bandwidth_limiter limiter{};     // this body's own: the limit is per transfer
};

// A line of chunk framing, copied to the second stream: 0, or -1 when none
// came (the body is incomplete), -3 when the copy failed.
int framing_line(body_reader &b, std::optional<std::string> *line) {
  *line = fd_read_line(b.conn);
  if (!*line) {
    if (errno == 0) errno = EPROTO;  // closed before the body ended
    return -1;
  }
  return copy_framing(b.out2, **line) ? 0 : -3;
}

// After the last chunk: what follows up to an empty line is trailer
// fields, which carry nothing for the file.  0 at that line.
int read_trailer(body_reader &b) {
  for (int n = 0; n < max_trailer_lines; ++n) {
    std::optional<std::string> line;
    int res = framing_line(b, &line);
    if (res < 0) return res;
    if (empty_line_p(*line)) return 0;
  }
  errno = EPROTO;
  return -1;
}

// The next chunk's size line.  1 when a chunk with data follows, or the
// result the body ends with: 0 after the last chunk, negative on failure.
int next_chunk(body_reader &b) {
  std::optional<std::string> line;
  int res = framing_line(b, &line);
  if (res < 0) return res;
  if (!parse_chunk_size(*line, &b.remaining_chunk_size)) {
    DEBUGP(("Invalid chunk size line.\n"));
    errno = EPROTO;
    return -1;
  }
  return b.remaining_chunk_size == 0 ? read_trailer(b) : 1;
}

// Chunk data must be followed by its line end; anything else means the
// framing is not what the sizes said.
int end_of_chunk(body_reader &b) {
  std::optional<std::string> line;
  int res = framing_line(b, &line);
  if (res < 0) return res;
  if (!empty_line_p(*line)) {
    DEBUGP(("Chunk data not followed by a line end.\n"));
    errno = EPROTO;
    return -1;
  }
  return 0;
}

// How much the next read asks for: 1 with *RDSIZE set, else the result
// the body ends with.
int next_read_size(body_reader &b, int *rdsize) {
  if (b.chunked) {
    if (b.remaining_chunk_size == 0) {
      int res = next_chunk(b);
      if (res != 1) return res;
    }
    *rdsize = b.remaining_chunk_size < b.bufsize ? static_cast<int>(b.remaining_chunk_size)
                                                 : b.bufsize;
  } else if (b.exact) {
    wgint left = b.to_read - b.sum_read;
    *rdsize = left < b.bufsize ? static_cast<int>(left) : b.bufsize;
  } else {
    *rdsize = b.bufsize;
  }
  return 1;
}

// With an interactive gauge, wake up often enough to keep it moving while
// the network is silent, and keep the read timeout meaningful.  False
// when the read timeout has already passed.
bool pass_timeout(const body_reader &b, double *tmout) {
  *tmout = opt.readtimeout;
  if (!b.progress_interactive) return true;
  *tmout = 0.95;
  if (opt.readtimeout > 0) {
    double waittm = ptimer_read(*b.timer) - b.last_successful_read_tm;
    if (waittm + *tmout > opt.readtimeout) {
      *tmout = opt.readtimeout - waittm;
      // A wait of 0 would block without limit.
      if (*tmout <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
    }
  }
  return true;
}

// One read, into the pipe when the kernel copies the bytes (*IN_PIPE),
// into the buffer otherwise.
int read_piece(body_reader &b, int rdsize, double tmout, bool *in_pipe) {
  *in_pipe = false;
  int ret = -1;
  if (b.kcopy && b.skip == 0) {
    ret = b.kcopy->read(b.conn.fd(), rdsize, tmout);
    if (ret == -2)
      b.kcopy.reset();
    else
      *in_pipe = true;
  }
  if (!*in_pipe) ret = b.conn.read(b.buf.get(), rdsize, tmout);
  return ret < -1 ? -1 : ret;
}

// The N bytes just read go to the streams: 0, or -2 / -3 when writing the
// output / the second stream failed, or -1 when the chunk framing broke.
int store_piece(body_reader &b, int n, bool in_pipe) {
  b.sum_read += n;
  int write_res = 0;
  int left = 0;
  if (in_pipe && b.kcopy->drain(n, b.buf.get(), &left)) {
    b.sum_written += n;
  } else {
    if (in_pipe) {
      // The kernel would not write: the rest of the body takes the
      // ordinary way, starting with what is still in the pipe.
      b.sum_written += n - left;
      b.kcopy.reset();
    }
    write_res = write_data(b.out, b.out2, b.buf.get(), in_pipe ? left : n, &b.skip,
                           &b.sum_written);
  }
  if (write_res < 0) return write_res == -1 ? -2 : -3;
  if (b.chunked) {
    b.remaining_chunk_size -= n;
    if (b.remaining_chunk_size == 0) return end_of_chunk(b);
  }
  return 0;
}

// One pass of the reading loop: true to go on.  *RET is what the body
// ends with if it ends here: the bytes of this pass (0 when nothing came),
// 0 at the end of data, or the failure.
bool body_pass(body_reader &b, int *ret) {
  int rdsize = 0;
  *ret = next_read_size(b, &rdsize);
  if (*ret != 1) return false;
  double tmout;
  if (!pass_timeout(b, &tmout)) {
    *ret = -1;
    return false;
  }
  bool in_pipe;
  int n = read_piece(b, rdsize, tmout, &in_pipe);
  *ret = n;
  if (b.progress_interactive && n < 0 && errno == ETIMEDOUT) {
    *ret = n = 0;  // nothing arrived; refresh the gauge and wait again
  } else if (n <= 0) {
    if (n == 0 && b.chunked) {
      // The connection closed inside a chunk: the body is incomplete.
      errno = EPROTO;
      *ret = -1;
    }
    return false;
  }
  if (b.timer) {
    ptimer_measure(*b.timer);
    if (n > 0) b.last_successful_read_tm = ptimer_read(*b.timer);
  }
  if (n > 0) {
    int res = store_piece(b, n, in_pipe);
    if (res < 0) {
      *ret = res;
      return false;
    }
  }
  if (opt.limitrate > 0) limit_bandwidth(b.limiter, n, b.timer.get());
  if (b.progress) progress_update(b.progress.get(), n, ptimer_read(*b.timer));
  return true;
}

} // namespace

int fd_read_body(const char *file_name, connection &conn, FILE *out, wgint to_read,
                 wgint start_position, wgint *bytes_read, wgint *bytes_written,
                 double *elapsed, int flags, FILE *out2) {
  body_reader b{conn, out, out2, to_read, (flags & rb_read_exactly) != 0,
                (flags & rb_chunked_transfer_encoding) != 0};
  if (opt.limitrate > 0 && opt.limitrate < b.bufsize) b.bufsize = static_cast<int>(opt.limitrate);
  b.buf.reset(new char[b.bufsize]);
  b.kcopy = kernel_copy::open(conn, out, out2, b.bufsize);
  b.skip = (flags & rb_skip_startpos) ? start_position : 0;
  if (opt.showprogress) {
    wgint start = b.skip ? 0 : start_position;
    // An unknown length stays unknown on a resume: the start alone is no
    // total, or the gauge would show the whole body as done from the first
    // byte.
    b.progress = progress_create(file_name, start, to_read > 0 ? start + to_read : 0);
    b.progress_interactive = progress_interactive_p();
  }
  if (b.progress || opt.limitrate > 0 || elapsed) b.timer = ptimer_new();

  int ret = 0;
  while ((!b.exact || b.sum_read < to_read) && body_pass(b, &ret)) {
  }
  // The caller reads the cause of a failure from errno; finishing the
  // gauge must not disturb it.
  int saved_errno = errno;
  double dltime = 0;
  if (b.timer) dltime = ptimer_measure(*b.timer);
  if (b.progress) progress_finish(std::move(b.progress), dltime);
  if (elapsed) *elapsed = dltime;
  if (bytes_read) *bytes_read += b.sum_read;
  if (bytes_written) *bytes_written += b.sum_written;
  errno = saved_errno;
  return ret;
}

std::optional<std::string> fd_read_hunk(connection &conn, hunk_terminator_t terminator,
                                        long size_hint, long max_size) {
  if (max_size && max_size < size_hint) internal_error("fd_read_hunk: maximum below size hint");
  if (size_hint < 1) size_hint = 1;

  // The buffer holds data only; the returned string carries its own NUL.
  std::string buf;
  buf.resize(size_hint);
  long tail = 0;

  for (;;) {
    int pklen = conn.peek(buf.data() + tail, static_cast<int>(buf.size() - tail), -1);
    if (pklen < 0) return std::nullopt;

    const char *end = terminator(buf.data(), buf.data() + tail, pklen);
    long remain;
    if (end) {
      remain = end - (buf.data() + tail);
      if (remain == 0) {
        // The unit ended exactly at what was already read.
        buf.resize(tail);
        return buf;
      }
    } else {
      remain = pklen;
    }

    // Read only up to the terminator: what follows belongs to the next
    // reader of this connection.
    int rdlen = conn.read(buf.data() + tail, static_cast<int>(remain), 0);
    if (rdlen < 0) return std::nullopt;
    tail += rdlen;

    if (rdlen == 0) {
      if (tail == 0) {
        errno = 0;
        return std::nullopt;
      }
      buf.resize(tail);
      return buf;
    }
    if (end && rdlen == remain) {
      buf.resize(tail);
      return buf;
    }

    if (tail == static_cast<long>(buf.size())) {
      if (max_size && tail >= max_size) {
        errno = ENOMEM;
        return std::nullopt;
      }
      long grown = static_cast<long>(buf.size()) * 2;
      if (max_size && grown > max_size) grown = max_size;
      buf.resize(grown);
    }
  }
}

const char *line_terminator(const char *start, const char *peeked, int peeklen) {
  (void)start;
  if (peeklen <= 0) return nullptr;
  const char *p = static_cast<const char *>(memchr(peeked, '\n', peeklen));
  return p ? p + 1 : nullptr;
}

std::optional<std::string> fd_read_line(connection &conn) {
  return fd_read_hunk(conn, line_terminator, 128, 4096);
}

namespace {

// A bare descriptor lent to the connection forms for one call.
struct borrowed_connection {
  connection conn;
  explicit borrowed_connection(int fd) : conn(fd, std::string(), 0) {}
  ~borrowed_connection() { conn.release(); }
};

} // namespace

int fd_read_body(const char *file_name, int fd, FILE *out, wgint to_read,
                 wgint start_position, wgint *bytes_read, wgint *bytes_written,
                 double *elapsed, int flags, FILE *out2) {
  borrowed_connection b(fd);
  return fd_read_body(file_name, b.conn, out, to_read, start_position, bytes_read,
                      bytes_written, elapsed, flags, out2);
}

std::optional<std::string> fd_read_hunk(int fd, hunk_terminator_t terminator,
                                        long size_hint, long max_size) {
  borrowed_connection b(fd);
  return fd_read_hunk(b.conn, terminator, size_hint, max_size);
}

std::optional<std::string> fd_read_line(int fd) {
  borrowed_connection b(fd);
  return fd_read_line(b.conn);
}

