// The SQLite home of the crawl state: one database file in WAL mode that a
// later run with the same options continues.  Tables hold the queue, the
// seen set, the registry, robots results, dedup digests and named values;
// the page cache is bounded, so memory stays flat however large the crawl.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/common.h"
#include "crawl/crawl_shape.h"
#include "crawl/crawl_state.h"
#include "log/log.h"
#include "log/quote.h"
#include "util/unique_fd.h"

namespace {

// "TRVC" in the header's application id marks the file as ours; the user
// version is the format, raised whenever a later program changes tables.
constexpr int state_application_id = 0x54525643;
// Opening continues files of exactly this number: a higher one, such as 2, is refused as newer and
// a lower one as damaged, since nothing here converts tables.
constexpr int state_format = 1;

// queue.seq carries the queue's order, as SQLite numbers a new row above the highest one present.
// meta.value has no declared type, so the shape text and the integer counters share the column
// unchanged. NOCASE on robots.key makes host names match whatever the case of their ASCII letters.
const char *const schema_sql =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE queue(seq INTEGER PRIMARY KEY, url TEXT NOT NULL, referer TEXT,"
    " depth INTEGER NOT NULL, flags INTEGER NOT NULL, uri_enc TEXT, content_enc TEXT);"
    "CREATE TABLE seen(key TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE url_file(url TEXT PRIMARY KEY, file TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX url_file_by_file ON url_file(file);"
    "CREATE TABLE file_url(file TEXT PRIMARY KEY, url TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE file_set(kind INTEGER NOT NULL, file TEXT NOT NULL, PRIMARY KEY(kind, file))"
    " WITHOUT ROWID;"
    "CREATE TABLE file_mode(file TEXT PRIMARY KEY, mode INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE robots(key TEXT PRIMARY KEY COLLATE NOCASE, present INTEGER NOT NULL,"
    " rules BLOB) WITHOUT ROWID;"
    "CREATE TABLE dedup(digest BLOB PRIMARY KEY, url TEXT NOT NULL, record_id TEXT NOT NULL)"
    " WITHOUT ROWID;";

// Used to check that a file is complete and to empty it at a reset. A table added to schema_sql
// belongs here too, or it would outlive the reset and make the next CREATE TABLE fail.
const char *const state_tables[] = {"meta",      "queue",     "seen",   "url_file",
                                    "file_url",  "file_set",  "file_mode", "robots",
                                    "dedup"};

// The bits are stored in queue.flags, so their values are part of the file format. An item with
// allow_html and requisite set is stored as 1 + 4 = 5.
enum flag_bits { flag_allow_html = 1, flag_expect_css = 2, flag_requisite = 4, flag_to_utf8 = 8 };

// The statements, prepared once.
enum stmt_id {
  st_enqueue,
  st_lease_pick,
  st_done,
  st_queue_count,
  st_seen_add,
  st_seen_has,
  st_uf_get,
  st_uf_put,
  st_uf_drop,
  st_fu_get,
  st_fu_put,
  st_fu_remove,
  st_set_add,
  st_set_has,
  st_mode_get,
  st_mode_put,
  st_robots_put,
  st_robots_get,
  st_dedup_put,
  st_dedup_get,
  st_dedup_count,
  st_meta_get,
  st_meta_put,
  st_begin,
  st_commit,
  st_count_
};

// Indexed by stmt_id, so the texts must stand in the order of the enum. A text inserted in one of
// the two places alone would shift the rest, and methods would bind their values to the wrong
// statement.
const char *const stmt_sql[st_count_] = {
    "INSERT INTO queue(url, referer, depth, flags, uri_enc, content_enc) VALUES(?,?,?,?,?,?)",
    ("SELECT seq, url, referer, depth, flags, uri_enc, content_enc FROM queue"
     " WHERE seq > ? ORDER BY seq LIMIT 1"),
    "DELETE FROM queue WHERE seq = ?",
    "SELECT count(*) FROM queue",
    "INSERT OR IGNORE INTO seen(key) VALUES(?)",
    "SELECT 1 FROM seen WHERE key = ?",
    "SELECT file FROM url_file WHERE url = ?",
    "INSERT INTO url_file(url, file) VALUES(?,?) ON CONFLICT(url) DO UPDATE SET file = excluded.file",
    "DELETE FROM url_file WHERE file = ?",
    "SELECT url FROM file_url WHERE file = ?",
    "INSERT INTO file_url(file, url) VALUES(?,?) ON CONFLICT(file) DO UPDATE SET url = excluded.url",
    "DELETE FROM file_url WHERE file = ?",
    "INSERT OR IGNORE INTO file_set(kind, file) VALUES(?,?)",
    "SELECT 1 FROM file_set WHERE kind = ? AND file = ?",
    "SELECT mode FROM file_mode WHERE file = ?",
    "INSERT OR REPLACE INTO file_mode(file, mode) VALUES(?,?)",
    "INSERT OR REPLACE INTO robots(key, present, rules) VALUES(?,?,?)",
    "SELECT present, rules FROM robots WHERE key = ?",
    "INSERT OR REPLACE INTO dedup(digest, url, record_id) VALUES(?,?,?)",
    "SELECT url, record_id FROM dedup WHERE digest = ?",
    "SELECT count(*) FROM dedup",
    "SELECT value FROM meta WHERE key = ?",
    "INSERT OR REPLACE INTO meta(key, value) VALUES(?,?)",
    "BEGIN IMMEDIATE",
    "COMMIT",
};

// ---- small SQLite helpers ------------------------------------------------

struct db_closer {
  // sqlite3_close_v2 puts off the real close while statements are not finalized, so the home has
  // to drop its statements first.
  void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;

struct stmt_finalizer {
  void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_finalizer>;

// Bind positions count from 1, column positions from 0. SQLITE_TRANSIENT makes SQLite copy the
// bytes at once, so callers may pass temporaries such as "counter:" + name.
void bind_text(sqlite3_stmt *s, int i, std::string_view t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}
void bind_opt(sqlite3_stmt *s, int i, const std::optional<std::string> &t) {
  if (t)
    bind_text(s, i, *t);
  else
    sqlite3_bind_null(s, i);
}
// The text is fetched before its length, because a conversion to text can change the byte count.
// Taking the length from SQLite keeps zero bytes inside the text; NULL gives an empty string.
std::string column_text(sqlite3_stmt *s, int i) {
  const unsigned char *p = sqlite3_column_text(s, i);
  return p ? std::string(reinterpret_cast<const char *>(p), sqlite3_column_bytes(s, i)) : std::string();
}
// Keeps NULL apart from an empty string, so an absent referer or encoding that bind_opt stored
// comes back absent.
std::optional<std::string> column_opt(sqlite3_stmt *s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return column_text(s, i);
}

// Runs SQL; false, with *ERR set, when it failed.
bool exec_sql(sqlite3 *db, const char *sql, std::string *err) {
  // SQLite stops at the first statement that fails, and the ones before it stand unless the caller
  // opened a transaction and rolls it back. ERR may be null when the reason is not wanted.
  char *msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  if (err) *err = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

// The single integer SQL yields, or nullopt when it fails.
std::optional<int64_t> query_int(sqlite3 *db, const char *sql) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  stmt_ptr s(raw);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(s.get(), 0);
}

// Robots rules as one blob: per rule two flag bytes, the path's length in
// decimal, ':' and the path (which may hold any byte).
std::string rules_encode(const std::vector<crawl_robots_rule> &rules) {
  // An allowed rule for the exact agent with the path "/a:b" becomes "AE4:/a:b". The length in
  // front lets the decoder take the second colon as part of the path.
  std::string out;
  for (const crawl_robots_rule &r : rules) {
    out += r.allowed ? 'A' : 'D';
    out += r.exact_agent ? 'E' : '*';
    out += std::to_string(r.path.size());
    out += ':';
    out += r.path;
  }
  return out;
}
// An empty blob is valid and gives no rules. On false, OUT may already hold the rules that came
// before the damage, so the caller has to clear it, as robots_get does.
bool rules_decode(std::string_view in, std::vector<crawl_robots_rule> *out) {
  while (!in.empty()) {
    if (in.size() < 3) return false;
    crawl_robots_rule r;
    r.allowed = in[0] == 'A';
    r.exact_agent = in[1] == 'E';
    in.remove_prefix(2);
    size_t colon = in.find(':');
    // At most nine digits are taken, so the length stays below 1000000000 and the sum below cannot
    // overflow. A colon at position 0 means that the length is missing.
    if (colon == std::string_view::npos || colon == 0 || colon > 9) return false;
    size_t len = 0;
    for (char c : in.substr(0, colon)) {
      if (c < '0' || c > '9') return false;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    in.remove_prefix(colon + 1);
    if (len > in.size()) return false;
    r.path = std::string(in.substr(0, len));
    in.remove_prefix(len);
    out->push_back(std::move(r));
  }
  return true;
}

// A Bloom filter of fixed size over the keys of one table: most lookups of
// a crawl are for keys not there (new links), and the filter answers those
// without the database.  A "maybe" is asked of the table; removed keys stay
// "maybe", which costs a lookup, never a wrong answer.
class key_filter {
 public:
  // 24 gives 2^24 bits in 262144 words of 64 bits, which is 2 MiB. The size is a power of two so
  // that a mask can do the work of a modulo; fewer than 6 for log2_bits would leave no word at
  // all.
  explicit key_filter(unsigned log2_bits) : mask_((uint64_t{1} << log2_bits) - 1),
                                            bits_((mask_ + 1) / 64) {}
  void add(std::string_view key) {
    // Two hashes yield four positions: probe i looks at h1 + i * h2. The "| 1" makes h2 odd, and
    // an odd step in a power-of-two table cannot land on the same bit twice within four probes.
    uint64_t h1 = hash(key, 0xcbf29ce484222325ULL), h2 = hash(key, 0x84222325cbf29ce4ULL) | 1;
    for (int i = 0; i < probes; ++i) {
      uint64_t b = (h1 + static_cast<uint64_t>(i) * h2) & mask_;
      bits_[b / 64] |= uint64_t{1} << (b % 64);
    }
  }
  bool maybe(std::string_view key) const {
    // The positions must be computed exactly as in add(), or keys that are present would be
    // denied. One clear bit proves that the key was not added since the last clear(); four set
    // bits may stem from other keys.
    uint64_t h1 = hash(key, 0xcbf29ce484222325ULL), h2 = hash(key, 0x84222325cbf29ce4ULL) | 1;
    for (int i = 0; i < probes; ++i) {
      uint64_t b = (h1 + static_cast<uint64_t>(i) * h2) & mask_;
      if (!(bits_[b / 64] & (uint64_t{1} << (b % 64)))) return false;
    }
    return true;
  }
  // One key cannot be taken out, since its bits may belong to others as well. So the filter is
  // emptied when its whole table is.
  void clear() { std::fill(bits_.begin(), bits_.end(), 0); }

 private:
  static constexpr int probes = 4;
  static uint64_t hash(std::string_view key, uint64_t seed) {
    uint64_t h = seed;
    for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
    // The mask keeps the low bits of the hash, so high bits are folded into them first.
    return h ^ (h >> 29);
  }
  uint64_t mask_;
  std::vector<uint64_t> bits_;
};

// ---- the home --------------------------------------------------------------

class sqlite_state final : public crawl_state {
 public:
  // Takes over the lock and the database. The statements are still missing: prepare() has to
  // succeed before the queue and lookup methods are used, and a file with earlier contents needs
  // load_filters() as well.
  sqlite_state(std::string path, unique_fd lock, db_ptr db)
      : path_(std::move(path)), lock_(std::move(lock)), db_(std::move(db)) {}

  ~sqlite_state() override {
    // Commits the open batch, so a home that is simply destroyed keeps its last work; after a
    // failure this does nothing. The statements go next because the database cannot really close
    // while they exist.
    commit();
    stmts_.clear();
    db_.reset();  // before the lock's descriptor is closed
  }

  // For the opening code, which works on the connection before the home is handed out. Use through
  // this pointer is not covered by mu_.
  sqlite3 *handle() { return db_.get(); }

  // Fills the filters from the tables an earlier run left.
  bool load_filters(std::string *err) {
    struct source {
      const char *sql;
      key_filter *filter;
    };
    // Without this pass the filters would deny keys that are in the file, and a link seen by an
    // earlier run would look new. The query and the filter of a pair must match what the lookup
    // asks, for example seen_contains with seen_filter_.
    for (const source &src : {source{"SELECT key FROM seen", &seen_filter_},
                              source{"SELECT url FROM url_file", &url_filter_},
                              source{"SELECT file FROM file_url", &file_filter_}}) {
      stmt_ptr s = prepare_once(src.sql);
      if (!s) {
        *err = sqlite3_errmsg(db_.get());
        return false;
      }
      int rc;
      while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char *p = sqlite3_column_text(s.get(), 0);
        src.filter->add(std::string_view(reinterpret_cast<const char *>(p ? p : reinterpret_cast<const unsigned char *>("")),
                                         static_cast<size_t>(sqlite3_column_bytes(s.get(), 0))));
      }
      // The loop also ends on an error. A filter filled halfway would deny keys that exist, so
      // anything but SQLITE_DONE makes the opening fail.
      if (rc != SQLITE_DONE) {
        *err = sqlite3_errmsg(db_.get());
        return false;
      }
    }
    return true;
  }

  // Prepares every statement; false with *ERR set when one fails.
  bool prepare(std::string *err) {
    stmts_.resize(st_count_);
    for (int i = 0; i < st_count_; ++i) {
      sqlite3_stmt *raw = nullptr;
      // SQLite compiles against the tables, so the schema must exist by now. The persistent flag
      // tells it that the statement will be kept and used many times.
      if (sqlite3_prepare_v3(db_.get(), stmt_sql[i], -1, SQLITE_PREPARE_PERSISTENT, &raw,
                             nullptr) != SQLITE_OK) {
        *err = sqlite3_errmsg(db_.get());
        return false;
      }
      stmts_[i].reset(raw);
    }
    return true;
  }

  void enqueue(const crawl_item &item) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // The row joins the open batch: lease() sees it at once, while the file has it for good after
    // the next commit(). Once the home has failed, the item is dropped.
    sqlite3_stmt *s = write_stmt(st_enqueue);
    if (!s) return;
    bind_text(s, 1, item.url);
    bind_opt(s, 2, item.referer);
    sqlite3_bind_int(s, 3, item.depth);
    int flags = (item.allow_html ? flag_allow_html : 0) | (item.expect_css ? flag_expect_css : 0) |
                (item.requisite ? flag_requisite : 0) | (item.encoding.to_utf8 ? flag_to_utf8 : 0);
    sqlite3_bind_int(s, 4, flags);
    bind_opt(s, 5, item.encoding.uri_encoding);
    bind_opt(s, 6, item.encoding.content_encoding);
    finish_write(s);
  }

  // Leases live in this process only: the run's lock keeps every other
  // process out, and an item stays in its table until it is done, so a run
  // that stops hands its leased items out again when the file is reopened.
  bool lease(crawl_leased *out) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return false;
    sqlite3_stmt *s = read_stmt(st_lease_pick);
    // Walks the queue from its lowest seq past the rows on lease. With rows 1, 2 and 3, of which 1
    // and 2 are leased, the query runs with 0, 1 and 2 and hands out 3; after release(1) the next
    // call gives 1 again.
    int64_t after = 0;
    int rc;
    for (;;) {
      sqlite3_bind_int64(s, 1, after);
      rc = sqlite3_step(s);
      if (rc != SQLITE_ROW) break;
      after = sqlite3_column_int64(s, 0);
      // Leaves the loop with the statement still on its row, because the columns are read from it
      // below.
      if (!leased_.count(static_cast<uint64_t>(after))) break;
      // A statement that stands on a row refuses new bindings, so it is reset before the next
      // round.
      sqlite3_reset(s);
    }
    if (rc != SQLITE_ROW) {
      // SQLITE_DONE is just a queue without a free item; another code makes the home fail. The
      // caller gets false either way and can tell the two apart through failed().
      if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_.get()));
      sqlite3_reset(s);
      return false;
    }
    out->id = static_cast<uint64_t>(after);
    crawl_item &it = out->item;
    it.url = column_text(s, 1);
    it.referer = column_opt(s, 2);
    it.depth = sqlite3_column_int(s, 3);
    int flags = sqlite3_column_int(s, 4);
    it.allow_html = flags & flag_allow_html;
    it.expect_css = flags & flag_expect_css;
    it.requisite = flags & flag_requisite;
    it.encoding.to_utf8 = flags & flag_to_utf8;
    it.encoding.uri_encoding = column_opt(s, 5);
    it.encoding.content_encoding = column_opt(s, 6);
    sqlite3_reset(s);
    leased_.insert(out->id);
    return true;
  }

