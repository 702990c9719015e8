// The body reader against real sockets fed by a scripted peer, the
// delimited reads, the bandwidth limiter and the rate texts.
#include "transfer/body.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdio>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "core/options.h"
#include "log/log.h"
#include "log/rate.h"
#include "log/progress.h"
#include "log/ptimer.h"
#include "../support/scripted_peer.h"
#include "../support/test_files.h"
#include "../support/options_snapshot.h"

namespace {

// Builds a repeatable run of lower-case letters in which a lost, doubled or moved block shows up.
// The step of 7 walks through all 26 letters, and i / 251 shifts that walk by one letter every 251
// bytes: index 250 gives 'i' and index 251 gives 'q', where the plain step would give 'p'. The
// text repeats after 26 * 251 = 6526 bytes. It holds no line feed, digit or capital, so markers
// such as "NEXT" cannot occur in it.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Restores the options a test changed.
using options_guard = options_snapshot;

// What one run of fd_read_body left behind. ret and err have no defaults, so they are meaningful
// only once read_body has filled them; out2 stays empty when no second stream was asked for.
struct body_result {
  int ret;
  int err;
  std::string out, out2;
  wgint bytes_read = 0, bytes_written = 0;
};

// Runs fd_read_body into temporary files and copies their contents out before closing them, so a
// test can compare plain strings. Without with_out2 the second stream is passed as null, which the
// Straight tests treat as a case of its own.
body_result read_body(scripted_peer &peer, wgint to_read, wgint start, int flags,
                      bool with_out2 = true) {
  FILE *out = tmpfile();
  FILE *out2 = with_out2 ? tmpfile() : nullptr;
  body_result r;
  // The impossible value -1 lets the check at the end prove that the reader stored an elapsed
  // time, on failed reads too.
  double elapsed = -1;
  r.ret = fd_read_body("f", peer.fd(), out, to_read, start, &r.bytes_read, &r.bytes_written,
                       &elapsed, flags, out2);
  // errno is saved right after the call because the stdio calls below may change it. It says
  // something only when ret is negative.
  r.err = errno;
  r.out = file_contents(out);
  fclose(out);
  if (out2) {
    r.out2 = file_contents(out2);
    fclose(out2);
  }
  EXPECT_GE(elapsed, 0);
  return r;
}

// ---------------------------------------------------------------------------
// Plain bodies

TEST(Body, ExactLengthStopsAtTheLengthAndLeavesTheRest) {
  const std::string body = pattern(100000);
  // The last part carries 90000 body bytes with "NEXT" right behind them. A reader that asks for a
  // full buffer instead of the bytes still due would swallow the marker, and peer.rest() would
  // come back short.
  scripted_peer peer({{body.substr(0, 10000)}, {body.substr(10000) + "NEXT", true}});
  body_result r = read_body(peer, 100000, 0, rb_read_exactly);
  EXPECT_GE(r.ret, 0);
  EXPECT_EQ(r.out, body);
  EXPECT_EQ(r.out2, body);
  EXPECT_EQ(r.bytes_read, 100000);
  EXPECT_EQ(r.bytes_written, 100000);
  EXPECT_EQ(peer.rest(), "NEXT");
}

TEST(Body, ToTheEndOfTheConnection) {
  const std::string body = pattern(300000);
  scripted_peer peer({{body.substr(0, 1)}, {body.substr(1), true}});
  // A length of 0 without rb_read_exactly means no limit: the body ends where the peer closes, and
  // the result is then exactly 0.
  body_result r = read_body(peer, 0, 0, 0, false);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.out, body);
  EXPECT_EQ(r.bytes_read, 300000);
}

TEST(Body, ExactLengthCutShortIsNotAnError) {
  // The caller compares the count with the length it expected.
  scripted_peer peer({{"short"}});
  // The peer closes after 5 of the 100 bytes. The result is no error code, so bytes_read is what
  // tells a cut body from a whole one.
  body_result r = read_body(peer, 100, 0, rb_read_exactly);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.out, "short");
  EXPECT_EQ(r.bytes_read, 5);
}

