// One cookie jar shared by several transfers at once: cookies stored side
// by side are all kept, replacements replace, and Cookie headers built
// meanwhile only ever show whole cookies.
#include <gtest/gtest.h>

#include <string>

#include "../support/run_together.h"
#include "../support/test_files.h"
#include "core/options.h"
#include "http/cookies.h"

namespace {

constexpr int threads = 6;
constexpr int cookies_each = 60;

TEST(CookiesConcurrent, JarFedAndReadSideBySide) {
  options saved = opt;
  opt.quiet = true;
  auto jar = cookie_jar_new();
  temp_dir dir;
  run_together(threads, [&](int who) {
    std::string host = "h" + std::to_string(who) + ".shop.test";
    for (int n = 0; n < cookies_each; ++n) {
      std::string name = "c" + std::to_string(n);
      // Stored twice: the second value replaces the first.
      cookie_handle_set_cookie(jar.get(), host, 80, "", name + "=old; path=/");
      cookie_handle_set_cookie(jar.get(), host, 80, "", name + "=v" + std::to_string(who) +
                                                          "; path=/; max-age=3600");
      // Shared by every thread's host.
      cookie_handle_set_cookie(jar.get(), host, 80, "", "shared" + std::to_string(n % 4) +
                                                          "=x; domain=.shop.test; path=/");
      std::optional<std::string> header = cookie_header(jar.get(), host, 80, "", false);
      ASSERT_TRUE(header.has_value());
      EXPECT_NE(header->find(name + "=v" + std::to_string(who)), std::string::npos) << *header;
      EXPECT_EQ(header->find("=old"), std::string::npos) << *header;
      if (n % 20 == 0) {
        EXPECT_TRUE(cookie_jar_save(jar.get(), dir.file("jar.txt").c_str()));
      }
    }
  });
  EXPECT_EQ(jar->count, threads * cookies_each + 4);
  for (int who = 0; who < threads; ++who) {
    std::string host = "h" + std::to_string(who) + ".shop.test";
    std::optional<std::string> header = cookie_header(jar.get(), host, 80, "", false);
    ASSERT_TRUE(header.has_value());
    for (int n = 0; n < cookies_each; ++n)
      EXPECT_NE(header->find("c" + std::to_string(n) + "=v" + std::to_string(who)),
                std::string::npos);
  }
  cookie_jar_delete(jar);
  opt = saved;
}

} // namespace
