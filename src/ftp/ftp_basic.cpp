// FTP commands and replies on the control connection.
#include "ftp/ftp_basic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "ftp/ftp_opie.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/connect.h"
#include "transfer/body.h"
#include "util/numbers.h"
#include "util/strutil.h"

namespace {

// Speaks the client side of FTP on an already connected control socket. The command functions pass
// through `exchange`, which builds the request with `ftp_request`, writes it and has
// `ftp_response` read up to the final reply line; the first digit of that line then picks the
// result code. The passive replies go on to parsers that need no socket, while the active commands
// share `listen_and_send`, which opens the listening socket before announcing it. No state is kept
// here between calls, so the caller must keep the order: `ftp_login` comes first on a new
// connection, because it also reads the server's greeting.
bool starts_nocase(const std::string &s, const char *prefix) {
  return c_starts_with_nocase(s, prefix);
}

// Writes one request; false when the write failed.
bool send_request(int csock, const char *command, const char *value) {
  std::string request = ftp_request(command, value);
  return fd_write(csock, request.data(), static_cast<int>(request.size()), -1) >= 0;
}

// Sends COMMAND VALUE and reads the reply into *LINE.
uerr_t exchange(int csock, const char *command, const char *value, std::string *line) {
  // A failed write returns at once; waiting for a reply to a command that was not sent would block
  // or pick up some other reply.
  if (!send_request(csock, command, value)) return RES_WRITE_FAILED;
  return ftp_response(csock, line);
}

// An empty line gives NUL, which equals none of the digits the callers compare with, so it falls
// into their failure branches.
char first_digit(const std::string &line) { return line.empty() ? '\0' : line[0]; }

// The port of a reply must be a real one; a missing or overflowing number
// means the reply is not what the command asked for.
bool read_decimal(const char *&s, long limit, long *out) {
  // At least one digit is required, so an empty field is a failure rather than 0.
  if (!c_isdigit(static_cast<unsigned char>(*s))) return false;
  long n = 0;
  while (c_isdigit(static_cast<unsigned char>(*s))) {
    n = n * 10 + (*s++ - '0');
    // The limit is tested after each digit, so a long run of digits stops early: with limit 65535,
    // "655360" fails at its sixth digit. On failure `*out` is left unset, though S may already
    // have moved.
    if (n > limit) return false;
  }
  *out = n;
  return true;
}

// Shared body of PORT, LPRT and EPRT; ARGUMENT formats the address for the command. The socket
// must be listening before the command goes out, since the server may connect as soon as it has
// accepted it.
uerr_t listen_and_send(int csock, int *local_sock, const char *command,
                       std::string (*argument)(const ip_address &, int), bool ipv4_only) {
  ip_address local;
  // The data socket is bound to the control connection's own local address, the one the server is
  // known to reach this host by.
  if (!socket_ip_address(csock, &local, endpoint_local)) return RES_FTP_LOCAL_SOCKET_FAILED;
  // PORT has room for four address bytes only, so an IPv6 control connection fails here before
  // anything is sent.
  if (ipv4_only && local.family != AF_INET) return RES_FTP_LOCAL_SOCKET_FAILED;
  // Port 0 asks for any free port; `bind_local` stores the chosen one in `port`, which the
  // argument must carry.
  int port = 0;
  connection lsock(bind_local(&local, &port), std::string(), 0);
  if (!lsock.is_open()) return RES_FTP_LOCAL_SOCKET_FAILED;
  std::string arg = argument(local, port);
  std::string line;
  uerr_t err = exchange(csock, command, arg.c_str(), &line);
  if (err != RES_FTP_OK) return err;
  // Until the server has agreed with a 2xx reply, `lsock` keeps the descriptor; only success hands
  // it to the caller, so `*local_sock` is not touched on failure.
  if (first_digit(line) != '2') return RES_FTP_PORT_FAILED;
  *local_sock = lsock.release();
  return RES_FTP_OK;
}

std::string port_argument(const ip_address &a, int port) {
  return aprintf("%d,%d,%d,%d,%d,%d", a.data[0], a.data[1], a.data[2], a.data[3],
                 (port >> 8) & 0xff, port & 0xff);
}

std::string lprt_argument(const ip_address &a, int port) {
  std::string s;
  int len = a.family == AF_INET ? 4 : 16;
  s = aprintf("%d,%d", a.family == AF_INET ? 4 : 6, len);
  for (int i = 0; i < len; ++i) s += aprintf(",%d", a.data[i]);
  s += aprintf(",2,%d,%d", (port >> 8) & 0xff, port & 0xff);
  return s;
}

std::string eprt_argument(const ip_address &a, int port) {
  return aprintf("|%d|%s|%d|", a.family == AF_INET ? 1 : 2, print_address(&a).c_str(), port);
}

}  // namespace

