// The FTP transaction: login, server type, directory, data connection,
// RETR or LIST into the local file, and the final reply.
#include "ftp/ftp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "log/rate.h"
#include "net/connect.h"
#include "rules/rules.h"
#include "netrc/netrc.h"
#include "transfer/body.h"
#include "transfer/local_file.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"

namespace {

// Names from the URL and lines of a listing pass through here before they are logged.
std::string esc(std::string_view s) { return quotearg_style(escape_quoting_style, s); }

// START is the resume offset. With size 5000 and start 3000 the line gives 5000 as the length and
// 2000 as remaining, each with a human-readable form because both reach 1024.
void print_length(wgint size, wgint start, bool authoritative) {
  logprintf(log_verbose, _("Length: %s"), number_to_static_string(size).c_str());
  if (size >= 1024) logprintf(log_verbose, " (%s)", human_readable(size, 10, 1).c_str());
  if (start > 0) {
    // The remainder is tested apart from the total: size 5000 with start 4500 shows the short form
    // for 5000 but a bare 500 for the rest.
    if (size - start >= 1024)
      logprintf(log_verbose, _(", %s (%s) remaining"), number_to_static_string(size - start).c_str(),
                human_readable(size - start, 10, 1).c_str());
    else
      logprintf(log_verbose, _(", %s remaining"), number_to_static_string(size - start).c_str());
  }
  logputs(log_verbose, authoritative ? "\n" : _(" (unauthoritative)\n"));
}

// "==> X ... " lines are replaced by the raw replies with -S.
void step(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Callers leave the line open after the command name. step_done(), or a newline logged on an error
// path, ends it.
void step(const char *fmt, ...) {
  if (opt.serverresponse) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = vaprintf(fmt, ap);
  va_end(ap);
  logputs(log_verbose, s.c_str());
}

// Silent under the same condition as step(), so no stray "done." appears between raw replies.
void step_done(const char *text) {
  if (!opt.serverresponse) logputs(log_verbose, text);
}

// The address family of the control connection picks the command: PASV for IPv4, otherwise EPSV,
// with LPSV tried only when EPSV gives RES_FTP_NO_PASV. On success *addr is the control peer's
// address, so only *port really comes from the server.
uerr_t ftp_do_pasv(int csock, ip_address *addr, int *port) {
  ip_address peer;
  if (!socket_ip_address(csock, &peer, endpoint_peer)) return RES_FTP_READ_FAILED;
  uerr_t err;
  if (peer.family == AF_INET) {
    step("==> PASV ... ");
    err = ftp_pasv(csock, addr, port);
  } else {
    step("==> EPSV ... ");
    err = ftp_epsv(csock, &peer, port);
    // An EPSV reply carries a port but no address, so the address is filled in from the peer.
    if (err == RES_FTP_OK) {
      *addr = peer;
    } else if (err == RES_FTP_NO_PASV) {
      step("==> LPSV ... ");
      err = ftp_lpsv(csock, addr, port);
    }
  }
  if (err != RES_FTP_OK) return err;
  // A hostile server may name any host in its reply; the data connection
  // goes to the host the control connection reached, on the port given.
  if (addr->family != peer.family || memcmp(addr->data, peer.data, sizeof peer.data) != 0) {
    std::string named = print_address(addr);
    DEBUGP(("The passive reply names %s; connecting to the server's own address %s instead.\n",
            named.c_str(), print_address(&peer).c_str()));
  }
  *addr = peer;
  return RES_FTP_OK;
}

// Active-mode counterpart of ftp_do_pasv(). Only a refused EPRT leads to LPRT; other results, such
// as a local socket failure, go back to the caller unchanged.
uerr_t ftp_do_port(int csock, int *local_sock) {
  ip_address peer;
  if (!socket_ip_address(csock, &peer, endpoint_peer)) return RES_FTP_READ_FAILED;
  if (peer.family == AF_INET) {
    step("==> PORT ... ");
    return ftp_port(csock, local_sock);
  }
  step("==> EPRT ... ");
  uerr_t err = ftp_eprt(csock, local_sock);
  if (err == RES_FTP_PORT_FAILED) {
    step("==> LPRT ... ");
    err = ftp_lprt(csock, local_sock);
  }
  return err;
}

// Holds copies, so the result does not depend on the lifetime of the pointers it was built from.
struct credentials {
  std::string user, password;
};

// The option credentials belong to the server the user named; a server
// reached by a redirection gets only what the URL and .netrc give it.
credentials ftp_credentials(const url *u, bool own_origin) {
  // A null pointer means "not given yet"; an empty user or password from the URL is non-null and
  // counts as given.
  const char *user = u->user ? u->user->c_str() : nullptr;
  const char *pass = u->passwd ? u->passwd->c_str() : nullptr;
  // This runs before the options are looked at, and they fill only what is still null, so a .netrc
  // entry wins over the option credentials.
  search_netrc(u->host.c_str(), &user, &pass, true);
  if (!own_origin) return {user ? user : "anonymous", pass ? pass : "-anon@"};
  // User and password are filled in separately. A URL with user "bob" and no password, with
  // nothing in .netrc, is paired with the option password. The FTP-specific option comes before
  // the general one, and the anonymous values come last.
  if (!user) user = opt.ftpuser ? opt.ftpuser->c_str() : opt.user ? opt.user->c_str() : nullptr;
  if (!pass)
    pass = opt.ftppassword ? opt.ftppassword->c_str()
           : opt.password  ? opt.password->c_str()
                           : nullptr;
  return {user ? user : "anonymous", pass ? pass : "-anon@"};
}

}  // namespace

// Looks for a parenthesised number followed by "byte". In "a (1) b (2048 bytes)" the first number
// is followed by ")" and is passed over, so the result is 2048. Zero means no size was found.
wgint ftp_expected_bytes(const std::string &line) {
  size_t pos = 0;
  while ((pos = line.find('(', pos)) != std::string::npos) {
    ++pos;
    const char *s = line.c_str() + pos;
    // The position is already past this parenthesis, so the next search moves on and the loop
    // ends.
    if (!c_isdigit(static_cast<unsigned char>(*s))) continue;
    wgint n = 0;
    bool overflow = false;
    while (c_isdigit(static_cast<unsigned char>(*s))) {
      // The bound leaves room for the largest digit: n * 10 + 9 still fits when n is at most
      // (INT64_MAX - 9) / 10. Once the bound is passed n stops growing, the remaining digits are
      // only skipped, and the number is rejected.
      if (n > (INT64_MAX - 9) / 10) overflow = true;
      else n = n * 10 + (*s - '0');
      ++s;
    }
    while (*s == ' ' || *s == '\t') ++s;
    // Case is ignored and only four letters are compared, so "byte", "bytes" and "Bytes" all
    // match. A number without the word sends the search on to the next parenthesis.
    if (!overflow && c_strncasecmp(s, "byte", 4) == 0) return n;
  }
  return 0;
}

// One transaction as a sequence of steps over its exchange record: each
// step does one thing and names the next; `finished` ends the exchange with
// the result stored in the record.
namespace {

// The usual path runs in this order, with three exceptions: a logged-in session enters at cwd,
// port is visited only from data_connection, and listing_done may go back to data_connection for
// another LIST.
enum class ftp_step {
  connect, login, syst, pwd, type, cwd, size, data_connection, port, rest, retr, list,
  accept, open_file, read_body, final_reply, listing_done, finished
};

// The result of fclose() is dropped here. ftp_state_read_body() therefore closes the file itself,
// where a failed last flush must be noticed.
struct stream_closer {
  void operator()(FILE *f) const { fclose(f); }
};

// State shared by the steps of one getftp() call. The members without an initializer come first
// and are filled by position in getftp(), so their order must match the list there.
struct ftp_exchange {
  url *u;
  ftp_connection *con;
  int cmd;                     // what this call does (DO_* and keep_connection)
  wgint passed_expected_bytes; // the size the listing gave, or 0
  wgint restval;               // where the local file ends
  int count;                   // the try, from 1
  // Starts at restval and grows with the body, so it counts the bytes already on disk as well.
  wgint *qtyread;
  // Written from the final reply of a transfer and read back by the RETR and LIST steps when SIZE
  // was not asked.
  wgint *last_expected_bytes;
  FILE *warc_tmp;
  connection csock{};          // the control connection while the call runs
  connection dtsock{};         // the data connection
  connection local_sock{};     // listening for it in active mode
  wgint expected_bytes = 0;
  // Set once SIZE has been asked, even if the answer gave no number; expected_bytes may still be 0
  // then.
  bool got_expected = false;
  // The server ignored the resume offset and sends from byte 0, so the body reader is told to skip
  // the first restval bytes.
  bool rest_failed = false;
  // Belongs to the latest LIST only and is cleared in the REST step, while list_a_bytes must
  // survive the second pass.
  bool list_a_used = false;
  wgint list_a_bytes = 0;      // what "LIST -a" brought, for the comparison
  wgint before = 0;            // *qtyread when this data transfer began
  std::unique_ptr<FILE, stream_closer> file{};  // the local file, unless shared
  FILE *out = nullptr;         // where the body goes: FILE or the -O stream
  // -1 is a failure on the data connection, -2 a failure to write the local file, and -3, when
  // warc_tmp is set, a failure to write that stream.
  int read_res = 0;            // of fd_read_body
  std::string read_error{}, tms{}, rate{};
  uerr_t result = RES_FINISHED;

