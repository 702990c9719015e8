// The crawl state: the same cases for the memory and the SQLite home, then
// what only a file can do (survive a restart, refuse foreign or damaged
// files, lock out a second run, keep its last commit when writes fail).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "../support/test_files.h"
#include "crawl/crawl_shape.h"
#include "crawl/crawl_state.h"

namespace {

// Binary mode keeps the bytes exact for the comparisons of whole files; a file that cannot be
// opened gives an empty string.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets a referer and allow_html besides the arguments, so queued items are not all defaults.
crawl_item item(const std::string &url, int depth = 1) {
  crawl_item it;
  it.url = url;
  it.depth = depth;
  it.referer = "http://h/parent";
  it.allow_html = true;
  return it;
}

// Leases and finishes items until none is left, returning their URLs in the order handed out. It
// empties the queue, so counts have to be checked before it.
std::vector<std::string> drain_urls(crawl_state *s) {
  std::vector<std::string> out;
  crawl_leased l;
  // The bound keeps a home that hands out the same item for ever from hanging the test.
  for (int guard = 0; guard < 1000 && s->lease(&l); ++guard) {
    out.push_back(l.item.url);
    s->done(l.id);
  }
  return out;
}

// ---- both homes ------------------------------------------------------------

struct home {
  const char *name;
  std::function<crawl_state_ptr(const std::string &dir)> open;
};

const home homes[] = {
    {"memory", [](const std::string &) { return crawl_open_memory(); }},
    {"sqlite",
     [](const std::string &dir) {
       // Only the state is kept; if opening fails it is null and SetUp stops the test.
       return crawl_open_sqlite(dir + "/state", "level=5\n", false).state;
     }},
};

class BothHomes : public testing::TestWithParam<home> {
 protected:
  // Done here and not in a constructor because ASSERT_TRUE has to be able to return.
  void SetUp() override {
    state = GetParam().open(dir.path);
    ASSERT_TRUE(state);
  }
  // Declared before the state so that it is destroyed after it: the database closes while its
  // directory object still exists.
  temp_dir dir;
  crawl_state_ptr state;
};

// The generator names each run after its home, as in
// Homes/BothHomes.TheSeenSetAddsEachKeyOnce/sqlite, where an index would stand otherwise.
INSTANTIATE_TEST_SUITE_P(Homes, BothHomes, testing::ValuesIn(homes),
                         [](const testing::TestParamInfo<home> &i) { return std::string(i.param.name); });

TEST_P(BothHomes, AnItemComesBackAsItWasQueued) {
  struct Case {
    crawl_item in;
  };
  crawl_item plain;
  plain.url = "http://h/";
  crawl_item full;
  // A space and raw UTF-8 bytes, which have to come back unescaped.
  full.url = "http://h/a b?q=\xc3\xa9";
  full.referer = "http://h/ref";
  full.depth = 7;
  full.allow_html = true;
  full.expect_css = true;
  full.requisite = true;
  full.encoding.uri_encoding = "ISO-8859-1";
  full.encoding.content_encoding = "UTF-8";
  full.encoding.to_utf8 = true;
  crawl_item empty_referer = plain;
  empty_referer.referer = "";  // present but empty is not absent
  // Each item is finished before the next is queued, so the lease can only return the one just
  // added.
  for (const crawl_item &in : {plain, full, empty_referer}) {
    state->enqueue(in);
    crawl_leased l;
    ASSERT_TRUE(state->lease(&l));
    const crawl_item &out = l.item;
    EXPECT_EQ(out.url, in.url);
    // Both sides are optional, so this tells an absent referer from an empty one.
    EXPECT_EQ(out.referer, in.referer);
    EXPECT_EQ(out.depth, in.depth);
    EXPECT_EQ(out.allow_html, in.allow_html);
    EXPECT_EQ(out.expect_css, in.expect_css);
    EXPECT_EQ(out.requisite, in.requisite);
    EXPECT_EQ(out.encoding.uri_encoding, in.encoding.uri_encoding);
    EXPECT_EQ(out.encoding.content_encoding, in.encoding.content_encoding);
    EXPECT_EQ(out.encoding.to_utf8, in.encoding.to_utf8);
    state->done(l.id);
  }
  EXPECT_EQ(state->queue_count(), 0u);
}

TEST_P(BothHomes, LeasesKeepTheBreadthFirstOrder) {
  for (const char *u : {"a", "b", "c", "d"}) state->enqueue(item(u));
  crawl_leased a, b;
  ASSERT_TRUE(state->lease(&a));
  ASSERT_TRUE(state->lease(&b));
  EXPECT_EQ(a.item.url, "a");
  EXPECT_EQ(b.item.url, "b");
  // Two leases are open at once, and the ids are what done and release tell them apart by.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(state->queue_count(), 4u);  // leased items still count
  // A released item goes back before everything queued after it.
  state->release(b.id);
  state->done(a.id);
  state->enqueue(item("e"));
  EXPECT_EQ(drain_urls(state.get()), (std::vector<std::string>{"b", "c", "d", "e"}));
  // An empty queue answers false, which is what ends the loop in drain_urls.
  crawl_leased none;
  EXPECT_FALSE(state->lease(&none));
}

// The queue recursion used before it moved behind the interface, with the
// same sequence: first in, first out, enqueueing between dequeues.
TEST_P(BothHomes, FirstInFirstOutWithCounts) {
  crawl_item a;
  a.url = "a";
  a.allow_html = true;
  crawl_item b;
  b.url = "b";
  b.referer = "a";
  b.depth = 1;
  b.expect_css = true;
  // Copied from b, so c shares its referer and depth; only the URL and the two type flags differ.
  crawl_item c = b;
  c.url = "c";
  c.expect_css = false;
  c.allow_html = true;
  for (const crawl_item *it : {&a, &b, &c}) state->enqueue(*it);
  EXPECT_EQ(state->queue_count(), 3u);
  crawl_leased e;
  ASSERT_TRUE(state->lease(&e));
  // The leased item belongs to the caller and stays readable after done, as the checks below rely
  // on.
  state->done(e.id);
  EXPECT_EQ(e.item.url, "a");
  EXPECT_FALSE(e.item.referer);
  ASSERT_TRUE(state->lease(&e));
  state->done(e.id);
  EXPECT_EQ(e.item.url, "b");
  EXPECT_EQ(e.item.referer, "a");
  EXPECT_EQ(e.item.depth, 1);
  EXPECT_TRUE(e.item.expect_css);
  // The same variable held a, whose allow_html was true, so a lease has to overwrite every field
  // and not only set the true ones.
  EXPECT_FALSE(e.item.allow_html);
  crawl_item d = c;
  d.url = "d";
  d.depth = 2;
  state->enqueue(d);
  // Three queued, two finished and one added leave c and d.
  EXPECT_EQ(state->queue_count(), 2u);
  EXPECT_EQ(drain_urls(state.get()), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(state->queue_count(), 0u);
}

TEST_P(BothHomes, ClearingTheQueueDropsLeasedItemsToo) {
  state->enqueue(item("a"));
  state->enqueue(item("b"));
  crawl_leased l;
  ASSERT_TRUE(state->lease(&l));
  state->queue_clear();
  EXPECT_EQ(state->queue_count(), 0u);
  // Neither the waiting item nor the leased one comes back after the clear.
  EXPECT_FALSE(state->lease(&l));
}

TEST_P(BothHomes, TheSeenSetAddsEachKeyOnce) {
  EXPECT_FALSE(state->seen_contains("http://h/x"));
  EXPECT_TRUE(state->seen_add("http://h/x"));
  EXPECT_FALSE(state->seen_add("http://h/x"));
  EXPECT_TRUE(state->seen_contains("http://h/x"));
  EXPECT_FALSE(state->seen_contains("http://h/X"));  // keys are byte-exact
  // The explicit length of 8 keeps the NUL and what follows it; the next check shows that the key
  // is not cut short there.
  EXPECT_TRUE(state->seen_add(std::string("nul\0byte", 8)));
  EXPECT_FALSE(state->seen_contains("nul"));
  state->seen_clear();
  EXPECT_FALSE(state->seen_contains("http://h/x"));
  // After a clear the key counts as new again, so adding it returns true.
  EXPECT_TRUE(state->seen_add("http://h/x"));
}

TEST_P(BothHomes, RegistryTablesMapBothWays) {
  // Two URLs may share one file, which is why dropping that file below has to remove both entries.
  state->url_file_put("http://h/d/", "h/d/index.html");
  state->url_file_put("http://h/d/index.html", "h/d/index.html");
  state->url_file_put("http://h/e", "h/e");
  state->file_url_put("h/d/index.html", "http://h/d/");
  state->file_url_put("h/e", "http://h/e");
  EXPECT_EQ(state->url_file_get("http://h/d/"), "h/d/index.html");
  EXPECT_EQ(state->url_file_get("http://h/none"), std::nullopt);

  state->url_file_put("http://h/e", "h/e.1");  // saved again elsewhere
  EXPECT_EQ(state->url_file_get("http://h/e"), "h/e.1");

  // The two directions are separate tables, and each needs its own removal.
  state->url_file_drop_file("h/d/index.html");
  state->file_url_remove("h/d/index.html");
  EXPECT_EQ(state->url_file_get("http://h/d/"), std::nullopt);
  EXPECT_EQ(state->url_file_get("http://h/d/index.html"), std::nullopt);
  EXPECT_EQ(state->file_url_get("h/d/index.html"), std::nullopt);
  // Saving the URL as h/e.1 did not touch the entry for the old name, which still leads back to
  // its URL.
  EXPECT_EQ(state->file_url_get("h/e"), "http://h/e");

  // Collected in a set because the order of the walk does not matter here.
  std::set<std::pair<std::string, std::string>> walked;
  state->url_file_walk([&](const std::string &u, const std::string &f) { walked.insert({u, f}); });
  EXPECT_EQ(walked, (std::set<std::pair<std::string, std::string>>{{"http://h/e", "h/e.1"}}));
}

TEST_P(BothHomes, FileSetsAndModesAreSeparate) {
  state->file_set_add(crawl_set_html, "a.html");
  // Added twice on purpose: the walk below must report the file once.
  state->file_set_add(crawl_set_html, "a.html");
  state->file_set_add(crawl_set_css, "s.css");
  EXPECT_TRUE(state->file_set_contains(crawl_set_html, "a.html"));
  EXPECT_FALSE(state->file_set_contains(crawl_set_css, "a.html"));
  EXPECT_TRUE(state->file_set_contains(crawl_set_css, "s.css"));
  std::vector<std::string> html;
  state->file_set_walk(crawl_set_html, [&](const std::string &f) { html.push_back(f); });
  EXPECT_EQ(html, std::vector<std::string>{"a.html"});

  // A file without a recorded mode reads as 0, so 0 cannot be told from absent.
  EXPECT_EQ(state->file_mode_get("a.html"), 0);
  state->file_mode_put("a.html", 2);
  EXPECT_EQ(state->file_mode_get("a.html"), 2);

  // One call clears the file sets and the modes together.
  state->registry_clear();
  EXPECT_FALSE(state->file_set_contains(crawl_set_html, "a.html"));
  EXPECT_EQ(state->file_mode_get("a.html"), 0);
}

TEST_P(BothHomes, RobotsResultsPerHostAndPort) {
  crawl_robots rules;
  rules.present = true;
  // Paths with the bytes the stored form uses itself, and a NUL.
  rules.rules = {{"private/", false, true}, {"", true, false}, {std::string("1:A\0E", 5), false, false}};
  // Storing this still marks the host as registered, so "no robots.txt there" differs from "not
  // fetched yet".
  crawl_robots absent;  // fetched, no robots.txt
  // Stored with a capital letter and looked up in two other spellings below.
  state->robots_put("Host.example", 80, rules);
  state->robots_put("host.example", 8080, absent);

  struct Case {
    const char *host;
    int port;
    bool registered, present;
    size_t rules;
  };
  const Case cases[] = {
      {"host.example", 80, true, true, 3},   // host names ignore case
      {"HOST.EXAMPLE", 80, true, true, 3},
      {"host.example", 8080, true, false, 0},
      {"host.example", 81, false, false, 0},
      {"other", 80, false, false, 0},
  };
  for (const Case &c : cases) {
    crawl_robots got = state->robots_get(c.host, c.port);
    EXPECT_EQ(got.registered, c.registered) << c.host << ":" << c.port;
    EXPECT_EQ(got.present, c.present) << c.host << ":" << c.port;
    EXPECT_EQ(got.rules.size(), c.rules) << c.host << ":" << c.port;
  }
  // The rules must come back in the order stored, with the odd bytes of the third path whole.
  crawl_robots got = state->robots_get("host.example", 80);
  ASSERT_EQ(got.rules.size(), 3u);
  EXPECT_EQ(got.rules[0].path, "private/");
  EXPECT_TRUE(got.rules[0].exact_agent);
  EXPECT_TRUE(got.rules[1].allowed);
  EXPECT_EQ(got.rules[2].path, std::string("1:A\0E", 5));

  // A second result for the same host and port replaces the first, rules included.
  state->robots_put("host.example", 80, absent);  // replaced
  EXPECT_FALSE(state->robots_get("host.example", 80).present);
  state->robots_clear();
  EXPECT_FALSE(state->robots_get("host.example", 80).registered);
}

TEST_P(BothHomes, DedupRecordsByDigest) {
  crawl_digest d1{}, d2{};
  // The digests differ at indexes 0 and 19, so comparing only their first or last bytes would not
  // be a full test of equality.
  d1[0] = 1;
  d2[19] = 2;
  state->dedup_put({"http://h/a", "<urn:uuid:1>", d1});
  state->dedup_put({"http://h/b", "<urn:uuid:2>", d2});
  state->dedup_put({"http://h/a2", "<urn:uuid:3>", d1});  // same digest: replaces
  // Three records with two distinct digests leave two; the later URL and record id win.
  EXPECT_EQ(state->dedup_count(), 2u);
  auto r = state->dedup_find(d1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target_url, "http://h/a2");
  EXPECT_EQ(r->record_id, "<urn:uuid:3>");
  EXPECT_EQ(r->digest, d1);
  crawl_digest other{};
  EXPECT_FALSE(state->dedup_find(other));
  state->dedup_clear();
  EXPECT_EQ(state->dedup_count(), 0u);
}

TEST_P(BothHomes, CountersStartAtZero) {
  EXPECT_EQ(state->counter_get("quota"), 0);
  // 2^40 does not fit in 32 bits, so a home that stored counters as int would fail here.
  state->counter_put("quota", int64_t{1} << 40);
  state->counter_put("start", 3);
  EXPECT_EQ(state->counter_get("quota"), int64_t{1} << 40);
  EXPECT_EQ(state->counter_get("start"), 3);
  // The memory home answers commit with true as well, and an empty string from failed means that
  // nothing went wrong.
  EXPECT_TRUE(state->commit());
  EXPECT_EQ(state->failed(), "");
}

// ---- the SQLite home alone ---------------------------------------------------

class StateFile : public testing::Test {
 protected:
  temp_dir dir;
  // Built from dir, so dir has to be declared first.
  std::string path = dir.file("state");
  // Returns the whole result so that tests can look at the error and message; each call opens the
  // same path.
  crawl_open_result open(const std::string &shape = "level=5\n", bool reset = false) {
    return crawl_open_sqlite(path, shape, reset);
  }
};

TEST_F(StateFile, ARestartContinuesWhereTheLastCommitLeft) {
  {
    // The block ends the first run: leaving it destroys the state and gives up the file before it
    // is opened again.
    crawl_state_ptr s = open().state;
    ASSERT_TRUE(s);
    for (const char *u : {"a", "b", "c", "d"}) s->enqueue(item(u));
    s->seen_add("a");
    s->url_file_put("http://h/a", "h/a");
    s->file_set_add(crawl_set_html, "h/a");
    s->counter_put("quota", 1234);
    crawl_leased a, b;
    ASSERT_TRUE(s->lease(&a));
    s->done(a.id);
    // Never passed to done, so the stored queue still has b, while a is gone for good.
    ASSERT_TRUE(s->lease(&b));  // in flight when the run stops
    ASSERT_TRUE(s->commit());
  }
  crawl_state_ptr s = open().state;
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->seen_contains("a"));
  EXPECT_EQ(s->url_file_get("http://h/a"), "h/a");
  EXPECT_TRUE(s->file_set_contains(crawl_set_html, "h/a"));
  EXPECT_EQ(s->counter_get("quota"), 1234);
  // The item in flight is handed out again, first.
  EXPECT_EQ(drain_urls(s.get()), (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(StateFile, AKilledRunLosesOnlyWhatItHadNotCommitted) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    crawl_state_ptr s = open().state;
    // The child reports through its exit code, since a failed expectation in it would not reach
    // the parent's results.
    if (!s) _exit(2);
    s->enqueue(item("kept"));
    s->seen_add("kept");
    s->commit();
    s->enqueue(item("lost"));
    s->seen_add("lost");
    _exit(0);  // no destructor, no commit: as if killed
  }
  int status = 0;
  // The parent opens the file only once the child has ended and its lock is gone.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  crawl_state_ptr s = open().state;
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->seen_contains("kept"));
  EXPECT_FALSE(s->seen_contains("lost"));
  EXPECT_EQ(drain_urls(s.get()), std::vector<std::string>{"kept"});
}

TEST_F(StateFile, ASecondRunIsLockedOut) {
  // Kept alive during the second open, since the lock lasts as long as the state object.
  crawl_open_result first = open();
  ASSERT_TRUE(first.state);
  crawl_open_result second = open();
  EXPECT_FALSE(second.state);
  EXPECT_EQ(second.error, crawl_open_locked);
  EXPECT_NE(second.message.find("in use by another run"), std::string::npos) << second.message;
  // Giving up the first state is all it takes to unlock; no file has to be removed by hand.
  first.state.reset();
  EXPECT_TRUE(open().state);  // the lock goes with the run
}

TEST_F(StateFile, OtherShapingOptionsAreRefusedUnlessReset) {
  {
    crawl_state_ptr s = open("url=http://h/\nlevel=5\n").state;
    ASSERT_TRUE(s);
    s->enqueue(item("a"));
    s->seen_add("a");
  }
  struct Case {
    const char *shape;
    crawl_open_error error;
    const char *says;
  };
  // The rows cover a changed value in either entry, a missing one, an added one and a new order.
  // The last has an empty text to find, which matches in every message.
  const Case cases[] = {
      {"url=http://h/\nlevel=3\n", crawl_open_other_shape, "level was \"5\", now \"3\""},
      {"url=http://other/\nlevel=5\n", crawl_open_other_shape, "url was \"http://h/\", now \"http://other/\""},
      {"url=http://h/\n", crawl_open_other_shape, "level was \"5\", now unset"},
      {"url=http://h/\nlevel=5\nspan=1\n", crawl_open_other_shape, "span was unset, now \"1\""},
      {"level=5\nurl=http://h/\n", crawl_open_ok, ""},  // order of names does not matter
  };
  for (const Case &c : cases) {
    // Declared inside the loop, so a row that opens the file lets go of it before the next.
    crawl_open_result r = open(c.shape);
    EXPECT_EQ(r.error, c.error) << c.shape;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    if (c.error != crawl_open_ok) {
      EXPECT_NE(r.message.find("--crawl-state-reset"), std::string::npos);
    }
  }
  crawl_open_result fresh = open("url=http://other/\n", true);
  ASSERT_TRUE(fresh.state);
  EXPECT_EQ(fresh.state->queue_count(), 0u);
  EXPECT_FALSE(fresh.state->seen_contains("a"));
  // Without this the next open would fail on the lock rather than test the recorded shape.
  fresh.state.reset();
  EXPECT_EQ(open("url=http://other/\n").error, crawl_open_ok);  // the new shape was recorded
}

// Files that are not state files are refused and left as they were.
TEST_F(StateFile, ForeignDamagedAndNewerFilesAreRefusedUntouched) {
  // A real state file to damage.
  {
    crawl_state_ptr s = open().state;
    ASSERT_TRUE(s);
    // Two thousand keys make the file large enough to have inner pages to damage and a half worth
    // cutting off.
    for (int i = 0; i < 2000; ++i) s->seen_add("http://h/page/" + std::to_string(i));
    s->commit();
  }
  {
    // Fold the log into the file so the damage below is in the main file.
    sqlite3 *db = nullptr;
    // Uses SQLite directly, after the state has closed, because the copy taken below is of the
    // main file alone and would miss rows still in the log.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  }
  const std::string good = slurp(path);
  // More than two pages of 4096 bytes, so the overwritten bytes from 4096 to 4107 lie within a
  // full second page.
  ASSERT_GT(good.size(), 8192u);

  // Runs the SQL on a new database and returns the file's bytes, not its path; the unlink keeps
  // one case's tables out of the next.
  auto foreign_db = [&](const char *sql) {
    std::string p = dir.file("foreign.db");
    unlink(p.c_str());
    sqlite3 *db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return slurp(p);
  };
  // The header of the second page (the first table's root) overwritten.
  std::string corrupt = good;
  for (size_t i = 4096; i < 4096 + 12; ++i) corrupt[i] = '\x5a';
  // The id gets this file past the check that turns away the one with id 7, so its version of 99
  // is what decides.
  const std::string newer = "PRAGMA application_id=" + std::to_string(0x54525643) +
                            "; PRAGMA user_version=99; CREATE TABLE meta(k);";

  struct Case {
    const char *name;
    std::string bytes;
    crawl_open_error error;
    const char *says;
  };
  const Case cases[] = {
      {"text file", "<html>not a database</html>\n", crawl_open_not_state, "is not a crawl state file"},
      {"short file", "SQLite", crawl_open_not_state, "is not a crawl state file"},
      {"other database", foreign_db("CREATE TABLE t(x); INSERT INTO t VALUES(1);"), crawl_open_not_state,
       "is not a crawl state file"},
      {"other program's id", foreign_db("PRAGMA application_id=7; CREATE TABLE meta(k);"),
       crawl_open_not_state, "is not a crawl state file"},
      {"truncated", good.substr(0, good.size() / 2), crawl_open_not_state, "damaged"},
      {"corrupt page", corrupt, crawl_open_not_state, "damaged"},
      {"newer format", foreign_db(newer.c_str()), crawl_open_newer_format, "newer version"},
  };
  for (const Case &c : cases) {
    // Each case overwrites the same path, which works because the result of the round before is
    // already gone.
    write_file(path, c.bytes);
    crawl_open_result r = open();
    EXPECT_FALSE(r.state) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name << ": " << r.message;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << c.name << ": " << r.message;
    EXPECT_TRUE(slurp(path) == c.bytes) << c.name << " was changed";
    // Starting afresh does not overwrite another program's file either.
    if (c.error == crawl_open_not_state && std::string(c.name) != "truncated" &&
        std::string(c.name) != "corrupt page") {
      // Even an explicit reset must refuse these. The two damaged state files are left out, being
      // this program's own.
      EXPECT_FALSE(open("level=5\n", true).state) << c.name;
      EXPECT_TRUE(slurp(path) == c.bytes) << c.name << " was changed by a reset";
    }
  }
}

TEST_F(StateFile, ADirectoryOrAMissingDirectoryIsNoStateFile) {
  crawl_open_result r = crawl_open_sqlite(dir.path, "", false);
  EXPECT_EQ(r.error, crawl_open_not_state);
  // A path whose directories do not exist is an I/O error, whereas a directory in the file's place
  // counts as no state file.
  r = crawl_open_sqlite(dir.file("no/such/dir/state"), "", false);
  EXPECT_EQ(r.error, crawl_open_io);
  EXPECT_NE(r.message.find("Cannot open the crawl state file"), std::string::npos) << r.message;
}

TEST_F(StateFile, AnEmptyFileStartsACrawl) {
  // Zero bytes are taken as a new file, unlike the six bytes of "SQLite" refused in the test
  // before.
  write_file(path, "");
  crawl_state_ptr s = open().state;
  ASSERT_TRUE(s);
  s->enqueue(item("a"));
  EXPECT_TRUE(s->commit());
}

// A file system that fills up: the home reports it once, refuses further
// writes, and the file still opens with its last commit.
TEST_F(StateFile, AFullDiskKeepsTheLastCommit) {
  // The file size limit holds for a whole process, so a child takes it on and the parent can still
  // write.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    crawl_state_ptr s = open().state;
    if (!s) _exit(2);
    s->enqueue(item("committed"));
    // This commit comes before the limit is set; it is the one that has to survive.
    if (!s->commit()) _exit(3);
    // By default a write past the limit kills the process with this signal; ignored, the write
    // fails with an error that the state has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // 262,144 bytes for each file, against some 10 MB of keys in the loop: about 131 keys of 2000
    // bytes fill one file.
    struct rlimit lim = {256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string big(2000, 'x');
    bool failed = false;
    for (int i = 0; i < 5000 && !failed; ++i) {
      s->seen_add(big + std::to_string(i));
      // Commits after keys 49, 99 and so on, and the first one to fail ends the loop.
      if (i % 50 == 49) failed = !s->commit();
    }
    if (!failed || s->failed().empty()) _exit(4);
    // The key is new, so true would mean that it was accepted; false here stands for a refused
    // write and not for a duplicate.
    if (s->seen_add("after")) _exit(5);  // refused once failed
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  crawl_state_ptr s = open().state;
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->seen_contains("after"));
  // The item committed before the limit comes first, whether or not later writes got in.
  EXPECT_EQ(drain_urls(s.get()).front(), "committed");
}

TEST(CrawlShape, EntriesStayOneLine) {
  std::string shape;
  crawl_shape_add(&shape, "accept", "a\nb\\c");
  crawl_shape_add(&shape, "url", "http://h/");
  // The newline becomes a backslash and an n, and the backslash is doubled; otherwise a value
  // holding a newline could pass for a further entry.
  EXPECT_EQ(shape, "accept=a\\nb\\\\c\nurl=http://h/\n");
  EXPECT_EQ(crawl_shape_difference(shape, shape), "");
  std::string other;
  crawl_shape_add(&other, "accept", "a");
  crawl_shape_add(&other, "url", "http://h/");
  // The message shows values in their escaped form, so it stays on one line too.
  EXPECT_EQ(crawl_shape_difference(shape, other), "accept was \"a\\nb\\\\c\", now \"a\"");
}

TEST(CrawlCurrent, AMemoryHomeUntilAnotherIsInstalled) {
  // A home exists before anything is installed, so callers need no null check.
  crawl_state *before = crawl_current();
  ASSERT_NE(before, nullptr);
  before->seen_add("x");
  // Installing hands back ownership of the former home, so its pointer stays valid and its
  // contents are kept while old holds it.
  crawl_state_ptr old = crawl_install(crawl_open_memory());
  EXPECT_EQ(old.get(), before);
  EXPECT_FALSE(crawl_current()->seen_contains("x"));
  // Puts the first home back for other tests; the temporary one is returned and destroyed at once.
  crawl_install(std::move(old));
  EXPECT_TRUE(crawl_current()->seen_contains("x"));
}

}  // namespace