std::string ftp_request(const char *command, const char *value) {
  std::string req;
  // A null value and an empty one differ: null sends the bare command, while an empty string still
  // adds the space after it.
  if (value) {
    std::string v = value;
    // The replacement is one for one, so the value keeps its length; a CR LF pair becomes two
    // spaces. The old text is kept only for the debug message.
    if (v.find_first_of("\r\n") != std::string::npos) {
      std::string old = v;
      for (char &c : v)
        if (c == '\r' || c == '\n') c = ' ';
      DEBUGP(("\nDetected newlines in %s \"%s\"; changing to %s \"%s\"\n", command,
              quotearg_style(escape_quoting_style, old).c_str(), command,
              quotearg_style(escape_quoting_style, v).c_str()));
    }
    req = concat_strings(command, " ", v, "\r\n");
  } else {
    req = concat_strings(command, "\r\n");
  }
  // The password never reaches the log, whatever the verbosity.
  bool pass = strncmp(req.c_str(), "PASS", 4) == 0;
  // The log formats add their own line end, so the last two bytes of the request are cut off
  // before quoting.
  if (opt.serverresponse) {
    if (pass)
      logputs(log_always, "--> PASS Ytnkfz Tlgtj!\n\n");
    else
      logprintf(log_always, "--> %s\r\n\n",
                quotearg_style(escape_quoting_style, std::string_view(req).substr(0, req.size() - 2)).c_str());
  } else if (opt.debug) {
    if (pass)
      debug_logprintf("\n--> PASS Ytnkfz Tlgtj!\n\n");
    else
      debug_logprintf("\n--> %s\r\n\n",
                      quotearg_style(escape_quoting_style, std::string_view(req).substr(0, req.size() - 2)).c_str());
  }
  return req;
}

uerr_t ftp_response(int fd, std::string *line) {
  // The bound is inclusive: 1000 continuation lines may come before the final one, and a server
  // that never ends its reply makes the call fail.
  for (int n = 0; n <= ftp_max_reply_lines; ++n) {
    // Cleared so that an ENOMEM seen below comes from this read, where it marks an overlong line,
    // and not from some earlier call.
    errno = 0;
    std::optional<std::string> got = fd_read_line(fd);
    if (!got) {
      if (errno == ENOMEM)
        logputs(log_notquiet, _("Server reply line is too long.\n"));
      return RES_FTP_READ_FAILED;
    }
    std::string &l = *got;
    // A last line without a line feed means the connection ended in the middle of it, so even a
    // complete looking "226 " is not accepted.
    if (l.empty() || l.back() != '\n') {
      logputs(log_notquiet, _("Server reply is not ended by a line feed.\n"));
      return RES_FTP_READ_FAILED;
    }
    l.pop_back();
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Later code walks the reply as a C string, where a NUL would hide everything behind it.
    if (l.find('\0') != std::string::npos) {
      logputs(log_notquiet, _("Server reply holds a NUL byte.\n"));
      return RES_FTP_READ_FAILED;
    }
    if (opt.serverresponse)
      logprintf(log_notquiet, "%s\n", quotearg_style(escape_quoting_style, l).c_str());
    else if (opt.debug)
      debug_logprintf("%s\n", quotearg_style(escape_quoting_style, l).c_str());
    // Only three digits and a space end the reply. "230-Welcome" and free text are continuation
    // lines: they are logged and dropped, and the caller sees the final line alone.
    if (l.size() >= 4 && c_isdigit(static_cast<unsigned char>(l[0])) &&
        c_isdigit(static_cast<unsigned char>(l[1])) &&
        c_isdigit(static_cast<unsigned char>(l[2])) && l[3] == ' ') {
      *line = std::move(l);
      return RES_FTP_OK;
    }
  }
  logputs(log_notquiet, _("Server reply has too many lines.\n"));
  return RES_FTP_READ_FAILED;
}

