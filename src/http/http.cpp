// The request half of one HTTP exchange: request headers, proxies and
// CONNECT tunnels, the connection (kept or new), sending the request and its
// body, and reading response heads up to the final one, each a step of its
// own over the exchange record.  It hands the final head to the response
// half (http_response.cpp); both use the kept-open connections of
// http_conn.cpp.
#include "http/http.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

#include "core/build_info.h"
#include "netrc/netrc.h"
#include "core/options.h"
#include "hsts/hsts_run.h"
#include "http/cookies.h"
#include "http/http_auth.h"
#include "http/http_conn.h"
#include "http/http_internal.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/connect.h"
#include "net/host.h"
#include "net/connection.h"
#include "net/openssl.h"
#include "transfer/body.h"
#include "url/url.h"
#include "util/base64.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"

int body_file_send(connection &conn, const char *file_name, wgint promised_size,
                   FILE *warc_tmp) {
  char chunk[8192];
  DEBUGP(("[writing BODY file %s ... ", file_name));
  std::unique_ptr<FILE, int (*)(FILE *)> fp(fopen(file_name, "rb"), fclose);
  if (!fp) return -1;
  wgint written = 0;
  while (written < promised_size) {
    size_t want = sizeof chunk;
    if (static_cast<wgint>(want) > promised_size - written)
      want = static_cast<size_t>(promised_size - written);
    size_t got = fread(chunk, 1, want, fp.get());
    if (got == 0) break;
    if (conn.write(chunk, static_cast<int>(got), -1) < 0) return -1;
    if (warc_tmp && fwrite(chunk, 1, got, warc_tmp) != got) return -2;
    written += static_cast<wgint>(got);
  }
  if (written < promised_size) {
    // The file shrank since its size was taken: the promised
    // Content-Length cannot be kept.
    fp.reset();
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

// The origin a user's credentials belong to; a redirect elsewhere must
// not carry them.
bool credentials_apply(const hstat *hs) { return hs->own_origin; }

// Hosts that asked for Basic credentials are remembered by origin, so
// another port or a plain-text scheme of the same host is not told them.
std::string basic_auth_key(const url *u) {
  return std::string(supported_schemes[u->scheme].leading_string) + u->host + ":" +
         std::to_string(u->port);
}

// User header lines that carry credentials or cookies of their own; like
// the option credentials they belong to the host the user named.
bool credential_header_line_p(std::string_view line) {
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
  return c_strcaseeq(name, "Authorization") || c_strcaseeq(name, "Cookie");
}

// The result for a connection that could not be had; RES_OK when it is open.
uerr_t connect_failure(const connect_outcome &c) {
  switch (c.status) {
  case connect_status::ok: return RES_OK;
  case connect_status::host_unresolved: return RES_HOST_FAILED;
  case connect_status::tls_failed: return RES_TLS_CONNECT_FAILED;
  case connect_status::cert_rejected: return RES_CERT_VERIFY_FAILED;
  default:
    return retryable_socket_connect_error(c.error) ? RES_CONNECT_FAILED
                                                   : RES_CONNECT_IMPOSSIBLE;
  }
}

void log_malformed_status(int status) {
  logprintf(log_verbose, "%d\n", status);
  logprintf(log_notquiet, _("%s ERROR %d: %s.\n"), datetime_str(time(nullptr)).c_str(),
            status, escnonprint(_("Malformed status line")).c_str());
}

// CONNECT through the proxy on the exchange's connection; on success
// x.conn becomes the origin.
uerr_t establish_tunnel(http_exchange &x) {
  const url *u = x.u;
  std::string hostport = u->host;
  // Proxies parse the authority form; an IPv6 literal needs its brackets
  // or the port cannot be told from the address.
  if (hostport.find(':') != std::string::npos) hostport = "[" + hostport + "]";
  hostport += ':';
  hostport += std::to_string(u->port);
  auto connreq = request_new("CONNECT", hostport);
  request_set_header(connreq.get(), "User-Agent", user_agent_value());
  request_set_header(connreq.get(), "Proxy-Authorization", x.proxy_auth);
  request_set_header(connreq.get(), "Host",
                     u->host + ":" + std::to_string(u->port));
  int w = request_send(connreq.get(), x.sess.conn, nullptr);
  connreq.reset();
  if (w < 0) {
    x.close_and_forget();
    return RES_WRITE_FAILED;
  }
  auto head = read_http_response_head(x.sess.conn);
  if (!head) {
    logprintf(log_verbose, _("Failed reading proxy response: %s\n"),
              x.sess.conn.errstr());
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



// Each step does one part of the exchange and names the next; a step that
// ends the exchange stores its result in x.result and goes to done.
enum class request_step {
  init, method_and_target, credentials, body_headers, proxy_credentials, round_headers,
  reuse, connect, send, await_answer, read_heads, final_head, authenticate, respond, done,
};

request_step finish(http_exchange &x, uerr_t result) {
  x.result = result;
  return request_step::done;
}

request_step step_init(http_exchange &x) {
  hstat *hs = x.hs;
  x.head_only = (*x.dt & doc_head_only) != 0;
  x.inhibit_keep_alive = !opt.httpkeepalive || opt.ignorelength;
  x.is_https = x.u->scheme == scheme_https;
  if (x.is_https && !ssl_init()) {
    scheme_disable(scheme_https);
    logprintf(log_notquiet, _("Disabling SSL due to encountered errors.\n"));
    return finish(x, RES_TLS_INIT_FAILED);
  }
  hs->received = 0;
  hs->expected = -1;
  hs->read_result = -1;
  hs->read_error.reset();
  hs->location.reset();
  hs->last_modified.reset();
  hs->status_text.reset();
  hs->status_message.reset();
  hs->decoded = false;
  hs->decode_failed = false;
  return request_step::method_and_target;
}

// The request line and the headers that come before any credentials.
request_step step_method_and_target(http_exchange &x) {
  const url *u = x.u;
  hstat *hs = x.hs;
  const retrieval_request &rr = *x.retrieval;
  std::string method = x.head_only ? "HEAD" : rr.method ? *rr.method : "GET";
  // The proxy gets the absolute URL, but never the user part of it: the
  // origin's credentials are not the proxy's business.
  std::string target =
      x.proxy && !x.is_https ? url_string(u, auth_hide_credentials) : url_full_path(u);
  x.req = request_new(method, target);
  request *req = x.req.get();
  if (hs->referer) request_set_header(req, "Referer", std::string(hs->referer));
  if (*x.dt & doc_no_cache) {
    request_set_header(req, "Cache-Control", std::string("no-cache, must-revalidate"));
    request_set_header(req, "Pragma", std::string("no-cache"));
  }
  if (hs->restart_at)
    request_set_header(req, "Range", "bytes=" + std::to_string(hs->restart_at) + "-");
  request_set_header(req, "User-Agent", user_agent_value());
  request_set_header(req, "Accept", std::string("*/*"));
  std::optional<std::string> encodings = accept_encoding_value(hs);
  x.asked_compression = encodings && *encodings != "identity";
  request_set_header(req, "Accept-Encoding", std::move(encodings));
  return request_step::credentials;
}

// Credentials: the URL's, then .netrc, then the options.  A redirection to
// another host carries neither the URL's nor the options' credentials;
// .netrc may still know that host's own.  Then Host and Connection.
request_step step_credentials(http_exchange &x) {
  const url *u = x.u;
  request *req = x.req.get();
  x.own_host = credentials_apply(x.hs);
  x.user = x.own_host && u->user ? u->user->c_str() : nullptr;
  x.passwd = x.own_host && u->passwd ? u->passwd->c_str() : nullptr;
  search_netrc(u->host.c_str(), &x.user, &x.passwd, false);
  if (x.own_host) {
    if (!x.user)
      x.user = opt.httpuser ? opt.httpuser->c_str() : opt.user ? opt.user->c_str() : nullptr;
    if (!x.passwd)
      x.passwd = opt.httppassword ? opt.httppassword->c_str()
                 : opt.password   ? opt.password->c_str()
                                  : nullptr;
  }
  x.url_has_user = x.own_host && u->user.has_value();
  if (x.user && x.passwd && (!x.url_has_user || opt.authnochallenge))
    x.basic_auth_finished = maybe_send_basic_creds(basic_auth_key(u), x.user, x.passwd, req);

  request_set_header(req, "Host", host_header_value(u));
  if (x.inhibit_keep_alive) {
    request_set_header(req, "Connection", std::string("Close"));
  } else {
    request_set_header(req, "Connection", std::string("Keep-Alive"));
    if (x.proxy) request_set_header(req, "Proxy-Connection", std::string("Keep-Alive"));
  }
  return request_step::body_headers;
}

request_step step_body_headers(http_exchange &x) {
  const retrieval_request &rr = *x.retrieval;
  x.send_body = rr.method && (rr.bodydata || rr.bodyfile);
  if (!x.send_body) return request_step::proxy_credentials;
  request *req = x.req.get();
  request_set_header(req, "Content-Type", std::string("application/x-www-form-urlencoded"));
  if (rr.bodydata) {
    x.body_data_size = static_cast<wgint>(rr.bodydata->size());
  } else {
    struct stat st;
    if (stat(rr.bodyfile->c_str(), &st) != 0) {
      logprintf(log_notquiet, _("BODY data file %s missing: %s\n"), quote(*rr.bodyfile).c_str(),
                strerror(errno));
      return finish(x, RES_BAD_BODY_FILE);
    }
    x.body_data_size = static_cast<wgint>(st.st_size);
  }
  request_set_header(req, "Content-Length", std::to_string(x.body_data_size));
  return request_step::proxy_credentials;
}

request_step step_proxy_credentials(http_exchange &x) {
  x.conn = x.u;
  if (!x.proxy) return request_step::round_headers;
  std::optional<std::string> puser, ppass;
  if (opt.proxyuser && opt.proxypassword) {
    puser = opt.proxyuser;
    ppass = opt.proxypassword;
  } else {
    puser = x.proxy->user;
    ppass = x.proxy->passwd;
  }
  if (puser && ppass) x.proxy_auth = basic_authentication_encode(*puser, *ppass);
  x.conn = x.proxy;
  return request_step::round_headers;
}

// From here an authentication challenge sends the request again.
request_step step_round_headers(http_exchange &x) {
  const url *u = x.u;
  request *req = x.req.get();
  if (opt.cookies) {
    load_cookies();
    request_set_header(req, "Cookie",
                       cookie_header(tarva_cookie_jar(), u->host, u->port, u->path, x.is_https));
  }
  // User headers, then proxy credentials.
  for (const std::string &line : opt.header)
    if (x.own_host || !credential_header_line_p(line)) request_set_user_header(req, line);
  if (x.proxy && !x.is_https) request_set_header(req, "Proxy-Authorization", x.proxy_auth);
  return request_step::reuse;
}

void log_reuse(const http_session &s) {
  if (socket_family(s.conn.fd(), endpoint_peer) == AF_INET6)
    logprintf(log_verbose, _("Reusing existing connection to [%s]:%d.\n"),
              escnonprint(s.host.c_str()).c_str(), s.port);
  else
    logprintf(log_verbose, _("Reusing existing connection to %s:%d.\n"),
              escnonprint(s.host.c_str()).c_str(), s.port);
  DEBUGP(("Reusing fd %d.\n", s.conn.fd()));
}

request_step step_reuse(http_exchange &x) {
  // A connection kept from the previous round is found again by the
  // reuse test.
  x.return_session();
  x.keep_alive = !x.inhibit_keep_alive;
  if (x.inhibit_keep_alive) return request_step::connect;
  // A tunnel is kept under the origin's name.
  const url *cand = x.is_https ? x.u : x.conn;
  bool host_lookup_failed = false;
  std::optional<http_session> kept = http_connections().take(
      cand->host.c_str(), cand->port, cand->scheme == scheme_https, &host_lookup_failed);
  if (kept) {
    x.sess = std::move(*kept);
    x.using_ssl = x.sess.ssl;
    log_reuse(x.sess);
    if (x.sess.authorized) request_remove_header(x.req.get(), "Authorization");
    return request_step::send;
  }
  if (host_lookup_failed) {
    logprintf(log_notquiet, _("%s: unable to resolve host address %s\n"), exec_name,
              quote(cand->host).c_str());
    return finish(x, RES_HOST_FAILED);
  }
  return request_step::connect;
}

// A new connection: straight to the server or the proxy, TLS done when
// the server is https, or a CONNECT tunnel with TLS on top.
request_step step_connect(http_exchange &x) {
  const bool tunnel = x.proxy && x.is_https;
  const bool tls_now = !tunnel && x.conn->scheme == scheme_https;
  const char *origin = x.u->host.c_str();
  connect_outcome c =
      connection_open(x.conn->host.c_str(), x.conn->port, tls_now ? origin : nullptr);
  if (uerr_t r = connect_failure(c); r != RES_OK) return finish(x, r);
  x.sess.conn = std::move(c.conn);
  if (tunnel) {
    if (uerr_t r = establish_tunnel(x); r != RES_OK) return finish(x, r);
    c = connection_start_tls(std::move(x.sess.conn), origin);
    if (uerr_t r = connect_failure(c); r != RES_OK) return finish(x, r);
    x.sess.conn = std::move(c.conn);
  }
  x.using_ssl = x.sess.conn.is_tls();
  return request_step::send;
}

// The request body after the head: -1 on a network failure, -2 when the
// WARC copy failed.
int send_request_body(http_exchange &x) {
  const retrieval_request &rr = *x.retrieval;
  if (rr.bodydata) {
    DEBUGP(("[BODY data: %s]\n", rr.bodydata->c_str()));
    int w = x.sess.conn.write(rr.bodydata->data(), static_cast<int>(x.body_data_size), -1);
    if (w >= 0 && x.warc_tmp) {
      x.warc_payload_offset = ftello(x.warc_tmp);
      if (fwrite(rr.bodydata->data(), 1, rr.bodydata->size(), x.warc_tmp) !=
          rr.bodydata->size())
        w = -2;
    }
    return w;
  }
  if (rr.bodyfile && x.body_data_size != 0) {
    if (x.warc_tmp) x.warc_payload_offset = ftello(x.warc_tmp);
    return body_file_send(x.sess.conn, rr.bodyfile->c_str(), x.body_data_size, x.warc_tmp);
  }
  return 0;
}

// Sending the request and its body; every round is archived anew.
request_step step_send(http_exchange &x) {
  if (uerr_t r = http_warc_start_request(x); r != RES_OK) return finish(x, r);
  int write_error = request_send(x.req.get(), x.sess.conn, x.warc_tmp);
  if (write_error >= 0 && x.send_body) write_error = send_request_body(x);
  if (write_error < 0) {
    x.close_and_forget();
    return finish(x, write_error == -2 ? RES_WARC_TMP_WRITE_FAILED : RES_WRITE_FAILED);
  }
  return request_step::await_answer;
}

request_step step_await_answer(http_exchange &x) {
  logprintf(log_verbose, _("%s request sent, awaiting response... "),
            x.proxy ? _("Proxy") : _("HTTP"));
  x.contlen = -1;
  x.contrange = 0;
  *x.dt &= ~doc_retrieved;
  if (uerr_t r = http_warc_write_request(x); r != RES_OK) return finish(x, r);
  return request_step::read_heads;
}

// Response heads until a final one.  Informational heads are skipped, but
// a server sending nothing else must not keep us reading forever.
request_step step_read_heads(http_exchange &x) {
  constexpr int max_interim_heads = 64;
  for (int interim = 0;; ++interim) {
    if (interim == max_interim_heads) {
      logputs(log_notquiet, _("Too many informational responses.\n"));
      x.close_and_forget();
      return finish(x, RES_HTTP_READ_ERROR);
    }
    auto head = read_http_response_head(x.sess.conn);
    if (!head) {
      if (errno == 0) {
        logputs(log_notquiet, _("No data received.\n"));
        x.close_and_forget();
        return finish(x, RES_HTTP_NO_DATA);
      }
      logprintf(log_notquiet, _("Read error (%s) in headers.\n"), x.sess.conn.errstr());
      x.close_and_forget();
      return finish(x, RES_HTTP_READ_ERROR);
    }
    DEBUGP(("\n---response begin---\n%s---response end---\n", head->c_str()));
    x.resp = resp_new(std::move(*head));
    x.message.clear();
    x.status = resp_status(x.resp.get(), &x.message);
    if (x.status == -1) {
      log_malformed_status(x.status);
      x.close_and_forget();
      return finish(x, RES_HTTP_READ_ERROR);
    }
    if (x.status >= 100 && x.status < 200) {
      DEBUGP(("Ignoring response\n"));
      continue;
    }
    return request_step::final_head;
  }
}

// What the final head says of the body, the connection and cookies.
request_step step_final_head(http_exchange &x) {
  const url *u = x.u;
  response *resp = x.resp.get();
  x.hs->status_message = x.message;
  if (opt.serverresponse) {
    logputs(log_verbose, "\n");
    print_server_response(resp, "  ");
  } else {
    logprintf(log_verbose, "%2d %s\n", x.status, escnonprint(x.message.c_str()).c_str());
  }
  if (!opt.ignorelength) {
    char buf[512];
    if (resp_header_copy(resp, "Content-Length", buf, sizeof buf)) {
      errno = 0;
      long long v = strtoll(buf, nullptr, 10);
      x.contlen = (errno == ERANGE || v < 0) ? -1 : v;
    }
  }
  std::string_view value;
  if (!x.inhibit_keep_alive && x.contlen != -1 &&
      resp_header_get(resp, "Connection", &value) && c_strcaseeq(value, "Close"))
    x.keep_alive = false;
  x.chunked = resp_header_get(resp, "Transfer-Encoding", &value) &&
              c_strcaseeq(value, "chunked");
  if (opt.cookies) {
    load_cookies();
    for (int i = 0; (i = resp_header_locate(resp, "Set-Cookie", i, &value)) != -1; ++i)
      cookie_handle_set_cookie(tarva_cookie_jar(), u->host, u->port, u->path, value);
  }
  // Only a verified https connection may tell which hosts want https:
  // anyone on the path can add the header to plain text.
  if (x.is_https && x.using_ssl && opt.checkcertificate &&
      resp_header_get(resp, "Strict-Transport-Security", &value))
    hsts_learn(u->host, value);
  if (x.keep_alive) x.keep_session();
  if (x.status == 401) return request_step::authenticate;
  if (x.ntlm_seen) x.sess.authorized = true;
  return request_step::respond;
}

// The first challenge of the 401 whose scheme can be answered, or nullopt.
std::optional<std::string_view> known_challenge(const response *resp) {
  std::string_view challenge;
  for (int i = 0; (i = resp_header_locate(resp, "WWW-Authenticate", i, &challenge)) != -1;
       ++i)
    if (known_authentication_scheme_p(challenge)) return challenge;
  return std::nullopt;
}

// Authentication: the body goes first, so the connection can carry the
// next request; then the challenge is answered, a bounded number of times.
request_step step_authenticate(http_exchange &x) {
  if (x.warc_enabled) {
    if (uerr_t r = discard_body(x); r != RES_FINISHED) return finish(x, r);
  } else if (x.keep_alive && !x.head_only && skip_short_body(x.sess.conn, x.contlen, x.chunked))
    x.close_if_not_kept();
  else
    x.close_and_forget();
  x.sess.authorized = false;
  uerr_t auth_result = RES_OK;
  constexpr int max_auth_rounds = 8;
  if (!x.auth_finished && x.user && x.passwd && x.round < max_auth_rounds) {
    std::optional<std::string_view> challenge = known_challenge(x.resp.get());
    if (!challenge) {
      logputs(log_notquiet, _("Unknown authentication scheme.\n"));
    } else {
      bool is_basic = c_toupper((*challenge)[0]) == 'B';
      bool is_ntlm = c_toupper((*challenge)[0]) == 'N';
      if (!(x.basic_auth_finished && is_basic)) {
        std::optional<std::string> value = create_authorization_line(
            *challenge, x.user, x.passwd, request_method(x.req.get()), url_full_path(x.u),
            &x.sess.ntlm, &x.auth_finished, &auth_result);
        if (auth_result == RES_OK && value) {
          request_set_header(x.req.get(), "Authorization", std::move(value));
          if (is_ntlm) x.ntlm_seen = true;
          if (is_basic && !x.url_has_user) register_basic_auth_host(basic_auth_key(x.u));
          x.resp.reset();
          ++x.round;
          return request_step::round_headers;
        }
      }
    }
  }
  x.req.reset();
  x.resp.reset();
  return finish(x, auth_result == RES_OK ? RES_AUTH_FAILED : auth_result);
}

request_step run_request_step(http_exchange &x, request_step step) {
  switch (step) {
  case request_step::init: return step_init(x);
  case request_step::method_and_target: return step_method_and_target(x);
  case request_step::credentials: return step_credentials(x);
  case request_step::body_headers: return step_body_headers(x);
  case request_step::proxy_credentials: return step_proxy_credentials(x);
  case request_step::round_headers: return step_round_headers(x);
  case request_step::reuse: return step_reuse(x);
  case request_step::connect: return step_connect(x);
  case request_step::send: return step_send(x);
  case request_step::await_answer: return step_await_answer(x);
  case request_step::read_heads: return step_read_heads(x);
  case request_step::final_head: return step_final_head(x);
  case request_step::authenticate: return step_authenticate(x);
  case request_step::respond: return finish(x, gethttp_response(x));
  case request_step::done: break;
  }
  return request_step::done;
}

} // namespace

uerr_t gethttp(const url *u, hstat *hs, int *dt, const url *proxy, iri *iri, int count,
               const retrieval_request &req) {
  http_exchange x;
  x.u = u;
  x.hs = hs;
  x.dt = dt;
  x.proxy = proxy;
  x.iri_ctx = iri;
  x.count = count;
  x.retrieval = &req;
  for (request_step step = request_step::init; step != request_step::done;)
    step = run_request_step(x, step);
  return x.result;
}
