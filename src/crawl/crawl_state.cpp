// The run's crawl state: a memory home until start-up installs another;
// and the per-process politeness every home starts from.
#include "crawl/crawl_state.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "util/hex.h"
#include "util/strutil.h"

namespace {
// Set during start-up, before any transfer runs; read-only afterwards.
crawl_state_ptr current = crawl_open_memory();
}  // namespace

crawl_state *crawl_current() { return current.get(); }

crawl_state_ptr crawl_install(crawl_state_ptr state) {
  crawl_state_ptr old = std::move(current);
  current = state ? std::move(state) : crawl_open_memory();
  return old;
}

// ---- the seen set's keys ------------------------------------------------------

namespace {

bool unreserved(char c) {
  return c_isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

// The seen-set key of a URL text: escapes of unreserved characters
// decoded and the hex digits of the others in upper case, so '/%7euser',
// '/%7Euser' and '/~user' name one resource, as they do for any server.
std::string crawl_seen_key(std::string_view url) {
  if (url.find('%') == std::string_view::npos) return std::string(url);
  std::string key;
  key.reserve(url.size());
  for (size_t k = 0; k < url.size(); ++k) {
    int hi, lo;
    if (url[k] == '%' && k + 2 < url.size() && (hi = hex_digit_value(url[k + 1])) >= 0 &&
        (lo = hex_digit_value(url[k + 2])) >= 0) {
      char c = static_cast<char>(hi * 16 + lo);
      if (unreserved(c)) {
        key += c;
      } else {
        key += '%';
        key += c_toupper(url[k + 1]);
        key += c_toupper(url[k + 2]);
      }
      k += 2;
    } else {
      key += url[k];
    }
  }
  return key;
}

// ---- politeness within one process -------------------------------------------

struct crawl_local_hosts {
  std::mutex lock;
  std::map<std::string, std::chrono::steady_clock::time_point> robots_claims;
  std::map<std::string, std::chrono::steady_clock::time_point> next_start;
  std::map<std::string, std::set<uint64_t>> slots;
  uint64_t next_slot = 1;
};

crawl_state::crawl_state() : hosts_(std::make_unique<crawl_local_hosts>()) {}
crawl_state::~crawl_state() = default;

bool crawl_state::robots_claim(const std::string &host, int port) {
  if (robots_get(host, port).registered) return false;
  auto now = std::chrono::steady_clock::now();
  std::string key = host + ":" + std::to_string(port);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  std::lock_guard<std::mutex> g(hosts_->lock);
  auto it = hosts_->robots_claims.find(key);
  if (it != hosts_->robots_claims.end() && it->second > now) return false;
  hosts_->robots_claims[key] = now + std::chrono::minutes(2);
  return true;
}

double crawl_state::host_start_delay(const std::string &host, double spacing) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(hosts_->lock);
  auto it = hosts_->next_start.find(host);
  auto start = it == hosts_->next_start.end() || it->second < now ? now : it->second;
  hosts_->next_start[host] =
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(spacing > 0 ? spacing : 0));
  return std::chrono::duration<double>(start - now).count();
}

uint64_t crawl_state::host_slot_take(const std::string &host, int limit) {
  std::lock_guard<std::mutex> g(hosts_->lock);
  std::set<uint64_t> &held = hosts_->slots[host];
  if (limit > 0 && held.size() >= static_cast<size_t>(limit)) return 0;
  uint64_t id = hosts_->next_slot++;
  held.insert(id);
  return id;
}

void crawl_state::host_slot_give(const std::string &host, uint64_t slot) {
  std::lock_guard<std::mutex> g(hosts_->lock);
  auto it = hosts_->slots.find(host);
  if (it == hosts_->slots.end()) return;
  it->second.erase(slot);
  if (it->second.empty()) hosts_->slots.erase(it);
}