TEST(Body, SkipOfTheStartAppliesToBothStreams) {
  const std::string body = pattern(12000);
  // With 5000 bytes to skip, the 3000-byte part is dropped whole, the 4000-byte part loses its
  // first 2000 bytes and the last 5000 bytes pass untouched. That makes 7000 written, while
  // bytes_read still counts all 12000.
  scripted_peer peer(scripted_peer::split({body.substr(0, 3000), body.substr(3000, 4000),
                                           body.substr(7000)}));
  body_result r = read_body(peer, 12000, 5000, rb_read_exactly | rb_skip_startpos);
  EXPECT_GE(r.ret, 0);
  EXPECT_EQ(r.out, body.substr(5000));
  EXPECT_EQ(r.out2, body.substr(5000));
  EXPECT_EQ(r.bytes_read, 12000);
  EXPECT_EQ(r.bytes_written, 7000);
}

TEST(Body, WithoutStreamsTheBodyIsStillConsumed) {
  scripted_peer peer({{"abcdefXY"}});
  wgint rd = 0, wr = 0;
  // Both streams and the elapsed pointer may be null. The six bytes are still taken off the
  // connection and counted as read, so the next reader starts at "XY", but nothing counts as
  // written.
  EXPECT_GE(fd_read_body("f", peer.fd(), nullptr, 6, 0, &rd, &wr, nullptr, rb_read_exactly, nullptr), 0);
  EXPECT_EQ(rd, 6);
  EXPECT_EQ(wr, 0);
  EXPECT_EQ(peer.rest(), "XY");
}

// The result names the stream that failed: -2 for the first, -3 for the second. A caller can so
// tell them apart from -1, the result of a failed read.
TEST(Body, WriteFailuresAreReportedPerStream) {
  FILE *full = fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  {
    scripted_peer peer({{"some data"}});
    FILE *out2 = tmpfile();
    // Nine bytes fit in a stdio buffer, and /dev/full refuses data only when it reaches the
    // device. The failure can be reported here only if the reader pushes the data out before it
    // returns.
    EXPECT_EQ(fd_read_body("f", peer.fd(), full, 0, 0, nullptr, nullptr, nullptr, 0, out2), -2);
    fclose(out2);
  }
  // The failed write may leave the error flag set on the shared stream. It is cleared so that the
  // second half sees a new failure and not the old one.
  clearerr(full);
  {
    scripted_peer peer({{"some data"}});
    FILE *out = tmpfile();
    EXPECT_EQ(fd_read_body("f", peer.fd(), out, 0, 0, nullptr, nullptr, nullptr, 0, full), -3);
    fclose(out);
  }
  fclose(full);
}

TEST(Body, ReadTimeout) {
  options_guard g;
  opt.readtimeout = 0.3;
  // The peer keeps the connection open after "abc". If it closed, the reader would see a normal
  // end of the body and no timeout.
  scripted_peer peer({{"abc"}}, /*close_at_end=*/false);
  body_result r = read_body(peer, 0, 0, 0);
  EXPECT_EQ(r.ret, -1);
  EXPECT_EQ(r.err, ETIMEDOUT);
  EXPECT_EQ(r.out, "abc");  // what came before the silence stays
}

TEST(Body, ReadTimeoutWhileAnInteractiveGaugeRefreshes) {
  // The bar wakes up every 0.95 s to redraw; the read timeout must still
  // end a silent transfer, counted from the last byte that arrived.
  options_guard g;
  FILE *logf = tmpfile();
  ASSERT_NE(logf, nullptr);
  // log_init wants a name, and this one reopens the unnamed temporary file through its descriptor.
  std::string logname = "/proc/self/fd/" + std::to_string(fileno(logf));
  log_init(logname.c_str(), true);
  // The log is a plain file and not a terminal, so the bar has to be forced. The assertion below
  // stops the test if the gauge is not interactive, since no redraws would then happen.
  set_progress_implementation("bar:force");
  ASSERT_TRUE(progress_interactive_p());
  opt.showprogress = true;
  // 1.2 s is longer than one redraw interval, so a wake-up comes at 0.95 s, before the timeout is
  // due. If each wake-up restarted the count, the wait would begin again every 0.95 s and never
  // reach 1.2 s.
  opt.readtimeout = 1.2;
  scripted_peer peer({{"abc"}}, /*close_at_end=*/false);
  body_result r = read_body(peer, 10, 0, rb_read_exactly);
  EXPECT_EQ(r.ret, -1);
  EXPECT_EQ(r.err, ETIMEDOUT);
  EXPECT_EQ(r.out, "abc");
  // The progress style and the log belong to the whole process and are not part of the saved
  // options, so they are put back by hand. The log is closed before the file beneath it.
  set_progress_implementation("dot");
  log_close();
  log_init(nullptr, false);
  fclose(logf);
}

