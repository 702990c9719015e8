// The downloaded-file registry: URL to file and back, the HTML and CSS sets, the save modes.
#include "registry/registry.h"

#include <mutex>
#include <vector>

#include "log/log.h"

namespace {

// Transfers running at once register their files here; every function
// holds the lock for its whole change so the two maps never disagree.
std::mutex registry_lock;
using registry_guard = std::lock_guard<std::mutex>;

std::unique_ptr<string_map> file_url_map;  // local file -> URL
std::unique_ptr<string_map> url_file_map;  // URL -> local file
std::unique_ptr<string_set> html_set;
std::unique_ptr<string_set> css_set;
std::unique_ptr<hash_table<std::string, int>> files_hash;  // local file -> downloaded_file_t

void ensure_maps() {
  if (!file_url_map) file_url_map = make_string_hash_table<std::string>(0);
  if (!url_file_map) url_file_map = make_string_hash_table<std::string>(0);
}

// Remove every URL that points at FILE.
void dissociate_urls_from_file(std::string_view file) {
  if (!url_file_map) return;
  std::vector<std::string> urls;
  for (const auto &cell : *url_file_map)
    if (cell.value == file) urls.push_back(cell.key);
  for (const std::string &u : urls) hash_table_remove(url_file_map, u);
}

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
  registry_guard hold(registry_lock);
  ensure_maps();
  if (std::string *old_url = hash_table_get(file_url_map, file)) {
    if (*old_url == url) return;
    if (match_except_index(url, *old_url) && !hash_table_contains(url_file_map, url)) {
      // Another name of the same document: the file keeps its first URL.
      hash_table_put(url_file_map, std::string(url), std::string(file));
      return;
    }
    std::string doomed(file);
    hash_table_remove(file_url_map, doomed);
    dissociate_urls_from_file(doomed);
  }
  hash_table_put(file_url_map, std::string(file), std::string(url));
  // hash_table_put replaces an earlier mapping of the URL.
  hash_table_put(url_file_map, std::string(url), std::string(file));
}

void register_redirection(std::string_view from, std::string_view to) {
  registry_guard hold(registry_lock);
  ensure_maps();
  const std::string *file = hash_table_get(url_file_map, to);
  if (!file) {
    DEBUGP(("Redirection target %s was never registered.\n", std::string(to).c_str()));
    return;
  }
  if (hash_table_contains(url_file_map, from)) return;
  std::string copy = *file;
  hash_table_put(url_file_map, std::string(from), std::move(copy));
}

void register_delete_file(std::string_view file) {
  registry_guard hold(registry_lock);
  ensure_maps();
  if (!hash_table_contains(file_url_map, file)) return;
  std::string doomed(file);
  hash_table_remove(file_url_map, doomed);
  dissociate_urls_from_file(doomed);
}

void register_html(std::string_view file) {
  registry_guard hold(registry_lock);
  if (!html_set) html_set = make_string_hash_table<bool>(0);
  string_set_add(html_set.get(), file);
}

void register_css(std::string_view file) {
  registry_guard hold(registry_lock);
  if (!css_set) css_set = make_string_hash_table<bool>(0);
  string_set_add(css_set.get(), file);
}

downloaded_file_t downloaded_file(downloaded_file_t mode, std::string_view file) {
  registry_guard hold(registry_lock);
  if (mode == download_check) {
    if (!files_hash) return download_none;
    const int *m = hash_table_get(files_hash.get(), file);
    return m ? static_cast<downloaded_file_t>(*m) : download_none;
  }
  if (!files_hash) files_hash = make_string_hash_table<int>(0);
  if (const int *m = hash_table_get(files_hash.get(), file))
    return static_cast<downloaded_file_t>(*m);
  hash_table_put(files_hash.get(), std::string(file), static_cast<int>(mode));
  return download_none;
}

const string_map *dl_file_url_map() { return file_url_map.get(); }
const string_map *dl_url_file_map() { return url_file_map.get(); }
const string_set *downloaded_html_set() { return html_set.get(); }
const string_set *downloaded_css_set() { return css_set.get(); }

std::optional<std::string> registered_file_of(std::string_view url) {
  registry_guard hold(registry_lock);
  if (!url_file_map) return std::nullopt;
  const std::string *file = hash_table_get(static_cast<const string_map *>(url_file_map.get()), url);
  if (!file) return std::nullopt;
  return *file;
}
bool registered_html_p(std::string_view file) {
  registry_guard hold(registry_lock);
  return html_set && string_set_contains(html_set.get(), file);
}
bool registered_css_p(std::string_view file) {
  registry_guard hold(registry_lock);
  return css_set && string_set_contains(css_set.get(), file);
}

void registry_cleanup() {
  registry_guard hold(registry_lock);
  file_url_map.reset();
  url_file_map.reset();
  html_set.reset();
  css_set.reset();
  files_hash.reset();
}