  void done(uint64_t lease_id) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // An id that is not on lease deletes nothing. The id leaves leased_ together with its row
    // because SQLite may give the number to a new row once the highest one is gone, and a stale
    // entry would hide that row from lease().
    if (leased_.erase(lease_id)) set_seq(st_done, lease_id);
  }
  void release(uint64_t lease_id) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // The lease did not change the row, so forgetting the id is enough: the item is back at its
    // old place in the order and nothing is written.
    leased_.erase(lease_id);
  }
  uint64_t queue_count() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Leased items count too, since their rows stay until done(). A read that fails counts as 0.
    return static_cast<uint64_t>(read_int(st_queue_count).value_or(0));
  }
  void queue_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Row numbers start again in an emptied table, so ids left in this set would make lease() pass
    // over new items.
    leased_.clear();
    write_sql("DELETE FROM queue");
  }

  bool seen_add(std::string_view key) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    seen_filter_.add(key);
    sqlite3_stmt *s = write_stmt(st_seen_add);
    if (!s) return false;
    bind_text(s, 1, key);
    // INSERT OR IGNORE succeeds for a key that is already there but changes no row, so the change
    // count tells a new key from a known one. A failed write returns false too, as for a known
    // key.
    return finish_write(s) && sqlite3_changes(db_.get()) > 0;
  }
  bool seen_contains(std::string_view key) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!seen_filter_.maybe(key)) return false;
    sqlite3_stmt *s = read_stmt(st_seen_has);
    bind_text(s, 1, key);
    return step_row(s);
  }

  void seen_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    seen_filter_.clear();
    write_sql("DELETE FROM seen");
  }

  std::optional<std::string> url_file_get(std::string_view url) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!url_filter_.maybe(url)) return std::nullopt;
    return text_by_key(st_uf_get, url);
  }
  void url_file_put(std::string_view url, std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // The filter learns the URL before the row is written. A key whose write fails merely costs a
    // lookup later, while a stored key unknown to the filter could not be found by url_file_get.
    url_filter_.add(url);
    write_pair(st_uf_put, url, file);
  }
  void url_file_drop_file(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Deletes by file, not by URL, so several URLs may go at once. The index url_file_by_file
    // spares a scan of the table.
    write_key(st_uf_drop, file);
  }
  std::optional<std::string> file_url_get(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!file_filter_.maybe(file)) return std::nullopt;
    return text_by_key(st_fu_get, file);
  }
  void file_url_put(std::string_view file, std::string_view url) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    file_filter_.add(file);
    write_pair(st_fu_put, file, url);
  }
  void file_url_remove(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    write_key(st_fu_remove, file);
  }
  void file_set_add(crawl_file_set set, std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = write_stmt(st_set_add);
    if (!s) return;
    sqlite3_bind_int(s, 1, set);
    bind_text(s, 2, file);
    finish_write(s);
  }
  bool file_set_contains(crawl_file_set set, std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = read_stmt(st_set_has);
    sqlite3_bind_int(s, 1, set);
    bind_text(s, 2, file);
    return step_row(s);
  }
  int file_mode_get(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = read_stmt(st_mode_get);
    bind_text(s, 1, file);
    // A file without a recorded mode gives 0, so a caller cannot tell it from a stored 0.
    int mode = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_reset(s);
    return mode;
  }
  void file_mode_put(std::string_view file, int mode) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = write_stmt(st_mode_put);
    if (!s) return;
    bind_text(s, 1, file);
    sqlite3_bind_int(s, 2, mode);
    finish_write(s);
  }
  void url_file_walk(const std::function<void(const std::string &, const std::string &)> &fn) override {
    walk_pairs("SELECT url, file FROM url_file", fn);
  }
  void file_url_walk(const std::function<void(const std::string &, const std::string &)> &fn) override {
    walk_pairs("SELECT file, url FROM file_url", fn);
  }
  void file_set_walk(crawl_file_set set, const std::function<void(const std::string &)> &fn) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    stmt_ptr s = prepare_once("SELECT file FROM file_set WHERE kind = ?");
    if (!s) return;
    sqlite3_bind_int(s.get(), 1, set);
    while (sqlite3_step(s.get()) == SQLITE_ROW) fn(column_text(s.get(), 0));
  }
  void registry_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    url_filter_.clear();
    file_filter_.clear();
    // The text holds four statements, which sqlite3_exec runs in turn inside the open batch.
    // file_set and file_mode have no filter, so just two are cleared above.
    write_sql("DELETE FROM url_file; DELETE FROM file_url; DELETE FROM file_set; DELETE FROM file_mode");
  }

  void robots_put(const std::string &host, int port, const crawl_robots &specs) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = write_stmt(st_robots_put);
    if (!s) return;
    // The port is part of the key, so "h" with port 8080 is kept as "h:8080", apart from the same
    // host's other ports. robots_get must build the key in the same way. A later result replaces
    // the earlier one.
    bind_text(s, 1, host + ":" + std::to_string(port));
    sqlite3_bind_int(s, 2, specs.present ? 1 : 0);
    std::string blob = rules_encode(specs.rules);
    sqlite3_bind_blob(s, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    finish_write(s);
  }
  crawl_robots robots_get(const std::string &host, int port) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = read_stmt(st_robots_get);
    bind_text(s, 1, host + ":" + std::to_string(port));
    crawl_robots out;
    if (sqlite3_step(s) == SQLITE_ROW) {
      out.registered = true;
      out.present = sqlite3_column_int(s, 0) != 0;
      // SQLite gives a null pointer for an empty blob, which is what a result without rules was
      // stored as. The length is then taken as 0, and decoding yields no rules.
      const void *blob = sqlite3_column_blob(s, 1);
      std::string_view text(static_cast<const char *>(blob), blob ? sqlite3_column_bytes(s, 1) : 0);
      // A damaged entry counts as registered without rules.
      if (!rules_decode(text, &out.rules)) out.rules.clear();
    }
    sqlite3_reset(s);
    return out;
  }
  void robots_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    write_sql("DELETE FROM robots");
  }

  void dedup_put(const crawl_dedup_record &rec) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A second record with the same digest replaces the first, so dedup_count() counts distinct
    // digests.
    sqlite3_stmt *s = write_stmt(st_dedup_put);
    if (!s) return;
    sqlite3_bind_blob(s, 1, rec.digest.data(), static_cast<int>(rec.digest.size()), SQLITE_TRANSIENT);
    bind_text(s, 2, rec.target_url);
    bind_text(s, 3, rec.record_id);
    finish_write(s);
  }
  std::optional<crawl_dedup_record> dedup_find(const crawl_digest &digest) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = read_stmt(st_dedup_get);
    sqlite3_bind_blob(s, 1, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
    std::optional<crawl_dedup_record> out;
    // The digest is not read back: it is the key that was searched for. The texts are copied
    // before the reset makes the columns invalid.
    if (sqlite3_step(s) == SQLITE_ROW) out = crawl_dedup_record{column_text(s, 0), column_text(s, 1), digest};
    sqlite3_reset(s);
    return out;
  }
  uint64_t dedup_count() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return static_cast<uint64_t>(read_int(st_dedup_count).value_or(0));
  }
  void dedup_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    write_sql("DELETE FROM dedup");
  }

  int64_t counter_get(std::string_view name) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = read_stmt(st_meta_get);
    // The prefix keeps counters apart from the "shape" row in the same table; a counter named
    // "shape" is stored as "counter:shape". A counter that was not put yet reads as 0.
    bind_text(s, 1, "counter:" + std::string(name));
    int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return v;
  }
  void counter_put(std::string_view name, int64_t value) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    sqlite3_stmt *s = write_stmt(st_meta_put);
    if (!s) return;
    bind_text(s, 1, "counter:" + std::string(name));
    sqlite3_bind_int64(s, 2, value);
    finish_write(s);
  }

  bool commit() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // A failed home answers false from then on, even with no batch open. Without a failure, having
    // nothing to commit is a success.
    if (!failed_.empty()) return false;
    if (!in_txn_) return true;
    bool ok = step_done(st_commit);  // a failure rolls the batch back
    in_txn_ = false;
    return ok;
  }
  std::string failed() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return failed_;
  }

 private:
  // The first failure: reported once, the open batch rolled back so the
  // file keeps its last committed state, later writes refused.
  void fail(const std::string &why) {
    if (!failed_.empty()) return;
    // A failed_ that is not empty is itself the mark of failure, so an empty reason has to be
    // given some text.
    failed_ = why.empty() ? "unknown error" : why;
    logprintf(log_notquiet, _("Cannot write the crawl state file %s: %s.\n"), quote(path_).c_str(),
              failed_.c_str());
    // The result of ROLLBACK is ignored, since SQLite may have ended the transaction by itself, as
    // it can on a full disk.
    if (in_txn_) exec_sql(db_.get(), "ROLLBACK", nullptr);
    in_txn_ = false;
  }

  bool begin() {
    // Opens the batch at the first read or write after a commit; later calls join it until
    // commit(). BEGIN IMMEDIATE takes the write lock right away, so a conflict shows here and not
    // at some later write.
    if (!failed_.empty()) return false;
    if (in_txn_) return true;
    if (!step_done(st_begin)) return false;
    // Set after BEGIN has succeeded, so that fail(), called from step_done(), does not roll back a
    // transaction that was not opened.
    in_txn_ = true;
    return true;
  }

  // Steps a statement without results; false after reporting a failure.
  bool step_done(stmt_id id) {
    sqlite3_stmt *s = stmts_[id].get();
    int rc = sqlite3_step(s);
    // Without the reset the statement could not be run again. The error text is still there
    // afterwards, because the reset reports the same failure once more.
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return true;
    fail(sqlite3_errmsg(db_.get()));
    return false;
  }

  // Reads run inside the open batch as well: a transaction of its own for
  // every lookup would cost more than the lookup.
  sqlite3_stmt *read_stmt(stmt_id id) {
    // The result is not needed: after a failure, reads still run outside a batch and show the last
    // committed state. Writers go through write_stmt(), which does check it.
    begin();
    sqlite3_stmt *s = stmts_[id].get();
    sqlite3_reset(s);
    // Clears the values of the last use, so a parameter that is not bound this time is NULL and
    // not a leftover.
    sqlite3_clear_bindings(s);
    return s;
  }
  // The statement ready for binding inside the open batch, or null once
  // the home has failed.
  sqlite3_stmt *write_stmt(stmt_id id) { return begin() ? read_stmt(id) : nullptr; }
  bool finish_write(sqlite3_stmt *s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    // A row counts as success as well, since the caller wants to know whether the write went
    // through, not what it returned.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    fail(sqlite3_errmsg(db_.get()));
    return false;
  }
  bool step_row(sqlite3_stmt *s) {
    bool row = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_reset(s);
    return row;
  }
  std::optional<int64_t> read_int(stmt_id id) {
    sqlite3_stmt *s = read_stmt(id);
    std::optional<int64_t> v;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return v;
  }
  bool set_seq(stmt_id id, uint64_t seq) {
    sqlite3_stmt *s = write_stmt(id);
    if (!s) return false;
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(seq));
    return finish_write(s);
  }
  std::optional<std::string> text_by_key(stmt_id id, std::string_view key) {
    sqlite3_stmt *s = read_stmt(id);
    bind_text(s, 1, key);
    std::optional<std::string> v;
    // The text is copied before the reset below, which ends the life of SQLite's column memory.
    if (sqlite3_step(s) == SQLITE_ROW) v = column_text(s, 0);
    sqlite3_reset(s);
    return v;
  }
  void write_key(stmt_id id, std::string_view key) {
    sqlite3_stmt *s = write_stmt(id);
    if (!s) return;
    bind_text(s, 1, key);
    finish_write(s);
  }
  void write_pair(stmt_id id, std::string_view a, std::string_view b) {
    sqlite3_stmt *s = write_stmt(id);
    if (!s) return;
    bind_text(s, 1, a);
    bind_text(s, 2, b);
    finish_write(s);
  }
  void write_sql(const char *sql) {
    // Clears run inside the batch like other writes, so they last from the next commit() on.
    if (!begin()) return;
    std::string err;
    if (!exec_sql(db_.get(), sql, &err)) fail(err);
  }
  stmt_ptr prepare_once(const char *sql) {
    // Walks get a statement of their own instead of one from stmts_, so lookups made by the
    // callback, or a second walk inside the first, do not move this one's position.
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return nullptr;
    return stmt_ptr(raw);
  }
  void walk_pairs(const char *sql,
                  const std::function<void(const std::string &, const std::string &)> &fn) {
    // Held for the whole walk, callbacks included, so other threads wait until it ends. FN may
    // call back into the home from the same thread because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> g(mu_);
    stmt_ptr s = prepare_once(sql);
    if (!s) return;
    while (sqlite3_step(s.get()) == SQLITE_ROW) fn(column_text(s.get(), 0), column_text(s.get(), 1));
  }

  // Guards the connection and the members below. open_db turns off SQLite's own mutex, so two
  // threads must not reach db_ without this one.
  std::recursive_mutex mu_;
  std::string path_;
  unique_fd lock_;  // the flock that keeps a second run out
  db_ptr db_;
  std::vector<stmt_ptr> stmts_;
  bool in_txn_ = false;
  std::string failed_;
  std::set<uint64_t> leased_;  // queue rows handed out and not yet done
  // 2 MiB and two times 1 MiB whatever the crawl's size.
  key_filter seen_filter_{24}, url_filter_{23}, file_filter_{23};
};

