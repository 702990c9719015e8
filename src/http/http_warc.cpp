// The WARC side of one HTTP exchange: the request as sent and the response
// as received, handed to the WARC writer.
#include <cstdio>
#include <sys/socket.h>

#include "core/options.h"
#include "http/http_internal.h"
#include "net/connect.h"
#include "url/url.h"
#include "warc/warc.h"

namespace {

// Records name the resource, never the credentials that reached it.
std::string target_uri(const http_exchange &x) { return url_string(x.u, auth_hide_credentials); }

const ip_address *peer(const http_exchange &x) { return x.warc_ip ? &*x.warc_ip : nullptr; }

} // namespace

// Must run once the connection is open, since the peer address is read from its socket. With no
// WARC file configured it returns RES_OK and leaves the exchange's other WARC fields untouched.
uerr_t http_warc_start_request(http_exchange &x) {
  x.warc_enabled = opt.warcfile.has_value();
  if (!x.warc_enabled) return RES_OK;
  x.warc_tmp = warc_tempfile();
  if (!x.warc_tmp) {
    x.close_and_forget();
    return RES_WARC_TMP_OPEN_FAILED;
  }
  x.warc_payload_offset = -1;
  x.warc_ip.reset();
  // Through a proxy the socket's peer is the proxy, not the resource's host, so the address stays
  // empty and peer() returns null.
  if (!x.proxy) {
    ip_address ip;
    if (socket_ip_address(x.sess.conn.fd(), &ip, endpoint_peer)) x.warc_ip = ip;
  }
  return RES_OK;
}

// The timestamp and UUID stay in the exchange because http_warc_write_response passes the same
// pair, tying the response record to this request. It must therefore run first.
uerr_t http_warc_write_request(http_exchange &x) {
  if (!x.warc_tmp) return RES_OK;
  x.warc_timestamp = warc_timestamp();
  x.warc_request_uuid = warc_uuid_str();
  FILE *tmp = x.warc_tmp;
  // Cleared before the write, so whatever the outcome the exchange no longer refers to this file
  // and a second call does nothing.
  x.warc_tmp = nullptr;
  if (fflush(tmp) != 0 ||
      !warc_write_request_record(target_uri(x), x.warc_timestamp, x.warc_request_uuid, peer(x),
                                 tmp, x.warc_payload_offset)) {
    x.close_and_forget();
    return RES_WARC_ERROR;
  }
  return RES_OK;
}

bool http_response_has_body(const http_exchange &x) {
  // A HEAD answer can carry the headers of a full one, so the status alone cannot decide.
  if (x.head_only) return false;
  int status = resp_status(x.resp.get(), nullptr);
  return !(status == 204 || status == 304 || (status >= 100 && status < 200));
}

uerr_t http_warc_open_response(http_exchange &x, FILE **tmp) {
  *tmp = warc_tempfile();
  if (!*tmp) return RES_WARC_TMP_OPEN_FAILED;
  const std::string &head = x.resp->head;
  // The flush makes a buffered write error show up here, before any body is added.
  if (fwrite(head.data(), 1, head.size(), *tmp) != head.size() || fflush(*tmp) != 0) {
    fclose(*tmp);
    *tmp = nullptr;
    return RES_WARC_TMP_WRITE_FAILED;
  }
  return RES_OK;
}

uerr_t http_warc_write_response(http_exchange &x, FILE *tmp) {
  response *resp = x.resp.get();
  std::optional<std::string> type = resp_header_strdup(resp, "Content-Type");
  if (type) {
    // "text/html ; charset=utf-8" becomes "text/html". Without a semicolon find gives npos, which
    // min turns into the size, so erase removes nothing instead of throwing.
    type->erase(std::min(type->find(';'), type->size()));
    while (!type->empty() && (type->back() == ' ' || type->back() == '\t')) type->pop_back();
  }
  std::optional<std::string> location = resp_header_strdup(resp, "Location");
  int status = resp_status(resp, nullptr);
  if (fflush(tmp) != 0) {
    fclose(tmp);
    return RES_WARC_TMP_WRITE_FAILED;
  }
  // The head's size is the payload offset, because http_warc_open_response put exactly those bytes
  // at the start of the file.
  if (!warc_write_response_record(target_uri(x), x.warc_timestamp, x.warc_request_uuid, peer(x),
                                  tmp, static_cast<wgint>(resp->head.size()),
                                  type ? type->c_str() : nullptr, status,
                                  location ? location->c_str() : nullptr))
    return RES_WARC_ERROR;
  return RES_OK;
}

uerr_t http_warc_write_head_only(http_exchange &x) {
  FILE *tmp = nullptr;
  uerr_t r = http_warc_open_response(x, &tmp);
  if (r == RES_OK) r = http_warc_write_response(x, tmp);
  // Neither step closes the connection on failure, so it is done here for both.
  if (r != RES_OK) x.close_and_forget();
  return r;
}
