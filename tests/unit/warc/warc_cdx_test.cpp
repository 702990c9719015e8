/*
 * Checks the CDX index from both sides: reading a legend and its lines into the deduplication
 * table, and writing an index that the same loader then accepts. A legend decides which columns
 * hold the URL, digest and record id; lookups then need both URL and digest to match. The table
 * and the options are shared by the whole process, so the fixture empties the table around each
 * test and starts from default options. The output test must start, fill and close the index
 * before reading it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "util/base32.h"
#include "warc/warc_cdx.h"
#include "../support/options_snapshot.h"

namespace {

// Decodes 32 base32 characters of 5 bits each into the 20 bytes of a SHA-1 digest. A wrong length
// is reported as a failure, and the min keeps the copy inside both buffers.
sha1_digest digest_of(const std::string &base32) {
  std::string raw;
  EXPECT_TRUE(base32_decode(base32, raw));
  sha1_digest d{};
  EXPECT_EQ(raw.size(), 20u);
  memcpy(d.data(), raw.data(), std::min<size_t>(raw.size(), 20));
  return d;
}

const char *const D1 = "6VZNHFX25EQGMKDRJ6ZM4AHXF2KPEJMP";
const char *const D2 = "5QKVMHL4GCFUAVAXVPEORF4JWHNXA4XN";

class Cdx : public ::testing::Test {
protected:
  void SetUp() override {
    opt = options{};
    opt.quiet = true;
    warc_cdx_dedup_clear();
  }
  void TearDown() override { warc_cdx_dedup_clear(); }
  options_snapshot saved_;  // the record each test rewrites

  // Loads TEXT as a deduplication file.
  void load(const std::string &text) {
    // Mode "r" never writes to the buffer, which is why the const_cast is acceptable. The stream
    // reads TEXT in place, so it is closed before returning.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    warc_load_cdx_dedup_stream(fp);
    fclose(fp);
  }
};

TEST_F(Cdx, LegendColumns) {
  // Columns count from 0 after the CDX word, so in the first line the second "a" is 2, "k" is 5
  // and "u" is 10. A letter that does not occur gives -1, while the line may still be a valid
  // legend.
  struct Case {
    const char *line;
    bool ok;
    int url, digest, id;
  };
  const Case cases[] = {
      // Our own legend: the later "a" wins.
      {" CDX a b a m s k r M V g u\n", true, 2, 5, 10},
      {"CDX\tN b a m s k r M S V g u\r\n", true, 2, 5, 11},
      // Only the first letter counts.
      {"CDX abc kxyz uuu", true, 0, 1, 2},
      {"CDX a b m s r", false, 0, -1, -1},
      {"cdx a k u", false, -1, -1, -1},
      {"XCDX a k u", false, -1, -1, -1},
      {"", false, -1, -1, -1},
      {"CDX", false, -1, -1, -1},
  };
  for (const Case &c : cases) {
    // No case expects 99, so an output the parser left untouched would be noticed, also when it
    // returns false.
    int url = 99, digest = 99, id = 99;
    EXPECT_EQ(warc_parse_cdx_header(c.line, &url, &digest, &id), c.ok) << c.line;
    EXPECT_EQ(url, c.url) << c.line;
    EXPECT_EQ(digest, c.digest) << c.line;
    EXPECT_EQ(id, c.id) << c.line;
  }
}

TEST_F(Cdx, DedupTableFindsExactUrlAndDigestOnly) {
  // The digest for h/c is cut to 24 characters, which decode to 15 bytes: valid base32, but too
  // short for SHA-1.
  load(std::string(" CDX a b a m s k r M V g u\n") +
       "http://h/a 20260101000000 http://h/a text/html 200 " + D1 +
       " - - 830 x.warc.gz <urn:uuid:first>\n"
       // Unusable lines are skipped without a word.
       "http://h/b 20260101000000 http://h/b text/html 200 NOTBASE32 - - 1 x <urn:uuid:bad>\n"
       "http://h/c 20260101000000 http://h/c text/html 200 " +
       std::string(D2).substr(0, 24) + " - - 1 x <urn:uuid:short>\n"
       "too short\n"
       "\n"
       // The same digest again: the later line decides.
       "http://h/d 20260101000000 http://h/d text/html 200 " + D2 +
       " - - 9 x.warc.gz <urn:uuid:old>\n"
       "http://h/e   20260101000000\thttp://h/e text/html 200 " + D2 +
       " - - 9 x.warc.gz <urn:uuid:new>\n");
  // One entry for D1 and one for D2: h/d and h/e share a digest, and the table keeps a single
  // record per digest.
  EXPECT_EQ(warc_cdx_dedup_count(), 2);
  std::optional<cdx_record> a = warc_find_duplicate_cdx_record("http://h/a", digest_of(D1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->record_id, "<urn:uuid:first>");
  EXPECT_FALSE(warc_find_duplicate_cdx_record("http://h/a/", digest_of(D1)));
  EXPECT_FALSE(warc_find_duplicate_cdx_record("HTTP://h/a", digest_of(D1)));
  EXPECT_FALSE(warc_find_duplicate_cdx_record("http://h/a", digest_of(D2)));
  // The digest is known, but its entry now belongs to h/e, so the URL no longer matches.
  EXPECT_FALSE(warc_find_duplicate_cdx_record("http://h/d", digest_of(D2)));
  // This line was split by several blanks and a tab; a run of them counts as one separator.
  std::optional<cdx_record> e = warc_find_duplicate_cdx_record("http://h/e", digest_of(D2));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->record_id, "<urn:uuid:new>");
}

TEST_F(Cdx, LegendWithoutColumnsLoadsNothing) {
  // The legend is accepted but names neither "k" nor "u", so the line below is not used although
  // it holds a good digest.
  load(std::string("CDX a b m s r\n") + "http://h/a 2026 http://h/a t 200 " + D1 +
       " - - 1 x <urn:uuid:x>\n");
  EXPECT_EQ(warc_cdx_dedup_count(), 0);
  EXPECT_FALSE(warc_find_duplicate_cdx_record("http://h/a", digest_of(D1)));
}

TEST_F(Cdx, OutputLinesKeepTheirColumns) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char dir[] = "/tmp/cdx_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  opt.warcfile = std::string(dir) + "/out";
  ASSERT_TRUE(warc_start_cdx_file());
  // The date is reduced to its 14 digits and the "sha1:" prefix is dropped in the output.
  EXPECT_TRUE(warc_write_cdx_record("http://h/a", "2026-12-21T03:16:12Z", "text/html", 200,
                                    (std::string("sha1:") + D1).c_str(), nullptr, 830,
                                    "out.warc.gz", "<urn:uuid:1>"));
  // Server-supplied text with blanks cannot shift the columns.
  EXPECT_TRUE(warc_write_cdx_record("http://h/b", "2026-12-21T03:16:12Z", "", 302, nullptr,
                                    "/new place\r\nx", 12345678901LL, "out.warc.gz",
                                    "<urn:uuid:2>"));
  // Empty strings come out as "-", the same as null pointers.
  EXPECT_TRUE(warc_write_cdx_record("http://h/c", "2026-12-21T03:16:12Z", "text/x y", 404,
                                    "", "", 0, "out.warc.gz", "<urn:uuid:3>"));
  // Closed first, so that buffered lines are in the file before it is read.
  warc_close_cdx_file();
  std::string name = *opt.warcfile + ".cdx";
  FILE *fp = fopen(name.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  char buf[512];
  std::string text;
  while (fgets(buf, sizeof buf, fp)) text += buf;
  fclose(fp);
  EXPECT_EQ(text, std::string(" CDX a b a m s k r M V g u\n") +
                      "http://h/a 20261221031612 http://h/a text/html 200 " + D1 +
                      " - - 830 out.warc.gz <urn:uuid:1>\n"
                      "http://h/b 20261221031612 http://h/b - 302 - /new%20place%0D%0Ax - "
                      "12345678901 out.warc.gz <urn:uuid:2>\n"
                      "http://h/c 20261221031612 http://h/c text/x%20y 404 - - - 0 "
                      "out.warc.gz <urn:uuid:3>\n");
  // What we write, we read back as a deduplication file.
  opt.warccdxdedup = name;
  ASSERT_TRUE(warc_load_cdx_dedup_file());
  // Only h/a was written with a digest; the "-" of the other two cannot be decoded, so they are
  // skipped.
  EXPECT_EQ(warc_cdx_dedup_count(), 1);
  EXPECT_TRUE(warc_find_duplicate_cdx_record("http://h/a", digest_of(D1)));
  // The file goes first, because rmdir removes only an empty directory.
  unlink(name.c_str());
  rmdir(dir);
}

} // namespace
