/*
 * Each test sets the global options, opens the log, sends messages through it and compares what
 * arrives in the file, in the attached copy or on standard error. LogToFile opens and closes the
 * log around a test, and text() flushes before it reads. Saved lines are examined by attaching a
 * copy just before log_dump_context, so that the copy holds nothing but the dump. Cases that end
 * the process or redirect its output run in a child, which reports through its exit status: 0 for
 * success, 1 for a wrong result and 9 for a failed setup.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "log/progress.h"
#include "log_capture.h"

namespace {

// The base class takes a snapshot of the options before each test and puts it back afterwards, so
// the tests assign to opt without undoing it.
class Log : public OptionsGuard {};

TEST_F(Log, LevelRules) {
  struct Case {
    int verbose;
    bool quiet;
    bool showprogress;
    // Held as a plain int so that 7, which is none of the levels named in the table, can be tried
    // too; it is shown even when quiet.
    int level;
    bool shown;
  };
  // verbose 1 is -v, verbose 0 without quiet is -nv, quiet is -q.
  const Case cases[] = {
      {1, false, false, log_verbose, true},    {1, false, false, log_notquiet, true},
      {1, false, false, log_nonverbose, false}, {1, false, false, log_always, true},
      {0, false, false, log_verbose, false},   {0, false, false, log_notquiet, true},
      {0, false, false, log_nonverbose, true}, {0, false, false, log_always, true},
      {0, true, false, log_verbose, false},    {0, true, false, log_notquiet, false},
      {0, true, false, log_nonverbose, false}, {0, true, false, log_always, true},
      {0, true, true, log_progress, true},     {1, false, false, log_progress, false},
      {0, true, false, 7, true},
  };
  for (const Case &c : cases) {
    opt.verbose = c.verbose;
    opt.quiet = c.quiet;
    opt.showprogress = c.showprogress;
    LogToFile log;
    logputs((log_options)c.level, "puts ");
    logprintf((log_options)c.level, "%s", "printf");
    EXPECT_EQ(log.text(), c.shown ? "puts printf" : "")
        << "verbose " << c.verbose << " quiet " << c.quiet << " progress "
        << c.showprogress << " level " << c.level;
  }
}

TEST_F(Log, DebugOnlyWhenDebugIsOn) {
  LogToFile log;
  opt.debug = false;
  debug_logprintf("hidden %d\n", 1);
  // The doubled parentheses pass the format and its values to the macro as one argument.
  DEBUGP(("hidden %d\n", 2));
  opt.debug = true;
  opt.quiet = true;
  debug_logprintf("shown %d\n", 3);
  DEBUGP(("shown %d\n", 4));
  EXPECT_EQ(log.text(), "shown 3\nshown 4\n");
}

TEST_F(Log, WarcCopyReceivesWhatTheLogShows) {
  opt.verbose = 0;
  opt.debug = true;
  LogToFile log;
  FILE *copy = tmpfile();
  ASSERT_NE(copy, nullptr);
  // Filtering comes before copying: with verbose at 0 the log_verbose text reaches neither the
  // file nor the copy.
  log_set_warc_log_fp(copy);
  EXPECT_EQ(get_warc_log_fp(), copy);
  logputs(log_notquiet, "a ");
  logputs(log_verbose, "dropped ");
  logprintf(log_always, "%s %d ", "b", 2);
  debug_logprintf("c\n");
  EXPECT_EQ(log.text(), "a b 2 c\n");
  EXPECT_EQ(read_stream(copy), "a b 2 c\n");
  // The copy is detached before it is closed, or the log would be left holding a closed stream.
  log_set_warc_log_fp(nullptr);
  fclose(copy);
}

TEST_F(Log, LongFormattedMessagesArriveWhole) {
  // Past the small formatting buffer, with and without a consumer of the
  // formatted text.
  std::string big(5000, 'x');
  for (bool save : {false, true}) {
    LogToFile log;
    log_set_save_context(save);
    // The finished text is 5005 characters: 5000 of filler, two for 42 and three marks. It must
    // come out whole whether or not the ring also takes it.
    logprintf(log_always, "<%s|%d>", big.c_str(), 42);
    EXPECT_EQ(log.text(), "<" + big + "|42>") << "save " << save;
  }
}

TEST_F(Log, ContextRingKeepsLast24LinesOldestFirst) {
  LogToFile log;
  EXPECT_FALSE(log_set_save_context(true)); // a log file does not save
  for (int i = 1; i <= 30; ++i) {
    if (i % 2)
      logprintf(log_always, "line %d\n", i);
    else
      logputs(log_always, ("line " + std::to_string(i) + "\n").c_str());
  }
  logputs(log_always, "unfinished ");
  logprintf(log_always, "%s", "tail");

  FILE *copy = tmpfile();
  // Attached after the messages were logged, the copy receives the dump and none of the original
  // output.
  log_set_warc_log_fp(copy);
  log_dump_context();
  std::string expected;
  // The unfinished line takes one of the 24 places, leaving 23 for complete lines, which are 8 to
  // 30. Its two pieces count as one line because no newline came between them.
  for (int i = 8; i <= 30; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "unfinished tail";
  EXPECT_EQ(read_stream(copy), expected);
  log_set_warc_log_fp(nullptr);
  fclose(copy);
}

TEST_F(Log, ContextRingSavesLongAndPiecewiseLinesWhole) {
  LogToFile log;
  log_set_save_context(true);
  // Together a and b make a 200-character line that passes 128 with its second piece, whereas c
  // passes it within a single message.
  std::string a(100, 'a'), b(100, 'b'), c(300, 'c');
  logputs(log_always, "first\nsecond\n"); // several lines in one text
  logputs(log_always, a.c_str());         // a line in pieces passing 128
  logprintf(log_always, "%s", b.c_str());
  logputs(log_always, "\n");
  logprintf(log_always, "%s\n", c.c_str()); // one long line
  logputs(log_always, "short\n");

  FILE *copy = tmpfile();
  log_set_warc_log_fp(copy);
  log_dump_context();
  EXPECT_EQ(read_stream(copy), "first\nsecond\n" + a + b + "\n" + c + "\nshort\n");
  log_set_warc_log_fp(nullptr);
  fclose(copy);
}

TEST_F(Log, NothingSavedWithoutContextSavingOrAfterClose) {
  {
    LogToFile log;
    logputs(log_always, "not saved\n");
    FILE *copy = tmpfile();
    log_set_warc_log_fp(copy);
    log_dump_context();
    EXPECT_EQ(read_stream(copy), "");
    log_set_warc_log_fp(nullptr);
    fclose(copy);
  }
  // After log_close the ring is empty and messages are dropped.
  EXPECT_EQ(get_log_fp(), nullptr);
  // There is no stream left to inspect; the test passes if both calls return without trying to
  // write.
  logputs(log_always, "dropped\n");
  logprintf(log_always, "dropped %d\n", 1);
}

TEST_F(Log, FlushingCanBeDeferred) {
  LogToFile log;
  struct stat st;
  log_set_flush(false);
  logputs(log_always, "held");
  // stat sees just what has reached the file, while log.text() would flush first and hide the
  // delay. The sizes are 0 while held, 4 after "held" is released and 7 once "now" is added.
  ASSERT_EQ(stat(log.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  log_set_flush(true); // switching back on writes what is pending
  ASSERT_EQ(stat(log.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  logputs(log_always, "now");
  ASSERT_EQ(stat(log.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7);
}

TEST_F(Log, StaleBrokenPipeIndicatorDoesNotEndTheRun) {
  LogToFile log;
  errno = EPIPE; // as left behind by a write to a closed socket
  // The write itself succeeds, so the planted EPIPE must not be taken for its result; otherwise
  // the process would exit as in the next test.
  logprintf(log_always, "still %s\n", "here");
  EXPECT_EQ(errno, EPIPE); // the caller's indicator is left alone
  EXPECT_EQ(log.text(), "still here\n");
}

TEST_F(Log, BrokenLogPipeEndsTheRunWithStatus1) {
  // The child points standard error at a pipe without a reader and ignores SIGPIPE, so writes fail
  // with EPIPE. The debug message must survive that and the ordinary one must exit with 1; status
  // 0 would mean that the log carried on.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(9);
        close(fds[0]);
        signal(SIGPIPE, SIG_IGN);
        dup2(fds[1], 2);
        log_init(nullptr, false);
        debug_logprintf("debug output does not end the run\n");
        logprintf(log_always, "%s\n", "nobody reads this");
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(Log, RedirectionRequestIgnoredWhenLoggingToAFile) {
  char dir[] = "/tmp/tarva-logredir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  {
    LogToFile log;
    log_request_redirect_output("SIGHUP");
    logputs(log_always, "x\n");
    EXPECT_EQ(log.text(), "x\n");
    // The redirected log would be created in the current directory, hence the move to an empty
    // one; its absence shows that the request was ignored.
    EXPECT_NE(access("tarva-log", F_OK), 0);
  }
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

// The redirection happens once per process, so each scenario runs in a
// child of its own.
void redirect_scenario() {
  char dir[] = "/tmp/tarva-logredir-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) _exit(9);
  FILE *keep = fopen("tarva-log", "w"); // an earlier log stays untouched
  fputs("keep\n", keep);
  fclose(keep);

  log_init(nullptr, false);
  log_set_save_context(true); // as when standard error is a terminal
  logputs(log_always, "l1\n");
  logprintf(log_always, "l%d\n", 2);
  logputs(log_always, "progress 50%");
  log_request_redirect_output("SIGHUP");
  logputs(log_always, " then more\n");
  log_request_redirect_output("SIGUSR1"); // a second request does nothing
  logprintf(log_always, "%s\n", "last");

  // The file is read while the log still has it open, so this relies on messages being flushed as
  // they are written.
  std::string moved = read_file("tarva-log.1");
  // Since "tarva-log" was taken, the next free name is used. The new file repeats the saved lines,
  // including the unfinished one, which the next message then completes. Saving must have ended
  // with the switch, so the last call has to report false.
  bool ok = read_file("tarva-log") == "keep\n" &&
            moved == "l1\nl2\nprogress 50% then more\nlast\n" &&
            access("tarva-log.2", F_OK) != 0 && !log_set_save_context(false);
  if (!ok) fprintf(stderr, "tarva-log.1 holds [%s]\n", moved.c_str());
  _exit(ok ? 0 : 1);
}

TEST_F(Log, RedirectionMovesOutputToANewFileStartingWithSavedLines) {
  EXPECT_EXIT(redirect_scenario(), ::testing::ExitedWithCode(0),
              "\nSIGHUP received, redirecting output to 'tarva-log.1'.\n");
}

void redirect_at_bar_scenario() {
  char dir[] = "/tmp/tarva-logredir-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) _exit(9);
  log_init(nullptr, false);
  log_set_save_context(true);
  opt.verbose = 0;
  opt.showprogress = true;
  logputs(log_always, "before\n");
  set_progress_implementation("bar:force");
  auto gauge = progress_create("f", 0, 10);
  log_request_redirect_output("SIGHUP");
  progress_update(gauge.get(), 5, 1.0); // the redraw is the next message
  // The call returns the previous setting, and it is made before progress_finish so that it shows
  // what the redraw alone left behind.
  bool saving = log_set_save_context(false);
  progress_finish(std::move(gauge), 1.0);
  std::string moved = read_file("tarva-log");
  // Comparing just the beginning is enough, because the rest of the bar's line is of no concern
  // here.
  bool ok = moved.rfind("before\n\rf ", 0) == 0 && !saving;
  if (!ok) fprintf(stderr, "tarva-log holds [%s]\n", moved.c_str());
  _exit(ok ? 0 : 1);
}

TEST_F(Log, RedirectionTriggeredByTheBarEndsContextSaving) {
  EXPECT_EXIT(redirect_at_bar_scenario(), ::testing::ExitedWithCode(0),
              "redirecting output to 'tarva-log'");
}

// A signal may land while the bar draws its line, when that line is being
// kept out of the saved lines: the request must not be lost.
void redirect_during_redraw_scenario() {
  char dir[] = "/tmp/tarva-logredir-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) _exit(9);
  log_init(nullptr, false);
  log_set_save_context(true);
  logputs(log_always, "before\n");
  bool was = log_suspend_saving(true);
  // Sent while saving is suspended, this text goes to standard error but not into the ring, which
  // is why the moved log goes straight from "before" to the newline that opens the last message.
  logputs(log_progress, "\rbar 10%");
  log_request_redirect_output("SIGHUP");
  log_suspend_saving(was);
  logputs(log_always, "\nafter\n");
  std::string moved = read_file("tarva-log");
  bool ok = moved == "before\n\nafter\n";
  if (!ok) fprintf(stderr, "tarva-log holds [%s]\n", moved.c_str());
  _exit(ok ? 0 : 1);
}

TEST_F(Log, RedirectionRequestedDuringARedrawIsKept) {
  EXPECT_EXIT(redirect_during_redraw_scenario(), ::testing::ExitedWithCode(0),
              "SIGHUP received, redirecting output to 'tarva-log'");
}

void failed_redirect_scenario() {
  char dir[] = "/tmp/tarva-logredir-XXXXXX";
  // Removing the directory while it is the current one makes creation of any file there fail with
  // ENOENT.
  if (!mkdtemp(dir) || chdir(dir) != 0 || rmdir(dir) != 0) _exit(9);
  log_init(nullptr, false);
  log_set_save_context(true);
  logputs(log_always, "before\n");
  log_request_redirect_output("SIGUSR1");
  logputs(log_always, "dropped\n");
  _exit(get_log_fp() == nullptr ? 0 : 1);
}

TEST_F(Log, FailedRedirectionDisablesLogging) {
  // The closing $ matters: it shows that nothing, in particular not "dropped", reached standard
  // error after the notice.
  EXPECT_EXIT(failed_redirect_scenario(), ::testing::ExitedWithCode(0),
              "\nSIGUSR1 received.\ntarva-log: No such file or "
              "directory; disabling logging.\n$");
}

TEST(Escape, NonPrintableBytes) {
  struct Case {
    // Bytes are escaped one at a time, as three octal digits or two capital hex digits. The byte
    // c3 is 195, written \303 or %C3, so the two-byte letter becomes two escapes. DEL is escaped,
    // while the tilde just below it is not.
    const char *in, *octal, *uri;
  };
  const Case cases[] = {
      {"a\tb", "a\\011b", "a%09b"},
      {"\r\n", "\\015\\012", "%0D%0A"},
      {"\x1b[2J", "\\033[2J", "%1B[2J"},
      {"caf\xc3\xa9", "caf\\303\\251", "caf%C3%A9"},
      {"\x7f~ ", "\\177~ ", "%7F~ "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(escnonprint(c.in), c.octal);
    EXPECT_EQ(escnonprint_uri(c.in), c.uri);
  }
}

TEST(Escape, PrintableTextIsReturnedItself) {
  // The text includes both ends of the printable ASCII range, space and tilde, and must come back
  // unaltered.
  const char *text = "plain text ~ with (printables) 0-9";
  EXPECT_EQ(escnonprint(text), text);
  EXPECT_EQ(escnonprint_uri(text), text);
  const char *empty = "";
  EXPECT_EQ(escnonprint(empty), empty);
}

TEST(Escape, ThreeResultsStayValidTogether) {
  std::string a = escnonprint("1\t");
  std::string b = escnonprint_uri("2\t");
  std::string c = escnonprint("3\t");
  EXPECT_EQ(a, "1\\011");
  EXPECT_EQ(b, "2%09");
  EXPECT_EQ(c, "3\\011");
}

} // namespace
