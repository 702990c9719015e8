// The Strict-Transport-Security parser as a table, the store's matching
// rules, its file (warnings, merging with another run's writes, atomic
// replacement), and the file read and written side by side with curl.
#include "hsts/hsts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "../support/test_files.h"

namespace {

// The largest max-age a header can yield: the parser saturates here instead of wrapping, and the
// store has to cope with it when it computes an expiry time.
constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();

// Gives an empty string when the file cannot be opened, so it can be used inside a failure message
// without a check of its own. Binary mode keeps the bytes as they are on disk.
std::string read_file(const std::string &name) {
  std::string out;
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

// "host" for an exact entry, ".host" for one covering subdomains.
std::vector<std::string> hosts(hsts_store *s, time_t now) {
  std::vector<std::string> out;
  // The dot is put on after the store has listed its entries, so the result follows the order of
  // the bare hosts: ".sub.test" comes after "forever.test", although '.' sorts before any letter.
  for (const auto &e : hsts_store_entries(s, now)) out.push_back((e.include_subdomains ? "." : "") + e.host);
  return out;
}

// ---------------------------------------------------------------------------
// Header

TEST(HstsHeader, AcceptedForms) {
  // Directive names ignore case, blanks around names, '=' and ';' do not matter, and empty
  // directives are skipped. The value may be a token or a quoted string, which is unquoted before
  // its digits are read: "1\2" becomes 12.
  const struct {
    const char *value;
    uint64_t max_age;
    bool subdomains;
  } cases[] = {
      {"max-age=31536000", 31536000, false},
      {"max-age=31536000; includeSubDomains", 31536000, true},
      {"includeSubDomains;max-age=5", 5, true},
      {"MAX-AGE=\"600\" ; INCLUDESUBDOMAINS", 600, true},
      {"max-age=0", 0, false},
      {"  max-age = 7 ;  ", 7, false},
      {"max-age=5;;", 5, false},
      {";max-age=5", 5, false},
      {"max-age=5; preload", 5, false},                   // unknown: ignored
      {"max-age=5; report-uri=\"https://a/b;c=d\"", 5, false},  // ';' inside quotes
      {"max-age=\"1\\2\"", 12, false},                     // a quoted pair
      {"max-age=99999999999999999999999", u64max, false},  // saturates
  };
  for (const auto &c : cases) {
    auto p = hsts_parse_header(c.value);
    // The result is dereferenced below, so a refused value has to end the test here.
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->max_age, c.max_age) << c.value;
    EXPECT_EQ(p->include_subdomains, c.subdomains) << c.value;
  }
}

// One bad directive refuses the whole header, even beside a good max-age: "max-age=5; max-age=6"
// yields neither 5 nor 6. Repeated names are found regardless of case and also among unknown
// directives, as with foo and FOO.
TEST(HstsHeader, RefusedForms) {
  for (const char *value : {
           "",
           "includeSubDomains",  // max-age is required
           "max-age",
           "max-age=",
           "max-age=abc",
           "max-age=-1",
           "max-age=1.5",
           "max-age=\"\"",
           "max-age=5 6",
           "max-age=\"5",  // unterminated
           "max-age=5; max-age=6",
           "max-age=5; includeSubDomains; includesubdomains",
           "foo=1; FOO=2; max-age=3",  // any directive twice
           "max-age=5; includeSubDomains=yes",
           "max-age=5, max-age=6",  // two headers folded into one
           "max-age=5; =x",
           "max-age=5; a\x01b",
       }) {
    EXPECT_FALSE(hsts_parse_header(value)) << value;
  }
}

// ---------------------------------------------------------------------------
// Store

TEST(HstsStore, MatchesHostsAndSubdomainsWhereAsked) {
  auto s = hsts_store_new();
  // Hosts are stored lower-cased and without the final dot, and looked up the same way, so this
  // entry answers for both "example.com" and "EXAMPLE.com.".
  EXPECT_TRUE(hsts_store_update(s.get(), "Example.COM.", {100, true}, 1000));
  EXPECT_TRUE(hsts_store_update(s.get(), "exact.test", {100, false}, 1000));
  // Learnt at 1000 with a max-age of 100, the entries expire at 1100: 1099 still matches, 1100
  // itself no longer does. A subdomain must be split off at a dot, so "otherexample.com" is not
  // covered by "example.com".
  const struct {
    const char *host;
    time_t now;
    bool want;
  } cases[] = {
      {"example.com", 1000, true},     {"EXAMPLE.com.", 1000, true},
      {"a.example.com", 1000, true},   {"a.b.example.com", 1050, true},
      {"otherexample.com", 1000, false}, {"com", 1000, false},
      {"example.com", 1100, false},    {"a.example.com", 1099, true},  // expiry
      {"exact.test", 1000, true},      {"x.exact.test", 1000, false},
      {"", 1000, false},
  };
  for (const auto &c : cases) EXPECT_EQ(hsts_store_match(s.get(), c.host, c.now), c.want) << c.host << " at " << c.now;
}

TEST(HstsStore, IpAddressesAndOddNamesNeverCarryTheRule) {
  auto s = hsts_store_new();
  // The last label decides what is an address: "1.2.3" ends in the digits 3 and is refused
  // although it is not a full dotted quad. Empty labels, blanks and non-ASCII bytes are refused
  // too, and update says so by returning false.
  for (const char *host : {"127.0.0.1", "[::1]", "::1", "1.2.3", "10.0.0.1.", "a..b", ".a", "a b", "h\xc3\xa9.test", ""})
    EXPECT_FALSE(hsts_store_update(s.get(), host, {100, true}, 1)) << host;
  EXPECT_TRUE(hsts_store_entries(s.get(), 1).empty());
  // The store is empty at this point, so the lookup of an address has to come back false without
  // an entry to compare with.
  EXPECT_FALSE(hsts_store_match(s.get(), "127.0.0.1", 1));
  // Digits make an address only in the last label.
  EXPECT_TRUE(hsts_store_update(s.get(), "1.example", {100, false}, 1));
  EXPECT_TRUE(hsts_store_match(s.get(), "1.EXAMPLE", 1));
}

TEST(HstsStore, LaterHeadersReplaceAndMaxAgeZeroForgets) {
  auto s = hsts_store_new();
  hsts_store_update(s.get(), "example.com", {1000, true}, 10);
  // Both hosts now have entries of their own, and the parent's also covers the subdomain. The
  // steps below take these two sources of a match away one at a time.
  hsts_store_update(s.get(), "sub.example.com", {1000, false}, 10);
  // Forgetting a subdomain leaves its parent's rule in force over it.
  EXPECT_TRUE(hsts_store_update(s.get(), "sub.example.com", {0, false}, 20));
  EXPECT_TRUE(hsts_store_match(s.get(), "sub.example.com", 20));
  // The parent's new header no longer covers subdomains.
  hsts_store_update(s.get(), "example.com", {1000, false}, 30);
  // With its own entry gone since 20, the subdomain had only the parent's rule, and the header at
  // 30 replaced that with one for the exact host. The old subdomain flag is not kept.
  EXPECT_FALSE(hsts_store_match(s.get(), "sub.example.com", 30));
  EXPECT_TRUE(hsts_store_match(s.get(), "example.com", 30));
  EXPECT_TRUE(hsts_store_update(s.get(), "example.com", {0, false}, 40));
  EXPECT_FALSE(hsts_store_match(s.get(), "example.com", 40));
  // Update returns whether the store changed: forgetting a known host gives true, forgetting one
  // that was not there gives false.
  EXPECT_FALSE(hsts_store_update(s.get(), "never.seen", {0, false}, 40));
}

TEST(HstsStore, HugeMaxAgeStaysWritable) {
  auto s = hsts_store_new();
  // Adding this max-age to 1000 would overflow, so the expiry is clamped to the last second whose
  // year still fits the four digits of the file's date field.
  hsts_store_update(s.get(), "far.test", {u64max, false}, 1000);
  auto e = hsts_store_entries(s.get(), 1000);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].expires, 253402300799);  // 9999-12-31 23:59:59 UTC
}

