// Crawl state files: any bytes opened as a state file.  A refused file must
// be left exactly as it was; an accepted one must answer every question and
// take a write and a commit without a sanitizer report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crawl/crawl_state.h"
#include "fuzz_support.h"

namespace {
std::string path;

void remove_side_files() {
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
}

std::string contents() {
  std::string out;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) abort();
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

void exercise(crawl_state *s) {
  crawl_leased l;
  for (int i = 0; i < 8 && s->lease(&l); ++i) {
    if (l.item.url.empty() && l.item.depth < 0) {
      // Odd values are the file's business; only memory safety matters.
    }
    s->release(l.id);
  }
  s->queue_count();
  s->seen_contains("http://h/");
  s->url_file_get("http://h/");
  s->file_url_get("h/index.html");
  s->file_set_contains(crawl_set_html, "h/index.html");
  s->file_mode_get("h/index.html");
  s->robots_get("h", 80);
  s->dedup_find(crawl_digest{});
  s->dedup_count();
  s->counter_get("quota");
  size_t walked = 0;
  s->url_file_walk([&](const std::string &, const std::string &) { ++walked; });
  s->file_set_walk(crawl_set_css, [&](const std::string &) { ++walked; });
  crawl_item it;
  it.url = "http://h/new";
  s->enqueue(it);
  s->seen_add("http://h/new");
  s->commit();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  path = fuzz::scratch_file("fuzz_crawl_state");
  atexit([] {
    unlink(path.c_str());
    remove_side_files();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  remove_side_files();
  std::string input(reinterpret_cast<const char *>(data), size);
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);

  crawl_open_result r = crawl_open_sqlite(path, "level=5\n", false);
  if (!r.state) {
    if (r.error == crawl_open_ok || r.message.empty()) abort();
    if (contents() != input) abort();  // a refused file stays untouched
    return 0;
  }
  exercise(r.state.get());
  return 0;
}
