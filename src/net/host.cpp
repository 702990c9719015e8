// Host name resolution with a per-run cache, address validators and the
// domain suffix match.
#include "net/host.h"
#include "util/ipaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/options.h"
#include "log/log.h"
#include "url/iri.h"
#include "url/url.h"
#include "core/common.h"
#include "util/strutil.h"
#include "util/timeout.h"

namespace {

// The cache maps a lower-cased host name to its list; it holds one
// reference to each list.  Transfers running at once share it, so every
// use holds cache_lock.
std::mutex cache_lock;
// Null until the first store and again after host_cleanup, so each user checks it under the lock;
// a store after a cleanup builds a new map.
std::unordered_map<std::string, address_list *> *host_name_addresses_map;

// Null selects the system resolver. Each lookup loads the pointer once into its own job, so a
// change affects later lookups and not one already started.
std::atomic<host_resolver_fn> test_resolver = nullptr;

address_list *cache_query(const char *host) {
  std::lock_guard<std::mutex> hold(cache_lock);
  if (!host_name_addresses_map) return nullptr;
  // Store, query and remove all fold the key the same way, so "Example.COM" and "example.com"
  // share one entry.
  auto it = host_name_addresses_map->find(xstrdup_lower(host));
  if (it == host_name_addresses_map->end()) return nullptr;
  // The caller's reference is taken while the lock is held. Taken later, a concurrent removal or
  // replacement could drop the last reference and free the list in between.
  ++it->second->refcount;
  DEBUGP(("Found %s in host_name_addresses_map (%p)\n", host,
          static_cast<void *>(it->second)));
  return it->second;
}

// Unlinks the entry and drops the cache's reference. A transfer still using the list keeps it
// alive through its own reference.
void cache_remove(const char *host) {
  address_list *al = nullptr;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    if (!host_name_addresses_map) return;
    auto it = host_name_addresses_map->find(xstrdup_lower(host));
    if (it == host_name_addresses_map->end()) return;
    al = it->second;
    host_name_addresses_map->erase(it);
  }
  address_list_release(al);
}

// Two lookups of one host can both miss and both store. The later list then replaces the earlier
// one, which lives on for as long as its caller holds it.
void cache_store(const char *host, address_list *al) {
  address_list *old = nullptr;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    if (!host_name_addresses_map)
      host_name_addresses_map = new std::unordered_map<std::string, address_list *>;
    std::string key = xstrdup_lower(host);
    auto it = host_name_addresses_map->find(key);
    // Counted before the old list is released, so storing a list that is already cached under this
    // name cannot bring its count to 0.
    ++al->refcount;
    if (it != host_name_addresses_map->end()) {
      old = it->second;
      it->second = al;
    } else {
      host_name_addresses_map->emplace(std::move(key), al);
    }
  }
  // Released after the lock is dropped, which keeps the freeing and its debug output out of the
  // critical section.
  if (old) address_list_release(old);
  if (opt.debug) {
    debug_logprintf("Caching %s =>", host);
    for (const ip_address &ip : al->addresses)
      debug_logprintf(" %s", print_address(&ip).c_str());
    debug_logprintf("\n");
  }
}

// Appends the IPv4 and IPv6 entries in resolver order and skips the others. The address bytes are
// already in network order and are copied as they are.
void collect_addresses(const addrinfo *res, std::vector<ip_address> *out) {
  for (const addrinfo *ai = res; ai; ai = ai->ai_next) {
    ip_address ip;
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      const auto *sin = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
      ip.family = AF_INET;
      memcpy(ip.data, &sin->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addr) {
      const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr);
      ip.family = AF_INET6;
      memcpy(ip.data, &sin6->sin6_addr, 16);
      ip.ipv6_scope = static_cast<int>(sin6->sin6_scope_id);
    } else {
      continue;
    }
    out->push_back(ip);
  }
}

// One resolver call: the system's, or the one a test installed.
int resolve_now(host_resolver_fn fake, const std::string &host, const addrinfo &hints,
                std::vector<ip_address> *out) {
  if (fake) return fake(host.c_str(), hints.ai_family, hints.ai_flags, out);
  addrinfo *res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return rc;
  collect_addresses(res, out);
  freeaddrinfo(res);
  return 0;
}

// The lookup runs under the DNS timeout on a worker that may outlive this
// call, so it owns everything it touches through the shared record.
struct resolve_job {
  std::string host;
  addrinfo hints{};
  host_resolver_fn fake = nullptr;
  std::vector<ip_address> found;
  int rc = 0;
};

