// Rewriting the links of saved documents once every download is over.
#include "convert/convert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/options.h"
#include "crawl/crawl_state.h"
#include "css/css_url.h"
#include "html/html_url.h"
#include "log/log.h"
#include "log/ptimer.h"
#include "log/quote.h"
#include "registry/link_store.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/hash.h"
#include "util/numbers.h"
#include "util/utils.h"

namespace {

// Files already backed up in this run: a second conversion must not replace
// the backup of the downloaded file with converted text.  Links are
// converted once, after every transfer has ended, on the main thread alone:
// no lock is needed.
std::unique_ptr<string_set> converted_files;

// A new file beside FILE, created with the mode a plain create would give,
// for the converted text; -1 when none can be made.
int create_beside(const std::string &file, std::string *tmp_name) {
  if (opt.crawlstate) {
    // Only one run holds the state file, and a run killed while converting
    // is continued by one that converts the same files: one name a file, a
    // stale one from the killed run replaced.
    std::string name = file + ".tarva-convert";
    unlink(name.c_str());
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) *tmp_name = std::move(name);
    return fd;
  }
  // Asked once: every page of the run takes its name from it.
  static const pid_t process_id = getpid();
  for (int i = 0; i < 100; ++i) {
    std::string name = file + ".tarva-convert-" + std::to_string(process_id) + "-" + std::to_string(i);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *tmp_name = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The whole of FILE in TEXT; false with errno set when it cannot be read.
// Documents are small: a plain read costs less than mapping them, and a
// read of one more byte than the file's size ends it in one call.
bool read_whole_file(const char *file, std::string *text) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  size_t want = 65536;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) want = static_cast<size_t>(st.st_size) + 1;
  size_t have = 0;
  for (;;) {
    if (text->size() < have + want) text->resize(have + want);
    ssize_t n = read(fd, text->data() + have, text->size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    have += static_cast<size_t>(n);
    if (n == 0 || have < text->size()) break;
    want = 65536;
  }
  text->resize(have);
  close(fd);
  return true;
}

// All of DATA to FD; false with errno set when it cannot be written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The links of the HTML page FILE, saved from URL_TEXT: those kept when it
// was scanned after its download while it is still the file that was
// scanned, else a scan of it now.
std::optional<urlpos_list> page_links(const std::string &file, const std::string &url_text) {
  std::optional<kept_links> kept = links_take(file);
  if (kept && kept->base == url_text) {
    std::optional<file_stamp> now = file_stamp_of(file.c_str());
    if (now && *now == kept->stamp) return links_expand(*kept);
  }
  return get_urls_html(file.c_str(), url_text.c_str(), nullptr, nullptr, false);
}

// Where a link's URL stands in the registry: the text the retrieval driver
// would have parsed it to, and its local file if it was downloaded.  Pages
// of one site name the same URLs over and over; each is parsed once a run.
struct link_target {
  bool parsed = false;
  std::string canonical;
  std::optional<std::string> local;
};
using target_cache = std::unordered_map<std::string, link_target>;

const link_target &target_of(const std::string &text, const iri &fresh, target_cache &cache) {
  auto [at, added] = cache.try_emplace(text);
  if (!added) return at->second;
  // The registry holds URLs as the retrieval driver saw them: parse the
  // link again the same way before looking it up, from a fresh state.
  iri i = fresh;
  int err = 0;
  url_ptr u = url_parse(text, &err, &i, true);
  if (!u) return at->second;
  at->second.parsed = true;
  at->second.local = registered_file_of(u->url);
  at->second.canonical = std::move(u->url);
  return at->second;
}

void convert_registered_files(bool as_css, int *count, target_cache &cache) {
  iri_ptr fresh = iri_new();
  set_uri_encoding(fresh.get(), opt.localencoding ? opt.localencoding->c_str() : nullptr, true);
  for (const std::string &file : registered_files(as_css)) {
    // Converted text does not convert again the same way: a crawl that is
    // continued converts each file once, whichever run gets to it.
    if (opt.crawlstate && registered_converted_p(file)) continue;
    std::optional<std::string> found = registered_url_of_file(file);
    if (!found) {
      DEBUGP(("Apparently %s has been removed.\n", file.c_str()));
      continue;
    }
    std::string url_text = *found;
    DEBUGP(("Scanning %s (from %s)\n", file.c_str(), url_text.c_str()));
    std::optional<urlpos_list> links = as_css ? get_urls_css_file(file.c_str(), url_text.c_str())
                                              : page_links(file, url_text);
    urlpos_list none;
    urlpos_list &list = links ? *links : none;
    for (const std::unique_ptr<urlpos> &link : list) {
      if (link->is_base) {
        link->conversion = convert_nullify_base;
        continue;
      }
      const link_target &t = target_of(link->url->url, *fresh, cache);
      if (!t.parsed) continue;
      if (t.local) {
        link->conversion = convert_to_relative;
        link->local_name = *t.local;
        DEBUGP(("will convert url %s to local %s\n", t.canonical.c_str(), t.local->c_str()));
      } else {
        if (!link->was_complete) link->conversion = convert_to_complete;
        link->local_name.reset();
        DEBUGP(("will convert url %s to complete\n", t.canonical.c_str()));
      }
    }
    convert_links(file.c_str(), list);
    ++*count;
    if (opt.crawlstate) {
      register_converted(file);
      crawl_current()->commit();
    }
  }
}

} // namespace