TEST(HstsStore, PastTheCapTheOldestGoFirst) {
  auto s = hsts_store_new(3);
  const char *names[] = {"a.test", "b.test", "c.test", "d.test", "e.test"};
  // The entries arrive at 100 to 104 and the store holds three, so d.test at 103 pushes out a.test
  // and e.test at 104 pushes out b.test. All would live past 1100, so expiry plays no part here.
  for (int i = 0; i < 5; ++i) hsts_store_update(s.get(), names[i], {1000, false}, 100 + i);
  EXPECT_EQ(hosts(s.get(), 110), (std::vector<std::string>{"c.test", "d.test", "e.test"}));
  // An expired entry makes room before a live one is dropped.
  auto t = hsts_store_new(2);
  hsts_store_update(t.get(), "short.test", {5, false}, 200);
  // This entry is given an earlier time than short.test, which makes it the older of the two.
  // Going by age alone, it would be the one to leave.
  hsts_store_update(t.get(), "long.test", {1000, false}, 100);
  // At 300 short.test is past its expiry of 205, so it makes the room, and long.test, good until
  // 1100, stays.
  hsts_store_update(t.get(), "new.test", {1000, false}, 300);
  EXPECT_EQ(hosts(t.get(), 300), (std::vector<std::string>{"long.test", "new.test"}));
}

