// The store of known HSTS hosts and its file.
#include "hsts/hsts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/common.h"
#include "util/fsutil.h"
#include "util/ipaddr.h"
#include "util/strutil.h"

namespace {

using entry_map = std::map<std::string, hsts_entry>;

// 9999-12-31 23:59:59 UTC: the last time the file's four-digit year holds.
constexpr time_t last_writable_time = 253402300799;

// The underscore is let through because names in real use carry it, though strict host name syntax
// has no place for it.
bool label_char(char c) {
  return c_isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// HOST as the store keys it, or nullopt for a name that cannot carry the
// rule: an IP address (a last label of digits is one too, in the short
// forms URL parsers accept), or anything that is not a plain ASCII name.
std::optional<std::string> store_key(std::string_view host) {
  std::string h = xstrdup_lower(host);
  // One trailing dot is dropped, so "Example.COM." and "example.com" share a key. With "a.." the
  // second dot stays and leaves an empty last label, which the final check refuses.
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h.empty() || h.size() > 253 || is_valid_ip_address(h.c_str())) return std::nullopt;
  size_t label = 0;
  bool digits_only = true;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return std::nullopt;
      label = 0;
      // The flag starts afresh at each dot, so at the end it speaks for the last label alone:
      // "1.example" passes, while "127.1" is refused.
      digits_only = true;
      continue;
    }
    if (!label_char(c) || ++label > 63) return std::nullopt;
    digits_only = digits_only && c_isdigit(static_cast<unsigned char>(c));
  }
  if (label == 0 || digits_only) return std::nullopt;
  return h;
}

// The comparison is strict: an entry whose expiry equals NOW has already lapsed. A removal record,
// with expires 0, is therefore not live at any present-day time.
bool live(const hsts_entry &e, time_t now) { return e.expires > now; }

// A received later than B; of two received at once, the one lasting longer.
bool newer(const hsts_entry &a, const hsts_entry &b) {
  if (a.received != b.received) return a.received > b.received;
  return a.expires > b.expires;
}

// Insert E, or replace the entry its host has when E is newer. On a full tie the one already there
// stays, so the order of calls matters only between equals.
void put_newest(entry_map *m, hsts_entry e) {
  auto it = m->find(e.host);
  if (it == m->end())
    m->emplace(e.host, std::move(e));
  else if (newer(e, it->second))
    it->second = std::move(e);
}

// Keep at most CAP entries of M, the newest.
void keep_newest(entry_map *m, size_t cap) {
  // Past this return size() - cap is at least 1, and the unsigned subtractions below cannot wrap.
  if (m->size() <= cap) return;
  std::vector<const hsts_entry *> order;
  order.reserve(m->size());
  for (const auto &kv : *m) order.push_back(&kv.second);
  // The swapped arguments of newer() sort oldest first. Only the split matters, not a full sort:
  // with 5 entries and a cap of 3, the first 2 pointers end up being the 2 oldest, in whatever
  // order.
  std::nth_element(order.begin(), order.begin() + static_cast<long>(m->size() - cap), order.end(),
                   [](const hsts_entry *a, const hsts_entry *b) { return newer(*b, *a); });
  // The names are copied before anything is erased, for two reasons: the pointers in order lead
  // into the map's own nodes, and the loop bound reads m->size(), which erasing would change under
  // it.
  std::vector<std::string> gone;
  for (size_t i = 0; i < m->size() - cap; ++i) gone.push_back(order[i]->host);
  for (const auto &h : gone) m->erase(h);
}

void drop_expired(entry_map *m, time_t now) {
  for (auto it = m->begin(); it != m->end();)
    it = live(it->second, now) ? std::next(it) : m->erase(it);
}

// NOW + MAX_AGE, held to the last time the file can write. The room left is compared before
// adding, so a saturated max_age cannot overflow time_t: with 799 seconds of room, a max_age of
// 1000 gives last_writable_time.
time_t expiry(time_t now, uint64_t max_age) {
  if (now >= last_writable_time) return last_writable_time;
  uint64_t room = static_cast<uint64_t>(last_writable_time - now);
  return max_age >= room ? last_writable_time : now + static_cast<time_t>(max_age);
}

// ---------------------------------------------------------------------------
// The file

