// The request half of one HTTP exchange: request headers, proxies and
// CONNECT tunnels, TLS, sending the request and its body, and reading
// response heads up to the final one.  It hands the final head to the
// response half (http_response.cpp); both use the kept-open connection of
// http_conn.cpp.
#include "http/http.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

#include "core/build_info.h"
#include "netrc/netrc.h"
#include "core/options.h"
#include "http/cookies.h"
#include "http/http_auth.h"
#include "http/http_conn.h"
#include "http/http_internal.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/connect.h"
#include "net/host.h"
#include "net/openssl.h"
#include "transfer/body.h"
#include "url/url.h"
#include "util/base64.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"

int body_file_send(int sock, const char *file_name, wgint promised_size,
                   FILE *warc_tmp) {
  static char chunk[8192];
  DEBUGP(("[writing BODY file %s ... ", file_name));
  FILE *fp = fopen(file_name, "rb");
  if (!fp) return -1;
  wgint written = 0;
  while (written < promised_size) {
    size_t want = sizeof chunk;
    if (static_cast<wgint>(want) > promised_size - written)
      want = static_cast<size_t>(promised_size - written);
    size_t got = fread(chunk, 1, want, fp);
    if (got == 0) break;
    if (fd_write(sock, chunk, static_cast<int>(got), -1) < 0) {
      fclose(fp);
      return -1;
    }
    if (warc_tmp && fwrite(chunk, 1, got, warc_tmp) != got) {
      fclose(fp);
      return -2;
    }
    written += static_cast<wgint>(got);
  }
  fclose(fp);
  if (written < promised_size) {
    // The file shrank since its size was taken: the promised
    // Content-Length cannot be kept.
    errno = EINVAL;
    return -1;
  }
  DEBUGP(("done]\n"));
  return 0;
}

namespace {

std::optional<std::string> user_agent_value() {
  if (!opt.useragent) return std::string("Tarva/") + version_string + " (" + os_type + ")";
  if (opt.useragent->empty()) return std::nullopt;
  return *opt.useragent;
}

std::string host_header_value(const url *u) {
  std::string h;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "[" + h once
  // this is inlined into gethttp.
  if (u->host.find(':') != std::string::npos) {
    h += '[';
    h += u->host;
    h += ']';
  } else {
    h = u->host;
  }
  if (u->port != scheme_default_port(u->scheme)) {
    h += ':';
    h += std::to_string(u->port);
  }
  return h;
}

// The origin host a user's credentials belong to; a redirect elsewhere
// must not carry them.
bool credentials_apply(const hstat *hs, const url *u) {
  return hs->credentials_host.empty() || c_strcaseeq(hs->credentials_host, u->host);
}

// User header lines that carry credentials or cookies of their own; like
// the option credentials they belong to the host the user named.
bool credential_header_line_p(std::string_view line) {
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
  return c_strcaseeq(name, "Authorization") || c_strcaseeq(name, "Cookie");
}

void log_malformed_status(int status) {
  logprintf(log_verbose, "%d\n", status);
  logprintf(log_notquiet, _("%s ERROR %d: %s.\n"), datetime_str(time(nullptr)).c_str(),
            status, escnonprint(_("Malformed status line")).c_str());
}

// CONNECT through the proxy on x.sock; on success x.conn becomes the origin.
uerr_t establish_tunnel(http_exchange &x,
                        const std::optional<std::string> &proxy_auth) {
  const url *u = x.u;
  std::string hostport = u->host;
  // Proxies parse the authority form; an IPv6 literal needs its brackets
  // or the port cannot be told from the address.
  if (hostport.find(':') != std::string::npos) hostport = "[" + hostport + "]";
  hostport += ':';
  hostport += std::to_string(u->port);
  auto connreq = request_new("CONNECT", hostport);
  request_set_header(connreq.get(), "User-Agent", user_agent_value());
  request_set_header(connreq.get(), "Proxy-Authorization", proxy_auth);
  request_set_header(connreq.get(), "Host",
                     u->host + ":" + std::to_string(u->port));
  int w = request_send(connreq.get(), x.sock, nullptr);
  connreq.reset();
  if (w < 0) {
    x.close_and_forget();
    return RES_WRITE_FAILED;
  }
  auto head = read_http_response_head(x.sock);
  if (!head) {
    logprintf(log_verbose, _("Failed reading proxy response: %s\n"),
              fd_errstr(x.sock));
    x.close_and_forget();
    return RES_HTTP_READ_ERROR;
  }
  DEBUGP(("proxy responded with: [%s]\n", head->c_str()));
  auto resp = resp_new(*head);
  std::string message;
  int status = resp_status(resp.get(), &message);
  if (status == -1) {
    log_malformed_status(status);
    x.close_and_forget();
    return RES_HTTP_READ_ERROR;
  }
  if (head->empty() || status != 200) {
    logprintf(log_notquiet, _("Proxy tunneling failed: %s"),
              (message.empty() ? "?" : escnonprint(message.c_str())).c_str());
    x.close_and_forget();
    return RES_TLS_CONNECT_FAILED;
  }
  x.hs->status_message = message;
  x.conn = u;
  return RES_OK;
}

} // namespace

