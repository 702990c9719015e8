// The retrieval driver: one entry point for fetching a URL of any scheme
// (proxy choice, redirections, IRI fall-back, registration of saved files).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/exits.h"

struct url;
struct iri;

// Fetch one URL.  `local_file` and `redirected_url` may be null; when given
// they receive the saved file name and the final URL (set only when at least
// one redirection was followed or the IRI fall-back was used).  `referer`
// may be null (then opt.referer is used); `doc_flags` may be null.
uerr_t retrieve_url(url *orig_parsed, const char *origurl,
                    std::optional<std::string> *local_file,
                    std::optional<std::string> *redirected_url,
                    const char *referer, int *doc_flags, bool recursive,
                    iri *iri, bool register_status);

// The proxy for U's scheme (options, then the environment), unless proxies
// are off or U's host matches no_proxy.
std::optional<std::string> getproxy(const url *u);
bool url_uses_proxy(const url *u);
// U goes through a proxy that speaks HTTP (an ftp:// proxy keeps FTP FTP).
bool url_uses_http_proxy(const url *u);
bool no_proxy_match(const char *host, const std::vector<std::string> &list);
// True for the first input file named by a URL, once.
bool input_file_url(const char *name);