  bool listing() const { return cmd & DO_LIST; }
  // Returns a reference, so the empty fallback has to be static to outlive the call.
  const std::string &target() const {
    static const std::string none;
    return con->target ? con->target->path : none;
  }
};

// Leaves the sockets alone: a control connection still open here goes back to the caller if
// keep_connection is set.
ftp_step finish(ftp_exchange &x, uerr_t err) {
  x.result = err;
  return ftp_step::finished;
}

// The control connection and any data connection go; the session must
// log in again.
ftp_step close_all(ftp_exchange &x, uerr_t err) {
  // After this, getftp() hands back a closed connection even with keep_connection, which is how
  // the caller's record shows that the session is gone.
  x.csock.close();
  x.dtsock.close();
  x.local_sock.close();
  return finish(x, err);
}

// These two results mean the control connection itself broke. The steps test for them before they
// read any meaning into other errors.
bool io_failure(uerr_t err) { return err == RES_FTP_READ_FAILED || err == RES_WRITE_FAILED; }

// The leading newline ends the "==> X ... " line that step() left open.
ftp_step io_fail(ftp_exchange &x, uerr_t err) {
  logputs(log_verbose, "\n");
  if (err == RES_FTP_READ_FAILED)
    logputs(log_notquiet, _("Error in server response, closing control connection.\n"));
  else
    logputs(log_notquiet, _("Write failed, closing control connection.\n"));
  return close_all(x, err);
}

// With a proxy the socket goes to the proxy's host and port, and the real host is named only at
// login. Failures need no clean-up because no socket is held yet.
ftp_step ftp_state_connect(ftp_exchange &x) {
  const url *proxy = x.con->proxy;
  const char *host = proxy ? proxy->host.c_str() : x.u->host.c_str();
  int port = proxy ? proxy->port : x.u->port;
  connect_outcome opened = connection_open(host, port, nullptr);
  if (opened.status == connect_status::host_unresolved) return finish(x, RES_HOST_FAILED);
  // The two results tell the caller whether another try may help: RES_CONNECT_FAILED for errors
  // judged retryable, RES_CONNECT_IMPOSSIBLE for the others.
  if (opened.status != connect_status::ok)
    return finish(x, retryable_socket_connect_error(opened.error) ? RES_CONNECT_FAILED
                                                                  : RES_CONNECT_IMPOSSIBLE);
  x.csock = std::move(opened.conn);
  return ftp_step::login;
}

ftp_step ftp_state_login(ftp_exchange &x) {
  credentials cred = ftp_credentials(x.u, x.con->own_origin);
  logprintf(log_verbose, _("Logging in as %s ... "), esc(cred.user).c_str());
  if (opt.serverresponse) logputs(log_always, "\n");
  std::string login_user = cred.user;
  // The proxy learns the real server from the user name: user "anonymous" for host "h" is sent as
  // "anonymous@h". The log line above shows the plain name.
  if (x.con->proxy) login_user = concat_strings(cred.user, "@", x.u->host);
  uerr_t err = ftp_login(x.csock.fd(), login_user.c_str(), cred.password.c_str());
  const char *why = nullptr;
  // Any result not listed counts as a successful login, so a new error code from ftp_login() needs
  // a case of its own here.
  switch (err) {
  case RES_FTP_READ_FAILED:
  case RES_WRITE_FAILED:
    return io_fail(x, err);
  case RES_FTP_SERVER_ERROR:
    why = _("Error in server greeting.\n");
    break;
  case RES_FTP_LOGIN_REFUSED:
    why = _("The server refuses login.\n");
    break;
  case RES_FTP_LOGIN_INCORRECT:
    why = _("Login incorrect.\n");
    break;
  default:
    step_done(_("Logged in!\n"));
    return ftp_step::syst;
  }
  logputs(log_verbose, "\n");
  logputs(log_notquiet, why);
  return close_all(x, err);
}

// The answer decides how cwd_steps() builds paths and which LIST form is used. A server error is
// only reported, and the exchange goes on.
ftp_step ftp_state_syst(ftp_exchange &x) {
  ftp_connection *con = x.con;
  step("==> SYST ... ");
  uerr_t err = ftp_syst(x.csock.fd(), &con->server_type, &con->unix_type);
  if (io_failure(err)) return io_fail(x, err);
  if (err == RES_FTP_SERVER_ERROR)
    logputs(log_notquiet, _("Server error, can't determine system type.\n"));
  else
    step_done(_("done.    "));
  // Setting st_list_a_settled up front keeps ftp_state_listing_done() from fetching a listing
  // twice to compare the two forms.
  if (con->server_type == server_vms ||
      (con->server_type == server_unix && con->unix_type == unix_multinet)) {
    DEBUGP(("\n%s: I know it and I will use \"LIST\" as standard list command\n",
            con->server_type == server_vms ? "VMS" : "MultiNet"));
    con->status |= st_list_a_settled | st_avoid_list_a;
  } else if (con->server_type == server_unix && con->unix_type == unix_type_l8) {
    DEBUGP(("\nUNIX TYPE L8: I know it and I will use \"LIST -a\" as standard list command\n"));
    con->status |= st_list_a_settled | st_avoid_list;
  }
  return ftp_step::pwd;
}

// The directory is kept because cwd_steps() resolves relative paths against it. If the server
// cannot tell, "/" is assumed, so "pub" becomes "/pub".
ftp_step ftp_state_pwd(ftp_exchange &x) {
  step("==> PWD ... ");
  uerr_t err = ftp_pwd(x.csock.fd(), &x.con->initial_dir);
  if (io_failure(err)) return io_fail(x, err);
  // A character, not a one-byte string: GCC 12 warns falsely (-Wrestrict).
  if (err == RES_FTP_SERVER_ERROR) x.con->initial_dir.assign(1, '/');
  step_done(_("done.\n"));
  return ftp_step::type;
}

// The type letter comes from the URL's parameters. A refusal ends the session, so nothing is
// fetched in a mode other than the one asked for.
ftp_step ftp_state_type(ftp_exchange &x) {
  char type = ftp_process_type(x.u->params);
  step("==> TYPE %c ... ", type);
  uerr_t err = ftp_type(x.csock.fd(), type);
  if (io_failure(err)) return io_fail(x, err);
  if (err == RES_FTP_TYPE_FAILED) {
    logputs(log_verbose, "\n");
    logprintf(log_notquiet, _("Unknown type `%c', closing control connection.\n"), type);
    return close_all(x, err);
  }
  step_done(_("done.  "));
  return ftp_step::cwd;
}

// The CWD commands that reach the URL's directory from the initial one,
// as the server's kind of paths asks; SHOWN is the directory the messages
// name and FIRST the number of the first command.
struct cwd_plan {
  std::vector<std::string> steps;
  std::string shown;
  // Becomes 0 when an extra step precedes the target, so that the target itself is still shown as
  // number 1.
  int first = 1;
};

cwd_plan cwd_steps(const ftp_connection &con, std::string target) {
  // On a server that is not Unix, "C:/pub" is absolute and must not get a prefix. On a Unix server
  // "C:" is an ordinary relative name.
  bool drive = con.server_type != server_unix && target.size() >= 2 &&
               c_isalpha(static_cast<unsigned char>(target[0])) && target[1] == ':';
  bool relative = target[0] != '/' && !drive;
  // Other servers get an absolute path, so the result does not depend on the current directory of
  // a reused session. OS/400 gets the relative path as it is, and VMS is handled below.
  if (relative && con.server_type != server_os400 && con.server_type != server_vms) {
    // Trailing slashes go first so the join yields exactly one: "/" and "pub" give "/pub", and
    // "/home/me/" and "pub" give "/home/me/pub".
    std::string pwd = con.initial_dir;
    while (!pwd.empty() && pwd.back() == '/') pwd.pop_back();
    std::string full = concat_strings(pwd, "/", target);
    DEBUGP(("Prepended initial PWD to relative path:\n"));
    DEBUGP(("   pwd: '%s'\n   old: '%s'\n  new: '%s'\n", con.initial_dir.c_str(),
            target.c_str(), full.c_str()));
    target = full;
  }
  cwd_plan plan;
  // VMS returns to the initial directory first, then takes the relative path from there. With
  // initial directory D and target "a/b" the commands are D, "a/b" and "[]", numbered 0, 1 and 2.
  if (con.server_type == server_vms && relative) {
    DEBUGP(("Using two-step CWD for relative path.\n"));
    plan.steps.push_back(con.initial_dir);
    plan.first = 0;
  }
  plan.steps.push_back(target);
  if (con.server_type == server_vms && target.find('/') != std::string::npos) {
    DEBUGP(("Using extra \"CWD []\" step for VMS server.\n"));
    plan.steps.push_back("[]");
  }
  plan.shown = std::move(target);
  return plan;
}

ftp_step ftp_state_cwd(ftp_exchange &x) {
  if (!(x.cmd & DO_CWD)) {
    step("%s", _("==> CWD not required.\n"));
    return ftp_step::size;
  }
  if (x.u->dir.empty()) {
    step("%s", _("==> CWD not needed.\n"));
    return ftp_step::size;
  }
  DEBUGP(("changing working directory\n"));
  cwd_plan plan = cwd_steps(*x.con, x.u->dir);
  int number = plan.first;
  for (const std::string &s : plan.steps) {
    step("==> CWD (%d) %s ... ", number++, esc(plan.shown).c_str());
    // The order matters, since a relative target is resolved from where the previous command led.
    // Messages show the target for each step, not the argument sent.
    uerr_t err = ftp_cwd(x.csock.fd(), s.c_str());
    if (io_failure(err)) return io_fail(x, err);
    if (err == RES_FTP_NO_SUCH_FILE) {
      logputs(log_verbose, "\n");
      logprintf(log_notquiet, _("No such directory %s.\n\n"), quote(x.u->dir).c_str());
      return close_all(x, err);
    }
    step_done(_("done.\n"));
  }
  return ftp_step::size;
}

ftp_step ftp_state_size(ftp_exchange &x) {
  const bool retr = x.cmd & DO_RETR;
  // SIZE is asked only for a retrieval whose size the listing did not already give.
  if (retr && x.passed_expected_bytes == 0) {
    if (opt.verbose && !opt.serverresponse)
      logprintf(log_verbose, "==> SIZE %s ... ", esc(x.u->file).c_str());
    uerr_t err = ftp_size(x.csock.fd(), x.u->file.c_str(), &x.expected_bytes);
    if (io_failure(err)) return io_fail(x, err);
    x.got_expected = true;
    if (!opt.serverresponse) {
      if (x.expected_bytes)
        logprintf(log_verbose, "%s\n", number_to_static_string(x.expected_bytes).c_str());
      else
        logputs(log_verbose, _("done.\n"));
    }
  }
  // The test on restval matters: without it a fresh download with size 0, whether empty or
  // unknown, would compare 0 with 0 and be taken as complete. With restval 2048 and SIZE 2048
  // nothing is left to fetch.
  if (retr && x.restval > 0 && x.got_expected && x.restval == x.expected_bytes) {
    logputs(log_verbose, _("File has already been retrieved.\n"));
    return close_all(x, RES_FINISHED);
  }
  // The call only wanted a login or a directory change, so it ends before any data connection is
  // made.
  if (!(x.cmd & (DO_RETR | DO_LIST))) {
    if (!(x.cmd & keep_connection)) x.csock.close();
    return finish(x, RES_FINISHED);
  }
  return ftp_step::data_connection;
}

// Passive mode when asked for; a server that will not (or whose answer
// makes no sense) is tried in active mode on the same connection.
ftp_step ftp_state_data_connection(ftp_exchange &x) {
  // Active mode is both the choice without passive mode and the fallback below; the control
  // connection stays in use in either case.
  if (!opt.passiveftp) return ftp_step::port;
  ip_address addr;
  int port = 0;
  uerr_t err = ftp_do_pasv(x.csock.fd(), &addr, &port);
  if (io_failure(err)) return io_fail(x, err);
  if (err == RES_FTP_NO_PASV) {
    logputs(log_verbose, "\n");
    logputs(log_notquiet, _("Cannot initiate PASV transfer.\n"));
    return ftp_step::port;
  }
  if (err == RES_FTP_BAD_PASV) {
    logputs(log_verbose, "\n");
    logputs(log_notquiet, _("Cannot parse PASV response.\n"));
    return ftp_step::port;
  }
  DEBUGP(("trying to connect to %s port %d\n", print_address(&addr).c_str(), port));
  x.dtsock = connection(connect_to_ip(&addr, port, nullptr), print_address(&addr).c_str(), port);
  if (!x.dtsock.is_open()) {
    // Saved at once, because closing the socket and logging may change errno.
    int saved = errno;
    x.csock.close();
    logprintf(log_verbose, _("couldn't connect to %s port %d: %s\n"), print_address(&addr).c_str(),
              port, strerror(saved));
    return finish(x, retryable_socket_connect_error(saved) ? RES_CONNECT_FAILED
                                                           : RES_CONNECT_IMPOSSIBLE);
  }
  step_done(_("done.    "));
  return ftp_step::rest;
}

ftp_step ftp_state_port(ftp_exchange &x) {
  int listening = -1;
  uerr_t err = ftp_do_port(x.csock.fd(), &listening);
  // Wrapped before the result is looked at, so the error paths below close the listening socket if
  // one was opened.
  x.local_sock = connection(listening, std::string(), 0);
  if (io_failure(err)) return io_fail(x, err);
  // Only the local side failed, so the control connection stays open and goes back to the caller
  // under keep_connection.
  if (err == RES_FTP_LOCAL_SOCKET_FAILED) {
    logputs(log_verbose, "\n");
    logprintf(log_notquiet, _("Bind error (%s).\n"), strerror(errno));
    x.dtsock.close();
    return finish(x, err);
  }
  if (err == RES_FTP_PORT_FAILED) {
    logputs(log_verbose, "\n");
    logputs(log_notquiet, _("Invalid PORT.\n"));
    return close_all(x, err);
  }
  step_done(_("done.    "));
  return ftp_step::rest;
}

ftp_step ftp_state_rest(ftp_exchange &x) {
  // This step is passed again when a listing is fetched a second time, so the mark of the previous
  // LIST must be cleared.
  x.list_a_used = false;
  if (!(x.cmd & DO_RETR)) return ftp_step::list;
  if (x.restval) {
    step("==> REST %s ... ", number_to_static_string(x.restval).c_str());
    uerr_t err = ftp_rest(x.csock.fd(), x.restval);
    if (io_failure(err)) return io_fail(x, err);
    // Not fatal: the server will send the whole file, and rest_failed makes the body step drop the
    // part already on disk.
    if (err == RES_FTP_REST_FAILED) {
      logputs(log_verbose, _("\nREST failed, starting from scratch.\n"));
      x.rest_failed = true;
    } else {
      step_done(_("done.    "));
    }
  }
  return ftp_step::retr;
}

// In spider mode a file is only looked for in its directory's listing,
// fetched on this connection by a session record of its own.
ftp_step ftp_spider_check(ftp_exchange &x) {
  // The data sockets prepared by the earlier steps are not used; the listing call works from the
  // probe record.
  x.dtsock.close();
  x.local_sock.close();
  ftp_connection probe;
  probe.status = x.con->status;
  probe.cmd = x.con->cmd;
  // The logged-in connection moves to the probe, so the listing is taken in the directory the CWD
  // step reached.
  probe.csock = std::move(x.csock);
  probe.server_type = x.con->server_type;
  probe.unix_type = x.con->unix_type;
  probe.initial_dir = x.con->initial_dir;
  probe.target = x.con->target;
  probe.proxy = x.con->proxy;
  probe.timestamping = x.con->timestamping;
  probe.spider = x.con->spider;
  probe.own_origin = x.con->own_origin;
  fileinfo_list entries;
  uerr_t err = ftp_get_listing(x.u, &probe, &entries);
  // Brings back what the listing taught about LIST and "LIST -a", so later calls need not find it
  // out again.
  x.con->status = probe.status;
  if (err == RES_OK) {
    bool found = false;
    for (const fileinfo &f : entries)
      if (f.name == x.u->file) found = true;
    logputs(log_notquiet, "\n");
    if (found)
      logprintf(log_notquiet, _("File %s exists.\n"), quote(x.u->file).c_str());
    else
      logprintf(log_notquiet, _("No such file %s.\n"), quote(x.u->file).c_str());
  }
  return close_all(x, RES_FINISHED);
}

ftp_step ftp_state_retr(ftp_exchange &x) {
  if (x.con->spider) return ftp_spider_check(x);
  if (opt.verbose && !opt.serverresponse) {
    if (x.restval) logputs(log_verbose, "\n");
    logprintf(log_verbose, "==> RETR %s ... ", esc(x.u->file).c_str());
  }
  uerr_t err = ftp_retr(x.csock.fd(), x.u->file.c_str());
  if (io_failure(err)) return io_fail(x, err);
  // A missing file is no fault of the session. Only the data sockets are closed, so the control
  // connection can serve the next file.
  if (err == RES_FTP_NO_SUCH_FILE) {
    logputs(log_verbose, "\n");
    logprintf(log_notquiet, _("No such file %s.\n\n"), quote(x.u->file).c_str());
    x.dtsock.close();
    x.local_sock.close();
    return finish(x, err);
  }
  step_done(_("done.\n"));
  // The number from SIZE, when it was asked, takes precedence over one remembered from an earlier
  // final reply.
  if (!x.got_expected) x.expected_bytes = *x.last_expected_bytes;
  return ftp_step::accept;
}

// The two status bits tell ftp_list() which forms to leave out, and list_a_used reports which form
// brought the listing, for settle_list_command().
ftp_step ftp_state_list(ftp_exchange &x) {
  step("==> LIST ... ");
  uerr_t err = ftp_list(x.csock.fd(), nullptr, x.con->status & st_avoid_list_a,
                        x.con->status & st_avoid_list, &x.list_a_used);
  if (io_failure(err)) return io_fail(x, err);
  if (err == RES_FTP_NO_SUCH_FILE) {
    logputs(log_verbose, "\n");
    logprintf(log_notquiet, _("No such file or directory %s.\n\n"), quote(".").c_str());
    x.dtsock.close();
    x.local_sock.close();
    return finish(x, err);
  }
  step_done(_("done.\n"));
  if (!x.got_expected) x.expected_bytes = *x.last_expected_bytes;
  return ftp_step::accept;
}

// Compares just the bytes the family uses, 4 for IPv4 and 16 otherwise, so leftover bytes behind
// an IPv4 address do not matter.
bool same_host(const ip_address &a, const ip_address &b) {
  return a.family == b.family && memcmp(a.data, b.data, a.family == AF_INET ? 4 : 16) == 0;
}

ftp_step ftp_state_accept(ftp_exchange &x) {
  // Some servers report what remains after REST instead of the full size. If the listing said
  // 1000, restval is 400 and the server says 600, then 600 equals 1000 - 400 and the size is put
  // back to 1000.
  if (x.passed_expected_bytes && x.restval && x.expected_bytes &&
      x.expected_bytes == x.passed_expected_bytes - x.restval) {
    DEBUGP(("Lying FTP server found, adjusting.\n"));
    x.expected_bytes = x.passed_expected_bytes;
  }
  // In passive mode the data connection is already open. In active mode the server connects only
  // after it has received RETR or LIST, hence the accept at this point.
  if (!x.local_sock.is_open()) return ftp_step::open_file;
  x.dtsock = connection(accept_connection(x.local_sock.fd()), std::string(), 0);
  if (!x.dtsock.is_open()) {
    logprintf(log_notquiet, "accept: %s\n", strerror(errno));
    return close_all(x, RES_CONNECT_FAILED);
  }
  // Anyone may connect to the listening port; only the server the
  // control connection reached may deliver the data.
  ip_address server, from;
  if (!socket_ip_address(x.csock.fd(), &server, endpoint_peer) ||
      !socket_ip_address(x.dtsock.fd(), &from, endpoint_peer) || !same_host(server, from)) {
    logprintf(log_notquiet, _("Data connection from %s, not from the server; refusing it.\n"),
              print_address(&from).c_str());
    return close_all(x, RES_CONNECT_FAILED);
  }
  return ftp_step::open_file;
}

// A resumed file is appended to. A second try from offset 0 overwrites what the first left behind.
// Exclusive creation is left for a first try with none of the listed options set.
ftp_step ftp_state_open_file(ftp_exchange &x) {
  // A listing never goes to the shared output stream, because it is read back by file name later.
  if (output_stream && !x.listing()) {
    x.out = output_stream;
    return ftp_step::read_body;
  }
  // A listing file is scratch space of its own: one left by an earlier
  // run is rewritten rather than pushing the listing into a fresh name
  // taken from the URL.
  local_open how = x.restval && !x.listing() ? local_open::append
                   : x.listing() || opt.noclobber || opt.alwaysrest || x.con->timestamping ||
                           opt.dirstruct || opt.outputdocument || x.count > 1
                       ? local_open::overwrite
                       : local_open::exclusive;
  FILE *fp = nullptr;
  static const local_name none;
  const local_name &target = x.con->target ? *x.con->target : none;
  uerr_t err = local_file_open(target.path, target.root, how, &fp);
  if (err != RES_OK) return close_all(x, err);
  // x.file owns the stream and x.out only borrows it. For the shared output stream x.file stays
  // empty, so that stream is not closed here.
  x.file.reset(fp);
  x.out = fp;
  return ftp_step::read_body;
}

ftp_step ftp_state_read_body(ftp_exchange &x) {
  // The listing's size wins over the one from SIZE and is the only one printed as authoritative.
  if (x.passed_expected_bytes) {
    print_length(x.passed_expected_bytes, x.restval, true);
    x.expected_bytes = x.passed_expected_bytes;
  } else if (x.expected_bytes) {
    print_length(x.expected_bytes, x.restval, false);
  }
  // Lets ftp_state_listing_done() work out how much this one transfer brought.
  x.before = *x.qtyread;
  wgint rd_size = 0;
  int flags = x.rest_failed ? rb_skip_startpos : 0;
  // Size 5000 with restval 3000 leaves 2000 to read; 0 stands for an unknown length. A local file
  // longer than the remote one would give a negative count, which the next line turns into 0.
  wgint to_read = x.expected_bytes ? x.expected_bytes - x.restval : 0;
  if (to_read < 0) to_read = 0;
  const std::string &target = x.target();
  x.read_res = fd_read_body(target.c_str(), x.dtsock, x.out, to_read, x.restval, &rd_size,
                            x.qtyread, &x.con->dltime, flags, x.warc_tmp);
  // Both errno and the connection's error text are taken before the calls below can change them or
  // close the socket.
  int read_errno = errno;
  x.read_error = x.read_res == -1 ? x.dtsock.errstr() : "";
  x.tms = datetime_str(time(nullptr));
  x.rate = retr_rate(rd_size, x.con->dltime);
  total_download_time += x.con->dltime;
  x.local_sock.close();
  // The last buffered bytes may fail to reach the disk only at fclose(), so its failure counts as
  // a write error. An earlier read or write failure is kept instead of being replaced.
  if (x.file && fclose(x.file.release()) != 0 && x.read_res >= 0) {
    x.read_res = -2;
    read_errno = errno;
  }
  if (x.read_res == -2 || (x.read_res == -3 && x.warc_tmp)) {
    logprintf(log_notquiet, _("%s: %s, closing control connection.\n"), target.c_str(),
              strerror(read_errno));
    return close_all(x, x.read_res == -2 ? RES_FILE_WRITE_FAILED : RES_WARC_TMP_WRITE_FAILED);
  }
  // Not the end yet, as the server still owes its final reply. The message stops at "; " and
  // ftp_state_final_reply() completes the line.
  if (x.read_res == -1) {
    logprintf(log_notquiet, _("%s (%s) - Data connection: %s; "), x.tms.c_str(), x.rate.c_str(),
              x.read_error.c_str());
    if (opt.serverresponse) logputs(log_always, "\n");
  }
  // Closed before waiting for the final reply, so a server still sending sees that the transfer is
  // over.
  x.dtsock.close();
  return ftp_step::final_reply;
}

ftp_step ftp_state_final_reply(ftp_exchange &x) {
  const bool keep = x.cmd & keep_connection;
  std::string line;
  uerr_t err = ftp_response(x.csock.fd(), &line);
  if (err != RES_FTP_OK) {
    // After a read error the time and rate are already on the line, so they are printed only in
    // the other cases.
    if (x.read_res != -1) logprintf(log_notquiet, "%s (%s) - ", x.tms.c_str(), x.rate.c_str());
    logputs(log_notquiet, _("Control connection closed.\n"));
    return close_all(x, RES_FTP_TRANSFER_ABORTED);
  }
  *x.last_expected_bytes = ftp_expected_bytes(line);
  // "226" passes, while "426" counts as aborted. The server did answer, so the control connection
  // is still usable and is closed only if the caller does not want it.
  if (line[0] != '2') {
    if (x.read_res != -1) logprintf(log_notquiet, "%s (%s) - ", x.tms.c_str(), x.rate.c_str());
    logputs(log_notquiet, _("Data transfer aborted.\n"));
    if (!keep) x.csock.close();
    return finish(x, RES_FTP_TRANSFER_ABORTED);
  }
  // For a listing this also rules out a second LIST, since ftp_state_listing_done() checks that
  // the control connection is open.
  if (!keep) x.csock.close();
  // A read error outweighs a good reply: the local copy may be short even though the server
  // reports success.
  if (x.read_res == -1) return finish(x, RES_FTP_TRANSFER_ABORTED);
  return x.listing() ? ftp_step::listing_done : finish(x, RES_FINISHED);
}

// With -S the listing just fetched is shown as the server sent it.
void show_listing(const std::string &target) {
  FILE *lf = fopen(target.c_str(), "rb");
  if (!lf) {
    logprintf(log_always, "%s: %s\n", target.c_str(), strerror(errno));
    return;
  }
  // getline() allocates and enlarges this buffer as needed, so one free() after the loop is
  // enough, also for an empty file.
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&buf, &cap, lf)) >= 0) {
    std::string l(buf, static_cast<size_t>(n));
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    logprintf(log_always, "%s\n", esc(l).c_str());
  }
  free(buf);
  fclose(lf);
}