uerr_t gethttp(const url *u, hstat *hs, int *dt, const url *proxy, iri *iri,
               int count) {
  http_exchange x;
  x.u = u;
  x.hs = hs;
  x.dt = dt;
  x.proxy = proxy;
  x.iri_ctx = iri;
  x.count = count;
  x.head_only = (*dt & doc_head_only) != 0;
  x.inhibit_keep_alive = !opt.httpkeepalive || opt.ignorelength;
  const bool is_https = u->scheme == scheme_https;

  // Initial values.
  if (is_https && !ssl_init()) {
    scheme_disable(scheme_https);
    logprintf(log_notquiet, _("Disabling SSL due to encountered errors.\n"));
    return RES_TLS_INIT_FAILED;
  }
  hs->received = 0;
  hs->expected = -1;
  hs->read_result = -1;
  hs->read_error.reset();
  hs->location.reset();
  hs->last_modified.reset();
  hs->status_text.reset();
  hs->status_message.reset();

  // Method and target.
  std::string method = x.head_only ? "HEAD" : opt.method ? *opt.method : "GET";
  // The proxy gets the absolute URL, but never the user part of it: the
  // origin's credentials are not the proxy's business.
  std::string target =
      proxy && !is_https ? url_string(u, auth_hide_credentials) : url_full_path(u);
  x.req = request_new(method, target);
  request *req = x.req.get();

  // Headers, in the order they are sent.
  if (hs->referer) request_set_header(req, "Referer", std::string(hs->referer));
  if (*dt & doc_no_cache) {
    request_set_header(req, "Cache-Control", std::string("no-cache, must-revalidate"));
    request_set_header(req, "Pragma", std::string("no-cache"));
  }
  if (hs->restart_at)
    request_set_header(req, "Range", "bytes=" + std::to_string(hs->restart_at) + "-");
  request_set_header(req, "User-Agent", user_agent_value());
  request_set_header(req, "Accept", std::string("*/*"));

  // Credentials: the URL's, then .netrc, then the options.  A redirection
  // to another host carries neither the URL's nor the options'
  // credentials; .netrc may still know that host's own.
  const bool own_host = credentials_apply(hs, u);
  const char *user = own_host && u->user ? u->user->c_str() : nullptr;
  const char *passwd = own_host && u->passwd ? u->passwd->c_str() : nullptr;
  search_netrc(u->host.c_str(), &user, &passwd, false);
  if (own_host) {
    if (!user) user = opt.httpuser ? opt.httpuser->c_str() : opt.user ? opt.user->c_str() : nullptr;
    if (!passwd)
      passwd = opt.httppassword ? opt.httppassword->c_str()
               : opt.password   ? opt.password->c_str()
                                : nullptr;
  }
  const bool url_has_user = own_host && u->user.has_value();
  bool basic_auth_finished = false;
  if (user && passwd && (!url_has_user || opt.authnochallenge))
    basic_auth_finished = maybe_send_basic_creds(u->host, user, passwd, req);

  request_set_header(req, "Host", host_header_value(u));
  if (x.inhibit_keep_alive) {
    request_set_header(req, "Connection", std::string("Close"));
  } else {
    request_set_header(req, "Connection", std::string("Keep-Alive"));
    if (proxy) request_set_header(req, "Proxy-Connection", std::string("Keep-Alive"));
  }

  wgint body_data_size = 0;
  const bool send_body = opt.method && (opt.bodydata || opt.bodyfile);
  if (send_body) {
    request_set_header(req, "Content-Type",
                       std::string("application/x-www-form-urlencoded"));
    if (opt.bodydata) {
      body_data_size = static_cast<wgint>(opt.bodydata->size());
    } else {
      struct stat st;
      if (stat(opt.bodyfile->c_str(), &st) != 0) {
        logprintf(log_notquiet, _("BODY data file %s missing: %s\n"),
                  quote(*opt.bodyfile).c_str(), strerror(errno));
        return RES_BAD_BODY_FILE;
      }
      body_data_size = static_cast<wgint>(st.st_size);
    }
    request_set_header(req, "Content-Length", std::to_string(body_data_size));
  }

  std::optional<std::string> proxy_auth;
  x.conn = u;
  if (proxy) {
    std::optional<std::string> puser, ppass;
    if (opt.proxyuser && opt.proxypassword) {
      puser = opt.proxyuser;
      ppass = opt.proxypassword;
    } else {
      puser = proxy->user;
      ppass = proxy->passwd;
    }
    if (puser && ppass) proxy_auth = basic_authentication_encode(*puser, *ppass);
    x.conn = proxy;
  }

  bool auth_finished = false;
  bool ntlm_seen = false;
  const std::string full_path = url_full_path(u);
  // An authentication challenge sends the request again from here.
  for (int round = 0;; ++round) {
    if (opt.cookies) {
      load_cookies();
      request_set_header(req, "Cookie",
                         cookie_header(tarva_cookie_jar(), u->host, u->port, u->path, is_https));
    }
    // User headers, then proxy credentials.
    for (const std::string &line : opt.header)
      if (own_host || !credential_header_line_p(line)) request_set_user_header(req, line);
    if (proxy && !is_https) request_set_header(req, "Proxy-Authorization", proxy_auth);
    // A socket kept from the previous round is found again by the reuse test.
    if (x.sock >= 0 && pconn_holds(x.sock)) x.sock = -1;

    // Reuse of the kept-open connection.
    x.keep_alive = !x.inhibit_keep_alive;
    bool host_lookup_failed = false;
    if (!x.inhibit_keep_alive) {
      const url *cand = is_https ? u : x.conn;
      if (persistent_available_p(cand->host.c_str(), cand->port,
                                 cand->scheme == scheme_https, &host_lookup_failed)) {
        x.sock = pconn_record().socket;
        x.using_ssl = pconn_record().ssl;
        if (socket_family(pconn_record().socket, endpoint_peer) == AF_INET6)
          logprintf(log_verbose, _("Reusing existing connection to [%s]:%d.\n"),
                    escnonprint(pconn_record().host.c_str()).c_str(), pconn_record().port);
        else
          logprintf(log_verbose, _("Reusing existing connection to %s:%d.\n"),
                    escnonprint(pconn_record().host.c_str()).c_str(), pconn_record().port);
        DEBUGP(("Reusing fd %d.\n", x.sock));
        if (pconn_record().authorized) request_remove_header(req, "Authorization");
      } else if (host_lookup_failed) {
        logprintf(log_notquiet, _("%s: unable to resolve host address %s\n"),
                  exec_name, quote(cand->host).c_str());
        return RES_HOST_FAILED;
      }
    }

    // A new connection.
    if (x.sock < 0) {
      x.sock = connect_to_host(x.conn->host.c_str(), x.conn->port);
      if (x.sock == E_HOST) {
        x.sock = -1;
        return RES_HOST_FAILED;
      }
      if (x.sock < 0) {
        int err = errno;
        x.sock = -1;
        return retryable_socket_connect_error(err) ? RES_CONNECT_FAILED
                                                   : RES_CONNECT_IMPOSSIBLE;
      }
      if (proxy && is_https) {
        uerr_t r = establish_tunnel(x, proxy_auth);
        if (r != RES_OK) return r;
      }
      if (x.conn->scheme == scheme_https) {
        if (!ssl_connect_tarva(x.sock, u->host.c_str())) {
          x.close_and_forget();
          return RES_TLS_CONNECT_FAILED;
        }
        if (!ssl_check_certificate(x.sock, u->host.c_str())) {
          x.close_and_forget();
          return RES_CERT_VERIFY_FAILED;
        }
        x.using_ssl = true;
      }
    }

    // Sending the request and its body; every round is archived anew.
    if (uerr_t r = http_warc_start_request(x); r != RES_OK) return r;
    int write_error = request_send(req, x.sock, x.warc_tmp);
    if (write_error >= 0 && send_body) {
      if (opt.bodydata) {
        DEBUGP(("[BODY data: %s]\n", opt.bodydata->c_str()));
        write_error = fd_write(x.sock, opt.bodydata->data(),
                               static_cast<int>(body_data_size), -1);
        if (write_error >= 0 && x.warc_tmp) {
          x.warc_payload_offset = ftello(x.warc_tmp);
          if (fwrite(opt.bodydata->data(), 1, opt.bodydata->size(), x.warc_tmp) !=
              opt.bodydata->size())
            write_error = -2;
        }
      } else if (opt.bodyfile && body_data_size != 0) {
        if (x.warc_tmp) x.warc_payload_offset = ftello(x.warc_tmp);
        write_error = body_file_send(x.sock, opt.bodyfile->c_str(), body_data_size,
                                     x.warc_tmp);
      }
    }
    if (write_error < 0) {
      x.close_and_forget();
      return write_error == -2 ? RES_WARC_TMP_WRITE_FAILED : RES_WRITE_FAILED;
    }

    // Waiting for the answer.
    logprintf(log_verbose, _("%s request sent, awaiting response... "),
              proxy ? _("Proxy") : _("HTTP"));
    x.contlen = -1;
    x.contrange = 0;
    *dt &= ~doc_retrieved;
    if (uerr_t r = http_warc_write_request(x); r != RES_OK) return r;

    // Response heads until a final one.
    int status;
    std::string message;
    // Informational heads are skipped, but a server sending nothing else
    // must not keep us reading forever.
    constexpr int max_interim_heads = 64;
    for (int interim = 0;; ++interim) {
      if (interim == max_interim_heads) {
        logputs(log_notquiet, _("Too many informational responses.\n"));
        x.close_and_forget();
        return RES_HTTP_READ_ERROR;
      }
      auto head = read_http_response_head(x.sock);
      if (!head) {
        if (errno == 0) {
          logputs(log_notquiet, _("No data received.\n"));
          x.close_and_forget();
          return RES_HTTP_NO_DATA;
        }
        logprintf(log_notquiet, _("Read error (%s) in headers.\n"), fd_errstr(x.sock));
        x.close_and_forget();
        return RES_HTTP_READ_ERROR;
      }
      DEBUGP(("\n---response begin---\n%s---response end---\n", head->c_str()));
      x.resp = resp_new(std::move(*head));
      message.clear();
      status = resp_status(x.resp.get(), &message);
      if (status == -1) {
        log_malformed_status(status);
        x.close_and_forget();
        return RES_HTTP_READ_ERROR;
      }
      if (status >= 100 && status < 200) {
        DEBUGP(("Ignoring response\n"));
        continue;
      }
      break;
    }
    hs->status_message = message;
    if (opt.serverresponse) {
      logputs(log_verbose, "\n");
      print_server_response(x.resp.get(), "  ");
    } else {
      logprintf(log_verbose, "%2d %s\n", status, escnonprint(message.c_str()).c_str());
    }

    if (!opt.ignorelength) {
      char buf[512];
      if (resp_header_copy(x.resp.get(), "Content-Length", buf, sizeof buf)) {
        errno = 0;
        long long v = strtoll(buf, nullptr, 10);
        x.contlen = (errno == ERANGE || v < 0) ? -1 : v;
      }
    }
    if (!x.inhibit_keep_alive && x.contlen != -1) {
      std::string_view conn_value;
      if (resp_header_get(x.resp.get(), "Connection", &conn_value) &&
          c_strcaseeq(conn_value, "Close"))
        x.keep_alive = false;
    }
    {
      std::string_view te;
      x.chunked = resp_header_get(x.resp.get(), "Transfer-Encoding", &te) &&
                  c_strcaseeq(te, "chunked");
    }
    if (opt.cookies) {
      load_cookies();
      std::string_view set_cookie;
      for (int i = 0;
           (i = resp_header_locate(x.resp.get(), "Set-Cookie", i, &set_cookie)) != -1; ++i)
        cookie_handle_set_cookie(tarva_cookie_jar(), u->host, u->port, u->path, set_cookie);
    }
    if (x.keep_alive)
      register_persistent(x.conn->host.c_str(), x.conn->port, x.sock, x.using_ssl);

    if (status != 401) {
      if (ntlm_seen) pconn_record().authorized = true;
      return gethttp_response(x);
    }

    // Authentication: the body goes first, so the connection can carry the
    // next request.
    if (x.warc_enabled) {
      if (uerr_t r = discard_body(x); r != RES_FINISHED) return r;
    } else if (x.keep_alive && !x.head_only && skip_short_body(x.sock, x.contlen, x.chunked))
      x.close_if_not_kept();
    else
      x.close_and_forget();
    pconn_record().authorized = false;
    uerr_t auth_result = RES_OK;
    // Every round answers a new challenge; a server that keeps asking is
    // refused after a bounded number of them.
    constexpr int max_auth_rounds = 8;
    if (!auth_finished && user && passwd && round < max_auth_rounds) {
      std::string_view challenge;
      bool found = false;
      for (int i = 0;
           (i = resp_header_locate(x.resp.get(), "WWW-Authenticate", i, &challenge)) != -1;
           ++i) {
        if (known_authentication_scheme_p(challenge)) {
          found = true;
          break;
        }
      }
      if (!found) {
        logputs(log_notquiet, _("Unknown authentication scheme.\n"));
      } else {
        bool is_basic = c_toupper(challenge[0]) == 'B';
        bool is_ntlm = c_toupper(challenge[0]) == 'N';
        if (!(basic_auth_finished && is_basic)) {
          std::optional<std::string> value = create_authorization_line(
              challenge, user, passwd, request_method(req), full_path,
              &pconn_record().ntlm, &auth_finished, &auth_result);
          if (auth_result == RES_OK && value) {
            request_set_header(req, "Authorization", std::move(value));
            if (is_ntlm) ntlm_seen = true;
            if (is_basic && !url_has_user) register_basic_auth_host(u->host);
            x.resp.reset();
            continue;
          }
        }
      }
    }
    x.req.reset();
    x.resp.reset();
    return auth_result == RES_OK ? RES_AUTH_FAILED : auth_result;
  }
}