// ---------------------------------------------------------------------------
// Chunked bodies

struct chunk_case {
  const char *what;
  std::vector<std::string> parts;  // each part arrives in its own read
  int ret;                         // 0 or -1
  std::string out;                 // decoded bytes written
  std::string rest = "";           // left on the connection
};

// Gives the raw bytes the peer sent, framing included, to compare with the second stream.
std::string join(const std::vector<std::string> &parts) {
  std::string s;
  for (const auto &p : parts) s += p;
  return s;
}

// The first stream gets the decoded data and the second the bytes as they came. For "one chunk"
// that is the 4 bytes "Wiki" against all 14 bytes sent.
TEST(Chunked, DecodesAndKeepsTheFramingForTheSecondStream) {
  // 600000 is 927c0 in hexadecimal, the chunk size written in the table below. Change both
  // together.
  const std::string big = pattern(600000);
  const std::vector<chunk_case> cases = {
      {"one chunk", {"4\r\nWiki\r\n0\r\n\r\n"}, 0, "Wiki"},
      {"boundaries split everywhere",
       {"4\r", "\nWi", "ki", "\r", "\n5;ext=\"x\"\r\npedia\r\n", "0\r\n", "\r\n"}, 0, "Wikipedia"},
      {"upper case size, bare line feeds", {"A\nabcdefghij\n0\n\n"}, 0, "abcdefghij"},
      {"chunk larger than the read buffer", {"927c0\r\n" + big + "\r\n0\r\n\r\n"}, 0, big},
      {"trailer fields are skipped", {"4\r\nWiki\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\nNEXT"}, 0, "Wiki",
       "NEXT"},
      {"next response left alone", {"1\r\nx\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n"}, 0, "x",
       "HTTP/1.1 200 OK\r\n"},
  };
  for (const chunk_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_peer peer(scripted_peer::split(c.parts));
    body_result r = read_body(peer, 0, 0, rb_chunked_transfer_encoding);
    EXPECT_EQ(r.ret, c.ret);
    // Compared through EXPECT_TRUE so that a failure prints the size and not 600000 bytes of text.
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes";
    std::string sent = join(c.parts);
    // The second stream keeps size lines, extensions and trailer fields, but nothing after the
    // blank line that ends the body. For the trailer case the expected text is the sent text
    // without its last four bytes, "NEXT".
    EXPECT_TRUE(r.out2 == sent.substr(0, sent.size() - c.rest.size()));
    // bytes_written counts decoded data only, so the framing given to the second stream does not
    // add to it.
    EXPECT_EQ(r.bytes_written, static_cast<wgint>(c.out.size()));
    EXPECT_EQ(peer.rest(), c.rest);
  }
}

