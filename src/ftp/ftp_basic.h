// The FTP command layer: one function per command, each writing the command
// on the control connection, reading the reply and turning it into a result
// code; the address arguments of PORT/LPRT/EPRT, the parsers of the
// PASV/LPSV/EPSV replies, the SYST classification and the PWD directory.
//
// Replies are outside input: a reply line is at most 4096 bytes, must end
// with a line feed and hold no NUL byte, and a multi-line reply has a bounded
// number of lines; anything else is a read failure, never a hang.
// Strings are returned by value; descriptors handed out (the listening
// socket of the active-mode commands) belong to the caller.
#pragma once

#include <optional>
#include <string>

#include "core/common.h"
#include "core/exits.h"
#include "net/connect.h"
#include "net/host.h"

enum stype {
  server_unix = 0,
  server_vms = 1,
  server_winnt = 2,
  server_macos = 3,
  server_os400 = 4,
  server_other = 5,
};

enum ustype {
  unix_type_l8 = 0,
  unix_multinet = 1,
  unix_other = 2,
};

// Continuation lines allowed in one reply before it counts as endless.
constexpr int ftp_max_reply_lines = 1000;

// "COMMAND VALUE\r\n" (or "COMMAND\r\n" without a value), with CR and LF in
// the value turned into spaces so that a value never makes a second command.
std::string ftp_request(const char *command, const char *value);

// Reads lines until the final one ("ddd "), which is stored in *LINE without
// its line end.  RES_FTP_READ_FAILED when the connection ends or the reply is
// malformed (the cause is logged).
uerr_t ftp_response(int fd, std::string *line);

uerr_t ftp_login(int csock, const char *user, const char *password);

// Active mode: a listening socket on the control connection's local address
// is stored in *LOCAL_SOCK on success.
uerr_t ftp_port(int csock, int *local_sock);
uerr_t ftp_lprt(int csock, int *local_sock);
uerr_t ftp_eprt(int csock, int *local_sock);

// Passive mode: the announced address and port.
uerr_t ftp_pasv(int csock, ip_address *addr, int *port);
uerr_t ftp_lpsv(int csock, ip_address *addr, int *port);
// ADDR is the control connection's peer on entry (it chooses "1" or "2");
// only *PORT is set.
uerr_t ftp_epsv(int csock, const ip_address *addr, int *port);

// The reply parsers of the three passive commands, on a final reply line.
uerr_t ftp_parse_pasv_reply(const std::string &line, ip_address *addr, int *port);
uerr_t ftp_parse_lpsv_reply(const std::string &line, ip_address *addr, int *port);
uerr_t ftp_parse_epsv_reply(const std::string &line, int *port);

uerr_t ftp_type(int csock, int type);
uerr_t ftp_cwd(int csock, const char *dir);
uerr_t ftp_rest(int csock, wgint offset);
uerr_t ftp_retr(int csock, const char *file);
uerr_t ftp_list(int csock, const char *file, bool avoid_list_a, bool avoid_list,
                bool *list_a_used);
uerr_t ftp_syst(int csock, stype *server_type, ustype *unix_type);
// The SYST classification of one reply line.
void ftp_classify_syst(const std::string &line, stype *server_type, ustype *unix_type);
uerr_t ftp_pwd(int csock, std::string *pwd);
uerr_t ftp_size(int csock, const char *file, wgint *size);

// The transfer type asked for by ";type=X" URL parameters; 'I' otherwise.
char ftp_process_type(const std::optional<std::string> &params);
