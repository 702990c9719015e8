// Tests of the listing parsers and the index page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "../log/log_capture.h"
#include "../support/test_files.h"
#include "core/options.h"
#include "ftp/ftp_ls.h"
#include "url/url.h"

namespace {

// While this object lives, local time is UTC, so the times in a listing come back unchanged
// through gmtime_r. It must be declared before the parsing starts.
struct tz_utc {
  std::string old;
  bool had;
  tz_utc() {
    const char *t = getenv("TZ");
    had = t != nullptr;
    // The text is copied because the setenv below may overwrite what getenv returned; had keeps an
    // unset TZ apart from an empty one.
    if (had) old = t;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~tz_utc() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

fileinfo_list parse(const std::string &listing, stype type) {
  temp_dir d;
  std::string f = d.file(".listing");
  write_file(f, listing);
  return ftp_parse_ls(f.c_str(), type);
}

struct tm utc(time_t t) {
  struct tm r;
  gmtime_r(&t, &r);
  return r;
}

TEST(FtpUnixListing, Entries) {
  tz_utc tz;
  // Half of the fourteen lines survive. Dropped are the total, the link without " -> ", "." and
  // "..", the entry without a size, the garbage and the empty line.
  fileinfo_list e = parse(
      "total 12\r\n"
      "drwxr-xr-x   2 user group  4096 Mar  3 12:07 pub/\r\n"
      "-rw-r--r-- 1 u g 1234 Dec 31  2013 old file.txt\r\n"
      "lrwxrwxrwx 1 u g 7 Jan 1 2014 link -> target\r\n"
      "lrwxrwxrwx 1 u g 7 Jan 1 2014 brokenlink\r\n"
      "-rwxr-xr-x 1 u g 10 Jan 1 2014 run*\r\n"
      "-rw-r--r-- 1 u g 10 Jan 1 2014 star*\r\n"
      "drwxr-xr-x 2 u g 4096 Jan 1 2014 .\r\n"
      "drwxr-xr-x 2 u g 4096 Jan 1 2014 ..\r\n"
      "-rw-r--r-- Jan 1 2014 nosize\r\n"
      "-rw-r--r-- 1 u g 99999999999999999999999 Jan 1 2014 huge\r\n"
      "crw-r--r--\t1 u g 5 Feb 28 2015 dev\r\n"
      "garbage line\r\n"
      "\r\n",
      server_unix);
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[0].type, ft_directory);
  EXPECT_EQ(e[0].name, "pub");
  EXPECT_EQ(e[0].perms, 0755);
  EXPECT_EQ(e[0].size, 4096);
  EXPECT_EQ(e[0].ptype, tt_hour_min);
  struct tm t = utc(e[0].tstamp);
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 3);
  EXPECT_EQ(t.tm_hour, 12);
  EXPECT_EQ(t.tm_min, 7);
  time_t now = time(nullptr);
  struct tm n = utc(now);
  // A line with a clock time has no year, so the parser has to choose one: read in January or
  // February, a March entry belongs to last year, otherwise to this one.
  EXPECT_EQ(t.tm_year, n.tm_mon < 2 ? n.tm_year - 1 : n.tm_year);

  EXPECT_EQ(e[1].type, ft_plainfile);
  EXPECT_EQ(e[1].name, "old file.txt");
  EXPECT_EQ(e[1].size, 1234);
  EXPECT_EQ(e[1].ptype, tt_day);
  EXPECT_EQ(e[1].perms, 0644);
  t = utc(e[1].tstamp);
  EXPECT_EQ(t.tm_year + 1900, 2013);
  EXPECT_EQ(t.tm_mon, 11);
  EXPECT_EQ(t.tm_mday, 31);

  EXPECT_EQ(e[2].type, ft_symlink);
  EXPECT_EQ(e[2].name, "link");
  EXPECT_EQ(e[2].linkto, "target");