// ---------------------------------------------------------------------------
// File

TEST(HstsFile, ReadsWhatItCanAndWarnsForTheRest) {
  temp_dir dir;
  const std::string f = dir.file("hsts");
  write_file(f,
             "# comment\n"
             "\n"
             ".sub.test \"20301231 10:00:00\"\r\n"             // 3: curl's line
             "exact.test \"20301231 10:00:00\" 1700000000\n"   // 4: ours
             "forever.test \"unlimited\"\n"                     // 5
             "old.test \"20101231 10:00:00\"\n"                 // 6: expired, dropped
             "127.0.0.1 \"20301231 10:00:00\"\n"                // 7: address
             "bad-date.test \"2030-12-31 10:00:00\"\n"          // 8
             "noquote.test 20301231 10:00:00\n"                 // 9
             "junk.test \"20301231 10:00:00\" soon\n"           // 10
             "lonely.test\n"                                    // 11
             "dup.test \"20300101 00:00:00\" 1700000005\n"      // 12: newer
             ".dup.test \"20350101 00:00:00\" 1700000001\n"     // 13: older
             "month.test \"20301331 10:00:00\"\n");             // 14
  auto s = hsts_store_new();
  // The time given lies in January 2027, so the dates in 2030 and later are live and the one in
  // 2010 has expired. With a fixed time the result does not depend on the day the test runs.
  hsts_load_result r = hsts_store_load(s.get(), f, 1800000000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(hosts(s.get(), 1800000000),
            (std::vector<std::string>{"dup.test", "exact.test", "forever.test", ".sub.test"}));
  std::vector<unsigned> lines;
  for (const auto &w : r.warnings) lines.push_back(w.line);
  EXPECT_EQ(lines, (std::vector<unsigned>{7, 8, 9, 10, 11, 14}));
  EXPECT_EQ(r.skipped, 6u);
  // The indexes below follow the host order checked above: 1 is exact.test, 2 forever.test and 3
  // .sub.test.
  auto e = hsts_store_entries(s.get(), 1800000000);
  EXPECT_EQ(e[1].received, 1700000000);
  EXPECT_EQ(e[1].expires, 1924941600);  // 2030-12-31 10:00:00 UTC
  EXPECT_EQ(e[2].expires, hsts_never);
  // A line without the third field counts as received at 0, so it is older than any entry that
  // carries a time.
  EXPECT_EQ(e[3].received, 0);
}

TEST(HstsFile, WarningsAreBoundedAndUnreadableFilesReported) {
  temp_dir dir;
  std::string many;
  for (int i = 0; i < 50; ++i) many += "not an entry\n";
  write_file(dir.file("many"), many);
  auto s = hsts_store_new();
  hsts_load_result r = hsts_store_load(s.get(), dir.file("many"), 1);
  // The list of warnings stops at its limit while the count of skipped lines goes on to 50, so a
  // caller can still report how many there were.
  EXPECT_EQ(r.warnings.size(), hsts_max_warnings);
  EXPECT_EQ(r.skipped, 50u);

  r = hsts_store_load(s.get(), dir.file("missing"), 1);
  // A file that does not exist is an empty store and not an error.
  EXPECT_TRUE(r.ok);
  r = hsts_store_load(s.get(), dir.path, 1);  // a directory: opens, cannot be read
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, EISDIR);
}