void convert_all_links() {
  ptimer timer;
  ptimer_reset(timer);
  int count = 0;
  target_cache cache;
  convert_registered_files(false, &count, cache);
  convert_registered_files(true, &count, cache);
  double secs = ptimer_measure(timer);
  logprintf(log_verbose, _("Converted %d files in %s seconds.\n"), count, print_decimal(secs).c_str());
}

std::string construct_relative(std::string_view base_file, std::string_view link_file) {
  size_t i = 0, start = 0;
  while (i < base_file.size() && i < link_file.size() && base_file[i] == link_file[i]) {
    if (base_file[i] == '/') start = i + 1;
    ++i;
  }
  std::string out;
  for (size_t k = start; k < base_file.size(); ++k)
    if (base_file[k] == '/') out += "../";
  out.append(link_file.substr(start));
  return out;
}

std::string local_quote_string(std::string_view name, bool no_html_quoting) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
    case '%': out += "%25"; break;
    case '#': out += "%23"; break;
    case ';': out += "%3B"; break;
    // Only with --adjust-extension can a saved name hold a '?' that a
    // browser would take for the start of a query.
    case '?': out += opt.adjustextension ? "%3F" : "?"; break;
    default: out += c;
    }
  }
  return no_html_quoting ? out : html_quote_string(out);
}

const char *find_fragment(const char *beg, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (beg[i] == '#' && (i == 0 || beg[i - 1] != '&')) return beg + i;
  return nullptr;
}

const char *replace_attr(const char *p, size_t size, FILE *fp, std::string_view new_text) {
  const char *after = p + size;
  char quote_char = '"';
  if (size >= 2 && (*p == '"' || *p == '\'')) {
    quote_char = *p;
    ++p;
    size -= 2;
  }
  putc(quote_char, fp);
  fwrite(new_text.data(), 1, new_text.size(), fp);
  if (const char *frag = find_fragment(p, size)) fwrite(frag, 1, static_cast<size_t>(p + size - frag), fp);
  putc(quote_char, fp);
  return after;
}

const char *replace_attr_refresh_hack(const char *p, size_t size, FILE *fp, std::string_view new_text, int delay) {
  std::string text = std::to_string(delay) + "; URL=" + std::string(new_text);
  return replace_attr(p, size, fp, text);
}

const char *replace_plain(const char *p, size_t size, FILE *fp, std::string_view new_text) {
  fwrite(new_text.data(), 1, new_text.size(), fp);
  return p + size;
}

void write_backup_file(const char *file, downloaded_file_t mode) {
  if (!converted_files) converted_files = make_string_hash_table<bool>(0);
  if (string_set_contains(converted_files.get(), file)) return;
  std::string name(file), backup;
  // A file whose extension was added gets it replaced ("page.html" from
  // "page" is kept as "page.orig", "style.css" from "style" as
  // "style.orig"); any other file keeps its whole name.
  size_t dot = name.rfind('.');
  if (mode == download_extension_added && dot != std::string::npos && name.find('/', dot) == std::string::npos)
    backup = name.substr(0, dot) + ".orig";
  else
    backup = name + ".orig";
  if (rename(file, backup.c_str()) != 0)
    logprintf(log_notquiet, _("Cannot back up %s as %s: %s\n"), file, backup.c_str(), strerror(errno));
  string_set_add(converted_files.get(), file);
}

namespace {

// The converted text under TMP takes FILE's place.  The old file goes
// first, then the new one takes its name: renaming over an existing file
// makes some file systems write the new data out at once, which costs more
// than the whole conversion.  Once the old file is gone the converted one
// is the only copy of the page (but for a backup), so it is never removed:
// when it cannot take the name, the message says where it is.
bool replace_with_converted(const char *file, const std::string &tmp) {
  int err = 0;
  // A crawl kept in a state file may be killed at any moment and continued:
  // there the new text takes the name in one step.
  if (!opt.crawlstate && unlink(file) != 0 && errno != ENOENT) {
    err = errno;
    unlink(tmp.c_str());
    logprintf(log_notquiet, _("Cannot convert links in %s: %s\n"), file, strerror(err));
    return false;
  }
  if (rename(tmp.c_str(), file) == 0) return true;
  err = errno;
  logprintf(log_notquiet, _("Cannot convert links in %s: %s\n"), file, strerror(err));
  logprintf(log_notquiet, _("The converted page is kept as %s.\n"), quote(tmp).c_str());
  return false;
}

} // namespace

