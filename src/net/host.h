// Host name resolution: turns a host name or a numeric address into the list
// of IPv4/IPv6 addresses the connection layer tries in turn.  Lookups go
// through the system resolver under the DNS timeout and are cached per host
// name for the rest of the run (unless dnscache is off); the list is ordered
// by the preferred address family.
//
// Ownership: an address_list returned by lookup_host carries one reference
// owned by the caller, who drops it with address_list_release.  The cache
// holds its own reference to every list it contains.
//
// Transfers running at once share the cache and its lists: the cache takes
// its own lock, and what a list learns during the run (which addresses
// failed, that one connected, who holds it) is atomic.  The addresses
// themselves never change once the list is built.
//
// Also here: the textual address validators (used by URL parsing, cookies and
// TLS), the domain suffix match of the domain accept/reject options, and the
// printable form of an address.
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct url;

struct ip_address {
  int family = 0;              // AF_INET or AF_INET6
  unsigned char data[16] = {}; // network byte order; first 4 bytes for IPv4
  int ipv6_scope = 0;          // scope id of an IPv6 address, 0 for IPv4
};

struct address_list {
  int count = 0;                       // number of addresses, at least 1
  std::vector<ip_address> addresses;   // in preference order
  std::atomic<int> faulty = 0;    // first address not yet known to fail in this run
  std::atomic<bool> connected = false; // some connection to one of them succeeded
  std::atomic<int> refcount = 0;  // holders; freed when it drops to 0
};

enum {
  lookup_silent = 1,  // print nothing
  lookup_bind = 2,    // a local address to bind to: passive, never cached
  lookup_refresh = 4, // drop any cached entry first, store the fresh result
};

// Resolves HOST.  Returns a list with one reference owned by the caller, or
// null after logging why (unless lookup_silent).
address_list *lookup_host(const char *host, int flags);

void address_list_get_bounds(const address_list *al, int *start, int *end);
const ip_address *address_list_address_at(const address_list *al, int pos);
bool address_list_contains(const address_list *al, const ip_address *ip);
// Advances al->faulty past INDEX, wrapping to 0 after the last, when INDEX is
// still the first untried address; a failure another transfer already
// recorded changes nothing.
void address_list_set_faulty(address_list *al, int index);
void address_list_set_connected(address_list *al);
bool address_list_connected_p(const address_list *al);
void address_list_release(address_list *al);

// Text of IP from inet_ntop.
std::string print_address(const ip_address *ip);

// True when some non-empty entry of LIST is a suffix of NAME (ASCII case
// folded, purely textual).
bool sufmatch(const std::vector<std::string> &list, const char *name);
// The domains / exclude-domains options applied to the host of U.
bool accept_domain(const url *u);
// The same rule on a bare host name.
bool accept_domain_host(const char *host);

// Forgets every cached lookup (releasing the cache's references).
void host_cleanup();

// Test seam: replaces the system resolver.  The function fills OUT with the
// answer in resolver order and returns 0, or returns a getaddrinfo error code
// (EAI_SYSTEM with errno set).  Null restores the system resolver.
using host_resolver_fn = int (*)(const char *host, int family, int flags,
                                 std::vector<ip_address> *out);
void host_set_resolver(host_resolver_fn fn);
