// The broken-link list of spider mode.
#include "spider/spider.h"

#include <libintl.h>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "log/log.h"
#include "url/url.h"

namespace {

// Transfers running at once report here; the lock covers both containers.
std::mutex broken_lock;
// Null until the first report. The set drops duplicates, while the vector beside it keeps the
// order for printing.
std::unordered_set<std::string> *nonexisting_urls_set;
std::vector<std::string> nonexisting_order;

// Matches only a path of exactly robots.txt, so one in a subdirectory still counts as broken. Text
// that does not parse gives false and is therefore recorded.
bool is_robots_txt(const char *text) {
  int err = 0;
  url_ptr u = url_parse(text, &err, nullptr, false);
  return u && u->path == "robots.txt";
}

} // namespace

void nonexisting_url(const char *u) {
  if (is_robots_txt(u)) return;
  std::lock_guard<std::mutex> hold(broken_lock);
  if (!nonexisting_urls_set) nonexisting_urls_set = new std::unordered_set<std::string>;
  // Only a first insertion extends the vector, so both containers stay the same size and the count
  // printed later matches the lines listed.
  if (nonexisting_urls_set->insert(u).second) nonexisting_order.push_back(u);
}

void print_broken_links() {
  std::lock_guard<std::mutex> hold(broken_lock);
  size_t n = nonexisting_urls_set ? nonexisting_urls_set->size() : 0;
  if (n == 0) {
    logprintf(log_notquiet, "%s", _("Found no broken links.\n\n"));
    return;
  }
  logprintf(log_notquiet, ngettext("Found %d broken link.\n\n", "Found %d broken links.\n\n", n),
            (int)n);
  for (const std::string &u : nonexisting_order) logprintf(log_notquiet, "%s\n", u.c_str());
  logputs(log_notquiet, "\n");
}
