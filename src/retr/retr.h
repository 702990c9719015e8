// The retrieval driver: one entry point for fetching a URL of any scheme
// (proxy choice, redirections, IRI fall-back, registration of saved files).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/exits.h"
#include "core/request.h"

struct url;
struct iri;

// What to fetch, and how.  Callers name the fields they set:
//   retrieve_url({.parsed = u, .origurl = text, .iri = i}, &result)
struct retrieval_input {
  url *parsed = nullptr;            // the URL, parsed (not owned)
  std::string origurl;              // its text as given, for messages and the registry
  const char *referer = nullptr;    // null: --referer, if any
  bool recursive = false;           // part of an FTP recursion
  struct iri *iri = nullptr;        // encoding context; may be null
  bool register_status = false;     // the outcome counts towards the exit status
  retrieval_request request = request_defaults(opt);
};

// What came of it.
struct retrieval_result {
  std::optional<std::string> local_file;      // the file saved, if any
  std::optional<std::string> redirected_url;  // the final URL, set only after a
                                              // redirection or the IRI fall-back
  int doc_flags = 0;                          // doc_* flags of the last document
};

// Fetch one URL, following redirections; OUT may be null.
uerr_t retrieve_url(const retrieval_input &in, retrieval_result *out = nullptr);

// The proxy for U's scheme (options, then the environment), unless proxies
// are off or U's host matches no_proxy.
std::optional<std::string> getproxy(const url *u);
bool url_uses_proxy(const url *u);
// U goes through a proxy that speaks HTTP (an ftp:// proxy keeps FTP FTP).
bool url_uses_http_proxy(const url *u);
bool no_proxy_match(const char *host, const std::vector<std::string> &list);
// True for the first input file named by a URL, once.
bool input_file_url(const char *name);