// ---- opening -----------------------------------------------------------------

crawl_open_result open_failure(crawl_open_error error, std::string message) {
  // The message is logged here and also returned, so a caller that printed it again would show it
  // twice.
  logputs(log_notquiet, message.c_str());
  crawl_open_result r;
  r.error = error;
  r.message = std::move(message);
  return r;
}

// FMT with its "%s" marks replaced by the arguments in order.
std::string format_message(const char *fmt, const std::string &a, const std::string &b = {},
                           const std::string &c = {}) {
  const std::string *args[] = {&a, &b, &c};
  size_t used = 0;
  std::string out;
  // Inserted arguments are not scanned again, so a path that itself contains "%s" stays as it is.
  // Other '%' signs are copied, and a fourth mark would yield nothing.
  for (const char *p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (used < 3) out += *args[used++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Takes the run's lock on the state file, creating the file when absent.
// *CREATED tells whether it was made here.
crawl_open_result take_lock(const std::string &path, unique_fd *fd, bool *created) {
  *created = false;
  // Tried without O_CREAT first, so that a file already there is not taken for a new one.
  // O_NOFOLLOW refuses a path whose last part is a symbolic link.
  int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0 && errno == ENOENT) {
    // O_EXCL makes the call fail if someone else has created the file in the meantime. *CREATED
    // can thus be relied on by the caller, which deletes a file on the strength of it.
    raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    *created = raw >= 0;
  }
  if (raw < 0 && errno == EISDIR)
    return open_failure(crawl_open_not_state,
                        format_message(_("%s is not a crawl state file.\n"), quote(path)));
  if (raw < 0)
    return open_failure(crawl_open_io, format_message(_("Cannot open the crawl state file %s: %s.\n"),
                                                      quote(path), strerror(errno)));
  // The caller's FD owns the descriptor from here, so the error returns below need not close it.
  fd->reset(raw);
  struct stat st;
  if (fstat(raw, &st) != 0 || !S_ISREG(st.st_mode))
    return open_failure(crawl_open_not_state,
                        format_message(_("%s is not a crawl state file.\n"), quote(path)));
  // LOCK_NB gives an answer at once instead of waiting for the other run to end. The kernel drops
  // the lock when the process ends, so a killed run does not block the next one.
  if (flock(raw, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return open_failure(crawl_open_locked,
                          format_message(_("The crawl state file %s is in use by another run.\n"),
                                         quote(path)));
    return open_failure(crawl_open_io, format_message(_("Cannot lock the crawl state file %s: %s.\n"),
                                                      quote(path), strerror(errno)));
  }
  return {};
}

// Whether the first bytes are an SQLite header, or the file is empty (a
// state file that was created but never written).
bool sqlite_header_p(int fd) {
  // The 15 characters of the text and its closing zero byte make up the 16 bytes compared. A file
  // of 1 to 15 bytes, or one that cannot be read, is refused.
  char head[16];
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n == 0) return true;
  return n == 16 && memcmp(head, "SQLite format 3", 16) == 0;
}

// What an open database holds: ours (with its format), empty, or foreign.
enum content_kind { content_ours, content_empty, content_foreign, content_damaged };

content_kind examine(sqlite3 *db, int *format, std::string *why) {
  std::optional<int64_t> app = query_int(db, "PRAGMA application_id");
  std::optional<int64_t> tables = query_int(db, "SELECT count(*) FROM sqlite_master");
  if (!app || !tables) {
    *why = sqlite3_errmsg(db);
    // SQLITE_NOTADB means that the content is not a database at all; other errors are taken as
    // damage to one.
    return sqlite3_errcode(db) == SQLITE_NOTADB ? content_foreign : content_damaged;
  }
  // A database with tables but the id 0 is another program's and falls to the next test. Neither
  // id nor tables is also the state that drop_everything() leaves.
  if (*app == 0 && *tables == 0) return content_empty;
  if (*app != state_application_id) return content_foreign;
  *format = static_cast<int>(query_int(db, "PRAGMA user_version").value_or(0));
  return content_ours;
}

// Every table this format needs is there and the pages are sound.
bool sound_p(sqlite3 *db, std::string *why) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK) {
    *why = sqlite3_errmsg(db);
    return false;
  }
  stmt_ptr s(raw);
  // The check yields one row, "ok", for a sound database and a description of the damage
  // otherwise, so the first row decides.
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) {
    *why = sqlite3_errmsg(db);
    return false;
  }
  std::string first = column_text(s.get(), 0);
  if (first != "ok") {
    // The report starts with a line naming the schema; the damage follows.
    size_t nl = first.find('\n');
    if (first.rfind("***", 0) == 0 && nl != std::string::npos) first.erase(0, nl + 1);
    std::replace(first.begin(), first.end(), '\n', ' ');
    *why = first;
    return false;
  }
  for (const char *t : state_tables) {
    // LIMIT 0 reads no rows: the statement serves to fail when the table is missing.
    std::string sql = std::string("SELECT 1 FROM ") + t + " LIMIT 0";
    if (!exec_sql(db, sql.c_str(), why)) return false;
  }
  return true;
}

