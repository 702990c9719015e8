// The retrieval driver: one entry point for fetching a URL of any scheme
// (proxy choice, redirections, IRI fall-back, registration of saved files),
// the input-file loop, and the small services the protocol loops share:
// waits between retrievals, backup rotation, -O naming, proxy selection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/exits.h"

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

// Fetch every URL of an input file (a local file or a URL); `count`
// receives the number of links processed.
uerr_t retrieve_from_file(const char *file, bool html, int *count);

void printwhat(int count, int tries);
void sleep_between_retrievals(int count);
void rotate_backups(const char *name);
std::optional<std::string> getproxy(const url *u);
bool url_uses_proxy(const url *u);
bool no_proxy_match(const char *host, const std::vector<std::string> &list);
void set_local_file(std::optional<std::string> *name, const std::string &default_name);
bool input_file_url(const char *name);
void nonexisting_url(const char *url);
void print_broken_links();
