/*
 * Runs the utility functions against real files, a pipe, a live signal and child processes, and
 * checks what they leave behind as well as what they return. The tests do not depend on one
 * another. Several change state that belongs to the whole process, namely descriptor 0, the log
 * file option, TZ and the SIGUSR1 handler, and set it back before they end. The calls that end the
 * process run inside death tests, so the runner itself survives them.
 */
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
#include "util/utils.h"
#include "../support/test_files.h"

namespace {

TEST(ReadFile, RegularEmptyAndMissingFiles) {
  temp_dir d;
  std::string data = "line one\nline two\n";
  write_file(d.file("f"), data);
  auto img = tarva_read_file(d.file("f").c_str());
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->length, static_cast<wgint>(data.size()));
  EXPECT_EQ(std::string(img->content, static_cast<size_t>(img->length)), data);
  // The image may be changed freely; the file stays as it was.
  img->content[0] = 'X';
  tarva_read_file_free(img);
  auto again = tarva_read_file(d.file("f").c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->content[0], 'l');

  write_file(d.file("empty"), "");
  auto empty = tarva_read_file(d.file("empty").c_str());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);

  // Cleared first, so that ENOENT below can only come from the failed read.
  errno = 0;
  EXPECT_EQ(tarva_read_file(d.file("missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ReadFile, DashReadsStandardInputAndLeavesItOpen) {
  // Larger than the pipe buffer, so the growing read path is exercised.
  std::string data;
  // The counter makes each chunk different, so a lost or swapped piece shows up in the comparison.
  for (int i = 0; data.size() < 200000; ++i) data += "chunk " + std::to_string(i) + "\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  dup2(fds[0], 0);
  close(fds[0]);
  // The writer needs its own thread: write blocks once the pipe is full and goes on only while
  // tarva_read_file drains it.
  std::thread writer([&] {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(fds[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Closing the last write end gives the reader its end of file; without it the read would never
    // finish.
    close(fds[1]);
  });
  auto img = tarva_read_file("-");
  writer.join();
  // Asked before descriptor 0 is put back, because the dup2 below opens it again in any case.
  bool stdin_open = fcntl(0, F_GETFD) != -1;
  // Standard input is restored ahead of the assertions, since a failing ASSERT leaves the test at
  // once.
  dup2(saved, 0);
  close(saved);
  ASSERT_NE(img, nullptr);
  EXPECT_FALSE(img->mapped);
  EXPECT_EQ(std::string(img->content, static_cast<size_t>(img->length)), data);
  EXPECT_TRUE(stdin_open);
}

TEST(Files, TouchSetsModificationTime) {
  temp_dir d;
  write_file(d.file("t"), "x");
  touch(d.file("t").c_str(), 1000000000);
  struct stat st;
  ASSERT_EQ(stat(d.file("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_GT(st.st_atime, 1600000000); // now
  touch(d.file("missing").c_str(), 0); // only logs
  EXPECT_NE(access(d.file("missing").c_str(), F_OK), 0);
}

TEST(Files, RemoveLinkRemovesOnlySymbolicLinks) {
  temp_dir d;
  write_file(d.file("target"), "keep");
  ASSERT_EQ(symlink("target", d.file("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", d.file("dangling").c_str()), 0);
  EXPECT_EQ(remove_link(d.file("link").c_str()), 0);
  EXPECT_EQ(remove_link(d.file("dangling").c_str()), 0);
  // A regular file and a missing one also give 0, so only the lstat calls below tell what was
  // removed.
  EXPECT_EQ(remove_link(d.file("target").c_str()), 0);
  EXPECT_EQ(remove_link(d.file("missing").c_str()), 0);
  struct stat st;
  // lstat looks at the link itself; stat would fail on a dangling link even if it were still
  // there.
  EXPECT_NE(lstat(d.file("link").c_str(), &st), 0);
  EXPECT_NE(lstat(d.file("dangling").c_str(), &st), 0);
  EXPECT_EQ(lstat(d.file("target").c_str(), &st), 0); // regular files stay
}

TEST(Files, MaxLengthWalksUpToAnExistingDirectory) {
  temp_dir d;
  long here = pathconf(d.path.c_str(), _PC_NAME_MAX);
  ASSERT_GT(here, 0);
  std::string deep = d.file("not/yet/there");
  EXPECT_EQ(get_max_length(deep.c_str(), static_cast<int>(deep.size()), _PC_NAME_MAX), here);
  EXPECT_EQ(get_max_length(d.path.c_str(), static_cast<int>(d.path.size()), _PC_NAME_MAX), here);
  // Only the first `length` characters count: "/tmp" of "/tmpzzz/...".
  std::string longer = "/tmpzzz/none";
  EXPECT_EQ(get_max_length(longer.c_str(), 4, _PC_NAME_MAX), pathconf("/tmp", _PC_NAME_MAX));
  EXPECT_EQ(get_max_length("", 0, _PC_NAME_MAX), pathconf(".", _PC_NAME_MAX));
  // A relative name without a directory part ends at the current directory, just as the empty path
  // does.
  EXPECT_EQ(get_max_length("relative-missing", 16, _PC_NAME_MAX), pathconf(".", _PC_NAME_MAX));
}

TEST(Terminal, NoWidthWhenLoggingToAFile) {
  opt.logfile = "some.log";
  EXPECT_EQ(determine_screen_width(), 0);
  opt.logfile.reset();
}

TEST(Time, FormatsLocalTime) {
  const char *old = getenv("TZ");
  // Copied because setenv may invalidate the string getenv returned; afterwards "old" only tells
  // whether TZ was set.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(datetime_str(0), "1970-01-01 00:00:00");
  // 3661 is 3600 + 60 + 1, so each field shows a one.
  EXPECT_EQ(time_str(3661), "01:01:01");
  EXPECT_EQ(fmttime(1000000000, "%Y%m%d"), "20010909");
  // POSIX counts TZ offsets westward, hence the minus sign for a zone east of UTC.
  setenv("TZ", "XXX-2", 1); // two hours east
  tzset();
  EXPECT_EQ(time_str(0), "02:00:00");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Does nothing but must exist: the default action would end the process, and an ignored signal
// would not interrupt the sleep.
void on_usr1(int) {}

TEST(Time, SleepResumesAfterASignal) {
  struct sigaction sa {}, old {};
  sa.sa_handler = on_usr1; // no SA_RESTART: nanosleep is interrupted
  sigaction(SIGUSR1, &sa, &old);
  pthread_t self = pthread_self();
  std::thread poker([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Aimed at the sleeping thread; a signal sent to the process could be handled by another one.
    pthread_kill(self, SIGUSR1);
  });
  auto start = std::chrono::steady_clock::now();
  xsleep(0.4);
  double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  poker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(slept, 0.39); // the full time, despite the signal
}

struct rec {
  // "order" is the position at insertion. by_key ignores it, so it reveals whether equal keys were
  // swapped.
  int key, order;
};
int by_key(const void *a, const void *b) {
  // Keys lie between 0 and 9, so the subtraction cannot overflow.
  return static_cast<const rec *>(a)->key - static_cast<const rec *>(b)->key;
}

TEST(StableSort, KeepsTheOrderOfEqualElements) {
  std::vector<rec> v;
  uint32_t state = 7;
  for (int i = 0; i < 257; ++i) {
    // A fixed seed repeats the same keys on each run. With 257 records and ten keys, at least 26
    // share one.
    state = state * 1103515245u + 12345u;
    v.push_back({static_cast<int>((state >> 16) % 10), i});
  }
  stable_sort(v.data(), v.size(), sizeof(rec), by_key);
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_LE(v[i - 1].key, v[i].key) << i;
    if (v[i - 1].key == v[i].key) {
      ASSERT_LT(v[i - 1].order, v[i].order) << i;
    }
  }
  rec one{5, 0};
  stable_sort(&one, 1, sizeof one, by_key);
  stable_sort(nullptr, 0, sizeof one, by_key);
  EXPECT_EQ(one.key, 5);
}

TEST(FatalErrorsDeathTest, MemoryExhaustedAndRunawayFormatting) {
  // This style starts the test binary afresh for each death test instead of only forking, which
  // suits a process that has run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(memfatal("xmalloc", 100), ::testing::ExitedWithCode(1),
              "tarva: xmalloc: Failed to allocate 100 bytes; memory exhausted\\.");
  // A negative size stands for an unknown amount, so the message carries no number.
  EXPECT_EXIT(memfatal("new", -3), ::testing::ExitedWithCode(1),
              "tarva: new: Failed to allocate enough memory; memory exhausted\\.");
  // In the C locale a non-ASCII wide character cannot be converted, so the
  // formatter fails without giving a size: the buffer grows to its limit.
  EXPECT_DEATH(aprintf("%ls", L"\u00e9"), "aprintf: text buffer is too big \\(1048576 bytes\\), aborting\\.");
}

} // namespace
