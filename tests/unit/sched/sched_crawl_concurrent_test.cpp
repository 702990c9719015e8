// The crawl run by the pool: whatever the number of workers and the order
// fetches end in, the same items are fetched once each, at the same depths,
// and committed in the same order; a halted crawl gives its unstarted
// leases back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "sched/sched.h"
#include "sched/sched_crawl.h"

namespace {

// The queue part of a crawl state, in memory, with its own lock; the rest
// of the interface is not used by the crawl loop.
class fake_state : public crawl_state {
 public:
  void enqueue(const crawl_item &item) override {
    std::lock_guard<std::mutex> lk(m_);
    queued_[seq_++] = item;
  }
  bool lease(crawl_leased *out) override {
    std::lock_guard<std::mutex> lk(m_);
    if (queued_.empty()) return false;
    auto it = queued_.begin();
    out->id = it->first;
    out->item = it->second;
    leased_[it->first] = it->second;
    queued_.erase(it);
    most_leased_ = std::max(most_leased_, leased_.size());
    return true;
  }
  void done(uint64_t id) override {
    std::lock_guard<std::mutex> lk(m_);
    EXPECT_EQ(leased_.erase(id), 1u) << "done twice or never leased";
  }
  void release(uint64_t id) override {
    std::lock_guard<std::mutex> lk(m_);
    auto it = leased_.find(id);
    ASSERT_NE(it, leased_.end());
    queued_[id] = it->second;  // back where it was
    leased_.erase(it);
  }
  uint64_t queue_count() override {
    std::lock_guard<std::mutex> lk(m_);
    return queued_.size() + leased_.size();
  }
  void queue_clear() override {
    std::lock_guard<std::mutex> lk(m_);
    queued_.clear();
    leased_.clear();
  }
  size_t leased_count() {
    std::lock_guard<std::mutex> lk(m_);
    return leased_.size();
  }
  size_t most_leased() {
    std::lock_guard<std::mutex> lk(m_);
    return most_leased_;
  }
  bool seen_add(std::string_view) override { return true; }
  bool seen_contains(std::string_view) override { return false; }
  void seen_clear() override {}
  std::optional<std::string> url_file_get(std::string_view) override { return {}; }
  void url_file_put(std::string_view, std::string_view) override {}
  void url_file_drop_file(std::string_view) override {}
  std::optional<std::string> file_url_get(std::string_view) override { return {}; }
  void file_url_put(std::string_view, std::string_view) override {}
  void file_url_remove(std::string_view) override {}
  void file_set_add(crawl_file_set, std::string_view) override {}
  bool file_set_contains(crawl_file_set, std::string_view) override { return false; }
  int file_mode_get(std::string_view) override { return 0; }
  void file_mode_put(std::string_view, int) override {}
  void url_file_walk(const std::function<void(const std::string &, const std::string &)> &) override {}
  void file_url_walk(const std::function<void(const std::string &, const std::string &)> &) override {}
  void file_set_walk(crawl_file_set, const std::function<void(const std::string &)> &) override {}
  void registry_clear() override {}
  void robots_put(const std::string &, int, const crawl_robots &) override {}
  crawl_robots robots_get(const std::string &, int) override { return {}; }
  void robots_clear() override {}
  void dedup_put(const crawl_dedup_record &) override {}
  std::optional<crawl_dedup_record> dedup_find(const crawl_digest &) override { return {}; }
  uint64_t dedup_count() override { return 0; }
  void dedup_clear() override {}
  int64_t counter_get(std::string_view) override { return 0; }
  void counter_put(std::string_view, int64_t) override {}
  bool commit() override { return true; }
  std::string failed() override { return {}; }

