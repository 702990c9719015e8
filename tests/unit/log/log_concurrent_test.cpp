// The log and the text helpers used from several transfers at once: every
// message arrives whole, and quoted names and numbers formatted side by side
// are each the caller's own.
#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <sstream>
#include <string>

#include "../support/run_together.h"
#include "log/log.h"
#include "log/quote.h"
#include "log/rate.h"
#include "log_capture.h"
#include "util/numbers.h"
#include "util/timeutil.h"

namespace {

constexpr int threads = 6;
constexpr int lines_each = 300;

// A line is whole when it reads "t<thread> <n> <n*7> end", nothing of
// another line inside it.
bool whole_line(const std::string &line, std::set<std::pair<int, int>> *seen) {
  std::istringstream in(line);
  char t;
  int who, n, times7;
  std::string end, extra;
  if (!(in >> t >> who >> n >> times7 >> end) || t != 't' || end != "end" || (in >> extra))
    return false;
  if (times7 != n * 7) return false;
  return seen->insert({who, n}).second;
}

TEST(LogConcurrent, MessagesFromSeveralThreadsArriveWhole) {
  options saved = opt;
  opt.verbose = 1;
  opt.quiet = false;
  {
    LogToFile log;
    // The saved-lines ring is in use as it is while a terminal is watched.
    log_set_save_context(true);
    run_together(threads, [](int who) {
      for (int n = 0; n < lines_each; ++n) {
        if (n % 2)
          logprintf(log_verbose, "t%d %d %d end\n", who, n, n * 7);
        else
          logputs(log_notquiet, ("t" + std::to_string(who) + " " + std::to_string(n) + " " +
                                 std::to_string(n * 7) + " end\n").c_str());
      }
    });
    log_set_save_context(false);
    std::istringstream text(log.text());
    std::set<std::pair<int, int>> seen;
    std::string line;
    int count = 0;
    while (std::getline(text, line)) {
      EXPECT_TRUE(whole_line(line, &seen)) << line;
      ++count;
    }
    EXPECT_EQ(count, threads * lines_each);
  }
  opt = saved;
}

TEST(LogConcurrent, TextsFormattedSideBySideAreEachTheirOwn) {
  std::string saved_locale = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, "C");
  run_together(threads, [](int who) {
    for (int n = 0; n < 500; ++n) {
      std::string name = "file" + std::to_string(who) + "-" + std::to_string(n);
      wgint big = 1000000LL * who + n;
      // Formatting every helper in one expression is what a message does.
      std::string line = quote(name) + " " + number_to_static_string(big) + " " +
                         with_thousand_seps(big) + " " + escnonprint(name.c_str()) + " " +
                         human_readable(1536, 10, 1) + " " + print_decimal(0.5) + " " +
                         retr_rate(2048, 1.0) + " " + quotearg_style(escape_quoting_style, name);
      std::string want = "'" + name + "' " + std::to_string(big) + " " +
                         with_thousand_seps(big) + " " + name + " 1.5K 0.5 2.00 KB/s " + name;
      ASSERT_EQ(line, want);
      ASSERT_EQ(fmttime(0, "%Y").size(), 4u);
    }
  });
  setlocale(LC_ALL, saved_locale.c_str());
}

} // namespace
