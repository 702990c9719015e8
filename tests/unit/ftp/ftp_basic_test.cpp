// Tests of the FTP command layer against replies written into a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../log/log_capture.h"
#include "core/options.h"
#include "ftp/ftp_basic.h"
#include "ftp/ftp_opie.h"
#include "net/connect.h"
#include "../support/options_snapshot.h"

namespace {

// A control connection whose server side is scripted: the replies are
// written before the command runs, and what the client sent is read back.
struct control_pair {
  // Both descriptors belong to this object and the destructor closes them, so a copy would close
  // the same numbers twice.
  int client = -1, server = -1;
  // The socket buffers the replies, so a command started afterwards in the same thread finds them
  // waiting.
  explicit control_pair(const std::string &replies, bool close_server_write = false) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    client = sv[0];
    server = sv[1];
    EXPECT_EQ(write(server, replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
    // Closing only the writing half lets the client read end of file after the last reply instead
    // of blocking, while the server end can still read what the client sent.
    if (close_server_write) shutdown(server, SHUT_WR);
  }
  ~control_pair() {
    close(client);
    close(server);
  }
  std::string sent() {
    // The client end is still open, so a blocking read would hang once the data is used up;
    // non-blocking, it fails and ends the loop.
    fcntl(server, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(server, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

using options_guard = options_snapshot;

// A reply ends at the first line with three digits and a space. "220-" has a dash and " 211
// indented" a leading space, so both are passed over. The line comes back without CR and LF.
TEST(FtpResponse, FinalLineOfMultiLineReplies) {
  struct {
    const char *wire;
    const char *final_line;
  } cases[] = {
      {"220-Welcome\r\n220-\r\n220 Ready\r\n", "220 Ready"},
      {"230-a\r\n123 x\r\n230 done\r\n", "123 x"},  // any "ddd " line ends it
      {"200 no carriage return\n", "200 no carriage return"},
      {"211-x\r\n 211 indented\r\n211 end\r\n", "211 end"},
  };
  for (const auto &c : cases) {
    control_pair p(c.wire);
    std::string line;
    EXPECT_EQ(ftp_response(p.client, &line), RES_FTP_OK) << c.wire;
    EXPECT_EQ(line, c.final_line);
  }
}

TEST(FtpResponse, HostileRepliesEndWithAnError) {
  LogToFile log;
  std::string endless;
  // The closing "220 finally" lies beyond ftp_max_reply_lines, so the reader must give up before
  // it meets a line that would end the reply.
  for (int i = 0; i < ftp_max_reply_lines + 5; ++i) endless += "220-more\r\n";
  endless += "220 finally\r\n";
  // The case with the NUL needs the explicit length 9, since a plain C string would stop after
  // "220 a". A null message means that only the result is checked.
  struct {
    std::string wire;
    const char *message;
  } cases[] = {
      {"220 no line end", "not ended by a line feed"},
      {std::string("220 a\0b\r\n", 9), "NUL byte"},
      {"220 " + std::string(5000, 'x') + "\r\n", "too long"},
      {endless, "too many lines"},
      {"", nullptr},  // the connection ends before a reply
      {"220-only continuation\r\n", nullptr},
  };
  for (const auto &c : cases) {
    control_pair p(c.wire, true);
    std::string line;
    EXPECT_EQ(ftp_response(p.client, &line), RES_FTP_READ_FAILED) << c.wire.substr(0, 40);
    if (c.message) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << c.message;
    }
  }
}

// CR and LF each become one space, which is why "a\r\nDELE b" turns into "a  DELE b" with two
// spaces and a single line end.
TEST(FtpRequest, LineBreaksInValuesCannotStartASecondCommand) {
  EXPECT_EQ(ftp_request("CWD", "a\r\nDELE b"), "CWD a  DELE b\r\n");
  EXPECT_EQ(ftp_request("PASV", nullptr), "PASV\r\n");
  control_pair p("250 ok\r\n");
  EXPECT_EQ(ftp_cwd(p.client, "x\ny"), RES_FTP_OK);
  EXPECT_EQ(p.sent(), "CWD x y\r\n");
}

TEST(FtpLogin, PasswordNeverReachesTheLog) {
  options_guard g;
  for (int mode = 0; mode < 2; ++mode) {
    LogToFile log;
    opt.serverresponse = mode == 0;
    opt.debug = mode == 1;
    control_pair p("220 hi\r\n331 password please\r\n230 in\r\n");
    EXPECT_EQ(ftp_login(p.client, "joe", "s3cretPW"), RES_FTP_OK);
    EXPECT_EQ(p.sent(), "USER joe\r\nPASS s3cretPW\r\n");
    std::string text = log.text();
    // The wire carries the real password and the log this fixed text. Finding it proves that the
    // line was logged at all, which the absence check below cannot.
    EXPECT_NE(text.find("--> PASS Ytnkfz Tlgtj!"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cretPW"), std::string::npos) << text;
  }
}

// The stage decides what a code means: 530 straight after USER is a refused login, 530 after PASS
// an incorrect one.
TEST(FtpLogin, ResultsByReply) {
  struct {
    const char *wire;
    uerr_t result;
  } cases[] = {
      {"220 hi\r\n230 no password needed\r\n", RES_FTP_OK},
      {"421 go away\r\n", RES_FTP_SERVER_ERROR},
      {"220 hi\r\n530 no\r\n", RES_FTP_LOGIN_REFUSED},
      {"220 hi\r\n331 pw\r\n530 Login incorrect.\r\n", RES_FTP_LOGIN_INCORRECT},
      {"220 hi\r\n331 s/key 99x\r\n", RES_FTP_LOGIN_REFUSED},  // count not followed by a space
  };
  for (const auto &c : cases) {
    control_pair p(c.wire, true);
    EXPECT_EQ(ftp_login(p.client, "u", "p"), c.result) << c.wire;
  }
}

// The challenge supplies count 99 and seed TeSt, the password argument serves as the pass phrase,
// and the six words sent equal the entry for the same three values in the PublishedVectors table.
TEST(FtpLogin, OneTimePasswordChallengeIsAnswered) {
  control_pair p("220 hi\r\n331 s/key 99 TeSt required\r\n230 in\r\n");
  EXPECT_EQ(ftp_login(p.client, "u", "This is a test."), RES_FTP_OK);
  EXPECT_EQ(p.sent(), "USER u\r\nPASS BAIL TUFT BITS GANG CHEF THY\r\n");
  control_pair q("220 hi\r\n331 OPIEKEY 1 alpha1\r\n230 in\r\n");
  EXPECT_EQ(ftp_login(q.client, "u", "AbCdEfGhIjK"), RES_FTP_OK);
  EXPECT_EQ(q.sent(), "USER u\r\nPASS FACT HOOF AT FIST SITE KENT\r\n");
}

TEST(FtpPassive, ReplyParsers) {
  // The last two numbers are the high and low byte of the port: 4,1 gives 4 * 256 + 1 = 1025 and
  // 200,10 gives 51210. Parentheses are optional, but all six numbers are required.
  struct {
    const char *line;
    uerr_t result;
    const char *addr;
    int port;
  } pasv[] = {
      {"227 Entering Passive Mode (10,1,2,3,4,1)", RES_FTP_OK, "10.1.2.3", 1025},
      {"227 =127,0,0,1,200,10", RES_FTP_OK, "127.0.0.1", 51210},
      {"227 (10,1,2,3,4)", RES_FTP_BAD_PASV, nullptr, 0},
      {"227 nothing", RES_FTP_BAD_PASV, nullptr, 0},
      {"227", RES_FTP_BAD_PASV, nullptr, 0},
      {"425 no", RES_FTP_NO_PASV, nullptr, 0},
  };
  for (const auto &c : pasv) {
    ip_address a;
    int port = 0;
    EXPECT_EQ(ftp_parse_pasv_reply(c.line, &a, &port), c.result) << c.line;
    if (c.addr) {
      EXPECT_EQ(print_address(&a), c.addr);
      EXPECT_EQ(port, c.port);
    }
  }
  // The delimiter may be another character than the bar, as "!" shows, but not a space. A missing
  // closing delimiter, an empty port and 99999, above the 65535 limit, are all bad replies.
  struct {
    const char *line;
    uerr_t result;
    int port;
  } epsv[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", RES_FTP_OK, 6446},
      {"229 ok (!!!6446!)", RES_FTP_OK, 6446},
      {"229 (|||6446)", RES_FTP_BAD_PASV, 0},
      {"229 (|||99999|)", RES_FTP_BAD_PASV, 0},
      {"229 (   6446 )", RES_FTP_BAD_PASV, 0},
      {"229 (||||)", RES_FTP_BAD_PASV, 0},
      {"500 no", RES_FTP_NO_PASV, 0},
  };
  for (const auto &c : epsv) {
    int port = 0;
    EXPECT_EQ(ftp_parse_epsv_reply(c.line, &port), c.result) << c.line;
    if (c.result == RES_FTP_OK) {
      EXPECT_EQ(port, c.port);
    }
  }
  // The fields are family, address length, address bytes, port length and port bytes. Family 4
  // goes with length 4, family 6 with length 16, and a port length of 3 is rejected.
  struct {
    const char *line;
    uerr_t result;
    const char *addr;
    int port;
  } lpsv[] = {
      {"228 Entering Long Passive Mode (4,4,10,1,2,3,2,4,1)", RES_FTP_OK, "10.1.2.3", 1025},
      {"228 (6,16,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,2,4,1)", RES_FTP_OK, "::1", 1025},
      {"228 (6,4,10,1,2,3,2,4,1)", RES_FTP_BAD_PASV, nullptr, 0},
      {"228 (5,4,10,1,2,3,2,4,1)", RES_FTP_BAD_PASV, nullptr, 0},
      {"228 (4,4,10,1,2,3,3,4,1)", RES_FTP_BAD_PASV, nullptr, 0},
      {"228 (4,4,10,1,2,3,2,4", RES_FTP_BAD_PASV, nullptr, 0},
  };
  for (const auto &c : lpsv) {
    ip_address a;
    int port = 0;
    EXPECT_EQ(ftp_parse_lpsv_reply(c.line, &a, &port), c.result) << c.line;
    if (c.addr) {
      EXPECT_EQ(print_address(&a), c.addr);
      EXPECT_EQ(port, c.port);
    }
  }
}

// Matching ignores case. Both outputs are set in each of these cases, with unix_other for servers
// that are not Unix, and a bare code counts as server_other.
TEST(FtpSyst, Classification) {
  struct {
    const char *line;
    stype server;
    ustype unix;
  } cases[] = {
      {"215 UNIX Type: L8 Version: X", server_unix, unix_type_l8},
      {"215 unix type: l8", server_unix, unix_type_l8},
      {"215 UNIX MultiNet Unix Emulation V5.3(93)", server_unix, unix_multinet},
      {"215 UNIX Type: A", server_unix, unix_other},
      {"215 Windows_NT", server_winnt, unix_other},
      {"215 WINDOWS2000 x", server_winnt, unix_other},
      {"215 VMS V5", server_vms, unix_other},
      {"215 MACOS Peter's Server", server_macos, unix_other},
      {"215 OS/400 is the remote operating system", server_os400, unix_other},
      {"215 Plan9", server_other, unix_other},
      {"215", server_other, unix_other},
  };
  for (const auto &c : cases) {
    stype s;
    ustype u;
    ftp_classify_syst(c.line, &s, &u);
    EXPECT_EQ(s, c.server) << c.line;
    EXPECT_EQ(u, c.unix) << c.line;
  }
  control_pair p("500 what\r\n");
  stype s;
  ustype u;
  EXPECT_EQ(ftp_syst(p.client, &s, &u), RES_FTP_SERVER_ERROR);
}

TEST(FtpCommands, RepliesToResults) {
  {
    control_pair p("257 \"/pub/a\" is current directory.\r\n");
    std::string pwd = "old";
    EXPECT_EQ(ftp_pwd(p.client, &pwd), RES_FTP_OK);
    EXPECT_EQ(pwd, "/pub/a");
  }
  for (const char *bad : {"257 no quotes\r\n", "550 no\r\n", "257 \"unterminated\r\n"}) {
    control_pair p(bad);
    std::string pwd;
    EXPECT_EQ(ftp_pwd(p.client, &pwd), RES_FTP_SERVER_ERROR) << bad;
  }
  // An unknown size is not an error: a refusal, text without digits and a number too large for
  // wgint all give RES_FTP_OK with size 0.
  struct {
    const char *wire;
    uerr_t result;
    wgint size;
  } sizes[] = {
      {"213 123456789012\r\n", RES_FTP_OK, 123456789012},
      {"550 not a file\r\n", RES_FTP_OK, 0},
      {"213 lots\r\n", RES_FTP_OK, 0},
      {"213 99999999999999999999999\r\n", RES_FTP_OK, 0},
  };
  for (const auto &c : sizes) {
    control_pair p(c.wire);
    // Starting from -5 shows that ftp_size writes the size even when the reply holds none.
    wgint size = -5;
    EXPECT_EQ(ftp_size(p.client, "f", &size), c.result);
    EXPECT_EQ(size, c.size) << c.wire;
  }
  {
    control_pair p("350 ok\r\n");
    EXPECT_EQ(ftp_rest(p.client, 1000), RES_FTP_OK);
    EXPECT_EQ(p.sent(), "REST 1000\r\n");
  }
  {
    control_pair p("502 no\r\n");
    EXPECT_EQ(ftp_rest(p.client, 5), RES_FTP_REST_FAILED);
  }
  {
    control_pair p("550 no\r\n");
    EXPECT_EQ(ftp_retr(p.client, "f"), RES_FTP_NO_SUCH_FILE);
  }
  {
    control_pair p("425 no data\r\n");
    EXPECT_EQ(ftp_retr(p.client, "f"), RES_FTP_READ_FAILED);
  }
  {
    control_pair p("504 no\r\n");
    EXPECT_EQ(ftp_type(p.client, 'Q'), RES_FTP_TYPE_FAILED);
    EXPECT_EQ(p.sent(), "TYPE Q\r\n");
  }
  {
    control_pair p("550 no dir\r\n");
    EXPECT_EQ(ftp_cwd(p.client, "d"), RES_FTP_NO_SUCH_FILE);
  }
}

// "LIST -a" is tried first and a plain LIST follows if it is refused; used tells whether the
// accepted command carried -a. Where it is checked, it starts with the opposite value, so leaving
// it unset would fail.
TEST(FtpList, CandidatesAndFallback) {
  {
    control_pair p("500 unknown option\r\n150 here\r\n");
    bool used = true;
    EXPECT_EQ(ftp_list(p.client, nullptr, false, false, &used), RES_FTP_OK);
    EXPECT_FALSE(used);
    EXPECT_EQ(p.sent(), "LIST -a\r\nLIST\r\n");
  }
  {
    control_pair p("150 here\r\n");
    bool used = false;
    EXPECT_EQ(ftp_list(p.client, "sub", false, false, &used), RES_FTP_OK);
    EXPECT_TRUE(used);
    EXPECT_EQ(p.sent(), "LIST -a sub\r\n");
  }
  {
    // Both avoided: a plain LIST is still sent once.
    control_pair p("150 here\r\n");
    bool used = true;
    EXPECT_EQ(ftp_list(p.client, nullptr, true, true, &used), RES_FTP_OK);
    EXPECT_FALSE(used);
    EXPECT_EQ(p.sent(), "LIST\r\n");
  }
  {
    control_pair p("150 here\r\n");
    bool used = false;
    EXPECT_EQ(ftp_list(p.client, nullptr, false, true, &used), RES_FTP_OK);
    EXPECT_EQ(p.sent(), "LIST -a\r\n");
  }
  {
    control_pair p("550 no\r\n550 still no\r\n");
    bool used = false;
    EXPECT_EQ(ftp_list(p.client, nullptr, false, false, &used), RES_FTP_NO_SUCH_FILE);
  }
}

// Name and value match without regard to case and the value is returned in upper case; a missing
// parameter, an empty value or another name falls back to 'I'.
TEST(FtpProcessType, UrlParameters) {
  EXPECT_EQ(ftp_process_type(std::nullopt), 'I');
  EXPECT_EQ(ftp_process_type(std::string("type=a")), 'A');
  EXPECT_EQ(ftp_process_type(std::string("TYPE=i")), 'I');
  EXPECT_EQ(ftp_process_type(std::string("type=")), 'I');
  EXPECT_EQ(ftp_process_type(std::string("x=a")), 'I');
}

// Active mode over a real loopback TCP connection: the argument must name
// the control connection's local address and the port actually listened on.
TEST(FtpActive, ArgumentsNameTheListeningSocket) {
  int lsock = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the kernel pick a free one, and getsockname below reads it back so that
  // the client knows where to connect.
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lsock, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(lsock, reinterpret_cast<sockaddr *>(&sa), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  int server = accept(lsock, nullptr, nullptr);
  close(lsock);

  auto sent = [&]() {
    char buf[512];
    ssize_t n = read(server, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  auto port_of = [](int fd) {
    sockaddr_in a = {};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
  };

  ASSERT_EQ(write(server, "200 ok\r\n", 8), 8);
  int data = -1;
  ASSERT_EQ(ftp_port(client, &data), RES_FTP_OK);
  int p = port_of(data);
  // For a port of 51210 the two numbers would be 51210 >> 8 = 200 and 51210 & 255 = 10, the
  // reverse of the sum in the PASV parser.
  EXPECT_EQ(sent(), "PORT 127,0,0,1," + std::to_string(p >> 8) + "," + std::to_string(p & 255) + "\r\n");
  // A successful call hands over the listening socket, so it is closed here before data is reused.
  fd_close(data);

  ASSERT_EQ(write(server, "200 ok\r\n", 8), 8);
  ASSERT_EQ(ftp_eprt(client, &data), RES_FTP_OK);
  EXPECT_EQ(sent(), "EPRT |1|127.0.0.1|" + std::to_string(port_of(data)) + "|\r\n");
  fd_close(data);

  ASSERT_EQ(write(server, "200 ok\r\n", 8), 8);
  ASSERT_EQ(ftp_lprt(client, &data), RES_FTP_OK);
  p = port_of(data);
  // "4,4" is family and address length, and the 2 before the port is its length in bytes, as in
  // the LPSV replies above.
  EXPECT_EQ(sent(), "LPRT 4,4,127,0,0,1,2," + std::to_string(p >> 8) + "," + std::to_string(p & 255) + "\r\n");
  fd_close(data);

  ASSERT_EQ(write(server, "500 no\r\n", 8), 8);
  data = -1;
  EXPECT_EQ(ftp_port(client, &data), RES_FTP_PORT_FAILED);
  // After a refusal the caller gets no socket: data keeps its -1, so there is nothing to close.
  EXPECT_EQ(data, -1);
  close(client);
  close(server);
}

// The published test vectors of the one-time password algorithm with MD5.
TEST(FtpOpie, PublishedVectors) {
  // Six words of 11 bits hold the 64-bit result and a 2-bit checksum. The count is the number of
  // further hash rounds, so 0 still gives a full response.
  struct {
    const char *pass, *seed;
    int count;
    const char *words;
  } cases[] = {
      {"This is a test.", "TeSt", 0, "INCH SEA ANNE LONG AHEM TOUR"},
      {"This is a test.", "TeSt", 1, "EASE OIL FUM CURE AWRY AVIS"},
      {"This is a test.", "TeSt", 99, "BAIL TUFT BITS GANG CHEF THY"},
      {"AbCdEfGhIjK", "alpha1", 0, "FULL PEW DOWN ONCE MORT ARC"},
      {"AbCdEfGhIjK", "alpha1", 1, "FACT HOOF AT FIST SITE KENT"},
      {"AbCdEfGhIjK", "alpha1", 99, "BODE HOP JAKE STOW JUT RAP"},
      {"OTP's are good", "correct", 0, "ULAN NEW ARMY FUSE SUIT EYED"},
      {"OTP's are good", "correct", 1, "SKIM CULT LOB SLAM POE HOWL"},
      {"OTP's are good", "correct", 99, "LONG IVY JULY AJAR BOND LEE"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(skey_response(c.count, c.seed, c.pass), c.words) << c.seed << " " << c.count;
}

}  // namespace