uerr_t ftp_login(int csock, const char *user, const char *password) {
  std::string line;
  // The server speaks first. Without reading the greeting here, it would be taken for the reply to
  // USER, and every later reply would be off by one.
  uerr_t err = ftp_response(csock, &line);
  if (err != RES_FTP_OK) return err;
  if (first_digit(line) != '2') return RES_FTP_SERVER_ERROR;

  err = exchange(csock, "USER", user, &line);
  if (err != RES_FTP_OK) return err;
  // A 2xx reply to USER means that no password is wanted, so PASS is not sent; 3xx asks for one.
  if (first_digit(line) == '2') return RES_FTP_OK;
  if (first_digit(line) != '3') return RES_FTP_LOGIN_REFUSED;

  // The plain password is the answer unless the reply holds a one-time password challenge; a null
  // password is sent as an empty one.
  std::string answer = password ? password : "";
  static const char *const otp_prefixes[] = {"331 s/key ", "331 opiekey "};
  for (const char *prefix : otp_prefixes) {
    if (!starts_nocase(line, prefix)) continue;
    const char *s = line.c_str() + strlen(prefix);
    long count;
    // After "331 s/key 99 ab1234 required" this reads the count 99, and the seed below becomes
    // "ab1234". The limit keeps the count within an int for the cast. A malformed challenge ends
    // the login, so the plain password is not sent in answer to it.
    if (!read_decimal(s, 1L << 30, &count) || *s != ' ') return RES_FTP_LOGIN_REFUSED;
    ++s;
    // A seed holds no blanks; whatever text follows it is not part of it.
    std::string seed(s, strcspn(s, " "));
    answer = skey_response(static_cast<int>(count), seed.c_str(), password ? password : "");
    break;
  }
  err = exchange(csock, "PASS", answer.c_str(), &line);
  if (err != RES_FTP_OK) return err;
  // The two login errors differ for the retry loop: `classify` in ftp_loop.cpp tries again after
  // RES_FTP_LOGIN_REFUSED but treats RES_FTP_LOGIN_INCORRECT as fatal.
  return first_digit(line) == '2' ? RES_FTP_OK : RES_FTP_LOGIN_INCORRECT;
}

uerr_t ftp_port(int csock, int *local_sock) {
  return listen_and_send(csock, local_sock, "PORT", port_argument, true);
}

uerr_t ftp_lprt(int csock, int *local_sock) {
  return listen_and_send(csock, local_sock, "LPRT", lprt_argument, false);
}

uerr_t ftp_eprt(int csock, int *local_sock) {
  return listen_and_send(csock, local_sock, "EPRT", eprt_argument, false);
}

uerr_t ftp_parse_pasv_reply(const std::string &line, ip_address *addr, int *port) {
  if (first_digit(line) != '2') return RES_FTP_NO_PASV;
  if (line.size() < 5) return RES_FTP_BAD_PASV;
  // Starts behind the reply code, whose own digits would otherwise be read as the address, and
  // skips the server's wording up to the first digit.
  const char *s = line.c_str() + 4;
  while (*s && !c_isdigit(static_cast<unsigned char>(*s))) ++s;
  if (!*s) return RES_FTP_BAD_PASV;
  unsigned char tmp[6];
  for (int i = 0; i < 6; ++i) {
    unsigned v = 0;
    for (; c_isdigit(static_cast<unsigned char>(*s)); ++s) v = (v * 10 + (*s - '0')) & 0xff;
    tmp[i] = static_cast<unsigned char>(v);
    if (*s == ',')
      ++s;
    else if (i < 5)
      return RES_FTP_BAD_PASV;
  }
  *addr = ip_address{};
  // The outputs are written only once all six numbers are read, so a failed parse leaves the
  // caller's address and port as they were.
  addr->family = AF_INET;
  memcpy(addr->data, tmp, 4);
  *port = (tmp[4] << 8) + tmp[5];
  return RES_FTP_OK;
}