TEST(HstsFile, SaveThenLoadGivesTheSameStore) {
  temp_dir dir;
  const std::string f = dir.file("hsts");
  auto s = hsts_store_new();
  hsts_store_update(s.get(), "a.test", {1000, true}, 1700000000);
  hsts_store_update(s.get(), "b.test", {u64max, false}, 1700000001);
  // Its expiry is 1700000003, before the save at 1700000500, so it is left out of both lists.
  // a.test lives until 1700001000.
  hsts_store_update(s.get(), "gone.test", {1, false}, 1700000002);  // expired at save
  int err = 0;
  ASSERT_TRUE(hsts_store_save(s.get(), f, 1700000500, &err)) << strerror(err);
  auto t = hsts_store_new();
  EXPECT_TRUE(hsts_store_load(t.get(), f, 1700000500).warnings.empty());
  auto a = hsts_store_entries(s.get(), 1700000500), b = hsts_store_entries(t.get(), 1700000500);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].host, b[i].host);
    EXPECT_EQ(a[i].expires, b[i].expires);
    EXPECT_EQ(a[i].include_subdomains, b[i].include_subdomains);
    EXPECT_EQ(a[i].received, b[i].received);
  }
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // A file that save creates is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing file keeps the mode its owner gave it; no temporary file
  // stays behind.
  chmod(f.c_str(), 0640);
  ASSERT_TRUE(hsts_store_save(s.get(), f, 1700000500, &err));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  DIR *d = opendir(dir.path.c_str());
  // Names that begin with a dot are not counted, which leaves out "." and "..".
  int names = 0;
  while (dirent *e = readdir(d)) names += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(names, 1);
}

