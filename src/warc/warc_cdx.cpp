// CDX output lines and the deduplication table read from an earlier CDX.
#include "warc/warc_cdx.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/options.h"
#include "crawl/crawl_state.h"
#include "log/log.h"
#include "log/quote.h"
#include "util/base32.h"
#include "util/hash.h"

namespace {

// Handles both directions of CDX data through two separate pieces of state: the stream below for
// output, and the current crawl's deduplication table for input. On output, the index must be
// opened before any line is written, and each line is flushed at once so that a failure shows in
// that call's result. On input, the legend line is turned into three column numbers, which then
// pick the URL, digest and record id out of every later line. Lookups go by digest first and
// compare the URL afterwards.
FILE *cdx_out = nullptr;



// A field as one CDX word: "-" when empty; bytes that would split or end
// the line (server-supplied types and locations may hold any) are written
// %-escaped so that the columns stay where the legend says.
std::string cdx_field(const char *text) {
  if (!text || !*text) return "-";
  std::string out;
  for (const char *p = text; *p; ++p) {
    // Where char is signed, a byte of 0x80 or more would be negative, pass the control-character
    // test and index hex out of range. As unsigned it is copied unchanged, while a space becomes
    // "%20".
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace

std::vector<std::string_view> cdx_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && sep(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !sep(line[i])) ++i;
    // The test drops the empty word that separators at the end of the line would leave. The views
    // point into the caller's line and last only as long as it does.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool warc_start_cdx_file() {
  // opt.warcfile must be set; it is dereferenced unchecked.
  std::string name = *opt.warcfile + ".cdx";
  cdx_out = fopen(name.c_str(), "a");
  if (!cdx_out) return false;
  // The order of these eleven letters must match the fields warc_write_cdx_record prints.
  fputs(" CDX a b a m s k r M V g u\n", cdx_out);
  return fflush(cdx_out) == 0 && !ferror(cdx_out);
}

void warc_close_cdx_file() {
  if (cdx_out) fclose(cdx_out);
  cdx_out = nullptr;
}

bool warc_cdx_file_open_p() { return cdx_out != nullptr; }

bool warc_write_cdx_record(const std::string &target_uri,
                           const std::string &timestamp, const char *mime_type,
                           int status, const char *payload_digest,
                           const char *location, wgint offset,
                           const std::string &archive_name,
                           const std::string &record_id) {
  if (!cdx_out) return false;
  // YYYY-MM-DDThh:mm:ssZ -> YYYYMMDDhhmmss.
  std::string ts;
  // Skips the punctuation at 4, 7, 10, 13 and 16 and the final Z: "2024-01-02T03:04:05Z" gives
  // "20240102030405".
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (i < timestamp.size()) ts += timestamp[i];
  const char *digest = payload_digest;
  // The loader base32-decodes the whole column, so the prefix must not reach the file.
  if (digest && strncmp(digest, "sha1:", 5) == 0) digest += 5;
  std::string url = cdx_field(target_uri.c_str());
  fprintf(cdx_out, "%s %s %s %s %d %s %s - %lld %s %s\n", url.c_str(), ts.c_str(),
          url.c_str(), cdx_field(mime_type).c_str(), status,
          cdx_field(digest).c_str(), cdx_field(location).c_str(),
          static_cast<long long>(offset), cdx_field(archive_name.c_str()).c_str(),
          record_id.c_str());
  return fflush(cdx_out) == 0 && !ferror(cdx_out);
}

bool warc_parse_cdx_header(std::string_view line, int *url_column,
                           int *digest_column, int *id_column) {
  *url_column = *digest_column = *id_column = -1;
  std::vector<std::string_view> words = cdx_words(line);
  if (!words.empty() && words[0] == "CDX") {
    for (size_t i = 1; i < words.size(); ++i) {
      // "CDX" is a word of the legend only, so data columns count from the word after it. A
      // repeated letter keeps its last position: our own legend gives a=2, k=5, u=10.
      int column = static_cast<int>(i - 1);
      switch (words[i][0]) {
      case 'a': *url_column = column; break;
      case 'k': *digest_column = column; break;
      case 'u': *id_column = column; break;
      default: break;
      }
    }
  }
  return *url_column != -1 && *digest_column != -1 && *id_column != -1;
}

void warc_process_cdx_line(std::string_view line, int url_column,
                           int digest_column, int id_column) {
  std::vector<std::string_view> words = cdx_words(line);
  auto word = [&](int column) -> const std::string_view * {
    if (column < 0 || static_cast<size_t>(column) >= words.size()) return nullptr;
    return &words[static_cast<size_t>(column)];
  };
  const std::string_view *url = word(url_column);
  const std::string_view *digest_text = word(digest_column);
  const std::string_view *id = word(id_column);
  if (!url || !digest_text || !id) return;
  std::string raw;
  // Also drops a "-" digest and any legend repeated by an appended run, whose word 5 is just "s".
  if (!base32_decode(*digest_text, raw) || raw.size() != 20) return;
  cdx_record rec;
  // Copies are needed because the words point into the read buffer, which the next getline
  // overwrites.
  rec.target_url.assign(*url);
  rec.record_id.assign(*id);
  memcpy(rec.digest.data(), raw.data(), 20);
  crawl_current()->dedup_put({std::move(rec.target_url), std::move(rec.record_id), rec.digest});
}

void warc_load_cdx_dedup_stream(FILE *fp) {
  char *buf = nullptr;
  size_t cap = 0;
  // An empty file gives -1 here, hence an empty legend and all three messages below.
  ssize_t len = getline(&buf, &cap, fp);
  int url_column, digest_column, id_column;
  bool ok = warc_parse_cdx_header(len > 0 ? std::string_view(buf, static_cast<size_t>(len))
                                          : std::string_view(),
                                  &url_column, &digest_column, &id_column);
  if (!ok) {
    if (url_column == -1)
      logputs(log_notquiet, _("CDX file does not list original urls. (Missing column 'a'.)\n"));
    if (digest_column == -1)
      logputs(log_notquiet, _("CDX file does not list checksums. (Missing column 'k'.)\n"));
    if (id_column == -1)
      logputs(log_notquiet, _("CDX file does not list record ids. (Missing column 'u'.)\n"));
    free(buf);
    return;
  }
  while ((len = getline(&buf, &cap, fp)) > 0)
    warc_process_cdx_line(std::string_view(buf, static_cast<size_t>(len)), url_column,
                          digest_column, id_column);
  // getline allocates and grows the buffer, so it is freed on both ways out.
  free(buf);
  int n = warc_cdx_dedup_count();
  logprintf(log_verbose, ngettext("Loaded %d record from CDX.\n\n",
                                  "Loaded %d records from CDX.\n\n", n),
            n);
}

bool warc_load_cdx_dedup_file() {
  FILE *fp = fopen(opt.warccdxdedup->c_str(), "r");
  if (!fp) return false;
  warc_load_cdx_dedup_stream(fp);
  fclose(fp);
  return true;
}

std::optional<cdx_record> warc_find_duplicate_cdx_record(std::string_view target_uri,
                                                         const sha1_digest &digest) {
  std::optional<crawl_dedup_record> rec = crawl_current()->dedup_find(digest);
  // The same content under another URL counts as no duplicate.
  if (!rec || rec->target_url != target_uri) return std::nullopt;
  return cdx_record{std::move(rec->target_url), std::move(rec->record_id), rec->digest};
}

int warc_cdx_dedup_count() { return static_cast<int>(crawl_current()->dedup_count()); }

void warc_cdx_dedup_clear() { crawl_current()->dedup_clear(); }
