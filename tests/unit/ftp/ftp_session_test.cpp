// Tests of the transaction's directory changes and of the reply size
// announcement, on a scripted control connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../log/log_capture.h"
#include "core/options.h"
#include "ftp/ftp.h"
#include "url/url.h"

namespace {

// Runs getftp for a directory change alone on a control connection whose
// replies are all "250 ok"; returns the commands sent.
std::string cwd_commands(const char *url_text, stype type, const char *pwd, uerr_t *result) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string replies;
  // Three replies suffice for the longest exchange, the VMS one with three commands; shorter ones
  // leave the rest unread.
  for (int i = 0; i < 3; ++i) replies += "250 ok\r\n";
  EXPECT_EQ(write(sv[1], replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
  int err = 0;
  url_ptr u = url_parse(url_text, &err, nullptr, false);
  EXPECT_TRUE(u) << url_text;
  ftp_connection con;
  con.csock = connection(sv[0], "h", 21);
  // DO_CWD without DO_RETR stops after the directory change, and keep_connection leaves csock open
  // for the check below.
  con.cmd = DO_CWD | keep_connection;
  con.server_type = type;
  con.initial_dir = pwd;
  wgint qty = 0, last = 0;
  *result = getftp(u.get(), 0, &qty, 0, &con, 1, &last, nullptr);
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(sv[1], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // The kept connection is still the record's, which closes it.
  EXPECT_EQ(con.csock.fd(), sv[0]);
  // csock owns sv[0], so only the server end is closed by hand.
  close(sv[1]);
  return out;
}

TEST(FtpSession, DirectoryChangesByServerType) {
  LogToFile log;
  // A relative path is joined to the initial directory, while %2F or a drive letter makes it
  // absolute. On VMS the initial directory is entered first, then the path with its slashes, and
  // the path of two parts is followed by "CWD []". For OS/400 the path goes out alone, and a URL
  // without a directory sends nothing.
  struct {
    const char *url;
    stype type;
    const char *pwd;
    const char *sent;
  } cases[] = {
      {"ftp://h/pub/x/f", server_unix, "/home/u/", "CWD /home/u/pub/x\r\n"},
      {"ftp://h/pub/x/f", server_unix, "/", "CWD /pub/x\r\n"},
      {"ftp://h/%2Fetc/f", server_unix, "/home/u", "CWD /etc\r\n"},
      {"ftp://h/pub/x/f", server_vms, "DISK:[U]", "CWD DISK:[U]\r\nCWD pub/x\r\nCWD []\r\n"},
      {"ftp://h/pub/f", server_vms, "DISK:[U]", "CWD DISK:[U]\r\nCWD pub\r\n"},
      {"ftp://h/C:/data/f", server_winnt, "/", "CWD C:/data\r\n"},
      {"ftp://h/lib/f", server_os400, "QGPL", "CWD lib\r\n"},
      {"ftp://h/f", server_unix, "/home/u", ""},
  };
  for (const auto &c : cases) {
    uerr_t result;
    EXPECT_EQ(cwd_commands(c.url, c.type, c.pwd, &result), c.sent) << c.url << " " << c.pwd;
    EXPECT_EQ(result, RES_FINISHED);
  }
}

TEST(FtpSession, MissingDirectoryClosesTheConnection) {
  LogToFile log;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "550 no\r\n", 8), 8);
  int err = 0;
  url_ptr u = url_parse("ftp://h/nodir/f", &err, nullptr, false);
  ftp_connection con;
  con.csock = connection(sv[0], "h", 21);
  // keep_connection is set here to show that a failed directory change closes the connection all
  // the same.
  con.cmd = DO_CWD | DO_RETR | keep_connection;
  con.initial_dir = "/";
  wgint qty = 0, last = 0;
  EXPECT_EQ(getftp(u.get(), 0, &qty, 0, &con, 1, &last, nullptr), RES_FTP_NO_SUCH_FILE);
  EXPECT_FALSE(con.csock.is_open());
  EXPECT_NE(log.text().find("No such directory 'nodir'."), std::string::npos) << log.text();
  close(sv[1]);
}

TEST(FtpSession, AnnouncedByteCounts) {
  // The number must stand in parentheses and be followed by "bytes" in upper or lower case, so
  // "(12) then (34   bytes)" gives 34. No such number, or one too large for wgint, gives 0.
  struct {
    const char *line;
    wgint bytes;
  } cases[] = {
      {"150 Opening BINARY mode data connection for f (1234 bytes).", 1234},
      {"150 Opening (x) data connection (99 Bytes)", 99},
      {"150 (12) then (34   bytes)", 34},
      {"226 Transfer complete.", 0},
      {"150 (99999999999999999999999 bytes)", 0},
      {"150 (bytes)", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(ftp_expected_bytes(c.line), c.bytes) << c.line;
}

}  // namespace