// Returns 0 or a getaddrinfo error code; OUT is changed only on success.
int resolve(const char *host, int family, int flags, double timeout,
            std::vector<ip_address> *out) {
  auto job = std::make_shared<resolve_job>();
  job->host = host;
  // With no socket type given, getaddrinfo would list each address once per type, and the address
  // list would hold duplicates.
  job->hints.ai_socktype = SOCK_STREAM;
  job->hints.ai_family = family;
  job->hints.ai_flags = flags;
  job->fake = test_resolver.load();
  if (run_with_timeout(timeout, [job] {
        job->rc = resolve_now(job->fake, job->host, job->hints, &job->found);
      })) {
    // A timeout is reported as a system error, so that lookup_host takes its text from errno
    // through strerror.
    errno = ETIMEDOUT;
    return EAI_SYSTEM;
  }
  // The record is read only when the worker has finished. After a timeout the worker may still be
  // writing to it, which is why the branch above returns without looking at it.
  if (job->rc == 0) *out = std::move(job->found);
  return job->rc;
}

// The host as the "Resolving" line shows it: non-printable bytes as
// backslash escapes, preceded by its Unicode form when it has one.
std::string shown_host_name(const char *host) {
  std::string escaped = escnonprint(host);
  if (opt.iri) {
    if (std::optional<std::string> name = idn_decode(host))
      return *name + " (" + escaped + ")";
  }
  return escaped;
}

} // namespace

void host_set_resolver(host_resolver_fn fn) { test_resolver.store(fn); }

address_list *lookup_host(const char *host, int flags) {
  bool numeric = is_valid_ip_address(host);
  // A numeric address needs no lookup worth keeping, and a bind address is resolved with other
  // flags, so neither may enter the cache or be answered from it.
  bool use_cache = opt.dnscache && !(flags & lookup_bind) && !numeric;
  bool silent = (flags & lookup_silent) != 0;

  if (use_cache) {
    if (flags & lookup_refresh) {
      // The old entry goes before the new lookup, so if that lookup fails the name is left
      // uncached.
      cache_remove(host);
    } else if (address_list *al = cache_query(host)) {
      return al;
    }
  }

  if (!silent && !numeric)
    logprintf(log_verbose, _("Resolving %s... "), shown_host_name(host).c_str());

  int family = AF_UNSPEC;
  if (opt.inet4only)
    family = AF_INET;
  else if (opt.inet6only)
    family = AF_INET6;
  int ai_flags = 0;
  if (flags & lookup_bind) ai_flags |= AI_PASSIVE;
  // Makes getaddrinfo parse the text only and never send a query.
  if (numeric) ai_flags |= AI_NUMERICHOST;
  double timeout = numeric ? 0 : opt.dnstimeout;

  std::vector<ip_address> found;
  int rc = resolve(host, family, ai_flags, timeout, &found);

  if (rc != 0) {
    if (!silent) {
      const char *why = rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc);
      logprintf(log_verbose, _("failed: %s.\n"), why);
    }
    return nullptr;
  }
  // An installed resolver may return any family, while address_list_contains compares only 4 or 16
  // bytes by family.
  std::erase_if(found, [](const ip_address &ip) {
    return ip.family != AF_INET && ip.family != AF_INET6;
  });
  if (found.empty()) {
    logputs(log_verbose, _("failed: No IPv4/IPv6 addresses for host.\n"));
    return nullptr;
  }

  if (found.size() > 1 && opt.preferfamily != prefer_none) {
    int first = opt.preferfamily == prefer_ipv4 ? AF_INET : AF_INET6;
    // The stable sort moves the preferred family forward and keeps the resolver's order within
    // each family. With IPv4 preferred, 6a 4a 6b 4b becomes 4a 4b 6a 6b.
    std::stable_sort(found.begin(), found.end(),
                     [first](const ip_address &a, const ip_address &b) {
                       return a.family == first && b.family != first;
                     });
  }

  auto *al = new address_list;
  // Taken before the move on the next line empties the source vector.
  al->count = static_cast<int>(found.size());
  al->addresses = std::move(found);
  al->faulty = 0;
  al->connected = false;
  // This is the caller's reference; cache_store adds its own, so a cached new list leaves here
  // with a count of 2.
  al->refcount = 1;

  if (!silent && !numeric) {
    // With five addresses and showalldnsentries off, the line shows three and ends in ", ...".
    int shown = opt.showalldnsentries ? al->count : std::min(al->count, 3);
    std::string line;
    for (int i = 0; i < shown; i++) {
      if (i) line += ", ";
      line += print_address(&al->addresses[i]);
    }
    if (shown < al->count) line += ", ...";
    line += "\n";
    logputs(log_verbose, line.c_str());
  }

  // Only successful lookups reach this point, so a failed name is looked up again next time.
  if (use_cache) cache_store(host, al);
  return al;
}