TEST(Chunked, HostileFramingIsRefusedKeepingWhatWasReceived) {
  // The expected text is whatever was decoded before the fault. With "4\r\nWikiXX" the four
  // announced bytes are kept, and the read fails at "XX", where the line end should be. The huge
  // size is itself accepted: its three data bytes are written and only the early close makes it
  // fail.
  const std::vector<chunk_case> cases = {
      {"negative size", {"-5\r\nhello\r\n0\r\n\r\n"}, -1, ""},
      {"size beyond 64 bits", {"1FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n"}, -1, ""},
      {"no digits", {"zz\r\nhello\r\n0\r\n\r\n"}, -1, ""},
      {"empty size line", {"\r\nhello\r\n"}, -1, ""},
      {"data longer than its size", {"4\r\nWikiXX\r\n0\r\n\r\n"}, -1, "Wiki"},
      {"line end missing before next size", {"4\r\nWiki0\r\n\r\n"}, -1, "Wiki"},
      {"closed inside a chunk", {"8\r\nWiki"}, -1, "Wiki"},
      {"closed after a chunk", {"4\r\nWiki\r\n"}, -1, "Wiki"},
      {"closed after the last chunk size", {"4\r\nWiki\r\n0\r\n"}, -1, "Wiki"},
      {"closed in the trailer", {"4\r\nWiki\r\n0\r\nX-A: 1\r\n"}, -1, "Wiki"},
      {"nothing at all", {}, -1, ""},
      {"huge size, little data", {"7fffffffffffffff\r\nabc"}, -1, "abc"},
      {"size line beyond the line limit", {"4;" + std::string(5000, 'x') + "\r\nWiki\r\n"}, -1, ""},
  };
  for (const chunk_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_peer peer(scripted_peer::split(c.parts));
    body_result r = read_body(peer, 0, 0, rb_chunked_transfer_encoding);
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.out, c.out);
    // A connection that closes early sets no errno by itself, so for those cases the reader has to
    // supply a cause. Only a nonzero value is asked for.
    EXPECT_NE(r.err, 0);  // a cause the caller can show
  }
}

// ---------------------------------------------------------------------------
// Bodies going straight to the output (no second stream): the kernel may
// move them without this process touching the bytes, and must then keep
// every promise of the ordinary path.

enum class out_kind { file, append_file, pipe };

// One transfer into a single output. out is the expected body without the "HEAD\n" and "TAIL" that
// read_straight puts around it, and rest is what must remain on the connection.
struct straight_case {
  const char *what;
  out_kind kind;
  std::vector<std::string> parts;
  wgint to_read, start;
  int flags;
  std::string out, rest;
};

