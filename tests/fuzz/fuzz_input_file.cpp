// URL list files (-i): read from a local file or fetched from a server,
// each line parsed against the base, then every URL retrieved.  The first
// byte picks where the list comes from and a few options; the rest is the
// list.  No host resolves, so each retrieval ends at once.  Every link read
// is a parsed URL, no more links than lines, no descriptor leaked, nothing
// but plain files written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/options.h"
#include "driver/init.h"
#include "html/html_url.h"
#include "http/http.h"
#include "http/http_conn.h"
#include "log/log.h"
#include "recur/input_file.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  log_init("/dev/null", false);
  host_set_resolver(fuzz::no_resolver);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::enter_workdir("tarva-fuzz-input");
  if (size < 1) return 0;
  const uint8_t knobs = data[0];
  const std::string list(reinterpret_cast<const char *>(data + 1), size - 1);
  defaults();
  opt.quiet = true;
  opt.netrc = false;
  opt.tries = 1;
  opt.dnscache = false;
  opt.iri = knobs & 4;
  if (knobs & 8) opt.base = "http://base.test/a/b/";
  if (knobs & 32) opt.quota = 1;
  if (knobs & 64) opt.deleteafter = true;
  const bool from_server = knobs & 1;
  const bool html = knobs & 16;
  const int fds_before = fuzz::lowest_free_fd();

  size_t lines = 1;
  for (char c : list) lines += c == '\n';
  // A plain list gives at most one link a line; read as HTML (asked for, or
  // served as text/html) several links can share one line.
  const size_t most_links = html || (from_server && (knobs & 2)) ? list.size() + 1 : lines;
  if (!from_server) {
    FILE *fp = fopen("list.txt", "wb");
    if (!fp) abort();
    fwrite(list.data(), 1, list.size(), fp);
    fclose(fp);
    std::optional<urlpos_list> links = get_urls_file("list.txt");
    if (!links || links->size() > lines) abort();
    for (const auto &l : *links)
      if (!l || !l->url || l->url->url.empty()) abort();
    int count = 0;
    retrieve_from_file("list.txt", html, &count);
    if (count < 0 || static_cast<size_t>(count) > most_links) abort();
  } else {
    // The list as the body of the server's answer.
    std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                         ((knobs & 2) ? "text/html" : "text/plain; charset=ISO-8859-1") +
                         "\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list;
    fuzz::feed f{reinterpret_cast<const uint8_t *>(answer.data()), answer.size(), 0};
    int sv[2];
    register_persistent("fuzz.test", 80, fuzz::feed_connection(&f, sv, "fuzz.test", 80), false);
    int count = 0;
    retrieve_from_file("http://fuzz.test/list.txt", html, &count);
    invalidate_persistent();
    close(sv[1]);
    if (count < 0 || static_cast<size_t>(count) > most_links) abort();
  }
  if (fuzz::lowest_free_fd() != fds_before) abort();
  fuzz::empty_workdir();
  return 0;
}