bool create_schema(sqlite3 *db, const std::string &shape, std::string *err) {
  std::string sql = "BEGIN IMMEDIATE;";
  sql += schema_sql;
  sql += "PRAGMA application_id = " + std::to_string(state_application_id) + ";";
  sql += "PRAGMA user_version = " + std::to_string(state_format) + ";";
  if (!exec_sql(db, sql.c_str(), err)) {
    exec_sql(db, "ROLLBACK", nullptr);
    return false;
  }
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO meta(key, value) VALUES('shape', ?)", -1, &raw, nullptr) !=
      SQLITE_OK) {
    *err = sqlite3_errmsg(db);
    exec_sql(db, "ROLLBACK", nullptr);
    return false;
  }
  stmt_ptr s(raw);
  // Bound and not pasted into the SQL, because URLs and option values may contain quotes.
  bind_text(s.get(), 1, shape);
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    *err = sqlite3_errmsg(db);
    // The statement is finalized before the ROLLBACK, so that nothing is still using the
    // transaction when it ends.
    s.reset();
    exec_sql(db, "ROLLBACK", nullptr);
    return false;
  }
  s.reset();
  return exec_sql(db, "COMMIT", err);
}

bool drop_everything(sqlite3 *db, std::string *err) {
  std::string sql = "BEGIN IMMEDIATE;";
  // Dropping a table takes its indexes along. IF EXISTS lets the reset work on a file that lacks
  // some of the tables. The zeroed header numbers then make examine() see the file as empty.
  for (const char *t : state_tables) sql += std::string("DROP TABLE IF EXISTS ") + t + ";";
  sql += "PRAGMA user_version = 0; PRAGMA application_id = 0; COMMIT;";
  if (exec_sql(db, sql.c_str(), err)) return true;
  exec_sql(db, "ROLLBACK", nullptr);
  return false;
}

