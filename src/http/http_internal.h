// Internal to the HTTP transaction: the working state of one gethttp call,
// shared by its request half (http.cpp) and its response half
// (http_response.cpp), and the helpers both halves use.  Nothing outside
// src/http includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"

#include "http/http.h"
#include "http/http_conn.h"
#include "http/http_message.h"
#include "net/host.h"

struct http_exchange {
  const url *u = nullptr;
  const retrieval_request *retrieval = nullptr;  // method, body, time-stamping
  hstat *hs = nullptr;
  int *dt = nullptr;
  const url *proxy = nullptr;
  iri *iri_ctx = nullptr;
  int count = 1;

  uerr_t result = RES_OK;  // what the exchange comes to, once a step ends it
  bool is_https = false;
  bool head_only = false;
  bool inhibit_keep_alive = false;
  bool keep_alive = true;
  const url *conn = nullptr; // where the socket leads: the proxy or the origin
  http_session sess;  // the connection this exchange speaks on, and its history
  bool using_ssl = false;

  // Credentials for the origin, and how far authentication has come.
  const char *user = nullptr;
  const char *passwd = nullptr;
  bool own_host = true;       // the user's credentials belong to this host
  bool url_has_user = false;
  bool basic_auth_finished = false;
  bool auth_finished = false;
  bool ntlm_seen = false;
  int round = 0;              // authentication rounds so far
  std::optional<std::string> proxy_auth;
  bool send_body = false;
  wgint body_data_size = 0;

  std::unique_ptr<request> req;
  int status = 0;             // of the current head
  std::string message;        // its reason phrase
  std::unique_ptr<response> resp;
  std::optional<std::string> content_type;  // without its parameters
  FILE *out = nullptr;  // the opened output, until the body step takes it
  wgint contlen = -1;
  wgint contrange = 0;
  bool chunked = false;
  bool asked_compression = false;  // Accept-Encoding offered a coding
  std::optional<std::vector<codec_kind>> decode;  // the codings to undo, applied order

  // WARC archiving (opt.warcfile): the request bytes as sent, where its
  // body starts (-1: none), the peer address (none through a proxy), and
  // the request record's time and identifier, repeated by the response
  // record.  warc_tmp is owned here until handed to the writer.
  bool warc_enabled = false;
  FILE *warc_tmp = nullptr;
  wgint warc_payload_offset = -1;
  std::optional<ip_address> warc_ip;
  std::string warc_timestamp;
  std::string warc_request_uuid;

  http_exchange() = default;
  http_exchange(const http_exchange &) = delete;
  http_exchange &operator=(const http_exchange &) = delete;
  ~http_exchange() {
    return_session();
    if (warc_tmp) fclose(warc_tmp);
  }

  // Marks the connection for reuse once this exchange is done; a session
  // already kept keeps its history (http_conn.cpp).
  void keep_session();
  // Closes the connection; a kept one loses its history too.
  void close_and_forget();
  // Like close_and_forget, but only when the connection is not kept alive.
  void close_if_not_kept();
  // Hands a kept, open connection to the cache; the exchange then has none.
  void return_session();
};

// Content codings (http_decode.cpp).  The Accept-Encoding to send, if any:
// "identity" whenever the body would continue a file by a range.
std::optional<std::string> accept_encoding_value(const hstat *hs);
// The codings of the response's Content-Encoding to undo: only when they
// were asked for, and all of them known; nullopt saves the body as it is.
std::optional<std::vector<codec_kind>> codings_to_undo(const http_exchange &x);

// A stdio stream that decodes what is written to it into OUT.
struct decoding_output {
  FILE *out = nullptr;
  FILE *stream = nullptr;  // what the body reader writes to
  codec_decoder_ptr decoder;
  uint64_t received = 0;   // coded bytes taken
  codec_status status = codec_status::ok;
  int write_errno = 0;     // of OUT, when the sink failed
  decoding_output() = default;
  decoding_output(const decoding_output &) = delete;
  decoding_output &operator=(const decoding_output &) = delete;
  ~decoding_output() {
    if (stream) fclose(stream);
  }
};
bool decoding_output_open(decoding_output *d, const std::vector<codec_kind> &kinds, FILE *out);
// Closes the stream; when the body came whole, the decoder must be at the
// end of its data.  The first failure seen, or ok.
codec_status decoding_output_close(decoding_output *d, bool body_complete);
// The message for a body that did not decode.
void report_decode_failure(const http_exchange &x, codec_status status);

// Whether an existing local file may be overwritten in place rather than
// getting a unique name.
bool clobbering_allowed(const retrieval_request &req);

// The second half of gethttp: from the final, non-401 head to the saved
// body.  Frees the request and response.
uerr_t gethttp_response(http_exchange &x);

// Opens the output for the body (the shared stream, or the local file
// with its directories and backups): RES_OK with *OUT set, or the failure,
// the connection then closed.
uerr_t open_local_file_step(http_exchange &x, FILE **out);

// Reads the body of the current response into FP (may be null: the body is
// then drained).  Fills received, bytes_read, transfer_time, read_result
// and read_error of hs.
uerr_t read_response_body(http_exchange &x, FILE *fp);

// WARC records of the exchange (http_warc.cpp).  Each failure closes the
// connection and returns its result code; RES_OK otherwise.
// Before the request is sent: the temporary file and the peer address.
uerr_t http_warc_start_request(http_exchange &x);
// After the request and its body are sent: the request record.
uerr_t http_warc_write_request(http_exchange &x);
// A response without a body (HEAD, 204, 304): a record of the head alone.
uerr_t http_warc_write_head_only(http_exchange &x);
// The temporary file for a response record, holding the head so far.
uerr_t http_warc_open_response(http_exchange &x, FILE **tmp);
// The response record from TMP (consumed).
uerr_t http_warc_write_response(http_exchange &x, FILE *tmp);
// Whether the current response can carry a body at all.
bool http_response_has_body(const http_exchange &x);

// A body nobody keeps: archived when WARC is on (RES_FINISHED, or the
// failure), else skipped so the connection can be reused.
uerr_t discard_body(http_exchange &x);

// Makes local_name end in EXT (".html" also accepts ".htm").
void ensure_extension(hstat *hs, const char *ext, int *dt, const retrieval_request &req);

// A file name offered by the server (Content-Disposition), reduced to a
// plain name that cannot leave the chosen directory: nullopt when nothing
// usable remains.
std::optional<std::string> sanitize_server_file_name(std::string_view name);
