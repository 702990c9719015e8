// The run's HSTS store as retrieval uses it: which http URLs turn into
// https and on which port, what --no-hsts leaves alone, and the file
// written back only when the run learnt something.
#include "hsts/hsts_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../support/options_snapshot.h"
#include "../support/test_files.h"
#include "core/options.h"
#include "url/url.h"

namespace {

std::string read_text(const std::string &name) {
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) return "";
  std::string text = file_contents(fp);
  fclose(fp);
  return text;
}

// One store per process: the whole life of it in one test.
TEST(HstsRun, UpgradesKnownHostsAndWritesBackWhatItLearnt) {
  options_snapshot keep;
  temp_dir dir;
  std::string file = dir.file("hsts");
  const std::string known = "known.test \"unlimited\"\n.family.test \"unlimited\"\n";
  write_file(file, known);
  opt.hstsfile = file;

  struct {
    const char *given, *after;
  } cases[] = {
      {"http://known.test/a?b", "https://known.test/a?b"},
      {"http://known.test:80/", "https://known.test/"},
      {"http://known.test:8080/x", "https://known.test:8080/x"},
      {"http://user:pw@known.test/", "https://user:pw@known.test/"},
      {"http://KNOWN.test/", "https://known.test/"},
      {"http://a.b.family.test/", "https://a.b.family.test/"},
      {"http://family.test/", "https://family.test/"},
      {"http://sub.known.test/", nullptr},  // no includeSubDomains
      {"http://other.test/", nullptr},
      {"http://127.0.0.1/", nullptr},
      {"https://known.test:444/", nullptr},
      {"ftp://known.test/f", nullptr},
  };
  for (const auto &c : cases) {
    int err = 0;
    url_ptr u = url_parse(c.given, &err, nullptr, false);
    ASSERT_TRUE(u) << c.given;
    EXPECT_EQ(hsts_upgrade_url(u.get()), c.after != nullptr) << c.given;
    EXPECT_EQ(u->url, c.after ? c.after : c.given);
    if (c.after) {
      EXPECT_EQ(u->scheme, scheme_https);
    }
  }

  opt.hsts = false;
  url_ptr off = url_parse("http://known.test/", nullptr, nullptr, false);
  EXPECT_FALSE(hsts_upgrade_url(off.get()));
  hsts_learn("new.test", "max-age=600");
  opt.hsts = true;

  // Nothing learnt: the file stays as it was.
  hsts_finish();
  EXPECT_EQ(read_text(file), known);

  hsts_learn("bad.test", "max-age=banana");
  hsts_learn("new.test", "max-age=600; includeSubDomains");
  hsts_learn("known.test", "max-age=0");
  url_ptr learnt = url_parse("http://x.new.test/", nullptr, nullptr, false);
  EXPECT_TRUE(hsts_upgrade_url(learnt.get()));
  url_ptr forgotten = url_parse("http://known.test/", nullptr, nullptr, false);
  EXPECT_FALSE(hsts_upgrade_url(forgotten.get()));
  hsts_finish();
  std::string text = read_text(file);
  EXPECT_NE(text.find(".new.test \""), std::string::npos) << text;
  EXPECT_NE(text.find(".family.test \"unlimited\""), std::string::npos) << text;
  EXPECT_EQ(text.find("known.test \""), std::string::npos) << text;
  EXPECT_EQ(text.find("bad.test"), std::string::npos) << text;
}

} // namespace