// Without a shape row the caller compares against an empty text, which differs from a shape that
// has entries, so the file is refused.
std::optional<std::string> stored_shape(sqlite3 *db) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'shape'", -1, &raw, nullptr) !=
      SQLITE_OK)
    return std::nullopt;
  stmt_ptr s(raw);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return column_text(s.get(), 0);
}

db_ptr open_db(const std::string &path, std::string *err) {
  sqlite3 *raw = nullptr;
  // There is no create flag, as take_lock() has already made the file. NOMUTEX leaves it to
  // sqlite_state's mutex to keep threads apart.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before RC is looked at: SQLite may return a handle together with an error, and that
  // handle has to be closed too.
  db_ptr db(raw);
  if (rc != SQLITE_OK) {
    *err = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  // The run's flock keeps other runs out, so the database is held for the
  // whole run: no file locks a transaction, and the log's index stays in
  // memory.  A busy database means a stray reader.
  sqlite3_busy_timeout(raw, 2000);
  // Has to come before the first read of a database in WAL mode, or SQLite would set up its index
  // in a shared memory file. That is why it is not left to tune_db().
  if (!exec_sql(raw, "PRAGMA locking_mode = EXCLUSIVE", err)) return nullptr;
  return db;
}

// WAL mode, a bounded page cache, and commits that survive the process
// being killed (a power cut may lose the last batches, never consistency).
// Commits come once a document; the log is folded into the file, with the
// only flush to the disk, every 32 MiB of it.
bool tune_db(sqlite3 *db, std::string *err) {
  // A negative cache_size counts in KiB, so -8192 is 8 MiB whatever the page size.
  return exec_sql(db,
                  "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                  " PRAGMA wal_autocheckpoint = 16384;"
                  " PRAGMA cache_size = -8192; PRAGMA temp_store = MEMORY;",
                  err);
}

}  // namespace

