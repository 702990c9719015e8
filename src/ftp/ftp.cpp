// The FTP transaction, the retry loop around it and the entry point for
// ftp URLs.
#include "ftp/ftp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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
#include "transfer/loop_services.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/nofollow.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"
#include "registry/registry.h"
#include "warc/warc.h"

namespace {

std::string esc(std::string_view s) { return quotearg_style(escape_quoting_style, s); }

void print_length(wgint size, wgint start, bool authoritative) {
  logprintf(log_verbose, _("Length: %s"), number_to_static_string(size).c_str());
  if (size >= 1024) logprintf(log_verbose, " (%s)", human_readable(size, 10, 1).c_str());
  if (start > 0) {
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
void step(const char *fmt, ...) {
  if (opt.serverresponse) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = vaprintf(fmt, ap);
  va_end(ap);
  logputs(log_verbose, s.c_str());
}

void step_done(const char *text) {
  if (!opt.serverresponse) logputs(log_verbose, text);
}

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

struct credentials {
  std::string user, password;
};

// The option credentials belong to the server the user named; a server
// reached by a redirection gets only what the URL and .netrc give it.
credentials ftp_credentials(const url *u, bool own_origin) {
  const char *user = u->user ? u->user->c_str() : nullptr;
  const char *pass = u->passwd ? u->passwd->c_str() : nullptr;
  search_netrc(u->host.c_str(), &user, &pass, true);
  if (!own_origin) return {user ? user : "anonymous", pass ? pass : "-anon@"};
  if (!user) user = opt.ftpuser ? opt.ftpuser->c_str() : opt.user ? opt.user->c_str() : nullptr;
  if (!pass)
    pass = opt.ftppassword ? opt.ftppassword->c_str()
           : opt.password  ? opt.password->c_str()
                           : nullptr;
  return {user ? user : "anonymous", pass ? pass : "-anon@"};
}

}  // namespace

wgint ftp_expected_bytes(const std::string &line) {
  size_t pos = 0;
  while ((pos = line.find('(', pos)) != std::string::npos) {
    ++pos;
    const char *s = line.c_str() + pos;
    if (!c_isdigit(static_cast<unsigned char>(*s))) continue;
    wgint n = 0;
    bool overflow = false;
    while (c_isdigit(static_cast<unsigned char>(*s))) {
      if (n > (INT64_MAX - 9) / 10) overflow = true;
      else n = n * 10 + (*s - '0');
      ++s;
    }
    while (*s == ' ' || *s == '\t') ++s;
    if (!overflow && c_strncasecmp(s, "byte", 4) == 0) return n;
  }
  return 0;
}

uerr_t getftp(url *u, wgint passed_expected_bytes, wgint *qtyread, wgint restval,
              ftp_connection *con, int count, wgint *last_expected_bytes, FILE *warc_tmp) {
  *qtyread = restval;
  con->dltime = 0;
  int csock = con->csock;
  int dtsock = -1, local_sock = -1;
  const int cmd = con->cmd;
  wgint expected_bytes = 0;
  bool got_expected = false;
  bool rest_failed = false;

  auto close_data = [&]() {
    if (dtsock >= 0) fd_close(dtsock);
    if (local_sock >= 0) fd_close(local_sock);
    dtsock = local_sock = -1;
  };
  auto close_all = [&]() {
    fd_close(csock);
    csock = -1;
    con->csock = -1;
    close_data();
  };
  auto fail = [&](uerr_t err) {
    logputs(log_verbose, "\n");
    if (err == RES_FTP_READ_FAILED)
      logputs(log_notquiet, _("Error in server response, closing control connection.\n"));
    else
      logputs(log_notquiet, _("Write failed, closing control connection.\n"));
    close_all();
    return err;
  };
  auto io_failure = [](uerr_t err) { return err == RES_FTP_READ_FAILED || err == RES_WRITE_FAILED; };
  // Whatever way the call ends, a connection the caller did not ask to
  // keep is not left open behind it.
  struct closer {
    int &csock;
    int &dtsock;
    int &local_sock;
    bool keep;
    ~closer() {
      if (!keep && csock >= 0) fd_close(csock);
      if (dtsock >= 0) fd_close(dtsock);
      if (local_sock >= 0) fd_close(local_sock);
    }
  } guard{csock, dtsock, local_sock, (cmd & keep_connection) != 0};

  if (cmd & DO_LOGIN) {
    credentials cred = ftp_credentials(u, con->own_origin);
    const char *host = con->proxy ? con->proxy->host.c_str() : u->host.c_str();
    int port = con->proxy ? con->proxy->port : u->port;
    csock = connect_to_host(host, port);
    if (csock == E_HOST) return RES_HOST_FAILED;
    if (csock < 0)
      return retryable_socket_connect_error(errno) ? RES_CONNECT_FAILED : RES_CONNECT_IMPOSSIBLE;
    con->csock = (cmd & keep_connection) ? csock : -1;

    logprintf(log_verbose, _("Logging in as %s ... "), esc(cred.user).c_str());
    if (opt.serverresponse) logputs(log_always, "\n");
    std::string login_user = cred.user;
    if (con->proxy) login_user = concat_strings(cred.user, "@", u->host);
    uerr_t err = ftp_login(csock, login_user.c_str(), cred.password.c_str());
    switch (err) {
    case RES_FTP_READ_FAILED:
    case RES_WRITE_FAILED:
      return fail(err);
    case RES_FTP_SERVER_ERROR:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("Error in server greeting.\n"));
      close_all();
      return err;
    case RES_FTP_LOGIN_REFUSED:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("The server refuses login.\n"));
      close_all();
      return err;
    case RES_FTP_LOGIN_INCORRECT:
      logputs(log_verbose, "\n");
      logputs(log_notquiet, _("Login incorrect.\n"));
      close_all();
      return err;
    default:
      break;
    }
    step_done(_("Logged in!\n"));

    step("==> SYST ... ");
    err = ftp_syst(csock, &con->server_type, &con->unix_type);
    if (io_failure(err)) return fail(err);
    if (err == RES_FTP_SERVER_ERROR)
      logputs(log_notquiet, _("Server error, can't determine system type.\n"));
    else
      step_done(_("done.    "));
    if (con->server_type == server_vms ||
        (con->server_type == server_unix && con->unix_type == unix_multinet)) {
      DEBUGP(("\n%s: I know it and I will use \"LIST\" as standard list command\n",
              con->server_type == server_vms ? "VMS" : "MultiNet"));
      con->status |= st_list_a_settled | st_avoid_list_a;
    } else if (con->server_type == server_unix && con->unix_type == unix_type_l8) {
      DEBUGP(("\nUNIX TYPE L8: I know it and I will use \"LIST -a\" as standard list command\n"));
      con->status |= st_list_a_settled | st_avoid_list;
    }

    step("==> PWD ... ");
    err = ftp_pwd(csock, &con->initial_dir);
    if (io_failure(err)) return fail(err);
    // A character, not a one-byte string: GCC 12 warns falsely (-Wrestrict).
    if (err == RES_FTP_SERVER_ERROR) con->initial_dir.assign(1, '/');
    step_done(_("done.\n"));

    char type = ftp_process_type(u->params);
    step("==> TYPE %c ... ", type);
    err = ftp_type(csock, type);
    if (io_failure(err)) return fail(err);
    if (err == RES_FTP_TYPE_FAILED) {
      logputs(log_verbose, "\n");
      logprintf(log_notquiet, _("Unknown type `%c', closing control connection.\n"), type);
      close_all();
      return err;
    }
    step_done(_("done.  "));
  }

