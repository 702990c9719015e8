// The downloaded-file registry fed by several transfers at once: every
// file registered is found under its URL and its redirection, and the two
// directions of the map agree at the end.
#include <gtest/gtest.h>

#include <string>

#include "../support/run_together.h"
#include "registry/registry.h"

namespace {

constexpr int threads = 6;
constexpr int files_each = 200;

std::string url_of(int who, int n) {
  return "http://h" + std::to_string(who) + "/d/" + std::to_string(n);
}
std::string file_of(int who, int n) {
  return "h" + std::to_string(who) + "/d/" + std::to_string(n);
}

TEST(RegistryConcurrent, DownloadsRegisteredSideBySideAreAllKept) {
  registry_cleanup();
  run_together(threads, [](int who) {
    for (int n = 0; n < files_each; ++n) {
      std::string url = url_of(who, n), file = file_of(who, n);
      register_download(url, file);
      register_redirection(url + "?from", url);
      if (n % 3 == 0) register_html(file);
      if (n % 3 == 1) register_css(file);
      EXPECT_EQ(downloaded_file(download_normal, file), download_none);
      // Another thread's file, which may or may not be there yet.
      (void)registered_file_of(url_of((who + 1) % threads, n));
      EXPECT_EQ(registered_file_of(url).value_or("(none)"), file);
    }
  });
  for (int who = 0; who < threads; ++who)
    for (int n = 0; n < files_each; ++n) {
      std::string file = file_of(who, n);
      EXPECT_EQ(registered_file_of(url_of(who, n)).value_or("(none)"), file);
      EXPECT_EQ(registered_file_of(url_of(who, n) + "?from").value_or("(none)"), file);
      EXPECT_EQ(registered_html_p(file), n % 3 == 0);
      EXPECT_EQ(registered_css_p(file), n % 3 == 1);
      EXPECT_EQ(downloaded_file(download_check, file), download_normal);
    }
  EXPECT_EQ(registered_file_count(), size_t{threads * files_each});
  EXPECT_EQ(registered_url_count(), size_t{2 * threads * files_each});
  registry_cleanup();
}

} // namespace
