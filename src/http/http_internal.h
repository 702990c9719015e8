// Internal to the HTTP transaction: the working state of one gethttp call,
// shared by its request half (http.cpp) and its response half
// (http_response.cpp), and the helpers both halves use.  Nothing outside
// src/http includes this.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/http.h"
#include "http/http_message.h"

struct http_exchange {
  const url *u = nullptr;
  hstat *hs = nullptr;
  int *dt = nullptr;
  const url *proxy = nullptr;
  iri *iri_ctx = nullptr;
  int count = 1;

  bool head_only = false;
  bool inhibit_keep_alive = false;
  bool keep_alive = true;
  const url *conn = nullptr; // where the socket leads: the proxy or the origin
  int sock = -1;
  bool using_ssl = false;

  std::unique_ptr<request> req;
  std::unique_ptr<response> resp;
  wgint contlen = -1;
  wgint contrange = 0;
  bool chunked = false;

  // Closes the socket, dropping it from reuse when it is the kept one
  // (http_conn.cpp).
  void close_and_forget();
  // Like close_and_forget, but only when the connection is not kept alive.
  void close_if_not_kept();
};

// Whether an existing local file may be overwritten in place rather than
// getting a unique name.
bool clobbering_allowed();

// The second half of gethttp: from the final, non-401 head to the saved
// body.  Frees the request and response.
uerr_t gethttp_response(http_exchange &x);

// Reads the body of the current response into FP (may be null: the body is
// then drained).  Fills received, bytes_read, transfer_time, read_result
// and read_error of hs.
uerr_t read_response_body(http_exchange &x, FILE *fp);

// Makes local_name end in EXT (".html" also accepts ".htm").
void ensure_extension(hstat *hs, const char *ext, int *dt);

// A file name offered by the server (Content-Disposition), reduced to a
// plain name that cannot leave the chosen directory: nullopt when nothing
// usable remains.
std::optional<std::string> sanitize_server_file_name(std::string_view name);
