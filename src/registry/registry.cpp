// The downloaded-file registry: URL to file and back, the HTML and CSS sets,
// the save modes, all kept in the run's crawl state.
#include "registry/registry.h"

#include <mutex>
#include <vector>

#include "crawl/crawl_state.h"
#include "log/log.h"
#include "registry/link_store.h"

namespace {

// Transfers running at once register their files here; every change holds
// the lock from its first question to its last write, so the two maps
// never disagree.  Single lookups rely on the crawl state's own lock.
std::mutex registry_lock;
using registry_guard = std::lock_guard<std::mutex>;

}  // namespace

bool match_except_index(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == 0) return false;
  if (i == a.size() && i == b.size()) return true;
  if (i < a.size() && i < b.size()) return false;
  std::string_view longer = i < a.size() ? a : b;
  // Compare from the last common '/' when the longer one does not continue
  // with one: 'd/' against 'd/index.html'.
  size_t p = longer[i] == '/' ? i : i - 1;
  std::string_view rest = longer.substr(p);
  return rest == "/" || rest == "/index.html";
}

void register_download(std::string_view url, std::string_view file) {
  // Links kept from an earlier scan are of the file's earlier contents.
  links_forget(file);
  registry_guard hold(registry_lock);
  crawl_state *s = crawl_current();
  if (std::optional<std::string> old_url = s->file_url_get(file)) {
    if (*old_url == url) return;
    if (match_except_index(url, *old_url) && !s->url_file_get(url)) {
      // Another name of the same document: the file keeps its first URL.
      s->url_file_put(url, file);
      return;
    }
    s->file_url_remove(file);
    s->url_file_drop_file(file);
  }
  s->file_url_put(file, url);
  // A put replaces an earlier mapping of the URL.
  s->url_file_put(url, file);
}

void register_redirection(std::string_view from, std::string_view to) {
  registry_guard hold(registry_lock);
  crawl_state *s = crawl_current();
  std::optional<std::string> file = s->url_file_get(to);
  if (!file) {
    DEBUGP(("Redirection target %s was never registered.\n", std::string(to).c_str()));
    return;
  }
  if (s->url_file_get(from)) return;
  s->url_file_put(from, *file);
}

void register_delete_file(std::string_view file) {
  links_forget(file);
  registry_guard hold(registry_lock);
  crawl_state *s = crawl_current();
  if (!s->file_url_get(file)) return;
  s->file_url_remove(file);
  s->url_file_drop_file(file);
}

void register_html(std::string_view file) { crawl_current()->file_set_add(crawl_set_html, file); }
void register_css(std::string_view file) { crawl_current()->file_set_add(crawl_set_css, file); }

downloaded_file_t downloaded_file(downloaded_file_t mode, std::string_view file) {
  registry_guard hold(registry_lock);
  crawl_state *s = crawl_current();
  auto stored = static_cast<downloaded_file_t>(s->file_mode_get(file));
  if (mode == download_check || stored != download_none) return stored;
  s->file_mode_put(file, mode);
  return download_none;
}

std::optional<std::string> registered_file_of(std::string_view url) {
  return crawl_current()->url_file_get(url);
}
std::optional<std::string> registered_url_of_file(std::string_view file) {
  return crawl_current()->file_url_get(file);
}
bool registered_html_p(std::string_view file) {
  return crawl_current()->file_set_contains(crawl_set_html, file);
}
bool registered_css_p(std::string_view file) {
  return crawl_current()->file_set_contains(crawl_set_css, file);
}

void register_converted(std::string_view file) {
  crawl_current()->file_set_add(crawl_set_converted, file);
}
bool registered_converted_p(std::string_view file) {
  return crawl_current()->file_set_contains(crawl_set_converted, file);
}

std::vector<std::string> registered_files(bool css) {
  std::vector<std::string> out;
  crawl_current()->file_set_walk(css ? crawl_set_css : crawl_set_html,
                                 [&](const std::string &f) { out.push_back(f); });
  return out;
}

size_t registered_file_count() {
  size_t n = 0;
  crawl_current()->file_url_walk([&](const std::string &, const std::string &) { ++n; });
  return n;
}

size_t registered_url_count() {
  size_t n = 0;
  crawl_current()->url_file_walk([&](const std::string &, const std::string &) { ++n; });
  return n;
}

void registry_cleanup() {
  crawl_current()->registry_clear();
  links_forget_all();
}
