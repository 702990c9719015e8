// The memory home of the crawl state: the program's hash tables and a
// breadth-first queue, kept for the run and gone at exit.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "crawl/crawl_state.h"
#include "util/hash.h"

namespace {

// Takes the first eight bytes of the digest as its hash, so crawl_digest must hold at least that
// many. Two digests that differ only in later bytes share a hash and are told apart by cmp_digest.
uint64_t hash_digest(const crawl_digest &d) {
  uint64_t v;
  memcpy(&v, d.data(), sizeof v);
  return v;
}
// Returns nonzero for equal digests, the reverse of memcmp's zero, because the table is given this
// as its equality test.
int cmp_digest(const crawl_digest &a, const crawl_digest &b) {
  return memcmp(a.data(), b.data(), a.size()) == 0;
}

// A queued item as kept here: children of one document share one copy of
// their referer and encoding context.
struct held_item {
  // Position in breadth-first order. It stays with the item through lease and release, which is
  // how a returned item finds its old place.
  uint64_t seq = 0;
  std::string url;
  std::shared_ptr<const std::string> referer;
  std::shared_ptr<const crawl_encoding> encoding;
  int depth = 0;
  bool allow_html = false, expect_css = false, requisite = false;
};

// Decides whether enqueue may reuse the previous item's encoding copy. A field added to
// crawl_encoding must be compared here too, or items differing in it alone would share the wrong
// context.
bool same_encoding(const crawl_encoding &a, const crawl_encoding &b) {
  return a.uri_encoding == b.uri_encoding && a.content_encoding == b.content_encoding &&
         a.to_utf8 == b.to_utf8;
}

// Builds the caller's own copy, so later changes to it don't reach the strings shared among held
// items. An absent referer or encoding leaves the default in place.
crawl_item item_of(const held_item &h) {
  crawl_item it;
  it.url = h.url;
  if (h.referer) it.referer = *h.referer;
  it.depth = h.depth;
  it.allow_html = h.allow_html;
  it.expect_css = h.expect_css;
  it.requisite = h.requisite;
  if (h.encoding) it.encoding = *h.encoding;
  return it;
}

// An item moves from queue_ to leased_ with lease(), then either vanishes with done() or waits in
// released_ after release(). Every public method that touches data takes mu_, and apart from seen_
// the hash tables are created on first write, so a null table reads as empty.
class memory_state final : public crawl_state {
 public:
  void enqueue(const crawl_item &item) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    held_item h;
    h.seq = next_seq_++;
    h.url = item.url;
    if (item.referer) {
      // Only the previous item's referer is remembered. A hundred links queued in a row from one
      // page share one string, while alternating parents merely cost extra copies.
      if (!last_referer_ || *last_referer_ != *item.referer)
        last_referer_ = std::make_shared<const std::string>(*item.referer);
      h.referer = last_referer_;
    }
    if (!last_encoding_ || !same_encoding(*last_encoding_, item.encoding))
      last_encoding_ = std::make_shared<const crawl_encoding>(item.encoding);
    h.encoding = last_encoding_;
    h.depth = item.depth;
    h.allow_html = item.allow_html;
    h.expect_css = item.expect_css;
    h.requisite = item.requisite;
    queue_.push_back(std::move(h));
  }