  if (cmd & DO_CWD) {
    if (u->dir.empty()) {
      step("%s", _("==> CWD not needed.\n"));
    } else {
      std::string target = u->dir;
      DEBUGP(("changing working directory\n"));
      bool drive = con->server_type != server_unix && target.size() >= 2 &&
                   c_isalpha(static_cast<unsigned char>(target[0])) && target[1] == ':';
      bool relative = target[0] != '/' && !drive;
      if (relative && con->server_type != server_os400 && con->server_type != server_vms) {
        std::string pwd = con->initial_dir;
        while (!pwd.empty() && pwd.back() == '/') pwd.pop_back();
        std::string full = concat_strings(pwd, "/", target);
        DEBUGP(("Prepended initial PWD to relative path:\n"));
        DEBUGP(("   pwd: '%s'\n   old: '%s'\n  new: '%s'\n", con->initial_dir.c_str(),
                target.c_str(), full.c_str()));
        target = full;
      }
      std::vector<std::string> steps;
      if (con->server_type == server_vms && relative) {
        DEBUGP(("Using two-step CWD for relative path.\n"));
        steps.push_back(con->initial_dir);
      }
      steps.push_back(target);
      if (con->server_type == server_vms && target.find('/') != std::string::npos) {
        DEBUGP(("Using extra \"CWD []\" step for VMS server.\n"));
        steps.push_back("[]");
      }
      int number = con->server_type == server_vms && relative ? 0 : 1;
      for (const std::string &s : steps) {
        step("==> CWD (%d) %s ... ", number++, esc(target).c_str());
        uerr_t err = ftp_cwd(csock, s.c_str());
        if (io_failure(err)) return fail(err);
        if (err == RES_FTP_NO_SUCH_FILE) {
          logputs(log_verbose, "\n");
          logprintf(log_notquiet, _("No such directory %s.\n\n"), quote(u->dir).c_str());
          close_all();
          return err;
        }
        step_done(_("done.\n"));
      }
    }
  } else {
    step("%s", _("==> CWD not required.\n"));
  }