// Reads the body into an output of KIND, with "HEAD\n" still in the
// stream's buffer before the body starts; returns what the output got.
std::string read_straight(const straight_case &c, body_result *r) {
  scripted_peer peer(scripted_peer::split(c.parts));
  char path[] = "/tmp/body-test-XXXXXX";
  // mkstemp only reserves a name here. The file is opened again below in the mode under test, and
  // it is made and unlinked for the pipe kind as well.
  int tmp = mkstemp(path);
  EXPECT_GE(tmp, 0);
  close(tmp);
  int pfd[2] = {-1, -1};
  FILE *out;
  if (c.kind == out_kind::pipe) {
    // The pipe is read only after the whole transfer, so it must hold everything at once: at most
    // 700001 body bytes plus 9 for the markers, which fits in the 1048576 bytes asked for below. A
    // larger body would block the write for good.
    EXPECT_EQ(pipe(pfd), 0);
    // Room for the whole body, so that no reader thread is needed.
    fcntl(pfd[1], F_SETPIPE_SZ, 1 << 20);
    out = fdopen(pfd[1], "w");
  } else {
    // Append mode is a kind of its own because Linux's splice, one way to move bytes inside the
    // kernel, refuses a target opened for appending. The result must be the same whichever way is
    // taken.
    out = fopen(path, c.kind == out_kind::append_file ? "a" : "w");
  }
  fputs("HEAD\n", out);
  r->ret = fd_read_body("f", peer.fd(), out, c.to_read, c.start, &r->bytes_read,
                        &r->bytes_written, nullptr, c.flags, nullptr);
  r->err = errno;
  // The text after the body goes through the stream again. If the body reached the descriptor
  // behind the stream's back and the stream kept its old position, "TAIL" would land in the wrong
  // place.
  fputs("TAIL", out);
  // Closing flushes "TAIL". For a pipe it also closes the only write end, without which the read
  // loop below would wait forever instead of seeing the end.
  fclose(out);
  std::string got;
  if (c.kind == out_kind::pipe) {
    char buf[65536];
    ssize_t n;
    while ((n = read(pfd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(pfd[0]);
  } else {
    FILE *in = fopen(path, "r");
    got = file_contents(in);
    fclose(in);
  }
  unlink(path);
  EXPECT_EQ(peer.rest(), c.rest);
  return got;
}

TEST(Straight, EveryOutputKindGetsTheBodyInOrder) {
  const std::string body = pattern(700001);
  const std::string small = pattern(20000);
  std::vector<straight_case> cases;
  for (out_kind k : {out_kind::file, out_kind::append_file, out_kind::pipe}) {
    cases.push_back({"to the end", k, {body.substr(0, 3), body.substr(3)}, 0, 0, 0, body, ""});
    cases.push_back({"exact length leaves the rest", k, {small + "NEXT"}, 20000, 0, rb_read_exactly,
                     small, "NEXT"});
    cases.push_back({"skip of the start, then straight", k,
                     {small.substr(0, 3000), small.substr(3000)}, 20000, 5000,
                     rb_read_exactly | rb_skip_startpos, small.substr(5000), ""});
    // 4e20 is 20000, the length of small, so the body is two chunks of 20000 and 3 bytes. The
    // switch from data to framing and back must lose nothing, and "NEXT" must stay on the
    // connection.
    cases.push_back({"chunked", k,
                     {"4e20\r\n" + small + "\r\n3\r\nabc\r\n0\r\n\r\nNEXT"}, 0, 0,
                     rb_chunked_transfer_encoding, small + "abc", "NEXT"});
    // The size 10 is hexadecimal for 16, of which only 3 bytes come before the close. The output
    // still gets those three.
    cases.push_back({"chunked, closed inside a chunk", k, {"10\r\nabc"}, 0, 0,
                     rb_chunked_transfer_encoding, "abc", ""});
  }
  for (const straight_case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " / output " + std::to_string(static_cast<int>(c.kind)));
    body_result r;
    std::string got = read_straight(c, &r);
    // The expected outcome is taken from the case's name: one containing "closed" must fail and
    // any other must succeed. A new failing case needs that word in its name.
    bool cut = std::string(c.what).find("closed") != std::string::npos;
    EXPECT_EQ(r.ret >= 0, !cut);
    EXPECT_TRUE(got == "HEAD\n" + c.out + "TAIL") << got.size() << " bytes";
    EXPECT_EQ(r.bytes_written, static_cast<wgint>(c.out.size()));
  }
}

// A pipe whose reader is gone fails the write as the stream would, with the
// error left on the stream, and no signal ends the program.
TEST(Straight, WriteFailureIntoAClosedPipe) {
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; ignored,
  // it turns into an EPIPE error on the write. The setting is process-wide, so the old handler is
  // put back at the end.
  auto old = signal(SIGPIPE, SIG_IGN);
  int pfd[2];
  ASSERT_EQ(pipe(pfd), 0);
  close(pfd[0]);
  FILE *out = fdopen(pfd[1], "w");
  scripted_peer peer({{pattern(5000)}});
  EXPECT_EQ(fd_read_body("f", peer.fd(), out, 0, 0, nullptr, nullptr, nullptr, 0, nullptr), -2);
  EXPECT_TRUE(ferror(out));
  fclose(out);
  signal(SIGPIPE, old);
}

// ---------------------------------------------------------------------------
// Pieces and delimited reads

TEST(WriteData, SkipIsCutFromTheFront) {
  // The result is 0 when something was written and 1 when nothing was left to write. A skip of 2
  // leaves "cdef"; a skip of 10 uses up all six bytes and carries 4 over to the next piece.
  struct {
    wgint skip;
    const char *piece;
    int ret;
    const char *written;
    wgint skip_after;
  } cases[] = {
      {0, "abcdef", 0, "abcdef", 0}, {2, "abcdef", 0, "cdef", 0}, {6, "abcdef", 1, "", 0},
      {10, "abcdef", 1, "", 4},
  };
  for (const auto &c : cases) {
    FILE *out = tmpfile();
    wgint skip = c.skip, written = 0;
    EXPECT_EQ(write_data(out, nullptr, c.piece, 6, &skip, &written), c.ret);
    EXPECT_EQ(file_contents(out), c.written);
    EXPECT_EQ(skip, c.skip_after);
    EXPECT_EQ(written, static_cast<wgint>(strlen(c.written)));
    fclose(out);
  }
  // With no stream at all the result is also 1, even though nothing was skipped.
  wgint skip = 0, written = 0;
  EXPECT_EQ(write_data(nullptr, nullptr, "abc", 3, &skip, &written), 1);
}

// A piece goes after what the stream still buffers (saved response headers
// are written that way just before the body), and whatever comes after it
// through the stream follows it; a failing stream keeps its error state.
TEST(WriteData, OrderWithBufferedStreamTextAndErrorState) {
  // The sizes lie on both sides of 4096 and far above it, so a piece that fits a buffer of that
  // size and one that does not must both come out between the two markers.
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{300001}}) {
    const std::string piece = pattern(size);
    FILE *out = tmpfile();
    fputs("HEAD\n", out);
    wgint skip = 0, written = 0;
    EXPECT_EQ(write_data(out, nullptr, piece.data(), static_cast<wgint>(size), &skip, &written), 0);
    fputs("TAIL", out);
    EXPECT_EQ(file_contents(out), "HEAD\n" + piece + "TAIL") << size;
    EXPECT_EQ(written, static_cast<wgint>(size));
    fclose(out);
  }
  FILE *full = fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  wgint skip = 0, written = 0;
  // Three bytes would fit in the stream's buffer, so the -1 shows that write_data does not leave
  // them there unreported. fd_read_body turns such a failure into -2 or -3.
  EXPECT_EQ(write_data(full, nullptr, "abc", 3, &skip, &written), -1);
  EXPECT_TRUE(ferror(full));
  fclose(full);
}