  // The trailing star is a type mark only on a file with execute permission, so "run*" loses it
  // and the 0644 file "star*" keeps it.
  EXPECT_EQ(e[3].name, "run");
  EXPECT_EQ(e[4].name, "star*");
  EXPECT_EQ(e[5].name, "huge");
  EXPECT_EQ(e[5].size, 0);
  EXPECT_EQ(e[6].type, ft_unknown);
  EXPECT_EQ(e[6].name, "dev");
}

TEST(FtpUnixListing, IgnoredPermissionsForImitators) {
  // The listed permissions are not used for this server type: 0700 becomes 0755 for a directory
  // and 0644 for a file.
  fileinfo_list e = parse("drwx------ 2 u g 1 Jan 1 2014 d\n-rwx------ 1 u g 1 Jan 1 2014 f\n",
                          server_macos);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].perms, 0755);
  EXPECT_EQ(e[1].perms, 0644);
  // A Windows server whose listing does not start with a digit writes Unix.
  e = parse("-rwx------ 1 u g 3 Jan 1 2014 f\n", server_winnt);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].perms, 0644);
  EXPECT_EQ(e[0].size, 3);
}

TEST(FtpWinntListing, Entries) {
  tz_utc tz;
  // The clock has twelve hours: 03:30PM is 15:30, 12:00AM is hour 0 and 12:05PM hour 12. Two-digit
  // years 14 and 99 become 2014 and 1999, and a four-digit year is taken as written.
  fileinfo_list e = parse(
      "01-15-14  03:30PM       <DIR>          Dir Name\r\n"
      "12-31-99  12:00AM                    5 a.txt\r\n"
      "06-01-2020  12:05PM                 1234 four digit.txt\r\n"
      "short line\r\n",
      server_winnt);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].type, ft_directory);
  EXPECT_EQ(e[0].name, "Dir Name");
  EXPECT_EQ(e[0].perms, 0755);
  struct tm t = utc(e[0].tstamp);
  EXPECT_EQ(t.tm_year + 1900, 2014);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 15);
  EXPECT_EQ(t.tm_hour, 15);
  EXPECT_EQ(t.tm_min, 30);
  EXPECT_EQ(e[1].type, ft_plainfile);
  EXPECT_EQ(e[1].name, "a.txt");
  EXPECT_EQ(e[1].size, 5);
  t = utc(e[1].tstamp);
  EXPECT_EQ(t.tm_year + 1900, 1999);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(e[2].name, "four digit.txt");
  EXPECT_EQ(e[2].size, 1234);
  t = utc(e[2].tstamp);
  EXPECT_EQ(t.tm_year + 1900, 2020);
  EXPECT_EQ(t.tm_hour, 12);
}

TEST(FtpVmsListing, EntriesAndTimeDifferential) {
  tz_utc tz;
  // The sample covers a name wrapped onto the next line, the escape "^_" for a space, and the
  // version and ".DIR" that are cut from names.
  const std::string listing =
      "\r\n"
      "Directory DISK$USER:[ME]\r\n"
      "\r\n"
      "FOO.TXT;3   12/15   1-JAN-2014 10:00:00 [USER] (RWED,RWED,RE,)\r\n"
      "SUB.DIR;1    1/3    2-FEB-2015 11:30:00 [USER] (RWE,RWE,RE,RE)\r\n"
      "A^_B.TXT;1  1/1     3-MAR-2016 01:02:03 [USER] (RWED,RWED,,)\r\n"
      "LONGNAME_THAT_WRAPS.TXT;1\r\n"
      "            4/6     4-APR-2017 04:05:06 [USER] (RWED,RWED,R,R)\r\n"
      "\r\n"
      "Total of 4 files, 22/25 blocks.\r\n";
  // A value set in the environment would shift the first parse, which is the baseline for the
  // comparison.
  unsetenv("TARVA_TIMEZONE_DIFFERENTIAL");
  fileinfo_list e = parse(listing, server_vms);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].type, ft_plainfile);
  EXPECT_EQ(e[0].name, "FOO.TXT");
  EXPECT_EQ(e[0].size, 0);
  // The fields are system, owner, group and world. Owner RWED gives 7, group RE gives 5 and the
  // empty world field 0; the system field is not used.
  EXPECT_EQ(e[0].perms, 0750);
  struct tm t = utc(e[0].tstamp);
  EXPECT_EQ(t.tm_year + 1900, 2014);
  EXPECT_EQ(t.tm_hour, 10);
  EXPECT_EQ(e[1].type, ft_directory);
  EXPECT_EQ(e[1].name, "SUB");
  EXPECT_EQ(e[2].name, "A B.TXT");
  EXPECT_EQ(e[3].name, "LONGNAME_THAT_WRAPS.TXT");
  t = utc(e[3].tstamp);
  EXPECT_EQ(t.tm_year + 1900, 2017);
  EXPECT_EQ(t.tm_sec, 6);

  setenv("TARVA_TIMEZONE_DIFFERENTIAL", "3600", 1);
  fileinfo_list later = parse(listing, server_vms);
  // Removed before the assertions, since a failed ASSERT leaves the test and would let the value
  // reach later tests.
  unsetenv("TARVA_TIMEZONE_DIFFERENTIAL");
  ASSERT_EQ(later.size(), e.size());
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(later[i].tstamp, e[i].tstamp + 3600);

  EXPECT_TRUE(parse("[DIR]\r\nTotal of 0 files.\r\n", server_vms).empty());
}

