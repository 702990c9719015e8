// Going to the background: what the parent says and where the child goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/options.h"
#include "driver/driver_util.h"
#include "util/utils.h"
#include "../support/test_files.h"

namespace {

// ---- going to the background ------------------------------------------------

struct background_run {
  int parent_status = -1;
  std::string parent_output;
  std::string child_report; // "pid sid stdin-is-null logfile"
};

// Runs fork_to_background in a child of the test process, in `dir`; the
// process that continues reports on a side pipe.
background_run run_background(const std::string &dir, bool quiet, const char *logfile) {
  background_run r;
  int out[2], report[2];
  if (pipe(out) != 0 || pipe(report) != 0) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(report[0]);
    dup2(out[1], 1);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(99);
    opt.quiet = quiet;
    opt.serverresponse = false;
    if (logfile)
      opt.logfile = logfile;
    else
      opt.logfile.reset();
    fork_to_background();
    // The background process from here on.
    struct stat in_st, null_st;
    bool null_stdin = fstat(0, &in_st) == 0 && stat("/dev/null", &null_st) == 0 && in_st.st_rdev == null_st.st_rdev;
    std::string line = std::to_string(getpid()) + " " + std::to_string(getsid(0)) + " " +
                       (null_stdin ? "null" : "other") + " " + opt.logfile.value_or("-");
    if (write(report[1], line.data(), line.size()) < 0) _exit(98);
    _exit(0);
  }
  close(out[1]);
  close(report[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.parent_output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status;
  if (waitpid(pid, &status, 0) == pid) r.parent_status = status;
  while ((n = read(report[0], buf, sizeof buf)) > 0) r.child_report.append(buf, static_cast<size_t>(n));
  close(report[0]);
  return r;
}

TEST(Background, ParentReportsAndExitsChildGoesOnInANewSession) {
  struct Case {
    bool quiet;
    const char *logfile;
    bool precreate; // a "tarva-log" already exists
    const char *expect_log;  // log file of the background process
    bool announce_log;
  };
  const Case cases[] = {
      {true, nullptr, false, "-", false},               // quiet: nothing to keep
      {false, nullptr, false, "tarva-log", true},       // output goes to a new log
      {false, nullptr, true, "tarva-log.1", true},      // ... never over an old one
      {false, "mine.log", false, "mine.log", false},    // the user's own log
  };
  for (const Case &c : cases) {
    temp_dir d;
    if (c.precreate) write_file(d.file("tarva-log"), "old");
    background_run r = run_background(d.path, c.quiet, c.logfile);
    ASSERT_TRUE(WIFEXITED(r.parent_status));
    EXPECT_EQ(WEXITSTATUS(r.parent_status), 0);

    int bg_pid = 0, bg_sid = 0;
    char stdin_kind[16] = "", log[256] = "";
    ASSERT_EQ(sscanf(r.child_report.c_str(), "%d %d %15s %255s", &bg_pid, &bg_sid, stdin_kind, log), 4)
        << r.child_report;
    EXPECT_EQ(bg_sid, bg_pid); // a session of its own
    EXPECT_STREQ(stdin_kind, "null");
    EXPECT_STREQ(log, c.expect_log);

    std::string expected = "Continuing in background, pid " + std::to_string(bg_pid) + ".\n";
    if (c.announce_log) expected += std::string("Output will be written to '") + c.expect_log + "'.\n";
    EXPECT_EQ(r.parent_output, expected);

    bool created = access(d.file("tarva-log").c_str(), F_OK) == 0;
    EXPECT_EQ(created, c.precreate || c.announce_log);
    if (c.precreate) {
      auto img = tarva_read_file(d.file("tarva-log").c_str());
      ASSERT_NE(img, nullptr);
      EXPECT_EQ(std::string(img->content, static_cast<size_t>(img->length)), "old");
    }
  }
}

} // namespace