TEST(HstsFile, SaveMergesWhatAnotherRunWroteMeanwhile) {
  temp_dir dir;
  const std::string f = dir.file("hsts");
  write_file(f,
             "kept.test \"20301231 10:00:00\" 50\n"
             "dropped.test \"20301231 10:00:00\" 50\n"
             "both.test \"20301231 10:00:00\" 50\n");
  // Both stores start from the same file, like two runs side by side. Their changes then overlap,
  // and the received times decide host by host.
  auto a = hsts_store_new(), b = hsts_store_new();
  hsts_store_load(a.get(), f, 100);
  hsts_store_load(b.get(), f, 100);

  hsts_store_update(a.get(), "a-only.test", {1000, false}, 110);
  hsts_store_update(a.get(), "both.test", {1000, true}, 120);    // older than b's
  hsts_store_update(a.get(), "mine.test", {1000, false}, 140);   // newer than b's
  hsts_store_update(a.get(), "b-later.test", {0, false}, 110);   // removal, older than b's
  hsts_store_update(b.get(), "both.test", {2000, false}, 130);
  hsts_store_update(b.get(), "mine.test", {2000, true}, 130);
  hsts_store_update(b.get(), "b-later.test", {2000, false}, 130);
  // Store a still holds dropped.test as it was loaded and has not changed it, so its own save must
  // not bring the host back.
  hsts_store_update(b.get(), "dropped.test", {0, false}, 130);
  int err = 0;
  ASSERT_TRUE(hsts_store_save(b.get(), f, 150, &err));
  // The order matters: b has already written, so this save meets a file that differs from what a
  // loaded. Its changes at 120 and 110 lose to b's at 130, its change at 140 wins, and hosts it
  // did not touch follow the file.
  ASSERT_TRUE(hsts_store_save(a.get(), f, 160, &err));

  auto c = hsts_store_new();
  hsts_store_load(c.get(), f, 160);
  // No host has a dot, which shows that an entry is taken whole from the winner: a's subdomain
  // flag on both.test and b's on mine.test are gone along with their times.
  EXPECT_EQ(hosts(c.get(), 160),
            (std::vector<std::string>{"a-only.test", "b-later.test", "both.test", "kept.test", "mine.test"}));
  for (const auto &e : hsts_store_entries(c.get(), 160)) {
    if (e.host == "both.test") {
      EXPECT_EQ(e.received, 130);
    }
    if (e.host == "mine.test") {
      EXPECT_EQ(e.received, 140);
    }
  }
  // After saving, the store is what the file holds.
  EXPECT_EQ(hosts(a.get(), 160), hosts(c.get(), 160));
}

TEST(HstsFile, ThroughASymbolicLinkTheTargetIsReplaced) {
  temp_dir dir;
  write_file(dir.file("real"), "");
  // The link's target is relative, so it resolves against the directory of the link and not the
  // one the test runs in.
  ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
  auto s = hsts_store_new();
  hsts_store_update(s.get(), "a.test", {1000, false}, 100);
  int err = 0;
  ASSERT_TRUE(hsts_store_save(s.get(), dir.file("link"), 100, &err));
  struct stat st;
  // lstat looks at the link itself. Renaming a new file over the link's own name would have left a
  // regular file here and the old contents in "real".
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(read_file(dir.file("real")).find("a.test \""), std::string::npos);
}

TEST(HstsFile, SaveFailureLeavesErrno) {
  auto s = hsts_store_new();
  hsts_store_update(s.get(), "a.test", {1000, false}, 100);
  int err = 0;
  // The directory is missing, so no file can be created in it, and the reason comes back through
  // err.
  EXPECT_FALSE(hsts_store_save(s.get(), "/nonexistent-dir-tarva/hsts", 100, &err));
  EXPECT_EQ(err, ENOENT);
}

// ---------------------------------------------------------------------------
// Side by side with curl, on loopback only: names are pinned to 127.0.0.1
// with --resolve and no proxy is used.

