// The WARC writer fed by several transfers at once: every record reaches
// the archive whole, its block exactly what that transfer handed over,
// never mixed with another's, compressed or not, in one file or rotated.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "../support/run_together.h"
#include "../support/test_files.h"
#include "core/options.h"
#include "warc/warc.h"

namespace fs = std::filesystem;

namespace {

constexpr int threads = 6;
constexpr int records_each = 40;

// Gives the same text for the same arguments, so the check can rebuild it instead of storing it.
// Lengths vary from 1 to 50 lines: thread 1, record 2 gives 1 + 33 % 50 = 34. Each line names its
// owner, which makes foreign text visible.
std::string block_of(int who, int n) {
  std::string line = "thread " + std::to_string(who) + " record " + std::to_string(n) + "\n";
  std::string block;
  for (int i = 0; i < 1 + (who * 7 + n * 13) % 50; ++i) block += line;
  return block;
}

// Every archive file beginning with BASE, decompressed when need be.
std::string archive_text(const std::string &dir, const std::string &base) {
  std::string all;
  for (const auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    // The temporary files are made in this directory too, so both the prefix and ".warc" are
    // required.
    if (name.rfind(base, 0) != 0 || name.find(".warc") == std::string::npos) continue;
    // gzopen passes uncompressed files through unchanged, and gzread continues across joined gzip
    // members, so one loop serves all cases.
    gzFile gz = gzopen(entry.path().c_str(), "rb");
    char buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    gzclose(gz);
  }
  return all;
}

// Target URI -> block of every "resource" record of an http:// URI (the
// closing records are resources too).
std::map<std::string, std::string> resource_blocks(const std::string &text, int *records) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  *records = 0;
  while (pos < text.size()) {
    EXPECT_EQ(text.compare(pos, 5, "WARC/"), 0) << "record start at " << pos;
    size_t head_end = text.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    std::string head = text.substr(pos, head_end - pos);
    size_t cl = head.find("Content-Length: ");
    if (cl == std::string::npos) break;
    // Skips the 16 characters of "Content-Length: "; stoul stops at the line end. Taking the
    // length from the header means the block's own content cannot end it early.
    size_t len = std::stoul(head.substr(cl + 16));
    std::string block = text.substr(head_end + 4, len);
    EXPECT_EQ(text.compare(head_end + 4 + len, 4, "\r\n\r\n"), 0);
    size_t uri = head.find("WARC-Target-URI: http://");
    if (head.find("WARC-Type: resource") != std::string::npos && uri != std::string::npos) {
      std::string target = head.substr(uri + 17, head.find("\r\n", uri) - uri - 17);
      // emplace refuses a key it already has, so a record that was written twice is reported.
      EXPECT_TRUE(out.emplace(target, block).second) << target;
    }
    ++*records;
    // Steps over the blank line after the header, the block, and the two line ends that close the
    // record.
    pos = head_end + 4 + len + 4;
  }
  return out;
}

TEST(WarcConcurrent, RecordsWrittenSideBySideArriveWhole) {
  struct Case {
    bool compression;
    wgint maxsize;
  } cases[] = {{false, 0}, {true, 0}, {true, 30000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.compression ? (c.maxsize ? "rotated" : "compressed") : "plain");
    // The options are global, so each case puts them back for the next.
    options saved = opt;
    temp_dir dir;
    opt.quiet = true;
    opt.verbose = 0;
    opt.warcfile = dir.file("arch");
    opt.warccompression = c.compression;
    opt.warcmaxsize = c.maxsize;
    opt.warckeeplog = false;
    opt.warccdx = false;
    opt.warccdxdedup.reset();
    opt.warctempdir = dir.path;
    ASSERT_TRUE(warc_init());
    run_together(threads, [](int who) {
      for (int n = 0; n < records_each; ++n) {
        FILE *fp = warc_tempfile();
        ASSERT_NE(fp, nullptr);
        std::string block = block_of(who, n);
        fwrite(block.data(), 1, block.size(), fp);
        std::string uri = "http://h" + std::to_string(who) + "/" + std::to_string(n);
        EXPECT_TRUE(warc_write_resource_record(std::nullopt, uri, std::nullopt, std::nullopt,
                                               nullptr, "text/plain", fp, 0));
      }
    });
    EXPECT_TRUE(warc_write_ok_p());
    // Closing adds the final records and must come before the archive is read.
    warc_close();
    int records = 0;
    std::map<std::string, std::string> blocks =
        resource_blocks(archive_text(dir.path, "arch"), &records);
    // Checked before the loop, since operator[] adds an empty block for a missing key. Six threads
    // with 40 records each make 240.
    ASSERT_EQ(blocks.size(), size_t(threads * records_each));
    for (int who = 0; who < threads; ++who)
      for (int n = 0; n < records_each; ++n)
        EXPECT_EQ(blocks["http://h" + std::to_string(who) + "/" + std::to_string(n)],
                  block_of(who, n));
    EXPECT_GT(records, threads * records_each) << "warcinfo and closing records too";
    opt = saved;
  }
}

} // namespace