uerr_t ftp_parse_lpsv_reply(const std::string &line, ip_address *addr, int *port) {
  if (first_digit(line) != '2') return RES_FTP_NO_PASV;
  if (line.size() < 5) return RES_FTP_BAD_PASV;
  const char *s = line.c_str() + 4;
  while (*s && !c_isdigit(static_cast<unsigned char>(*s))) ++s;
  if (!*s) return RES_FTP_BAD_PASV;
  auto number = [&s](long limit, long *out) { return read_decimal(s, limit, out); };
  auto comma = [&s]() {
    if (*s != ',') return false;
    ++s;
    return true;
  };
  long af, addrlen, portlen, hi, lo;
  if (!number(255, &af) || (af != 4 && af != 6) || !comma()) return RES_FTP_BAD_PASV;
  // The length must fit the family, 4 bytes for family 4 and 16 for family 6, which also keeps the
  // loop below inside `bytes`.
  if (!number(255, &addrlen) || addrlen > 16 || (af == 4 && addrlen != 4) ||
      (af == 6 && addrlen != 16) || !comma())
    return RES_FTP_BAD_PASV;
  unsigned char bytes[16] = {};
  for (long i = 0; i < addrlen; ++i) {
    long b;
    if (!number(255, &b) || !comma()) return RES_FTP_BAD_PASV;
    bytes[i] = static_cast<unsigned char>(b);
  }
  if (!number(255, &portlen) || portlen >= 3 || !comma()) return RES_FTP_BAD_PASV;
  if (!number(255, &hi) || !comma() || !number(255, &lo)) return RES_FTP_BAD_PASV;
  *addr = ip_address{};
  addr->family = af == 4 ? AF_INET : AF_INET6;
  memcpy(addr->data, bytes, static_cast<size_t>(addrlen));
  *port = static_cast<int>((hi << 8) + lo);
  DEBUGP(("lpsv addr is: %s\n", print_address(addr).c_str()));
  DEBUGP(("tmpprt[0] is: %d\n", static_cast<int>(hi)));
  DEBUGP(("tmpprt[1] is: %d\n", static_cast<int>(lo)));
  DEBUGP(("*port is: %d\n", *port));
  return RES_FTP_OK;
}

uerr_t ftp_parse_epsv_reply(const std::string &line, int *port) {
  if (first_digit(line) != '2') return RES_FTP_NO_PASV;
  size_t open = line.find('(');
  if (open == std::string::npos) return RES_FTP_BAD_PASV;
  const char *s = line.c_str() + open + 1;
  // The delimiter is whatever character follows the parenthesis, usually "|"; it must be
  // printable, which also rules out the end of the string.
  unsigned char d = static_cast<unsigned char>(*s);
  if (d <= ' ' || d == 0x7f) return RES_FTP_BAD_PASV;
  ++s;
  // In "229 Ok (|||5001|)" the three delimiters enclose empty family and address fields. The first
  // test fails at the string's end, so `s[1]` is read only when there is something before it.
  if (static_cast<unsigned char>(*s) != d || static_cast<unsigned char>(s[1]) != d)
    return RES_FTP_BAD_PASV;
  s += 2;
  long p;
  if (!read_decimal(s, 65535, &p)) return RES_FTP_BAD_PASV;
  if (static_cast<unsigned char>(*s) != d || s[1] != ')') return RES_FTP_BAD_PASV;
  *port = static_cast<int>(p);
  return RES_FTP_OK;
}

