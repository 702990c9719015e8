// Documents of 2 GiB or more: link records hold 32-bit positions, so such a
// document is refused with a message, the same for a stylesheet as for
// HTML, rather than scanned in part.  The files are sparse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "../support/test_files.h"
#include "css/css_url.h"
#include "html/html_url.h"

namespace {

// A file of SIZE bytes beginning with HEAD, the rest a hole.
bool make_sparse(const std::string &name, const std::string &head, off_t size) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
            ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

TEST(LargeDocuments, AreRefusedAlikeWithAMessage) {
  temp_dir dir;
  struct row {
    const char *name, *head;
    bool css;
  } rows[] = {
      {"big.css", "a { background: url(\"/img.png\") }", true},
      {"big.html", "<img src=\"/img.png\">", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = dir.file(r.name);
    // The same document small, then grown past 2 GiB by a hole.
    for (off_t size : {off_t(strlen(r.head)), off_t(INT32_MAX) + 1}) {
      ASSERT_TRUE(make_sparse(file, r.head, size));
      testing::internal::CaptureStderr();
      std::optional<urlpos_list> got =
          r.css ? get_urls_css_file(file.c_str(), "http://h/")
                : get_urls_html(file.c_str(), "http://h/", nullptr, nullptr);
      std::string err = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(got);
      const bool refused = size > INT32_MAX;
      EXPECT_EQ(got->empty(), refused) << size;
      EXPECT_EQ(err.find(file + ": file too large to scan for links.") != std::string::npos,
                refused)
          << err;
    }
    unlink(file.c_str());
  }
}

}  // namespace