void convert_links(const char *file, const urlpos_list &links) {
  logprintf(log_verbose, _("Converting %s... "), file);
  bool work = false;
  for (const auto &l : links)
    if (l->conversion != convert_none) work = true;
  if (!work) {
    logputs(log_verbose, _("nothing to do.\n"));
    return;
  }
  std::string old_text;
  if (!read_whole_file(file, &old_text)) {
    logprintf(log_notquiet, _("Cannot convert links in %s: %s\n"), file, strerror(errno));
    return;
  }

  // The new text is made in memory and goes to a file beside the old one
  // in one write, replacing it only when complete: a full disk or an
  // unwritable directory leaves the downloaded file as it was.
  char *made = nullptr;
  size_t made_size = 0;
  FILE *fp = open_memstream(&made, &made_size);
  if (!fp) {
    logprintf(log_notquiet, _("Cannot convert links in %s: %s\n"), file, strerror(errno));
    return;
  }

  const char *content = old_text.data();
  const size_t len = old_text.size();
  size_t cursor = 0;
  int to_file = 0, to_url = 0;
  for (const auto &link : links) {
    size_t pos = link->position < 0 ? 0 : static_cast<size_t>(link->position);
    if (pos >= len) {
      DEBUGP(("Something strange is going on.  Please investigate."));
      break;
    }
    if (link->conversion == convert_none) {
      DEBUGP(("Skipping %s at position %d.\n", link->url ? link->url->url.c_str() : "", link->position));
      continue;
    }
    // Links of one document never overlap, but for contrived markup (a tag
    // inside a style element's url()); an overlapping one is left alone.
    if (pos < cursor) continue;
    size_t size = link->length < 0 ? 0 : static_cast<size_t>(link->length);
    if (size > len - pos) size = len - pos;
    fwrite(content + cursor, 1, pos - cursor, fp);
    const char *p = content + pos;
    const char *next = p + size;
    switch (link->conversion) {
    case convert_to_relative: {
      std::string rel = construct_relative(file, link->local_name ? *link->local_name : std::string());
      std::string quoted = local_quote_string(rel, link->from_css);
      if (link->from_css)
        next = replace_plain(p, size, fp, quoted);
      else if (link->is_refresh)
        next = replace_attr_refresh_hack(p, size, fp, quoted, link->refresh_delay);
      else
        next = replace_attr(p, size, fp, quoted);
      DEBUGP(("TO_RELATIVE: %s to %s at position %d in %s.\n", link->url->url.c_str(), rel.c_str(),
              link->position, file));
      ++to_file;
      break;
    }
    case convert_to_complete: {
      const std::string &full = link->url->url;
      if (link->from_css)
        next = replace_plain(p, size, fp, full);
      else if (link->is_refresh)
        next = replace_attr_refresh_hack(p, size, fp, html_quote_string(full), link->refresh_delay);
      else
        next = replace_attr(p, size, fp, html_quote_string(full));
      DEBUGP(("TO_COMPLETE: <something> to %s at position %d in %s.\n", full.c_str(), link->position, file));
      ++to_url;
      break;
    }
    case convert_nullify_base:
      next = replace_attr(p, size, fp, "");
      break;
    case convert_none:
      break;
    }
    cursor = static_cast<size_t>(next - content);
  }
  if (cursor < len) fwrite(content + cursor, 1, len - cursor, fp);
  bool failed = ferror(fp) != 0;
  if (fclose(fp) != 0) failed = true;
  int write_errno = errno;
  std::unique_ptr<char, decltype(&free)> made_owner(made, &free);
  std::string_view new_text(made ? made : "", made ? made_size : 0);
  if (!failed && new_text == std::string_view(old_text) && !opt.backupconverted) {
    // Every link already reads as it would be written: leave the file be.
    logprintf(log_verbose, "%d-%d\n", to_file, to_url);
    return;
  }
  std::string tmp;
  int fd = -1;
  if (!failed) {
    fd = create_beside(file, &tmp);
    if (fd < 0 || !write_all(fd, new_text)) {
      failed = true;
      write_errno = errno;
    }
    if (fd >= 0 && close(fd) != 0 && !failed) {
      failed = true;
      write_errno = errno;
    }
  }

  if (!failed && opt.backupconverted) {
    downloaded_file_t mode = downloaded_file(download_check, file);
    if (mode != download_none) write_backup_file(file, mode);
  }
  if (failed) {
    if (fd >= 0) unlink(tmp.c_str());
    logprintf(log_notquiet, _("Cannot convert links in %s: %s\n"), file, strerror(write_errno));
    return;
  }
  if (!replace_with_converted(file, tmp)) return;
  logprintf(log_verbose, "%d-%d\n", to_file, to_url);
}