  bool lease(crawl_leased *out) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A released item goes before the queue's head when it was queued
    // earlier, so the breadth-first order holds.
    bool from_released = !released_.empty() &&
                         (queue_.empty() || released_.begin()->first < queue_.front().seq);
    held_item h;
    if (from_released) {
      // With items 3 and 7 released and 5 at the queue's head, the order handed out is 3, then 5,
      // and 7 only after the queue has passed 6. Sequence numbers are unique, so there are no
      // ties.
      h = std::move(released_.begin()->second);
      released_.erase(released_.begin());
    } else if (!queue_.empty()) {
      h = std::move(queue_.front());
      queue_.pop_front();
    } else {
      return false;
    }
    out->id = next_lease_++;
    // The copy for the caller must be made before h is moved into leased_ on the next line.
    out->item = item_of(h);
    leased_.emplace(out->id, std::move(h));
    return true;
  }

  // Forgets the item for good. An unknown or already finished id changes nothing.
  void done(uint64_t lease_id) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    leased_.erase(lease_id);
  }

  void release(uint64_t lease_id) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = leased_.find(lease_id);
    // A second release, or one after done() or queue_clear(), finds no lease and is ignored, so an
    // item can't be put back twice.
    if (it == leased_.end()) return;
    released_.emplace(it->second.seq, std::move(it->second));
    leased_.erase(it);
  }

  uint64_t queue_count() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Leased items count as well, so the total reaches zero only when nothing is waiting and
    // nothing is still being worked on.
    return queue_.size() + released_.size() + leased_.size();
  }

  void queue_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    queue_.clear();
    released_.clear();
    // Leases handed out earlier become unknown ids. The two number counters are not reset, so a
    // late done() or release() can't hit a lease given out after the clear.
    leased_.clear();
    last_referer_.reset();
    last_encoding_.reset();
  }

  bool seen_add(std::string_view key) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Test and insert happen under one lock, so of several threads adding the same key just one
    // gets true.
    if (string_set_contains(seen_.get(), key)) return false;
    string_set_add(seen_.get(), key);
    return true;
  }
  bool seen_contains(std::string_view key) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return string_set_contains(seen_.get(), key);
  }

  void seen_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A fresh table replaces the old one rather than null, since the seen methods use seen_
    // without a null check.
    seen_ = make_string_hash_table<bool>(0);
  }

  std::optional<std::string> url_file_get(std::string_view url) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return get_of(url_file_, url);
  }
  void url_file_put(std::string_view url, std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    put_into(url_file_, url, file);
  }
  void url_file_drop_file(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!url_file_) return;
    // The matching keys are copied out first, so the table isn't changed while it is being walked.
    // Several URLs may map to one file, and all of them go.
    std::vector<std::string> urls;
    for (const auto &cell : *url_file_)
      if (cell.value == file) urls.push_back(cell.key);
    for (const std::string &u : urls) hash_table_remove(url_file_, u);
  }
  std::optional<std::string> file_url_get(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return get_of(file_url_, file);
  }
  void file_url_put(std::string_view file, std::string_view url) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    put_into(file_url_, file, url);
  }
  void file_url_remove(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (file_url_) hash_table_remove(file_url_, std::string(file));
  }
  void file_set_add(crawl_file_set set, std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto &s = sets_[set];
    if (!s) s = make_string_hash_table<bool>(0);
    string_set_add(s.get(), file);
  }
  bool file_set_contains(crawl_file_set set, std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return sets_[set] && string_set_contains(sets_[set].get(), file);
  }
  int file_mode_get(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!modes_) return 0;
    const int *m = hash_table_get(static_cast<const hash_table<std::string, int> *>(modes_.get()), file);
    // A file without an entry reads as 0, the same as one stored with mode 0.
    return m ? *m : 0;
  }
  void file_mode_put(std::string_view file, int mode) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!modes_) modes_ = make_string_hash_table<int>(0);
    hash_table_put(modes_.get(), std::string(file), mode);
  }
  void url_file_walk(const std::function<void(const std::string &, const std::string &)> &fn) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // The callback runs with mu_ held. The mutex is recursive, so it may call back into this
    // object on the same thread, while other threads wait until the walk ends.
    if (url_file_)
      for (const auto &cell : *url_file_) fn(cell.key, cell.value);
  }
  void file_url_walk(const std::function<void(const std::string &, const std::string &)> &fn) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (file_url_)
      for (const auto &cell : *file_url_) fn(cell.key, cell.value);
  }
  void file_set_walk(crawl_file_set set, const std::function<void(const std::string &)> &fn) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (sets_[set])
      for (const auto &cell : *sets_[set]) fn(cell.key);
  }
  void registry_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Dropping the tables is enough: the readers treat null as empty and the writers make a new
    // table when next needed.
    url_file_.reset();
    file_url_.reset();
    for (auto &set : sets_) set.reset();
    modes_.reset();
  }

  void robots_put(const std::string &host, int port, const crawl_robots &specs) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!robots_) robots_ = make_nocase_string_hash_table<crawl_robots>(0);
    crawl_robots kept = specs;
    // Marks the entry as known whatever the caller passed. robots_get returns a default
    // crawl_robots for an unknown host, so this flag separates "nothing stored" from "stored
    // without rules".
    kept.registered = true;
    // The port is part of the key, so one host on ports 80 and 8080 has two entries. The table
    // ignores case, which makes Example.com and example.com the same host.
    std::string key = host + ":" + std::to_string(port);
    if (crawl_robots *old = hash_table_get(robots_, key)) {
      *old = std::move(kept);
      return;
    }
    hash_table_put(robots_, std::move(key), std::move(kept));
  }
  crawl_robots robots_get(const std::string &host, int port) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!robots_) return {};
    const crawl_robots *found = hash_table_get(
        static_cast<const hash_table<std::string, crawl_robots> *>(robots_.get()),
        host + ":" + std::to_string(port));
    return found ? *found : crawl_robots{};
  }
  void robots_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    robots_.reset();
  }

  void dedup_put(const crawl_dedup_record &rec) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!dedup_) dedup_ = hash_table_new<crawl_digest, crawl_dedup_record>(1000, hash_digest, cmp_digest);
    hash_table_put(dedup_.get(), rec.digest, rec);
  }
  std::optional<crawl_dedup_record> dedup_find(const crawl_digest &digest) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!dedup_) return std::nullopt;
    const crawl_dedup_record *r = hash_table_get(
        static_cast<const hash_table<crawl_digest, crawl_dedup_record> *>(dedup_.get()), digest);
    if (!r) return std::nullopt;
    return *r;
  }
  uint64_t dedup_count() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return dedup_ ? hash_table_count(dedup_.get()) : 0;
  }
  void dedup_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    dedup_.reset();
  }

  int64_t counter_get(std::string_view name) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = counters_.find(std::string(name));
    return it == counters_.end() ? 0 : it->second;
  }
  void counter_put(std::string_view name, int64_t value) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    counters_[std::string(name)] = value;
  }

  // Changes take effect at once and nothing is held back, so there is nothing to write and no
  // failure to report.
  bool commit() override { return true; }
  std::string failed() override { return {}; }

 private:
  using map_t = hash_table<std::string, std::string>;

  // Copies the value out, so the result stays valid after the caller's lock is gone and the table
  // changes.
  static std::optional<std::string> get_of(const std::unique_ptr<map_t> &m, std::string_view key) {
    if (!m) return std::nullopt;
    const std::string *v = hash_table_get(static_cast<const map_t *>(m.get()), key);
    if (!v) return std::nullopt;
    return *v;
  }
  static void put_into(std::unique_ptr<map_t> &m, std::string_view key, std::string_view value) {
    if (!m) m = make_string_hash_table<std::string>(0);
    hash_table_put(m.get(), std::string(key), std::string(value));
  }

  // Recursive so that a walk's callback can use the state it is walking.
  std::recursive_mutex mu_;
  std::deque<held_item> queue_;
  std::map<uint64_t, held_item> released_;  // by queue order
  std::map<uint64_t, held_item> leased_;    // by lease id
  // Both start at 1, so 0 is not given out as a lease id.
  uint64_t next_seq_ = 1, next_lease_ = 1;
  std::shared_ptr<const std::string> last_referer_;
  std::shared_ptr<const crawl_encoding> last_encoding_;
  // Created up front, unlike the other hash tables.
  std::unique_ptr<string_set> seen_ = make_string_hash_table<bool>(0);
  std::unique_ptr<map_t> url_file_, file_url_;
  std::unique_ptr<string_set> sets_[crawl_file_sets];
  std::unique_ptr<hash_table<std::string, int>> modes_;
  std::unique_ptr<hash_table<std::string, crawl_robots>> robots_;
  std::unique_ptr<hash_table<crawl_digest, crawl_dedup_record>> dedup_;
  std::map<std::string, int64_t> counters_;
};

}  // namespace

crawl_state_ptr crawl_open_memory() { return std::make_unique<memory_state>(); }
