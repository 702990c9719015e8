// Links kept from the scan of a saved page, for link conversion.
#include "registry/link_store.h"

#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// Each function that touches the store takes this lock for its one map operation. The registry
// calls links_forget and links_forget_all without holding its own lock, so the two locks are not
// nested there.
std::mutex store_lock;
using store_guard = std::lock_guard<std::mutex>;
std::unordered_map<std::string, kept_links> store; // local file -> its links

// Bits of kept_link::flags, which has 16 of them. A new flag needs its own bit here and a line in
// both flags_of and set_flags, or it is lost on the way back.
enum : uint16_t {
  kept_ignore_when_downloading = 1 << 0,
  kept_not_for_download = 1 << 1,
  kept_was_relative = 1 << 2,
  kept_was_complete = 1 << 3,
  kept_is_base = 1 << 4,
  kept_is_inline = 1 << 5,
  kept_from_css = 1 << 6,
  kept_expects_html = 1 << 7,
  kept_expects_css = 1 << 8,
  kept_is_refresh = 1 << 9,
};

uint16_t flags_of(const urlpos &l) {
  return uint16_t((l.ignore_when_downloading ? kept_ignore_when_downloading : 0) |
                  (l.not_for_download ? kept_not_for_download : 0) |
                  (l.was_relative ? kept_was_relative : 0) |
                  (l.was_complete ? kept_was_complete : 0) | (l.is_base ? kept_is_base : 0) |
                  (l.is_inline ? kept_is_inline : 0) | (l.from_css ? kept_from_css : 0) |
                  (l.expects_html ? kept_expects_html : 0) |
                  (l.expects_css ? kept_expects_css : 0) | (l.is_refresh ? kept_is_refresh : 0));
}

void set_flags(urlpos &l, uint16_t f) {
  l.ignore_when_downloading = f & kept_ignore_when_downloading;
  l.not_for_download = f & kept_not_for_download;
  l.was_relative = f & kept_was_relative;
  l.was_complete = f & kept_was_complete;
  l.is_base = f & kept_is_base;
  l.is_inline = f & kept_is_inline;
  l.from_css = f & kept_from_css;
  l.expects_html = f & kept_expects_html;
  l.expects_css = f & kept_expects_css;
  l.is_refresh = f & kept_is_refresh;
}

} // namespace

std::optional<file_stamp> file_stamp_of(const char *file) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file gets its target's stamp; a directory
  // gets none.
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  file_stamp s;
  s.size = static_cast<long long>(st.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.inode = static_cast<unsigned long long>(st.st_ino);
  s.device = static_cast<unsigned long long>(st.st_dev);
  return s;
}

// Leaves base and stamp at their defaults for the caller to fill in; the default size of -1 equals
// that of no real file.
kept_links links_compact(const urlpos_list &links) {
  kept_links out;
  out.links.reserve(links.size());
  // Records of one page share the parse of a repeated URL: the text is
  // kept once per shared parse.
  std::unordered_map<const url *, uint32_t> index;
  for (const std::unique_ptr<urlpos> &l : links) {
    // Records without a URL are dropped, so the result can hold fewer links than the list.
    if (!l->url) continue;
    // The next free index is the size before the push: the first URL gets 0, the next new one 1.
    // The key is the pointer, so equal texts from separate parses are stored twice.
    auto [at, added] = index.try_emplace(l->url.get(), uint32_t(out.texts.size()));
    if (added) out.texts.push_back(l->url->url);
    kept_link k;
    k.text = at->second;
    k.position = l->position;
    k.length = l->length;
    k.refresh_delay = l->refresh_delay;
    k.flags = flags_of(*l);
    k.conversion = uint8_t(l->conversion);
    out.links.push_back(k);
  }
  return out;
}

urlpos_list links_expand(const kept_links &kept) {
  std::vector<std::shared_ptr<url>> urls;
  urls.reserve(kept.texts.size());
  for (const std::string &t : kept.texts) {
    // Records with the same text index share this one object, so a change made through one shows
    // in the others.
    auto u = std::make_shared<url>();
    u->url = t;
    urls.push_back(std::move(u));
  }
  urlpos_list out;
  out.reserve(kept.links.size());
  for (const kept_link &k : kept.links) {
    auto l = std::make_unique<urlpos>();
    // The index is not checked here; links_compact only hands out indexes of texts it has pushed.
    l->url = urls[k.text];
    l->position = k.position;
    l->length = k.length;
    l->refresh_delay = k.refresh_delay;
    // Only the two low bits are read, so values 0 to 3 survive the round trip.
    l->conversion = convert_options(k.conversion & 3);
    set_flags(*l, k.flags);
    out.push_back(std::move(l));
  }
  return out;
}

void links_keep(std::string_view file, kept_links page) {
  store_guard hold(store_lock);
  store.insert_or_assign(std::string(file), std::move(page));
}

std::optional<kept_links> links_take(std::string_view file) {
  store_guard hold(store_lock);
  auto it = store.find(std::string(file));
  if (it == store.end()) return std::nullopt;
  // The links must be moved out before the erase destroys the entry; a second take for the same
  // file then finds nothing.
  kept_links out = std::move(it->second);
  store.erase(it);
  return out;
}

void links_forget(std::string_view file) {
  store_guard hold(store_lock);
  // Does nothing when no links are kept for the file.
  store.erase(std::string(file));
}

void links_forget_all() {
  store_guard hold(store_lock);
  store.clear();
}