// Some servers list more with "LIST -a", others reject it or list less;
// the first listings of a server settle which one to use.  True when the
// listing must be fetched once more.
bool settle_list_command(ftp_connection *con, bool list_a_used, wgint got, wgint *list_a_bytes) {
  // A reference into the session record, so the choice holds for later calls on the same session.
  int &status = con->status;
  // First listing. If "LIST -a" worked, its size is noted and LIST is tried next. Say it brought
  // 900 bytes: LIST with 1200 wins at once, with 700 it loses, and with 900 "LIST -a" is kept.
  if (!(status & st_avoid_list_a)) {
    if (list_a_used) {
      *list_a_bytes = got;
      status |= st_avoid_list_a;
      return true;
    }
    status |= st_list_a_settled | st_avoid_list_a;
    DEBUGP(("\"LIST -a\" failed: I will use \"LIST\" as standard list command\n"));
  } else if (got > *list_a_bytes) {
    status |= st_list_a_settled;
    DEBUGP(("LIST returned more data than \"LIST -a\": I will use \"LIST\" as standard list command\n"));
  } else if (got < *list_a_bytes) {
    status |= st_list_a_settled | st_avoid_list;
    status &= ~st_avoid_list_a;
    DEBUGP(("LIST returned less data than \"LIST -a\": I will use \"LIST -a\" as standard list command\n"));
    // The file now holds the shorter LIST output, so the fuller listing is fetched again. With
    // st_list_a_settled set, that third fetch is the last.
    return true;
  } else if (got > 0) {
    status |= st_list_a_settled | st_avoid_list;
    status &= ~st_avoid_list_a;
    DEBUGP(("LIST returned the same amount of data of \"LIST -a\": I will use \"LIST -a\" as standard list command\n"));
  } else {
    // Both forms brought nothing, which proves nothing. The bit is cleared so that a later listing
    // makes the comparison afresh.
    status &= ~st_avoid_list_a;
  }
  return false;
}

