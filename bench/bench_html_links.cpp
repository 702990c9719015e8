// Speed of link collection over a corpus of real HTML pages, beside a plain
// pass over the same bytes that only finds each '<' with memchr, measured in
// alternating rounds of the same run; and the heap that collecting the
// largest page takes, beside the size of the page and of its link list.
//
//   bench_html_links [--rounds N] [--only scan|links] [--corpus-only] FILE|DIR...
//
// A directory stands for every *.html file under it.
//
// Then the same figures for hostile documents made here (a 100 MB attribute
// value, a million unclosed tags, unterminated comments, NUL bytes): the
// heap they take is to stay in proportion to their size, and a link's share
// of it under 100 bytes (--corpus-only leaves them out).
//
// --only runs one pass alone (for a profiler) and prints nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/options.h"
#include "html/html_parse.h"
#include "html/html_url.h"
#include "log/log.h"
#include "util/utils.h"

// ---- heap accounting: every allocation of the process passes here -------------

namespace {
size_t heap_now = 0, heap_peak = 0;
}

void *operator new(size_t n) {
  void *p = malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t *>(p) = n;
  heap_now += n;
  heap_peak = std::max(heap_peak, heap_now);
  return static_cast<char *>(p) + 16;
}
void operator delete(void *p) noexcept {
  if (!p) return;
  char *b = static_cast<char *>(p) - 16;
  heap_now -= *reinterpret_cast<size_t *>(b);
  free(b);
}
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void *operator new[](size_t n) { return operator new(n); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct page {
  std::string file, url, text;
};

volatile size_t sink;

// Finds every '<' and nothing else.
double memchr_pass(const std::vector<page> &pages) {
  double t0 = now();
  size_t n = 0;
  for (const page &p : pages) {
    const char *s = p.text.data(), *e = s + p.text.size();
    while ((s = static_cast<const char *>(memchr(s, '<', size_t(e - s))))) {
      ++n;
      ++s;
    }
  }
  sink = n;
  return now() - t0;
}

double scan_pass(const std::vector<page> &pages) {
  double t0 = now();
  size_t n = 0;
  for (const page &p : pages)
    map_html_tags(p.text.data(), int32_t(p.text.size()),
                  [](scanned_tag *, void *arg) { ++*static_cast<size_t *>(arg); }, &n,
                  scan_trim_values, nullptr, nullptr);
  sink = n;
  return now() - t0;
}

double links_pass(const std::vector<page> &pages, size_t *links) {
  double t0 = now();
  size_t n = 0;
  for (const page &p : pages) {
    std::optional<urlpos_list> l = get_urls_html(p.file.c_str(), p.url.c_str(), nullptr, nullptr);
    if (l) n += l->size();
  }
  *links = n;
  return now() - t0;
}

size_t list_bytes(const urlpos_list &l) {
  size_t n = l.capacity() * sizeof(l[0]);
  for (const auto &u : l) {
    n += sizeof(urlpos) + sizeof(url);
    const url &r = *u->url;
    n += r.url.capacity() + r.host.capacity() + r.path.capacity() + r.dir.capacity() +
         r.file.capacity();
    if (r.query) n += sizeof(std::string) + r.query->capacity();
    if (r.fragment) n += sizeof(std::string) + r.fragment->capacity();
  }
  return n;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = 5;
  std::string only;
  bool hostile_too = true;
  std::vector<page> pages;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = atoi(argv[++i]);
      continue;
    }
    if (!strcmp(argv[i], "--corpus-only")) {
      hostile_too = false;
      continue;
    }
    if (!strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
      continue;
    }
    std::vector<std::string> names;
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (const auto &e : std::filesystem::recursive_directory_iterator(argv[i], ec))
        if (e.is_regular_file() && e.path().extension() == ".html") names.push_back(e.path());
      std::sort(names.begin(), names.end());
    } else {
      names.push_back(argv[i]);
    }
    for (const std::string &name : names) {
      FILE *f = fopen(name.c_str(), "rb");
      if (!f) continue;
      page p;
      p.file = name;
      p.url = "http://bench.example/" + p.file;
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) p.text.append(buf, n);
      fclose(f);
      pages.push_back(std::move(p));
    }
  }
  if (pages.empty()) {
    fprintf(stderr, "usage: bench_html_links [--rounds N] FILE...\n");
    return 2;
  }
  log_init("/dev/null", false);
  size_t bytes = 0;
  for (const page &p : pages) bytes += p.text.size();

  if (!only.empty()) {
    size_t links = 0;
    for (int r = 0; r < rounds; ++r) only == "scan" ? scan_pass(pages) : links_pass(pages, &links);
    return 0;
  }
  double best_memchr = 1e9, best_scan = 1e9, best_links = 1e9;
  size_t links = 0;
  for (int r = 0; r < rounds; ++r) {
    best_memchr = std::min(best_memchr, memchr_pass(pages));
    best_scan = std::min(best_scan, scan_pass(pages));
    best_links = std::min(best_links, links_pass(pages, &links));
  }
  const double mb = double(bytes) / 1e6;
  printf("corpus: %zu pages, %.1f MB, %zu links; best of %d rounds\n", pages.size(), mb, links,
         rounds);
  printf("memchr pass ('<' only):   %8.1f MB/s\n", mb / best_memchr);
  printf("tag scan (map_html_tags): %8.1f MB/s  (%.2f of the memchr pass)\n", mb / best_scan,
         best_memchr / best_scan);
  printf("link collection:          %8.1f MB/s  %.2fM links/s  (%.2f of the memchr pass; goal 0.25)\n",
         mb / best_links, double(links) / best_links / 1e6, best_memchr / best_links);

  // Heap during the collection of the largest page: the list it returns,
  // with no copy of the page (the file is mapped) nor one per tag.
  const page &big = *std::max_element(pages.begin(), pages.end(), [](const page &a, const page &b) {
    return a.text.size() < b.text.size();
  });
  size_t before = heap_now;
  heap_peak = heap_now;
  std::optional<urlpos_list> l = get_urls_html(big.file.c_str(), big.url.c_str(), nullptr, nullptr);
  size_t peak = heap_peak - before, kept = heap_now - before;
  size_t list = l ? list_bytes(*l) : 0;
  printf("largest page: %.1f KB, %zu links; heap peak %.1f KB, kept %.1f KB "
         "(link list about %.1f KB; peak/(page+list) %.2f)\n",
         double(big.text.size()) / 1e3, l ? l->size() : 0, double(peak) / 1e3, double(kept) / 1e3,
         double(list) / 1e3, double(peak) / double(big.text.size() + list));

  if (!hostile_too) return 0;
  struct hostile {
    const char *what;
    std::string text;
  } docs[] = {
      {"100 MB attribute value", "<a href=\"" + std::string(100u << 20, 'x') + "\"><img src=i>"},
      {"a million unclosed tags, then stray end tags",
       [] {
         std::string t;
         for (int i = 0; i < 1000000; ++i) t += "<div><b>";
         for (int i = 0; i < 1000000; ++i) t += "</i>";
         return t + "<a href=end>";
       }()},
      {"unterminated comments", [] {
         std::string t;
         for (int i = 0; i < 1000000; ++i) t += "<!-- <a href=x>";
         return t;
       }()},
      {"100 MB of <a href=x>", [] {
         std::string t;
         t.reserve(100u << 20);
         while (t.size() + 11 <= (100u << 20)) t += "<a href=x>\n";
         return t;
       }()},
      {"NUL bytes and bad references", [] {
         std::string t;
         for (int i = 0; i < 1000000; ++i) t += std::string("<a href='\0&#0;&#99999;&bogus;'>\0", 33);
         return t;
       }()},
  };
  std::string tmp = "/tmp/bench_html_links_XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return 1;
  close(fd);
  for (const hostile &h : docs) {
    FILE *f = fopen(tmp.c_str(), "wb");
    fwrite(h.text.data(), 1, h.text.size(), f);
    fclose(f);
    page hp{tmp, "http://bench.example/h.html", h.text};
    std::vector<page> one{hp};
    double m = memchr_pass(one);
    before = heap_now;
    heap_peak = heap_now;
    double t0 = now();
    std::optional<urlpos_list> hl = get_urls_html(tmp.c_str(), hp.url.c_str(), nullptr, nullptr);
    double t = now() - t0;
    size_t hpeak = heap_peak - before;
    size_t n = hl ? hl->size() : 0;
    printf("%s: %.1f MB, %zu links, %.1f MB/s (%.2f of memchr); heap peak %.1f MB = %.2f x the "
           "document, %.0f bytes a link\n",
           h.what, double(h.text.size()) / 1e6, n, double(h.text.size()) / 1e6 / t, m / t,
           double(hpeak) / 1e6, double(hpeak) / double(h.text.size()),
           n ? double(hpeak) / double(n) : 0.0);
    hl.reset();
  }
  unlink(tmp.c_str());
  return 0;
}