std::string run_capture(const std::string &cmd) {
  // curl writes its -v log to stderr, so both streams are merged into the text. The exit status is
  // dropped, since some callers expect curl to fail; they judge by the text.
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// -q has to come first, as curl only then skips the user's own configuration file. --noproxy '*'
// overrides proxy variables in the environment.
const char *const curl_base = "curl -q -s -v --noproxy '*' --max-time 10";

TEST(HstsCurl, WhatCurlWritesLoads) {
  temp_dir dir;
  // The certificate is self-signed, which is why curl is given -k below.
  std::string cmd = "cd '" + dir.path + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem "
                    "-out c.pem -days 2 -subj /CN=sts.test >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // With -HTTP the server sends the file as the complete response, so the page brings its own
  // status line and headers. The Content-Length of 2 is that of "ok".
  write_file(dir.file("page"),
             "HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=1000; includeSubDomains\r\n"
             "Content-Length: 2\r\nConnection: close\r\n\r\nok");
  // One connection, then the server ends; a time limit in case none comes.
  FILE *server = popen(("cd '" + dir.path + "' && exec timeout 30 openssl s_server -naccept 1 "
                        "-accept 127.0.0.1:0 -cert c.pem -key k.pem -HTTP 2>&1").c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[256];
  int port = 0;
  // Port 0 lets the system choose a free port, which the server names in its ACCEPT line once it
  // listens. Waiting for that line also keeps curl from connecting too early. The text searched
  // for is 17 characters long, so the number starts at p + 17.
  while (!port && fgets(line, sizeof line, server))
    if (const char *p = strstr(line, "ACCEPT 127.0.0.1:")) port = atoi(p + 17);
  ASSERT_GT(port, 0);
  std::string p = std::to_string(port);
  std::string out = run_capture(std::string(curl_base) + " -k --hsts '" + dir.file("hsts") +
                                "' --resolve sts.test:" + p + ":127.0.0.1 https://sts.test:" + p + "/page");
  // The server ends after its one connection, so this waits only briefly and collects the process
  // before the output is checked.
  pclose(server);
  ASSERT_NE(out.find("ok"), std::string::npos) << out;

  auto s = hsts_store_new();
  time_t now = time(nullptr);
  hsts_load_result r = hsts_store_load(s.get(), dir.file("hsts"), now);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.warnings.empty()) << read_file(dir.file("hsts"));
  auto e = hsts_store_entries(s.get(), now);
  ASSERT_EQ(e.size(), 1u) << read_file(dir.file("hsts"));
  EXPECT_EQ(e[0].host, "sts.test");
  EXPECT_TRUE(e[0].include_subdomains);
  // curl counted the 1000 seconds from its own clock, a little before now was taken, so the
  // difference may fall slightly short.
  EXPECT_NEAR(static_cast<double>(e[0].expires - now), 1000, 30);
  EXPECT_TRUE(hsts_store_match(s.get(), "www.sts.test", now));
}

TEST(HstsCurl, WhatWeWriteCurlObeys) {
  temp_dir dir;
  const std::string f = dir.file("hsts");
  // curl compares the expiry times with the real clock, so fixed times as in the tests above would
  // not do here.
  time_t now = time(nullptr);
  auto s = hsts_store_new();
  hsts_store_update(s.get(), "sub.test", {3600, true}, now);
  hsts_store_update(s.get(), "exact.test", {3600, false}, now);
  int err = 0;
  ASSERT_TRUE(hsts_store_save(s.get(), f, now, &err));
  // Port 9 on loopback: nothing listens, curl gives up at once; its log
  // says whether it switched to https first.
  const struct {
    const char *host;
    bool upgraded;
  } cases[] = {{"sub.test", true}, {"a.sub.test", true}, {"exact.test", true},
               {"b.exact.test", false}, {"other.test", false}};
  // The runs share one file, and curl writes it back, so later rows also check that its rewritten
  // form still gives the same answers.
  for (const auto &c : cases) {
    std::string h = c.host;
    std::string out = run_capture(std::string(curl_base) + " --hsts '" + f + "' --resolve " + h +
                                  ":9:127.0.0.1 http://" + h + ":9/");
    EXPECT_EQ(out.find("Switched from HTTP to HTTPS") != std::string::npos, c.upgraded) << h << "\n" << out;
  }
  // curl rewrote the file in its own way (without our third field); it
  // still reads as the same hosts with the same expiry times.
  auto t = hsts_store_new();
  EXPECT_TRUE(hsts_store_load(t.get(), f, now).warnings.empty()) << read_file(f);
  auto a = hsts_store_entries(s.get(), now), b = hsts_store_entries(t.get(), now);
  // Equal sizes are required first, because the loop indexes both lists with the same i.
  ASSERT_EQ(a.size(), b.size()) << read_file(f);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].host, b[i].host);
    EXPECT_EQ(a[i].include_subdomains, b[i].include_subdomains);
    // The received times are left out of the comparison: lines as curl writes them do not carry
    // one.
    EXPECT_EQ(a[i].expires, b[i].expires);
  }
}

}  // namespace