uerr_t ftp_pasv(int csock, ip_address *addr, int *port) {
  std::string line;
  uerr_t err = exchange(csock, "PASV", nullptr, &line);
  if (err != RES_FTP_OK) return err;
  return ftp_parse_pasv_reply(line, addr, port);
}

uerr_t ftp_lpsv(int csock, ip_address *addr, int *port) {
  std::string line;
  uerr_t err = exchange(csock, "LPSV", nullptr, &line);
  if (err != RES_FTP_OK) return err;
  return ftp_parse_lpsv_reply(line, addr, port);
}

uerr_t ftp_epsv(int csock, const ip_address *addr, int *port) {
  std::string line;
  // "1" asks for an IPv4 data port and "2" for an IPv6 one. The reply names no address, so the
  // caller goes on using the one it passed in.
  uerr_t err = exchange(csock, "EPSV", addr->family == AF_INET ? "1" : "2", &line);
  if (err != RES_FTP_OK) return err;
  DEBUGP(("respline is %s\n", quotearg_style(escape_quoting_style, line).c_str()));
  return ftp_parse_epsv_reply(line, port);
}

uerr_t ftp_type(int csock, int type) {
  char t[2] = {static_cast<char>(type), '\0'};
  std::string line;
  uerr_t err = exchange(csock, "TYPE", t, &line);
  if (err != RES_FTP_OK) return err;
  return first_digit(line) == '2' ? RES_FTP_OK : RES_FTP_TYPE_FAILED;
}

uerr_t ftp_cwd(int csock, const char *dir) {
  std::string line;
  uerr_t err = exchange(csock, "CWD", dir, &line);
  if (err != RES_FTP_OK) return err;
  // A 5xx is a lasting refusal and counts as a missing directory, which the retry loop does not
  // repeat; other failures become RES_FTP_READ_FAILED, which it does.
  if (first_digit(line) == '5') return RES_FTP_NO_SUCH_FILE;
  return first_digit(line) == '2' ? RES_FTP_OK : RES_FTP_READ_FAILED;
}

uerr_t ftp_rest(int csock, wgint offset) {
  std::string line;
  uerr_t err = exchange(csock, "REST", number_to_static_string(offset).c_str(), &line);
  if (err != RES_FTP_OK) return err;
  // Success is 3xx here, not 2xx: the server has noted the offset and waits for the transfer
  // command, which has to follow.
  return first_digit(line) == '3' ? RES_FTP_OK : RES_FTP_REST_FAILED;
}

uerr_t ftp_retr(int csock, const char *file) {
  std::string line;
  uerr_t err = exchange(csock, "RETR", file, &line);
  if (err != RES_FTP_OK) return err;
  if (first_digit(line) == '5') return RES_FTP_NO_SUCH_FILE;
  // A 1xx reply only announces the transfer. The final reply arrives after the data and is left
  // unread here for the caller.
  return first_digit(line) == '1' ? RES_FTP_OK : RES_FTP_READ_FAILED;
}

uerr_t ftp_list(int csock, const char *file, bool avoid_list_a, bool avoid_list,
                bool *list_a_used) {
  static const char *const candidates[] = {"LIST -a", "LIST"};
  *list_a_used = false;
  uerr_t err = RES_FTP_READ_FAILED;
  bool tried = false;
  // "LIST -a" goes first and LIST is the fallback when it is refused. With both avoid flags set,
  // `tried` is still false at the second round, so plain LIST is sent and the server is always
  // asked at least once.
  for (int i = 0; i < 2; ++i) {
    if (i == 0 && avoid_list_a) {
      DEBUGP(("(skipping \"LIST -a\")"));
      continue;
    }
    // A plain LIST is skipped only when "LIST -a" has been tried already.
    if (i == 1 && avoid_list && tried) {
      DEBUGP(("(skipping \"LIST\")"));
      continue;
    }
    tried = true;
    std::string line;
    err = exchange(csock, candidates[i], file, &line);
    if (err != RES_FTP_OK) return err;
    if (first_digit(line) == '1') {
      *list_a_used = i == 0;
      return RES_FTP_OK;
    }
    // Remembered rather than returned, so that the next candidate gets its turn; if it is skipped,
    // this is the result.
    err = first_digit(line) == '5' ? RES_FTP_NO_SUCH_FILE : RES_FTP_READ_FAILED;
  }
  return err;
}

