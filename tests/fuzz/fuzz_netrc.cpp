// .netrc files: the tokenizer, quoting, macro skipping and entry building,
// then lookups over whatever came out.  Invariants: an entry exists only
// for a "login" the file has, tokens never span lines, and what a lookup
// hands back belongs to an entry for that host (or to "default" when no
// entry names the host and the caller asked for it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "netrc/netrc.h"
#include "fuzz_support.h"

namespace {
std::string path;

size_t occurrences(const std::string &text, const char *word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Host names compare without regard to ASCII case; a lookup gets a C
// string, so the host it asks for ends at its first NUL.
bool names_host(const netrc_account &e, const std::string &host) {
  std::string_view asked(host.c_str());
  if (!e.host || e.host->size() != asked.size()) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (size_t i = 0; i < asked.size(); ++i)
    if (lower(static_cast<unsigned char>((*e.host)[i])) != lower(static_cast<unsigned char>(asked[i])))
      return false;
  return true;
}

// The entry a lookup should answer from, or null.
const netrc_account *owner(const netrc_list &list, const std::string &host, bool use_default) {
  for (const auto &e : list)
    if (names_host(e, host)) return &e;
  if (!use_default) return nullptr;
  for (const auto &e : list)
    if (!e.host) return &e;
  return nullptr;
}

void check_lookups(const netrc_list &list, const std::string &host) {
  for (bool use_default : {false, true}) {
    const netrc_account *e = owner(list, host, use_default);
    const char *login = nullptr, *password = nullptr;
    netrc_lookup(list, host.c_str(), &login, &password, use_default);
    if ((login != nullptr) != (e != nullptr)) abort();
    if (login && login != e->login.c_str()) abort();
    if (password && (!e || !e->password || password != e->password->c_str())) abort();

    // A login the caller knows: a password only from that host's entry
    // with that very login, and never from "default".
    const char *known = "x", *pw = nullptr;
    netrc_lookup(list, host.c_str(), &known, &pw, use_default);
    if (pw) {
      const netrc_account *h = owner(list, host, false);
      if (!h || strcmp(h->login.c_str(), known) != 0 || !h->password ||
          pw != h->password->c_str())
        abort();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  path = fuzz::scratch_file("fuzz_netrc");
  atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  // A keyword may be written with backslashes before any of its letters;
  // without them every keyword the parser saw stands in the text.
  std::string text(reinterpret_cast<const char *>(data), size);
  std::erase(text, '\\');

  netrc_list list = parse_netrc(path.c_str());
  if (list.size() > occurrences(text, "login")) abort();
  size_t named = 0;
  std::vector<std::string> hosts = {"a", "h", "example.com", ""};
  for (const auto &e : list) {
    if (e.login.find('\n') != std::string::npos) abort();
    if (e.password && e.password->find('\n') != std::string::npos) abort();
    if (e.host) {
      if (e.host->find('\n') != std::string::npos) abort();
      ++named;
      hosts.push_back(*e.host);
      std::string upper = *e.host;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
      hosts.push_back(upper);
    }
  }
  if (named > occurrences(text, "machine")) abort();
  if (list.size() - named > occurrences(text, "default")) abort();
  for (const auto &host : hosts) check_lookups(list, host);
  return 0;
}
