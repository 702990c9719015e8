// The shared output: blocks from many threads come out whole, and the
// status line is blanked before a block and redrawn after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sched/sched_output.h"

namespace {

// Flushes what is still buffered, then reads the stream from its start. The flush and rewind are
// also what C requires between writing and reading the same stream. The position is left at the
// end.
std::string contents(FILE *fp) {
  fflush(fp);
  rewind(fp);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  return out;
}

TEST(SchedOutput, StatusLineTable) {
  struct row {
    sched_status s;
    int width;
    const char *expect;
  } table[] = {
      {{.done = 0, .queued = 0, .active = 0, .bytes = 0, .seconds = 0}, 80,
       "0 done, 0 queued, 0, 0/s, 0 active"},
      {{.done = 12, .queued = 40, .active = 8, .bytes = 1536, .seconds = 2}, 80,
       "12 done, 40 queued, 1.5K, 768/s, 8 active"},
      {{.done = 3, .queued = 0, .active = 1, .bytes = 10 << 20, .seconds = 4}, 80,
       "3 done, 0 queued, 10M, 2.5M/s, 1 active"},
      {{.done = 1, .queued = 2, .active = 3, .bytes = 5LL << 30, .seconds = 1}, 80,
       "1 done, 2 queued, 5.0G, 5.0G/s, 3 active"},
      // The last column stays free, and a narrow terminal cuts the line.
      {{.done = 12, .queued = 40, .active = 8, .bytes = 1536, .seconds = 2}, 13, "12 done, 40 "},
  };
  // The rate is bytes over seconds: 1536 over 2 gives 768/s, and 10M over 4 gives 2.5M/s. Zero
  // seconds must give 0/s. Width 13 leaves 12 columns, so the line is cut after "12 done, 40 ".
  for (const row &r : table) EXPECT_EQ(sched_status_line(r.s, r.width), r.expect);
}

TEST(SchedOutput, BlocksFromManyThreadsComeOutWhole) {
  FILE *fp = tmpfile();
  ASSERT_TRUE(fp);
  sched_output out;
  sched_output_init(&out, fp, false, 80);
  constexpr int threads = 8, blocks = 50, lines = 20;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int b = 0; b < blocks; ++b) {
        // Each line names its thread, block and line number, so a line that strayed in from
        // another block can be told apart.
        std::string block;
        for (int l = 0; l < lines; ++l)
          block += "transfer " + std::to_string(t) + " block " + std::to_string(b) + " line " +
                   std::to_string(l) + "\n";
        sched_output_block(&out, block);
      }
    });
  // All writers must have ended before the stream is rewound and read.
  for (std::thread &th : pool) th.join();
  std::string text = contents(fp);
  fclose(fp);
  // Every run of LINES lines is one block, in its own order.
  std::vector<std::string> all;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    all.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // 8 threads of 50 blocks of 20 lines make 8000 lines. This stops the test on a wrong count,
  // since the loop below indexes whole groups of 20.
  ASSERT_EQ(all.size(), (size_t)threads * blocks * lines);
  // Blocks may land in any order, so each group takes its expected prefix from its own first line.
  for (size_t i = 0; i < all.size(); i += lines) {
    std::string head = all[i].substr(0, all[i].rfind(" line "));
    for (int l = 0; l < lines; ++l) EXPECT_EQ(all[i + l], head + " line " + std::to_string(l));
  }
}

TEST(SchedOutput, StatusLineIsBlankedForABlockAndRedrawnAfterIt) {
  FILE *fp = tmpfile();
  ASSERT_TRUE(fp);
  sched_output out;
  sched_output_init(&out, fp, true, 40);
  sched_output_status(&out, {.done = 1, .queued = 2, .active = 3, .bytes = 0, .seconds = 0});
  sched_output_block(&out, "saved a\n");
  sched_output_status(&out, {.done = 10, .queued = 0, .active = 0, .bytes = 0, .seconds = 0});
  sched_output_finish(&out);
  std::string line1 = "1 done, 2 queued, 0, 0/s, 3 active";  // 34 columns
  std::string line2 = "10 done, 0 queued, 0, 0/s, 0 active";  // 35 columns
  std::string blank34 = "\r" + std::string(34, ' ') + "\r";
  // The block blanks the 34 columns of line1, prints, and draws line1 again. The second status
  // needs no blanking, as its 35 columns cover line1; finishing then blanks those 35. Both lines
  // fit in the width of 40.
  std::string expect = "\r" + line1 + blank34 + "saved a\n" + "\r" + line1 + "\r" + line2 + "\r" +
                       std::string(35, ' ') + "\r";
  EXPECT_EQ(contents(fp), expect);
  fclose(fp);
}

TEST(SchedOutput, WithoutATerminalNoStatusLineIsDrawn) {
  FILE *fp = tmpfile();
  ASSERT_TRUE(fp);
  sched_output out;
  sched_output_init(&out, fp, false, 80);
  sched_output_status(&out, {.done = 1});
  sched_output_block(&out, "one\n");
  sched_output_finish(&out);
  // Neither the status call nor the finish may leave a carriage return or blanks here.
  EXPECT_EQ(contents(fp), "one\n");
  fclose(fp);
}

}  // namespace