crawl_open_result crawl_open_sqlite(const std::string &path, const std::string &shape, bool reset) {
  // Declared before the database, so that on an early return the database is closed first and the
  // lock is let go after it.
  unique_fd lock;
  bool created = false;
  crawl_open_result r = take_lock(path, &lock, &created);
  if (r.error != crawl_open_ok) return r;
  const std::string not_state = format_message(_("%s is not a crawl state file.\n"), quote(path));
  // Done with a plain read before SQLite opens the file, so a file of another kind is refused
  // untouched.
  if (!sqlite_header_p(lock.get())) return open_failure(crawl_open_not_state, not_state);

  std::string why;
  db_ptr db = open_db(path, &why);
  if (!db)
    return open_failure(crawl_open_io, format_message(_("Cannot open the crawl state file %s: %s.\n"),
                                                      quote(path), why));
  int format = 0;
  content_kind kind = examine(db.get(), &format, &why);
  if (kind == content_foreign) return open_failure(crawl_open_not_state, not_state);
  if (kind == content_damaged)
    return open_failure(crawl_open_not_state,
                        format_message(_("The crawl state file %s is damaged: %s.\n"), quote(path), why));
  // Comes before the format and shape checks, so a crawl with other options can be started afresh.
  // A foreign or unreadable file has been refused above, and a reset does not get past that.
  if (kind == content_ours && reset) {
    if (!drop_everything(db.get(), &why))
      return open_failure(crawl_open_io, format_message(_("Cannot reset the crawl state file %s: %s.\n"),
                                                        quote(path), why));
    kind = content_empty;
  }
  if (kind == content_ours) {
    if (format > state_format)
      return open_failure(
          crawl_open_newer_format,
          format_message(_("The crawl state file %s was written by a newer version of this program "
                           "(format %s; this one reads format %s).\n"),
                         quote(path), std::to_string(format), std::to_string(state_format)));
    // A lower format skips sound_p() and leaves WHY empty, hence the "unknown format" text.
    if (format != state_format || !sound_p(db.get(), &why))
      return open_failure(crawl_open_not_state,
                          format_message(_("The crawl state file %s is damaged: %s.\n"), quote(path),
                                         why.empty() ? "unknown format" : why));
    std::string difference = crawl_shape_difference(stored_shape(db.get()).value_or(""), shape);
    if (!difference.empty())
      return open_failure(
          crawl_open_other_shape,
          format_message(_("The crawl state file %s belongs to a crawl with other options: %s.\n"
                           "Run the same command to continue it, or add --crawl-state-reset to "
                           "start afresh.\n"),
                         quote(path), difference));
  }
  // A file of ours is checked to the last statement before anything is
  // written to it; an empty one gets its tables first.
  auto state = std::make_unique<sqlite_state>(path, std::move(lock), std::move(db));
  // Borrowed from STATE and valid as long as it lives; it must not be used after the state.reset()
  // below.
  sqlite3 *h = state->handle();
  if (kind == content_ours) {
    // Reading the queue's head proves its table; a failure here has
    // written nothing, so a damaged file stays as it was.
    if (!state->prepare(&why) || !exec_sql(h, "SELECT seq FROM queue ORDER BY seq LIMIT 1", &why) ||
        !state->load_filters(&why)) {
      // Asked while STATE still holds the connection, since the code belongs to its last call.
      // These four codes speak of the disk or of access, not of the content, so the file is not
      // reported as damaged.
      bool io = sqlite3_errcode(h) == SQLITE_IOERR || sqlite3_errcode(h) == SQLITE_FULL ||
                sqlite3_errcode(h) == SQLITE_READONLY || sqlite3_errcode(h) == SQLITE_CANTOPEN;
      return open_failure(io ? crawl_open_io : crawl_open_not_state,
                          format_message(io ? _("Cannot write the crawl state file %s: %s.\n")
                                            : _("The crawl state file %s is damaged: %s.\n"),
                                         quote(path), why));
    }
  }
  // Every document commits its few changed pages: small pages keep that
  // write small.  The size holds only for a file that has no pages yet.
  // The tables go in before the switch to WAL mode: a file that takes no
  // tables is rolled back to what it was.
  if (kind == content_empty) {
    // The result is not checked, as the tables work with another page size as well.
    exec_sql(h, "PRAGMA page_size = 1024", nullptr);
    if (!create_schema(h, shape, &why) || !state->prepare(&why)) {
      // The database is closed before the name goes, so SQLite is done with the file by then. Just
      // a file made by this call is deleted; one that was there before stays.
      state.reset();
      if (created) unlink(path.c_str());
      return open_failure(crawl_open_io, format_message(_("Cannot write the crawl state file %s: %s.\n"),
                                                        quote(path), why));
    }
  }
  // Needed for new and continued files alike: the cache size and the flush setting belong to the
  // connection and are not stored in the file.
  if (!tune_db(h, &why))
    return open_failure(crawl_open_io, format_message(_("Cannot write the crawl state file %s: %s.\n"),
                                                      quote(path), why));
  r.state = std::move(state);
  return r;
}