void ftp_classify_syst(const std::string &line, stype *server_type, ustype *unix_type) {
  *unix_type = unix_other;
  // The system name is the second word of the reply, compared without regard to case: "215 UNIX
  // Type: L8" gives "UNIX", hence `server_unix` and `unix_type_l8`. A reply without a second word
  // is `server_other`.
  size_t start = line.find(' ');
  std::string word;
  if (start != std::string::npos) {
    start = line.find_first_not_of(' ', start);
    if (start != std::string::npos) {
      size_t end = line.find(' ', start);
      word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  if (word.empty()) {
    *server_type = server_other;
  } else if (c_strcaseeq(word, "VMS")) {
    *server_type = server_vms;
  } else if (c_strcaseeq(word, "UNIX")) {
    *server_type = server_unix;
    if (starts_nocase(line, "215 UNIX Type: L8"))
      *unix_type = unix_type_l8;
    else if (starts_nocase(line, "215 UNIX MultiNet Unix Emulation V5.3(93)"))
      *unix_type = unix_multinet;
  } else if (c_strcaseeq(word, "WINDOWS_NT") || c_strcaseeq(word, "WINDOWS2000")) {
    *server_type = server_winnt;
  } else if (c_strcaseeq(word, "MACOS")) {
    *server_type = server_macos;
  } else if (c_strcaseeq(word, "OS/400")) {
    *server_type = server_os400;
  } else {
    *server_type = server_other;
  }
}

uerr_t ftp_syst(int csock, stype *server_type, ustype *unix_type) {
  std::string line;
  uerr_t err = exchange(csock, "SYST", nullptr, &line);
  if (err != RES_FTP_OK) return err;
  if (first_digit(line) == '5') return RES_FTP_SERVER_ERROR;
  ftp_classify_syst(line, server_type, unix_type);
  return RES_FTP_OK;
}

uerr_t ftp_pwd(int csock, std::string *pwd) {
  std::string line;
  uerr_t err = exchange(csock, "PWD", nullptr, &line);
  if (err != RES_FTP_OK) return err;
  if (first_digit(line) == '5') return RES_FTP_SERVER_ERROR;
  size_t open = line.find('"');
  if (open == std::string::npos) return RES_FTP_SERVER_ERROR;
  size_t close = line.find('"', open + 1);
  // The directory is the text between the first two quotes: `257 "/home/u" is current` gives
  // /home/u. An empty pair is an error, so a successful call never yields an empty directory.
  if (close == std::string::npos || close == open + 1) return RES_FTP_SERVER_ERROR;
  *pwd = line.substr(open + 1, close - open - 1);
  return RES_FTP_OK;
}

uerr_t ftp_size(int csock, const char *file, wgint *size) {
  *size = 0;
  std::string line;
  uerr_t err = exchange(csock, "SIZE", file, &line);
  if (err != RES_FTP_OK) return err;
  // A server that refuses SIZE is no failure; the size stays 0, meaning unknown, and the transfer
  // can go on.
  if (first_digit(line) == '5') return RES_FTP_OK;
  if (line.size() > 4) {
    errno = 0;
    char *end;
    long long v = strtoll(line.c_str() + 4, &end, 10);
    // "213 1024" gives 1024. A number that is missing, negative or too large for `long long`
    // leaves the size at 0.
    if (errno == 0 && end != line.c_str() + 4 && v > 0) *size = v;
  }
  return RES_FTP_OK;
}

char ftp_process_type(const std::optional<std::string> &params) {
  // The length test makes sure there is a letter after "type=": "type=a" gives 'A', while a bare
  // "type=" falls back to 'I'.
  if (params && params->size() > 5 && c_starts_with_nocase(*params, "type="))
    return c_toupper((*params)[5]);
  return 'I';
}