TEST(FtpListing, UnreadableFileIsReported) {
  LogToFile log;
  EXPECT_TRUE(ftp_parse_ls("/dev/null/dir/.listing", server_unix).empty());
  EXPECT_NE(log.text().find("/dev/null/dir/.listing: "), std::string::npos);
}

TEST(FtpIndex, PageLinksAndQuoting) {
  tz_utc tz;
  temp_dir d;
  int err = 0;
  url_ptr u = url_parse("ftp://joe:secret@h/pub/", &err, nullptr, false);
  ASSERT_TRUE(u);
  // The entries cover three forms of time: 0 is a real time, the start of 1970, -1 stands for
  // unknown, and 31 days is 1 February, printed without a clock because of tt_day.
  fileinfo_list e(3);
  e[0].type = ft_plainfile;
  e[0].name = "a b";
  e[0].size = 5;
  e[0].tstamp = 0;
  e[0].ptype = tt_hour_min;
  e[1].type = ft_directory;
  e[1].name = "<sub>";
  e[1].tstamp = -1;
  e[2].type = ft_symlink;
  e[2].name = "l";
  e[2].linkto = "x&y";
  e[2].tstamp = 86400 * 31;
  e[2].ptype = tt_day;
  std::string page_file = d.file("index.html");
  ASSERT_EQ(ftp_index(page_file.c_str(), u.get(), e), RES_FTP_OK);
  std::string page = read_file(page_file);
  EXPECT_NE(page.find("<title>Index of /pub on h:21</title>"), std::string::npos) << page;
  // Each name is quoted twice, once for the URL and once for the HTML text: the space is %20 in
  // the link and &#32; in the label. The link keeps the user but not the password.
  EXPECT_NE(page.find("  1970 Jan 01 00:00  File        <a href=\"ftp://joe@h:21/pub/a%20b\">a&#32;b</a>  (5 bytes)\n"),
            std::string::npos) << page;
  EXPECT_NE(page.find("  time unknown       Directory   <a href=\"ftp://joe@h:21/pub/%3Csub%3E/\">&lt;sub&gt;/</a> \n"),
            std::string::npos) << page;
  EXPECT_NE(page.find("  1970 Feb 01        Link        <a href=\"ftp://joe@h:21/pub/l\">l</a> -> x&amp;y\n"),
            std::string::npos) << page;
  EXPECT_EQ(page.find("secret"), std::string::npos);
  // Under a file no directory can be made, not even by root.
  EXPECT_EQ(ftp_index("/dev/null/dir/index.html", u.get(), e), RES_FILE_OPEN_FAILED);
}

}  // namespace

namespace {

TEST(FtpListing, OverlongAndUnterminatedLinesAreSkipped) {
  std::string huge = "-rw-r--r-- 1 u g 5 Jan 1 2014 " + std::string(200000, 'x');
  // The line after the overlong one must still be parsed from its start, and the second overlong
  // line ends with the file instead of a line feed.
  fileinfo_list e = parse(huge + "\n-rw-r--r-- 1 u g 5 Jan 1 2014 ok\n" + huge, server_unix);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, "ok");
  // The last line needs no line end.
  e = parse("-rw-r--r-- 1 u g 5 Jan 1 2014 last", server_unix);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, "last");
}

}  // namespace