std::string format_expiry(time_t t) {
  // Tested before gmtime_r, since hsts_never is a marker and not a date to be broken down.
  if (t == hsts_never) return "unlimited";
  struct tm tm;
  char buf[32];
  if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &tm)) return "unlimited";
  return buf;
}

// Reads exactly LEN digits at AT and checks the range, both ends included. The caller must have
// made sure that S reaches that far; parse_expiry does so by insisting on 17 characters.
bool take_number(std::string_view s, size_t at, size_t len, int lo, int hi, int *out) {
  int v = 0;
  for (size_t i = at; i < at + len; ++i) {
    if (!c_isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return v >= lo && v <= hi;
}

// "YYYYMMDD HH:MM:SS" (UTC) or "unlimited".
std::optional<time_t> parse_expiry(std::string_view s) {
  if (s == "unlimited") return hsts_never;
  if (s.size() != 17 || s[8] != ' ' || s[11] != ':' || s[14] != ':') return std::nullopt;
  struct tm tm = {};
  int year;
  if (!take_number(s, 0, 4, 1970, 9999, &year) || !take_number(s, 4, 2, 1, 12, &tm.tm_mon) ||
      !take_number(s, 6, 2, 1, 31, &tm.tm_mday) || !take_number(s, 9, 2, 0, 23, &tm.tm_hour) ||
      !take_number(s, 12, 2, 0, 59, &tm.tm_min) || !take_number(s, 15, 2, 0, 60, &tm.tm_sec))
    return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon -= 1;
  // timegm normalises what the field ranges let through: "20230231 00:00:00" becomes 3 March 2023,
  // and a second of 60 rolls into the next minute. At the very end of 9999 that roll would need a
  // fifth year digit, hence the clamp below.
  time_t t = timegm(&tm);
  if (t == -1) return std::nullopt;
  return std::min(t, last_writable_time);
}

std::optional<time_t> parse_received(std::string_view s) {
  // Eighteen digits at most keep the sum below 10^18, which a 64-bit time_t holds without an
  // overflow check in the loop.
  if (s.empty() || s.size() > 18) return std::nullopt;
  time_t v = 0;
  for (char c : s) {
    if (!c_isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && c_isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && c_isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One line of the file into *E; null when it holds an entry, else what is
// wrong with it.  Comments and empty lines are reported as *BLANK.
const char *parse_line(std::string_view line, hsts_entry *e, bool *blank) {
  line = trim(line);
  *blank = line.empty() || line.front() == '#';
  if (*blank) return nullptr;
  size_t sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos) return _("no expiry time after the host name");
  std::string_view host = line.substr(0, sp);
  // HOST is not empty here: the line was trimmed, so its first character is not the space or tab
  // that was found. A lone "." becomes empty after the prefix is removed, and store_key refuses
  // it.
  e->include_subdomains = host.front() == '.';
  if (e->include_subdomains) host.remove_prefix(1);
  std::optional<std::string> key = store_key(host);
  if (!key) return _("not a host name that HSTS applies to");
  e->host = *key;
  std::string_view rest = trim(line.substr(sp));
  // For the rest "20300101 00:00:00" 1700000000, with its quotes, close is 18 and the 17
  // characters between the quotes go to parse_expiry. A missing opening or closing quote gives
  // npos and so the same complaint as a bad date.
  size_t close = rest.size() > 1 && rest.front() == '"' ? rest.find('"', 1) : std::string_view::npos;
  std::optional<time_t> expires =
      close == std::string_view::npos ? std::nullopt : parse_expiry(rest.substr(1, close - 1));
  if (!expires) return _("the expiry time is not \"YYYYMMDD HH:MM:SS\" or \"unlimited\"");
  e->expires = *expires;
  rest = trim(rest.substr(close + 1));
  // Zero makes a line without the third field lose to an entry for the same host with a known
  // time, and puts it among the first that keep_newest drops.
  e->received = 0;
  if (!rest.empty()) {
    std::optional<time_t> received = parse_received(rest);
    if (!received) return _("unexpected text after the expiry time");
    e->received = *received;
  }
  return nullptr;
}

// The entries of FILE in force at NOW into *OUT.  False (with R->ok false)
// when the file exists but cannot be read.
bool read_entries(const std::string &file, time_t now, entry_map *out, hsts_load_result *r) {
  FILE *fp = fopen(file.c_str(), "r");
  if (!fp) {
    // No file yet is the normal first run, so it counts as success with nothing read.
    if (errno == ENOENT) return true;
    r->ok = false;
    r->error = errno;
    return false;
  }
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  unsigned number = 0;
  while ((len = getline(&buf, &cap, fp)) != -1) {
    ++number;
    hsts_entry e;
    bool blank;
    const char *problem = parse_line(std::string_view(buf, static_cast<size_t>(len)), &e, &blank);
    if (problem) {
      if (r->warnings.size() < hsts_max_warnings) r->warnings.push_back({number, problem});
      // Counted even when the list of warnings is full, so that the report can say how many lines
      // it does not show.
      ++r->skipped;
    } else if (!blank && live(e, now)) {
      // Two lines can come down to one key, such as "Example.com" and "example.com."; the newer
      // entry is kept wherever it stands in the file.
      put_newest(out, std::move(e));
    }
  }
  bool failed = ferror(fp);
  // getline returns -1 for both end of file and failure, and ferror tells them apart. errno is
  // saved here because free and fclose may change it.
  int err = errno;
  free(buf);
  fclose(fp);
  if (failed) {
    r->ok = false;
    r->error = err;
  }
  return !failed;
}

// The fputs results can go unchecked because a stream's error flag stays set: the ferror at the
// end catches an earlier failure. The fflush pushes buffered text out first, so a full disk shows
// up here.
bool write_entries(FILE *fp, const entry_map &m) {
  fputs("# Known HSTS hosts: host \"expiry (UTC)\" [received, in seconds since 1970].\n"
        "# A leading dot: the rule covers the subdomains.  curl reads this file too.\n",
        fp);
  for (const auto &[host, e] : m) {
    std::string line;
    if (e.include_subdomains) line += '.';
    line.append(host).append(" \"").append(format_expiry(e.expires)).append("\"");
    // An unknown time is left out, not written as 0, so a line from curl keeps its two-field form.
    if (e.received > 0) line.append(" ").append(std::to_string(e.received));
    line += '\n';
    fputs(line.c_str(), fp);
  }
  return fflush(fp) == 0 && !ferror(fp);
}

// Write M over FILE at once: a temporary file beside it, synced, renamed
// over it.  Through a symbolic link the file it points to is replaced; a
// target that is no regular file (/dev/null) is written in place.
bool replace_file(const std::string &file, const entry_map &m, int *error) {
  std::string target = file;
  struct stat st;
  bool exists = lstat(file.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char *real = realpath(file.c_str(), nullptr);
    if (real) {
      target = real;
      free(real);
    }
    // After the link is resolved, st must describe the target: its type decides how to write, and
    // its mode is what the new file takes on.
    exists = stat(target.c_str(), &st) == 0;
  }
  // Renaming over a device or pipe would put a regular file in its place, so it is opened and
  // written directly.
  if (exists && !S_ISREG(st.st_mode)) {
    FILE *fp = fopen(target.c_str(), "w");
    bool ok = fp && write_entries(fp, m);
    if (!ok) *error = errno;
    if (fp && fclose(fp) != 0 && ok) {
      *error = errno;
      ok = false;
    }
    return ok;
  }
  // The temporary name is in the target's own directory because rename cannot cross file systems.
  std::string tmp = target + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = errno;
    return false;
  }
  // The renamed file brings its own mode along, so the old file's permission bits are copied to it
  // first.
  fchmod(fd, exists ? (st.st_mode & 07777) : 0600);
  FILE *fp = fdopen(fd, "w");
  if (!fp) {
    *error = errno;
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  // write_entries flushes the stream before fsync, which sees only what has reached the kernel.
  // Both come before the rename, so that a crash does not leave the new name on data that was
  // never stored.
  bool ok = write_entries(fp, m) && fsync(fd) == 0;
  if (!ok) *error = errno;
  // The stream is closed whatever happened before, but its error is reported only if there was no
  // earlier one.
  if (fclose(fp) != 0 && ok) {
    *error = errno;
    ok = false;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    *error = errno;
    ok = false;
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::unique_ptr<hsts_store> hsts_store_new(size_t cap) {
  auto store = std::make_unique<hsts_store>();
  store->cap = cap;
  return store;
}

bool hsts_store_update(hsts_store *store, std::string_view host, const hsts_policy &policy,
                       time_t now) {
  std::optional<std::string> key = store_key(host);
  if (!key) return false;
  std::lock_guard<std::mutex> hold(store->lock);
  if (policy.max_age == 0) {
    // Recorded even when entries lacks the host, as the file may hold it from another run.
    store->changes[*key] = hsts_entry{*key, 0, false, now};
    keep_newest(&store->changes, store->cap);
    return store->entries.erase(*key) > 0;
  }
  hsts_entry e{*key, expiry(now, policy.max_age), policy.include_subdomains, now};
  store->entries[*key] = e;
  store->changes[*key] = e;
  if (store->entries.size() > store->cap) {
    // Expired entries go first, so that they do not cost a live one its place. The same must not
    // be done to changes: it would throw away the removals, which look expired.
    drop_expired(&store->entries, now);
    keep_newest(&store->entries, store->cap);
  }
  keep_newest(&store->changes, store->cap);
  return true;
}

bool hsts_store_match(hsts_store *store, std::string_view host, time_t now) {
  std::optional<std::string> key = store_key(host);
  if (!key) return false;
  std::lock_guard<std::mutex> hold(store->lock);
  auto it = store->entries.find(*key);
  if (it != store->entries.end() && live(it->second, now)) return true;
  // For "a.b.example.com" this tries "b.example.com", "example.com" and "com". A parent that has
  // expired or does not cover its subdomains does not end the search, as one further up may still
  // apply.
  for (size_t dot = key->find('.'); dot != std::string::npos; dot = key->find('.', dot + 1)) {
    it = store->entries.find(key->substr(dot + 1));
    if (it != store->entries.end() && it->second.include_subdomains && live(it->second, now))
      return true;
  }
  return false;
}

std::vector<hsts_entry> hsts_store_entries(hsts_store *store, time_t now) {
  std::lock_guard<std::mutex> hold(store->lock);
  std::vector<hsts_entry> out;
  for (const auto &kv : store->entries)
    if (live(kv.second, now)) out.push_back(kv.second);
  return out;
}

hsts_load_result hsts_store_load(hsts_store *store, const std::string &file, time_t now) {
  hsts_load_result r;
  entry_map got;
  // The file is read into a map of its own before the lock is taken: transfers do not wait for the
  // disk, and a read that fails halfway adds nothing to the store.
  if (!read_entries(file, now, &got, &r)) return r;
  std::lock_guard<std::mutex> hold(store->lock);
  // Loaded entries go into entries but not changes, so a later save does not take them for
  // something this run learnt.
  for (auto &kv : got) put_newest(&store->entries, std::move(kv.second));
  drop_expired(&store->entries, now);
  keep_newest(&store->entries, store->cap);
  return r;
}

bool hsts_store_save(hsts_store *store, const std::string &file, time_t now, int *error) {
  // Held through reading and writing, so that no update can slip in between the merge and the
  // clearing of changes and be lost.
  std::lock_guard<std::mutex> hold(store->lock);
  hsts_load_result r;
  entry_map merged;
  // Stop before writing: replacing a file that could not be read would wipe out the hosts in it.
  if (!read_entries(file, now, &merged, &r)) {
    *error = r.error;
    return false;
  }
  for (const auto &[host, change] : store->changes) {
    auto it = merged.find(host);
    // On equal times this run's change wins: a file entry received at 1700000100 beats a change
    // from 1700000050, but not one from 1700000100.
    if (it != merged.end() && it->second.received > change.received) continue;
    if (change.expires == 0) {
      if (it != merged.end()) merged.erase(it);
    } else {
      merged[host] = change;
    }
  }
  // The file's expired entries were left out on reading; this catches changes that have run out
  // since they were learnt.
  drop_expired(&merged, now);
  keep_newest(&merged, store->cap);
  if (!replace_file(file, merged, error)) return false;
  // Reached only once the file is in place. After a failure entries and changes are untouched, and
  // another save can try again. On success memory matches the file, including hosts that other
  // runs added or removed.
  store->entries = std::move(merged);
  store->changes.clear();
  return true;
}

std::optional<std::string> hsts_default_file() {
  std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  return file_merge(*home + "/", ".tarva-hsts");
}