 private:
  std::mutex m_;
  uint64_t seq_ = 0;
  size_t most_leased_ = 0;
  std::map<uint64_t, crawl_item> queued_, leased_;
};

// A site of N pages on three hosts; page i links to a few others, so that
// many pages are reached along several paths of different lengths.
std::vector<int> links_of(int i, int n) {
  return {(i * 7 + 1) % n, (i * 3 + 2) % n, (i + 1) % n, (i * i) % n};
}
crawl_item item_of(std::string url, int depth = 0, std::optional<std::string> referer = {}) {
  crawl_item it;
  it.url = std::move(url);
  it.depth = depth;
  it.referer = std::move(referer);
  return it;
}

std::string page_url(int i) { return "http://h" + std::to_string(i % 3) + "/p" + std::to_string(i); }

struct walk_record {
  std::vector<std::string> committed;  // in commit order, with depths
  std::map<std::string, int> fetches;
};

// Walks the site breadth-first to MAX_DEPTH with WORKERS transfers, the
// fetches taking random times; the commit queues the links not yet seen.
walk_record walk(int workers, int n, int max_depth, unsigned seed) {
  fake_state state;
  auto pool = sched_create({.workers = workers, .per_host = 2});
  walk_record rec;
  std::mutex m;  // guards rec.fetches (fetches run at once)
  std::set<std::string> seen;  // touched only by commits, one at a time
  std::mt19937 rng(seed);
  std::vector<int> delays;
  for (int i = 0; i < n; ++i) delays.push_back(rng() % 3);
  seen.insert(page_url(0));
  state.enqueue(item_of(page_url(0)));
  sched_crawl_hooks hooks;
  hooks.host_of = [](const crawl_item &it) { return it.url.substr(0, it.url.find("/p")); };
  hooks.fetch = [&](const crawl_leased &l) -> std::function<void()> {
    int page = std::stoi(l.item.url.substr(l.item.url.find("/p") + 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(delays[page]));
    {
      std::lock_guard<std::mutex> lk(m);
      ++rec.fetches[l.item.url];
    }
    return [&, page, item = l.item] {
      rec.committed.push_back(item.url + "@" + std::to_string(item.depth));
      if (item.depth == max_depth) return;
      for (int c : links_of(page, n))
        if (seen.insert(page_url(c)).second)
          state.enqueue(item_of(page_url(c), item.depth + 1, item.url));
    };
  };
  sched_crawl_run(&state, pool.get(), hooks);
  EXPECT_EQ(state.queue_count(), 0u);
  return rec;
}

TEST(SchedCrawl, ManyWorkersWalkAsOneDoes) {
  walk_record one = walk(1, 120, 4, 1);
  ASSERT_GT(one.committed.size(), 20u);
  for (int workers : {2, 8}) {
    for (unsigned seed : {2u, 3u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, seed " << seed);
      walk_record many = walk(workers, 120, 4, seed);
      EXPECT_EQ(many.committed, one.committed);
      for (auto &[url, times] : many.fetches) EXPECT_EQ(times, 1) << url;
      EXPECT_EQ(many.fetches.size(), one.committed.size());
    }
  }
}

TEST(SchedCrawl, AHaltedCrawlGivesUnstartedLeasesBack) {
  // The quota gate closes after five fetches; the items leased but never
  // started are queued again, nothing stays leased, nothing is lost.
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    fake_state state;
    for (int i = 0; i < 40; ++i) state.enqueue(item_of(page_url(i)));
    std::atomic<int> fetched{0};
    auto pool = sched_create({.workers = workers, .per_host = 4,
                              .may_start = [&] { return fetched.load() < 5; }});
    sched_crawl_hooks hooks;
    hooks.host_of = [](const crawl_item &it) { return it.url.substr(0, it.url.find("/p")); };
    hooks.fetch = [&](const crawl_leased &) -> std::function<void()> {
      ++fetched;
      return nullptr;
    };
    sched_crawl_run(&state, pool.get(), hooks);
    EXPECT_EQ(state.leased_count(), 0u);
    EXPECT_GE(fetched.load(), 5);
    EXPECT_LE(fetched.load(), 5 + workers - 1);
    EXPECT_EQ(state.queue_count(), 40u - fetched.load());
    // The first items are the ones fetched: the queue still starts where
    // the walk stopped.
    crawl_leased next;
    ASSERT_TRUE(state.lease(&next));
    EXPECT_EQ(next.item.url, page_url(fetched.load()));
  }
}

TEST(SchedCrawl, OnlyAWindowOfTheQueueIsLeasedAhead) {
  fake_state state;
  for (int i = 0; i < 3000; ++i) state.enqueue(item_of(page_url(i)));
  std::atomic<int> fetched{0};
  auto pool = sched_create({.workers = 4, .per_host = 4});
  sched_crawl_hooks hooks;
  hooks.host_of = [](const crawl_item &it) { return it.url.substr(0, it.url.find("/p")); };
  hooks.fetch = [&](const crawl_leased &) -> std::function<void()> {
    ++fetched;
    return nullptr;
  };
  sched_crawl_run(&state, pool.get(), hooks);
  EXPECT_EQ(fetched.load(), 3000);
  EXPECT_EQ(state.queue_count(), 0u);
  EXPECT_LT(state.most_leased(), 1000u) << "a long queue stays in its home";
}

TEST(SchedCrawl, StopFlagAndKeepGoingEndTheWalk) {
  struct row {
    const char *name;
    bool by_signal;
  } table[] = {{"stop flag", true}, {"keep_going", false}};
  for (const row &r : table) {
    SCOPED_TRACE(r.name);
    fake_state state;
    for (int i = 0; i < 200; ++i) state.enqueue(item_of(page_url(i)));
    std::atomic<int> fetched{0};
    std::atomic<bool> failed{false};
    auto pool = sched_create({.workers = 3, .per_host = 1});
    sched_crawl_hooks hooks;
    hooks.host_of = [](const crawl_item &it) { return it.url.substr(0, it.url.find("/p")); };
    hooks.keep_going = [&] { return !failed.load(); };
    hooks.fetch = [&](const crawl_leased &) -> std::function<void()> {
      if (++fetched == 10) {
        if (r.by_signal)
          sched_request_stop();
        else
          failed = true;
      }
      return nullptr;
    };
    sched_crawl_run(&state, pool.get(), hooks);
    sched_reset_stop();
    EXPECT_EQ(state.leased_count(), 0u);
    EXPECT_GE(fetched.load(), 10);
    EXPECT_LT(fetched.load(), 200);
    EXPECT_EQ(state.queue_count(), 200u - fetched.load());
  }
}

}  // namespace