void address_list_get_bounds(const address_list *al, int *start, int *end) {
  *start = al->faulty;
  *end = al->count;
}

// A transfer running at the same time may have marked addresses faulty
// since the caller read the bounds; a position below the mark stays valid.
const ip_address *address_list_address_at(const address_list *al, int pos) {
  // Callers take positions from address_list_get_bounds; anything outside 0 to count - 1 is a
  // programming error and ends the program.
  if (pos < 0 || pos >= al->count) {
    fprintf(stderr, "address_list_address_at: position %d out of range\n", pos);
    abort();
  }
  return &al->addresses[pos];
}

// Searches the whole list, including addresses already marked faulty. IPv6 addresses must also
// agree in scope id, since the same link-local bytes on two interfaces are different destinations.
bool address_list_contains(const address_list *al, const ip_address *ip) {
  if (ip->family != AF_INET && ip->family != AF_INET6) {
    fprintf(stderr, "address_list_contains: bad address family %d\n", ip->family);
    abort();
  }
  for (const ip_address &cur : al->addresses) {
    if (cur.family != ip->family) continue;
    if (ip->family == AF_INET) {
      if (memcmp(cur.data, ip->data, 4) == 0) return true;
    } else if (memcmp(cur.data, ip->data, 16) == 0 &&
               cur.ipv6_scope == ip->ipv6_scope) {
      return true;
    }
  }
  return false;
}

// Two transfers that failed on the same address both report it; only the
// first report advances the mark, the second finds it moved and is done.
void address_list_set_faulty(address_list *al, int index) {
  if (index < 0 || index >= al->count) {
    fprintf(stderr, "address_list_set_faulty: index %d is not the first "
                    "untried address %d\n", index, al->faulty.load());
    abort();
  }
  // With three addresses, a failure at 0 moves the mark to 1, and a failure at 2 returns it to 0,
  // so the next attempt starts over with the whole list.
  int next = index + 1 >= al->count ? 0 : index + 1;
  // If two transfers both report index 1, the first moves the mark to 2; the second compares 1
  // with 2 and leaves it, so address 2 is not skipped untried.
  al->faulty.compare_exchange_strong(index, next);
}

void address_list_set_connected(address_list *al) { al->connected = true; }

bool address_list_connected_p(const address_list *al) { return al->connected; }

// The decrement is atomic and yields the new count, so just one of several concurrent releasers
// sees 0 and deletes. The caller must not touch the list afterwards. Null is accepted.
void address_list_release(address_list *al) {
  if (!al) return;
  int left = --al->refcount;
  DEBUGP(("Releasing 0x%0*lx (new refcount %d).\n", 16,
          reinterpret_cast<unsigned long>(al), left));
  if (left <= 0) {
    DEBUGP(("Deleting unused 0x%0*lx.\n", 16, reinterpret_cast<unsigned long>(al)));
    delete al;
  }
}

std::string print_address(const ip_address *ip) {
  // The longest IPv6 text with its terminator takes 46 bytes, so inet_ntop does not run out of
  // room.
  char buf[64];
  if (!inet_ntop(ip->family, ip->data, buf, sizeof buf))
    snprintf(buf, sizeof buf, "<error: %s>", strerror(errno));
  return buf;
}

// Empty entries are skipped because an empty string is a suffix of any name and would match every
// host.
bool sufmatch(const std::vector<std::string> &list, const char *name) {
  for (const std::string &entry : list)
    if (!entry.empty() && c_ends_with_nocase(name, entry)) return true;
  return false;
}

bool accept_domain_host(const char *host) {
  if (!opt.domains.empty() && !sufmatch(opt.domains, host)) return false;
  if (!opt.excludedomains.empty() && sufmatch(opt.excludedomains, host))
    return false;
  return true;
}

bool accept_domain(const url *u) { return accept_domain_host(u->host.c_str()); }

void host_cleanup() {
  std::unordered_map<std::string, address_list *> *doomed;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    // The map is detached under the lock and torn down outside it, so a concurrent lookup sees
    // either the full cache or none. Lists still held by transfers survive until their last
    // release.
    doomed = host_name_addresses_map;
    host_name_addresses_map = nullptr;
  }
  if (!doomed) return;
  for (auto &entry : *doomed) address_list_release(entry.second);
  delete doomed;
}