TEST(DelimitedRead, LinesLeaveTheRestOnTheSocket) {
  {
    // Both lines arrive together, so the first call must take no more than its own line from the
    // socket, or the second would be lost.
    scripted_peer peer({{"first line\r\nsecond\n"}});
    EXPECT_EQ(fd_read_line(peer.fd()), "first line\r\n");
    EXPECT_EQ(fd_read_line(peer.fd()), "second\n");
    // errno is set to a stale value first, to prove that the call itself clears it. No line with
    // errno 0 means the connection ended; no line with another errno is an error.
    errno = EINVAL;
    EXPECT_EQ(fd_read_line(peer.fd()), std::nullopt);
    EXPECT_EQ(errno, 0);
  }
  {
    // A line split over many reads, longer than the first buffer.
    std::string line = pattern(1000) + "\n";
    // The parts hold 100, 500 and 401 bytes of the 1001-byte line, the last with "tail" attached.
    // The line must be put together over several reads and still end at its line feed.
    scripted_peer peer(scripted_peer::split({line.substr(0, 100), line.substr(100, 500),
                                             line.substr(600) + "tail"}));
    EXPECT_EQ(fd_read_line(peer.fd()), line);
    EXPECT_EQ(peer.rest(), "tail");
  }
  {
    scripted_peer peer({{"no line feed"}});
    // The end of the connection also ends a line: text already received is returned without a line
    // feed and not dropped.
    EXPECT_EQ(fd_read_line(peer.fd()), "no line feed");
  }
}

TEST(DelimitedRead, LineLimit) {
  {
    // 4095 letters and the line feed make 4096 bytes, so the limit includes the line feed.
    std::string line = std::string(4095, 'x') + "\n";  // exactly the limit
    scripted_peer peer({{line + "after"}});
    EXPECT_EQ(fd_read_line(peer.fd()), line);
    EXPECT_EQ(peer.rest(), "after");
  }
  {
    scripted_peer peer({{std::string(5000, 'x') + "\n"}});
    EXPECT_EQ(fd_read_line(peer.fd()), std::nullopt);
    // ENOMEM sets a line that is too long apart from the end of the connection, which gives no
    // line either but leaves errno at 0.
    EXPECT_EQ(errno, ENOMEM);
  }
}

// ---------------------------------------------------------------------------
// Bandwidth limit

double seconds_of(const std::function<void()> &f) {
  // The steady clock never runs backwards, so setting the system time during a test cannot spoil
  // the measurement.
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Limit, SleepsWhenAheadOfTheRate) {
  options_guard g;
  opt.limitrate = 1000;
  bandwidth_limiter limit;
  auto timer = ptimer_new();
  // The time is set by hand so that no real transfer is needed. At 1000 B/s the 1000 bytes are due
  // after 1 s, which leaves about 0.7 s to sleep; the check asks for 0.65 to allow some slack.
  timer->elapsed_last = 0.3;  // 1000 bytes arrived within 0.3 s
  double slept = seconds_of([&] { limit_bandwidth(limit, 1000, timer.get()); });
  EXPECT_GE(slept, 0.65);
}