  if ((cmd & DO_RETR) && passed_expected_bytes == 0) {
    if (opt.verbose && !opt.serverresponse)
      logprintf(log_verbose, "==> SIZE %s ... ", esc(u->file).c_str());
    uerr_t err = ftp_size(csock, u->file.c_str(), &expected_bytes);
    if (io_failure(err)) return fail(err);
    got_expected = true;
    if (!opt.serverresponse) {
      if (expected_bytes)
        logprintf(log_verbose, "%s\n", number_to_static_string(expected_bytes).c_str());
      else
        logputs(log_verbose, _("done.\n"));
    }
  }

  if ((cmd & DO_RETR) && restval > 0 && got_expected && restval == expected_bytes) {
    logputs(log_verbose, _("File has already been retrieved.\n"));
    close_all();
    return RES_FINISHED;
  }

  if (!(cmd & (DO_RETR | DO_LIST))) {
    if (!(cmd & keep_connection)) close_all();
    return RES_FINISHED;
  }

  wgint list_a_bytes = 0;
  for (;;) {  // once per data transfer; a listing may be fetched again
    bool passive_done = false;
    if (opt.passiveftp) {
      ip_address addr;
      int port = 0;
      uerr_t err = ftp_do_pasv(csock, &addr, &port);
      if (io_failure(err)) return fail(err);
      if (err == RES_FTP_NO_PASV) {
        logputs(log_verbose, "\n");
        logputs(log_notquiet, _("Cannot initiate PASV transfer.\n"));
      } else if (err == RES_FTP_BAD_PASV) {
        logputs(log_verbose, "\n");
        logputs(log_notquiet, _("Cannot parse PASV response.\n"));
      } else {
        DEBUGP(("trying to connect to %s port %d\n", print_address(&addr).c_str(), port));
        dtsock = connect_to_ip(&addr, port, nullptr);
        if (dtsock < 0) {
          int saved = errno;
          fd_close(csock);
          csock = -1;
          con->csock = -1;
          logprintf(log_verbose, _("couldn't connect to %s port %d: %s\n"),
                    print_address(&addr).c_str(), port, strerror(saved));
          return retryable_socket_connect_error(saved) ? RES_CONNECT_FAILED
                                                       : RES_CONNECT_IMPOSSIBLE;
        }
        step_done(_("done.    "));
        passive_done = true;
      }
    }
    if (!passive_done) {
      uerr_t err = ftp_do_port(csock, &local_sock);
      if (io_failure(err)) return fail(err);
      if (err == RES_FTP_LOCAL_SOCKET_FAILED) {
        logputs(log_verbose, "\n");
        logprintf(log_notquiet, _("Bind error (%s).\n"), strerror(errno));
        if (dtsock >= 0) fd_close(dtsock);
        dtsock = -1;
        return err;
      }
      if (err == RES_FTP_PORT_FAILED) {
        logputs(log_verbose, "\n");
        logputs(log_notquiet, _("Invalid PORT.\n"));
        close_all();
        return err;
      }
      step_done(_("done.    "));
    }

    if ((cmd & DO_RETR) && restval) {
      step("==> REST %s ... ", number_to_static_string(restval).c_str());
      uerr_t err = ftp_rest(csock, restval);
      if (io_failure(err)) return fail(err);
      if (err == RES_FTP_REST_FAILED) {
        logputs(log_verbose, _("\nREST failed, starting from scratch.\n"));
        rest_failed = true;
      } else {
        step_done(_("done.    "));
      }
    }

    bool list_a_used = false;
    if (cmd & DO_RETR) {
      if (opt.spider) {
        fileinfo_list entries;
        close_data();
        con->csock = csock;
        ftp_connection probe = *con;
        uerr_t err = ftp_get_listing(u, &probe, &entries);
        csock = probe.csock;
        con->csock = csock;
        con->status = probe.status;
        if (err == RES_OK) {
          bool found = false;
          for (const fileinfo &f : entries)
            if (f.name == u->file) found = true;
          logputs(log_notquiet, "\n");
          if (found)
            logprintf(log_notquiet, _("File %s exists.\n"), quote(u->file).c_str());
          else
            logprintf(log_notquiet, _("No such file %s.\n"), quote(u->file).c_str());
        }
        close_all();
        return RES_FINISHED;
      }
      if (opt.verbose && !opt.serverresponse) {
        if (restval) logputs(log_verbose, "\n");
        logprintf(log_verbose, "==> RETR %s ... ", esc(u->file).c_str());
      }
      uerr_t err = ftp_retr(csock, u->file.c_str());
      if (io_failure(err)) return fail(err);
      if (err == RES_FTP_NO_SUCH_FILE) {
        logputs(log_verbose, "\n");
        logprintf(log_notquiet, _("No such file %s.\n\n"), quote(u->file).c_str());
        close_data();
        return err;
      }
      step_done(_("done.\n"));
      if (!got_expected) expected_bytes = *last_expected_bytes;
    } else {
      step("==> LIST ... ");
      uerr_t err = ftp_list(csock, nullptr, con->status & st_avoid_list_a,
                            con->status & st_avoid_list, &list_a_used);
      if (io_failure(err)) return fail(err);
      if (err == RES_FTP_NO_SUCH_FILE) {
        logputs(log_verbose, "\n");
        logprintf(log_notquiet, _("No such file or directory %s.\n\n"), quote(".").c_str());
        close_data();
        return err;
      }
      step_done(_("done.\n"));
      if (!got_expected) expected_bytes = *last_expected_bytes;
    }

    if (passed_expected_bytes && restval && expected_bytes &&
        expected_bytes == passed_expected_bytes - restval) {
      DEBUGP(("Lying FTP server found, adjusting.\n"));
      expected_bytes = passed_expected_bytes;
    }

    if (local_sock >= 0) {
      dtsock = accept_connection(local_sock);
      if (dtsock < 0) {
        logprintf(log_notquiet, "accept: %s\n", strerror(errno));
        close_all();
        return RES_CONNECT_FAILED;
      }
      // Anyone may connect to the listening port; only the server the
      // control connection reached may deliver the data.
      ip_address server, from;
      if (!socket_ip_address(csock, &server, endpoint_peer) ||
          !socket_ip_address(dtsock, &from, endpoint_peer) || server.family != from.family ||
          memcmp(server.data, from.data, server.family == AF_INET ? 4 : 16) != 0) {
        logprintf(log_notquiet, _("Data connection from %s, not from the server; refusing it.\n"),
                  print_address(&from).c_str());
        close_all();
        return RES_CONNECT_FAILED;
      }
    }

    const std::string target = con->target ? *con->target : std::string();
    const bool listing = cmd & DO_LIST;
    FILE *fp;
    bool shared = output_stream && !listing;
    if (shared) {
      fp = output_stream;
    } else {
      // Names below the prefix come from the server and from listings, which
      // may have planted links: no component is followed on the way.
      const char *trusted = opt.dirprefix ? opt.dirprefix->c_str() : nullptr;
      std::string failed;
      if (opt.backups) rotate_backups(target.c_str());
      if (restval && !listing) {
        fp = fopen_nofollow(target, trusted, "ab", true, &failed);
      } else if (listing || opt.noclobber || opt.alwaysrest || opt.timestamping ||
                 opt.dirstruct || opt.outputdocument || count > 1) {
        // A listing file is scratch space of its own: one left by an
        // earlier run is rewritten rather than pushing the listing into a
        // fresh name taken from the URL.
        if (opt.unlink && file_exists_p(target.c_str()) && unlink(target.c_str()) < 0) {
          logprintf(log_notquiet, "%s: %s\n", target.c_str(), strerror(errno));
          close_all();
          return RES_UNLINK_FAILED;
        }
        fp = fopen_nofollow(target, trusted, "wb", true, &failed);
      } else {
        fp = fopen_nofollow(target, trusted, "xb", true, &failed);
        if (!fp && errno == EEXIST) {
          logprintf(log_notquiet, _("%s has sprung into existence.\n"), target.c_str());
          close_all();
          return RES_FILE_EXISTS;
        }
      }
      if (!fp) {
        if (errno == ELOOP)
          logprintf(log_notquiet, _("%s: refusing to write through the symbolic link %s.\n"),
                    target.c_str(), quote(failed).c_str());
        else
          logprintf(log_notquiet, "%s: %s\n", failed.empty() ? target.c_str() : failed.c_str(),
                    strerror(errno));
        close_all();
        return RES_FILE_OPEN_FAILED;
      }
    }

    if (passed_expected_bytes) {
      print_length(passed_expected_bytes, restval, true);
      expected_bytes = passed_expected_bytes;
    } else if (expected_bytes) {
      print_length(expected_bytes, restval, false);
    }

    wgint before = *qtyread;
    wgint rd_size = 0;
    int flags = rest_failed ? rb_skip_startpos : 0;
    wgint to_read = expected_bytes ? expected_bytes - restval : 0;
    if (to_read < 0) to_read = 0;
    int res = fd_read_body(target.c_str(), dtsock, fp, to_read, restval, &rd_size, qtyread,
                           &con->dltime, flags, warc_tmp);
    int read_errno = errno;
    std::string read_error = res == -1 ? fd_errstr(dtsock) : "";
    std::string tms = datetime_str(time(nullptr));
    std::string rate = retr_rate(rd_size, con->dltime);
    total_download_time += con->dltime;
    if (local_sock >= 0) fd_close(local_sock);
    local_sock = -1;
    if (!shared) {
      if (fclose(fp) != 0 && res >= 0) {
        res = -2;
        read_errno = errno;
      }
    }
    if (res == -2 || (res == -3 && warc_tmp)) {
      logprintf(log_notquiet, _("%s: %s, closing control connection.\n"), target.c_str(),
                strerror(read_errno));
      close_all();
      return res == -2 ? RES_FILE_WRITE_FAILED : RES_WARC_TMP_WRITE_FAILED;
    }
    if (res == -1) {
      logprintf(log_notquiet, _("%s (%s) - Data connection: %s; "), tms.c_str(), rate.c_str(),
                read_error.c_str());
      if (opt.serverresponse) logputs(log_always, "\n");
    }
    fd_close(dtsock);
    dtsock = -1;

    std::string line;
    uerr_t err = ftp_response(csock, &line);
    if (err != RES_FTP_OK) {
      if (res != -1) logprintf(log_notquiet, "%s (%s) - ", tms.c_str(), rate.c_str());
      logputs(log_notquiet, _("Control connection closed.\n"));
      close_all();
      return RES_FTP_TRANSFER_ABORTED;
    }
    *last_expected_bytes = ftp_expected_bytes(line);
    if (line[0] != '2') {
      if (res != -1) logprintf(log_notquiet, "%s (%s) - ", tms.c_str(), rate.c_str());
      logputs(log_notquiet, _("Data transfer aborted.\n"));
      if (!(cmd & keep_connection)) close_all();
      return RES_FTP_TRANSFER_ABORTED;
    }
    if (res == -1) {
      if (!(cmd & keep_connection)) close_all();
      return RES_FTP_TRANSFER_ABORTED;
    }
    if (!(cmd & keep_connection)) {
      fd_close(csock);
      csock = -1;
      con->csock = -1;
    }

    if (!listing) break;

    if (opt.serverresponse) {
      FILE *lf = fopen(target.c_str(), "rb");
      if (!lf) {
        logprintf(log_always, "%s: %s\n", target.c_str(), strerror(errno));
      } else {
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
    }

    // Some servers list more with "LIST -a", others reject it or list
    // less; the first listings of a server settle which one to use.
    bool again = false;
    wgint got = *qtyread - before;
    if (!(con->status & st_list_a_settled) && csock >= 0) {
      if (!(con->status & st_avoid_list_a)) {
        if (list_a_used) {
          list_a_bytes = got;
          con->status |= st_avoid_list_a;
          again = true;
        } else {
          con->status |= st_list_a_settled | st_avoid_list_a;
          DEBUGP(("\"LIST -a\" failed: I will use \"LIST\" as standard list command\n"));
        }
      } else if (got > list_a_bytes) {
        con->status |= st_list_a_settled;
        DEBUGP(("LIST returned more data than \"LIST -a\": I will use \"LIST\" as standard list command\n"));
      } else if (got < list_a_bytes) {
        con->status |= st_list_a_settled | st_avoid_list;
        con->status &= ~st_avoid_list_a;
        again = true;
        DEBUGP(("LIST returned less data than \"LIST -a\": I will use \"LIST -a\" as standard list command\n"));
      } else if (got > 0) {
        con->status |= st_list_a_settled | st_avoid_list;
        con->status &= ~st_avoid_list_a;
        DEBUGP(("LIST returned the same amount of data of \"LIST -a\": I will use \"LIST -a\" as standard list command\n"));
      } else {
        con->status &= ~st_avoid_list_a;
      }
    }
    if (!again) break;
    *qtyread = restval;
    expected_bytes = 0;
    got_expected = false;
  }
  return RES_FINISHED;
}

uerr_t ftp_loop_internal(url *u, const fileinfo *f, ftp_connection *con,
                         std::optional<std::string> *local_file) {
  const bool warc_enabled = opt.warcfile.has_value();
  FILE *warc_tmp = nullptr;  // the transfer's copy for its resource record
  ip_address warc_ip{};
  bool warc_ip_known = false;
  // Every way out without a record drops the copy.
  auto drop_warc_copy = [&] {
    if (warc_tmp) fclose(warc_tmp);
    warc_tmp = nullptr;
  };
  if (f || !con->target) con->target = url_file_name(u, nullptr);
  std::string locf = opt.outputdocument ? *opt.outputdocument : *con->target;

  if (opt.noclobber && !opt.outputdocument && file_exists_p(con->target->c_str()) &&
      !((con->cmd & DO_LIST) && !(con->cmd & DO_RETR))) {
    logprintf(log_verbose, _("File %s already there; not retrieving.\n"), quote(*con->target).c_str());
    return RES_OK;
  }
  remove_link_nofollow(*con->target, opt.dirprefix ? opt.dirprefix->c_str() : nullptr);

  if (con->status & st_standalone) con->status = st_standalone;
  const bool orig_keep = con->cmd & keep_connection;

  int count = 0;
  wgint len = 0, restval = 0, last_expected_bytes = 0;
  uerr_t err = RES_NONE;
  do {
    ++count;
    sleep_between_retrievals(count);
    if (con->status & st_standalone) {
      con->cmd = DO_RETR | keep_connection;
      if (con->csock < 0) con->cmd |= DO_LOGIN | DO_CWD;
    } else {
      if (con->csock < 0) con->cmd |= DO_LOGIN;
      else con->cmd &= ~DO_LOGIN;
      if (con->status & st_cwd_done) con->cmd &= ~DO_CWD;
      else con->cmd |= DO_CWD;
    }

    if (warc_enabled && (con->cmd & DO_RETR) && !warc_tmp) {
      warc_tmp = warc_tempfile();
      if (!warc_tmp) return RES_WARC_TMP_OPEN_FAILED;
      if (!con->proxy && con->csock >= 0)
        warc_ip_known = socket_ip_address(con->csock, &warc_ip, endpoint_peer);
    }

    struct stat st;
    if (con->cmd & DO_LIST)
      restval = 0;
    else if (opt.startpos >= 0)
      restval = opt.startpos;
    else if (opt.alwaysrest && stat(locf.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      restval = st.st_size;
    else if (count > 1)
      restval = len;
    else
      restval = 0;

    if (opt.verbose) {
      std::string hurl = url_string(u, auth_hide_password);
      std::string tms = datetime_str(time(nullptr));
      char tmp[256];
      if (count > 1)
        snprintf(tmp, sizeof tmp, _("(try:%2d)"), count);
      else
        snprintf(tmp, sizeof tmp, "        ");
      logprintf(log_verbose, "--%s--  %s\n  %s => %s\n", tms.c_str(), hurl.c_str(), tmp,
                quote(locf).c_str());
    }

    wgint known = f && f->type != ft_symlink ? f->size : 0;
    err = getftp(u, known, &len, restval, con, count, &last_expected_bytes, warc_tmp);

    if (con->csock < 0)
      con->status &= ~st_cwd_done;
    else
      con->status |= st_cwd_done;

    switch (err) {
    case RES_HOST_FAILED:
    case RES_CONNECT_IMPOSSIBLE:
    case RES_FTP_LOGIN_INCORRECT:
    case RES_FTP_NO_SUCH_FILE:
    case RES_FILE_OPEN_FAILED:
    case RES_FILE_WRITE_FAILED:
    case RES_FTP_NO_PASV:
    case RES_UNLINK_FAILED:
    case RES_WARC_TMP_WRITE_FAILED:
      drop_warc_copy();
      return err;
    case RES_SOCKET_FAILED:
    case RES_CONNECT_FAILED:
    case RES_FTP_LOGIN_REFUSED:
    case RES_FTP_PORT_FAILED:
    case RES_FTP_LOCAL_SOCKET_FAILED:
    case RES_FTP_TYPE_FAILED:
    case RES_FTP_READ_FAILED:
    case RES_FTP_SERVER_ERROR:
    case RES_FILE_EXISTS:
    case RES_FTP_BAD_PASV:
    case RES_WRITE_FAILED:
      if (err == RES_FILE_EXISTS) {
        con->target = url_file_name(u, nullptr);
        locf = opt.outputdocument ? *opt.outputdocument : *con->target;
      }
      printwhat(count, opt.tries);
      continue;
    case RES_FTP_TRANSFER_ABORTED:
      if (f && len == f->size) break;
      printwhat(count, opt.tries);
      continue;
    case RES_FINISHED:
      break;
    default:
      // getftp produces nothing else; a stray code is fatal rather than
      // looping on it.
      drop_warc_copy();
      return err;
    }

    // A success.
    // The peer is known once a connection was made; the first try of a
    // run may have had none open when the copy was created.
    if (warc_tmp && !warc_ip_known && !con->proxy && con->csock >= 0)
      warc_ip_known = socket_ip_address(con->csock, &warc_ip, endpoint_peer);
    std::string tms = datetime_str(time(nullptr));
    std::string rate = opt.spider ? "" : retr_rate(len - restval, con->dltime);
    if (con->status & st_standalone) {
      fd_close(con->csock);
      con->csock = -1;
    }
    if (!opt.spider) {
      if (opt.outputdocument && *opt.outputdocument == "-")
        logprintf(log_verbose, _("%s (%s) - written to stdout %s[%s]\n\n"), tms.c_str(),
                  rate.c_str(), "", number_to_static_string(len).c_str());
      else
        logprintf(log_verbose, _("%s (%s) - %s saved [%s]\n\n"), tms.c_str(), rate.c_str(),
                  quote(locf).c_str(), number_to_static_string(len).c_str());
      if (!opt.verbose && !opt.quiet) {
        std::string hurl = url_string(u, auth_hide_password);
        logprintf(log_nonverbose, "%s URL: %s [%s] -> \"%s\" [%d]\n", tms.c_str(),
                  hurl.c_str(), number_to_static_string(len).c_str(), locf.c_str(), count);
      }
    }
    downloaded_file(download_normal, locf);
    if (warc_enabled && (con->cmd & DO_RETR) && warc_tmp) {
      FILE *copy = warc_tmp;
      warc_tmp = nullptr;  // the record function takes it over
      if (!warc_write_resource_record(std::nullopt, url_string(u, auth_hide_credentials), std::nullopt,
                                      std::nullopt, warc_ip_known ? &warc_ip : nullptr, std::nullopt, copy, -1))
        return RES_WARC_ERROR;
    }
    if ((con->cmd & DO_LIST) && !(con->cmd & DO_RETR)) {
      if (!opt.removelisting) {
        total_downloaded_bytes += len;
        ++numurls;
      }
    } else if (!opt.spider) {
      total_downloaded_bytes += len;
      ++numurls;
      // Files named by a URL-valued input file are left to its reader.
      if (opt.deleteafter && !(opt.input && url_has_scheme(*opt.input))) {
        DEBUGP(("Removing file due to --delete-after in ftp_loop_internal():\n"));
        logprintf(log_verbose, _("Removing %s.\n"), locf.c_str());
        if (unlink(locf.c_str()) != 0)
          logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
      }
    }
    if (orig_keep)
      con->cmd |= keep_connection;
    else
      con->cmd &= ~keep_connection;
    if (local_file) *local_file = locf;
    return RES_OK;
  } while (!opt.tries || count < opt.tries);

  drop_warc_copy();
  if ((con->status & st_standalone) && con->csock >= 0) {
    fd_close(con->csock);
    con->csock = -1;
  }
  return RES_TRIES_EXCEEDED;
}

uerr_t ftp_get_listing(url *u, ftp_connection *con, fileinfo_list *entries) {
  entries->clear();
  std::optional<std::string> old_target = con->target;
  con->status &= ~st_standalone;
  con->cmd |= DO_LIST | keep_connection;
  con->cmd &= ~DO_RETR;
  std::string lf = file_merge(url_file_name(u, nullptr), ".listing");
  DEBUGP(("Using %s as listing tmp file.\n", quote(lf).c_str()));
  con->target = lf;
  uerr_t err = ftp_loop_internal(u, nullptr, con, nullptr);
  lf = *con->target;
  con->target = old_target;
  if (err == RES_OK) {
    *entries = ftp_parse_ls(lf.c_str(), con->server_type);
    if (opt.removelisting) {
      if (unlink(lf.c_str()) != 0)
        logprintf(log_notquiet, "unlink: %s\n", strerror(errno));
      else
        logprintf(log_verbose, _("Removed %s.\n"), quote(lf).c_str());
    }
  }
  con->cmd &= ~DO_LIST;
  return err;
}

uerr_t ftp_loop(url *u, std::optional<std::string> *local_file, int *dt, const url *proxy,
                bool recursive, bool glob, const retrieval_request &req) {
  *dt = 0;
  ftp_connection con;
  con.own_origin = req.own_origin;
  con.status = st_standalone;
  con.csock = -1;
  con.server_type = server_unix;
  con.proxy = proxy;
  uerr_t res;

  if (u->file.empty() && !recursive) {
    fileinfo_list entries;
    res = ftp_get_listing(u, &con, &entries);
    if (res == RES_OK && opt.htmlify && !opt.spider) {
      std::string name = opt.outputdocument ? *opt.outputdocument
                         : con.target       ? *con.target
                                            : url_file_name(u, nullptr);
      res = ftp_index(name.c_str(), u, entries);
      if (res == RES_FTP_OK && opt.verbose) {
        if (opt.outputdocument) {
          logprintf(log_notquiet, _("Wrote HTML-ized index to %s.\n"), quote(name).c_str());
        } else {
          struct stat st;
          wgint sz = stat(name.c_str(), &st) == 0 ? static_cast<wgint>(st.st_size) : -1;
          logprintf(log_notquiet, _("Wrote HTML-ized index to %s [%s].\n"), quote(name).c_str(),
                    number_to_static_string(sz).c_str());
        }
      }
    }
  } else {
    std::string_view path = u->path;
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    bool pattern = glob && has_wildcards_p(last);
    if (pattern || recursive || opt.timestamping || opt.preservepermissions) {
      res = ftp_retrieve_glob(u, &con, pattern ? glob_pattern : glob_one);
    } else {
      res = ftp_loop_internal(u, nullptr, &con, local_file);
    }
  }
  if (res == RES_FTP_OK) res = RES_OK;
  if (res == RES_OK) *dt |= ftp_doc_retrieved;
  if (con.csock >= 0) fd_close(con.csock);
  return res;
}