ftp_step ftp_state_listing_done(ftp_exchange &x) {
  if (opt.serverresponse) show_listing(x.target());
  // Counts this transfer alone, since *qtyread also includes the starting offset.
  wgint got = *x.qtyread - x.before;
  if ((x.con->status & st_list_a_settled) || !x.csock.is_open() ||
      !settle_list_command(x.con, x.list_a_used, got, &x.list_a_bytes))
    return finish(x, RES_FINISHED);
  *x.qtyread = x.restval;
  // Sizes from the pass just done must not be applied to the next one. Resetting *qtyread above
  // likewise keeps the discarded listing out of the count.
  x.expected_bytes = 0;
  x.got_expected = false;
  // Each LIST needs a fresh data connection, while the login and the directory are still good.
  return ftp_step::data_connection;
}

// There is no default case, so a compiler that checks enum switches can point out a step added
// without a handler.
ftp_step ftp_do_step(ftp_exchange &x, ftp_step s) {
  switch (s) {
  case ftp_step::connect: return ftp_state_connect(x);
  case ftp_step::login: return ftp_state_login(x);
  case ftp_step::syst: return ftp_state_syst(x);
  case ftp_step::pwd: return ftp_state_pwd(x);
  case ftp_step::type: return ftp_state_type(x);
  case ftp_step::cwd: return ftp_state_cwd(x);
  case ftp_step::size: return ftp_state_size(x);
  case ftp_step::data_connection: return ftp_state_data_connection(x);
  case ftp_step::port: return ftp_state_port(x);
  case ftp_step::rest: return ftp_state_rest(x);
  case ftp_step::retr: return ftp_state_retr(x);
  case ftp_step::list: return ftp_state_list(x);
  case ftp_step::accept: return ftp_state_accept(x);
  case ftp_step::open_file: return ftp_state_open_file(x);
  case ftp_step::read_body: return ftp_state_read_body(x);
  case ftp_step::final_reply: return ftp_state_final_reply(x);
  case ftp_step::listing_done: return ftp_state_listing_done(x);
  case ftp_step::finished: break;
  }
  return ftp_step::finished;
}

}  // namespace

// Runs the steps until one finishes. *qtyread and con->dltime are set before anything can fail, so
// they are valid on every return.
uerr_t getftp(url *u, wgint passed_expected_bytes, wgint *qtyread, wgint restval,
              ftp_connection *con, int count, wgint *last_expected_bytes, FILE *warc_tmp) {
  *qtyread = restval;
  con->dltime = 0;
  ftp_exchange x{u, con, con->cmd, passed_expected_bytes, restval, count, qtyread,
                 last_expected_bytes, warc_tmp};
  // The exchange owns the control connection during the call; con->csock gets it back only under
  // keep_connection.
  x.csock = std::move(con->csock);
  // Starting at cwd skips SYST, PWD and TYPE as well as the login, so CON must still hold the
  // server type and initial directory from the login that opened the session.
  ftp_step s = (x.cmd & DO_LOGIN) ? ftp_step::connect : ftp_step::cwd;
  while (s != ftp_step::finished) s = ftp_do_step(x, s);
  // A connection the caller did not ask to keep is not left open behind
  // the call, whichever way it ended.
  if (x.cmd & keep_connection) con->csock = std::move(x.csock);
  return x.result;
}
