// The spider's broken-link list fed by several transfers at once: every
// URL reported is listed exactly once, however many transfers met it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../log/log_capture.h"
#include "../support/run_together.h"
#include "spider/spider.h"

namespace {

TEST(SpiderConcurrent, BrokenLinksReportedSideBySideAreListedOnce) {
  options saved = opt;
  opt.quiet = false;
  constexpr int threads = 6, urls = 100;
  run_together(threads, [](int who) {
    for (int n = 0; n < urls; ++n) {
      // Every URL is met by two threads; robots.txt files never count.
      nonexisting_url(("http://h/" + std::to_string((n + who * urls / 2) % (threads * urls / 2)))
                          .c_str());
      nonexisting_url("http://h/robots.txt");
    }
  });
  LogToFile log;
  print_broken_links();
  std::istringstream text(log.text());
  std::string first;
  std::getline(text, first);
  EXPECT_EQ(first, "Found " + std::to_string(threads * urls / 2) + " broken links.");
  opt = saved;
}

} // namespace