TEST(Limit, BodyUnderALimitTakesItsTime) {
  // 60000 bytes at 20000 B/s arrive at once; the limiter must spread them
  // over about three seconds (only a lower bound is checked).
  options_guard g;
  opt.limitrate = 20000;
  const std::string body = pattern(60000);
  scripted_peer peer({{body}});
  body_result r;
  double took = seconds_of([&] { r = read_body(peer, 60000, 0, rb_read_exactly); });
  EXPECT_GE(r.ret, 0);
  EXPECT_EQ(r.out, body);
  // 60000 / 20000 is 3 s, and the bound of 2.4 s is 80 percent of it. There is no upper bound,
  // since a busy machine may take longer.
  EXPECT_GE(took, 2.4);
}

// ---------------------------------------------------------------------------
// Rates

TEST(Rates, TextAndUnits) {
  options_guard g;
  // Byte rates step up by 1024 and bit rates by 1000, with three significant digits in most rows.
  // 1000000 bytes in a second are 976.56 KB and print as 977, while 1023 is below the step and
  // stays in B/s. For bits, 1000 bytes are 8000 bits, printed as 8.00 Kb/s.
  struct {
    bool bits;
    wgint bytes;
    double secs;
    const char *text;
  } cases[] = {
      {false, 2048, 1.0, "2.00 KB/s"},  {false, 1000000, 1.0, "977 KB/s"},
      {false, 5, 1.0, "5.00 B/s"},      {false, 50, 1.0, "50.0 B/s"},
      {false, 500, 1.0, "500 B/s"},     {false, 1023, 1.0, "1023 B/s"},
      {false, 3 << 20, 2.0, "1.50 MB/s"}, {false, 5LL << 30, 1.0, "5.00 GB/s"},
      {true, 1000, 1.0, "8.00 Kb/s"},   {true, 125000, 1.0, "1.00 Mb/s"},
      {true, 10, 1.0, "80.0 b/s"},
  };
  for (const auto &c : cases) {
    opt.reportspeed = c.bits;
    EXPECT_EQ(retr_rate(c.bytes, c.secs), c.text) << c.bytes << "/" << c.secs;
  }
}

TEST(Rates, ZeroTimeUsesHalfTheResolution) {
  int units = -1;
  double r = calc_rate(1, 0.0, &units);
  EXPECT_GT(r, 0);
  EXPECT_TRUE(std::isfinite(r));
  // A time of zero must give the same rate as half the timer's resolution, which keeps the
  // division finite.
  EXPECT_NEAR(calc_rate(1000, ptimer_resolution() / 2.0, &units), calc_rate(1000, 0.0, &units), 1e-9);
}

}  // namespace

TEST(Body, ResumeOfUnknownLengthKeepsTheGaugeTotalUnknown) {
  // Bytes already on disk are no total: with no announced length the dot
  // rows must not claim a percentage (which would start at 100%).
  options_guard g;
  FILE *logf = tmpfile();
  ASSERT_NE(logf, nullptr);
  std::string logname = "/proc/self/fd/" + std::to_string(fileno(logf));
  log_init(logname.c_str(), true);
  set_progress_implementation("dot");
  opt.showprogress = true;
  scripted_peer peer({{std::string(3000, 'x')}}, /*close_at_end=*/true);
  // The 2048 is only the starting position: without rb_skip_startpos nothing is cut from the body,
  // and without rb_read_exactly the length stays unknown.
  body_result r = read_body(peer, 0, 2048, 0);
  EXPECT_EQ(r.ret, 0);
  // The log is closed before its text is read back through logf, so that nothing is still held in
  // the log's own buffer.
  log_close();
  log_init(nullptr, false);
  std::string shown = file_contents(logf);
  fclose(logf);
  EXPECT_NE(shown.find(",,"), std::string::npos) << shown;  // the resumed part
  EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
}
