/*
 * Checks the text that the dot and bar progress gauges produce, character for character, along
 * with the choice between them and the short form of durations. Dot tests run progress_create,
 * progress_update and progress_finish with the log captured, then compare the whole log. Most bar
 * tests feed a bar_gauge directly and look at the image it returns. Elapsed seconds are passed in
 * as plain numbers, so the expected rates and estimates do not depend on how fast the test runs.
 * The tests share the global opt and the gauge settings, which is why a changed option is followed
 * by gauge_settings_reset() and only then by the choice of a gauge.
 */
#include <clocale>
#include <string>
#include <vector>

#include "log/gauge.h"
#include "log/progress.h"
#include "log_capture.h"

namespace {

std::string sp(int n) { return std::string(n, ' '); }

// The base class runs first in both directions. In SetUp the settings are reset after the options
// have been changed, and in TearDown after the base class has dealt with the options, so a style
// chosen by one test does not reach the next.
class Gauge : public OptionsGuard {
protected:
  void SetUp() override {
    OptionsGuard::SetUp();
    opt.verbose = 1;
    opt.showprogress = true;
    gauge_settings_reset();
  }
  void TearDown() override {
    OptionsGuard::TearDown();
    gauge_settings_reset();
  }
};

// The part before the colon passes when it is a case-sensitive beginning of "dot" or "bar". So
// "ba:x" and even "" are accepted, while "barre:force" is too long and "Dot" has the wrong case.
// What follows the colon is not judged here: "x" is no obstacle.
TEST(ProgressChoice, ValidNames) {
  struct Case {
    const char *name;
    bool valid;
  };
  const Case cases[] = {
      {"dot", true},  {"d", true},          {"bar", true},       {"b", true},
      {"", true},     {"bar:force", true},  {"dot:mega", true},  {":giga", true},
      {"ba:x", true}, {"dots", false},      {"bars", false},     {"x", false},
      {"Dot", false}, {"barre:force", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(valid_progress_implementation_p(c.name), c.valid) << c.name;
}

// The cases sit on the edges where the form changes. 99 condensed stays in seconds, but 100
// becomes 1m 40s. 172799 is one second short of two days and still reads 47h59m. 200000 is 2 days
// (172800) plus 27200 seconds, of which only the 7 whole hours are shown.
TEST(ProgressChoice, ShortDurations) {
  struct Case {
    int secs;
    bool condensed;
    const char *text;
  };
  // Consecutive calls with the same seconds in both forms must not reuse
  // the other form's text.
  const Case cases[] = {
      {0, false, "0s"},         {59, false, "59s"},       {99, true, "99s"},
      {100, false, "1m 40s"},   {3599, false, "59m 59s"}, {3599, true, "59m59s"},
      {5999, true, "99m59s"},   {6000, false, "1h 40m"},  {172799, true, "47h59m"},
      {200000, false, "2d 7h"}, {8639999, true, "99d23h"}, {9000000, true, "104d"},
      {9000000, false, "104d"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eta_to_human_short(c.secs, c.condensed), c.text)
        << c.secs << (c.condensed ? " condensed" : "");
}

// A style named after the colon wins over opt.dotstyle: "dot:default" with "giga" keeps 1024 bytes
// per dot. With nothing after the colon, as in "dot:", opt.dotstyle decides. Style names ignore
// case, as "dot:MEGA" shows.
TEST_F(Gauge, DotStyles) {
  struct Case {
    const char *style;
    const char *dotstyle;
    wgint bytes;
    int spacing, per_row;
  };
  const Case cases[] = {
      {"dot", nullptr, 1024, 10, 50},       {"dot:binary", nullptr, 8192, 16, 48},
      {"dot:MEGA", nullptr, 65536, 8, 48},  {"d:giga", nullptr, 1048576, 8, 32},
      {"dot", "binary", 8192, 16, 48},      {"dot:", "mega", 65536, 8, 48},
      {"dot:default", "giga", 1024, 10, 50},
  };
  for (const Case &c : cases) {
    // Restored for each case, so that a row cannot pass on values left by the row before it.
    opt.dotbytes = 1024;
    opt.dotspacing = 10;
    opt.dotsinline = 50;
    opt.dotstyle = c.dotstyle ? std::optional<std::string>(c.dotstyle) : std::nullopt;
    gauge_settings_reset();
    set_progress_implementation(c.style);
    EXPECT_FALSE(progress_interactive_p());
    const gauge_settings &g = gauge_settings_current();
    EXPECT_EQ(g.dotbytes, c.bytes) << c.style;
    EXPECT_EQ(g.dotspacing, c.spacing) << c.style;
    EXPECT_EQ(g.dotsinline, c.per_row) << c.style;
    // The style is the gauge's own: the options stay as given.
    EXPECT_EQ(opt.dotbytes, 1024) << c.style;
    EXPECT_EQ(opt.dotspacing, 10) << c.style;
    EXPECT_EQ(opt.dotsinline, 50) << c.style;
  }
}

// Starts from binary and not from the default style, so that "unchanged" (8192 and 48) can be told
// from a fall back to the defaults (1024 and 50).
TEST_F(Gauge, UnknownDotStyleLeavesSettingsAlone) {
  set_progress_implementation("dot:binary");
  testing::internal::CaptureStderr();
  set_progress_implementation("dot:huge");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid dot style specification 'huge'; leaving unchanged.\n");
  EXPECT_EQ(gauge_settings_current().dotbytes, 8192);
  EXPECT_EQ(gauge_settings_current().dotsinline, 48);
}

// A row is 50 dots of 1024 bytes, 51200 in all. The first gives 51200 / 120000 = 42%, and the
// 68800 bytes left at 51200 per second take 1.3 s, shown as 1s. The second row took 2 s, hence
// 25.0K. The last 17600 bytes fill 17 whole dots; the 192 bytes over draw nothing, but they do
// count in the rate of 17.2K.
TEST_F(Gauge, DotRowsWithPercentageRateAndEstimate) {
  set_progress_implementation("dot");
  LogToFile log;
  auto g = progress_create("file", 0, 120000);
  progress_update(g.get(), 51200, 1.0);
  progress_update(g.get(), 51200, 3.0);
  progress_update(g.get(), 17600, 4.0);
  progress_finish(std::move(g), 4.0);
  const std::string row = " .......... .......... .......... .......... ..........";
  EXPECT_EQ(log.text(),
            "\n     0K" + row + " 42% 50.0K 1s"
            "\n    50K" + row + " 85% 25.0K 1s"
            "\n   100K .......... ......." + sp(36) + "100% 17.2K=4.0s"
            "\n\n");
}

TEST_F(Gauge, DotRowsFinishedByOneLargeReadShareItsTime) {
  // One read of three rows' worth after 3 s: each row took a second, so
  // each shows 50.0K, not one real rate followed by rows of no time at all.
  set_progress_implementation("dot");
  LogToFile log;
  auto g = progress_create("file", 0, 0);
  // Ends exactly on a row boundary, so progress_finish has a fourth row with nothing in it: 50
  // dots and 5 group blanks, 55 columns, and a rate of 0.00.
  progress_update(g.get(), 3 * 51200, 3.0);
  progress_finish(std::move(g), 3.0);
  const std::string row = " .......... .......... .......... .......... ..........";
  EXPECT_EQ(log.text(),
            "\n     0K" + row + " 50.0K"
            "\n    50K" + row + " 50.0K"
            "\n   100K" + row + " 50.0K"
            "\n   150K" + sp(55) + " 0.00 =3.0s"
            "\n\n");
}

// With 10000 bytes announced, one row of 51200 is 512% and two are 1024%.
TEST_F(Gauge, DotRowsPastTheAnnouncedTotal) {
  // More than announced: the percentage passes 100 and no estimate is
  // shown, however far past the total (a negative estimate or a share
  // beyond int once made the row statistics undefined).
  set_progress_implementation("dot");
  {
    LogToFile log;
    auto g = progress_create("file", 0, 10000);
    progress_update(g.get(), 51200, 1.0);
    progress_update(g.get(), 51200, 2.0);
    progress_finish(std::move(g), 2.0);
    const std::string row = " .......... .......... .......... .......... ..........";
    EXPECT_EQ(log.text(), "\n     0K" + row + "512% 50.0K"
                          "\n    50K" + row + "1024% 50.0K"
                          "\n   100K" + sp(55) + "1024% 0.00 =2.0s"
                          "\n\n");
  }
  {
    // One dot of 1 GiB per row against a total of one byte gives 2^30 * 100 percent, which no int
    // can hold, so the figure stops at 2147483647. The settings are changed in place, before
    // progress_create, and the "dot" choice made above still applies.
    gauge_settings_current().dotbytes = wgint(1) << 30;
    gauge_settings_current().dotsinline = 1;
    LogToFile log;
    auto g = progress_create("file", 0, 1);
    progress_update(g.get(), wgint(1) << 30, 1.0);
    progress_finish(std::move(g), 1.0);
    // The second label is 2^30 / 1024 = 1048576K, wider than the usual column. Two blanks stand
    // for the single missing dot and its group blank.
    EXPECT_EQ(log.text(), "\n     0K .2147483647% 1.00G"
                          "\n1048576K  2147483647% 0.00 =1.0s"
                          "\n\n");
  }
}

// Zero or negative settings (the command table accepts them) must neither
// divide by zero nor loop forever: they draw like the default style.
TEST_F(Gauge, DotSettingsBelowOneFallBackToDefaults) {
  struct Case {
    wgint bytes;
    int spacing, per_row;
  };
  // The first case must stay the plain default, because its output becomes the pattern for the
  // others. The rest put a bad value in one field or in all three.
  const Case cases[] = {
      {1024, 10, 50}, {1024, 0, 50}, {0, 10, 50},   {1024, 10, 0},
      {0, 0, 0},      {-1, -5, -50}, {-4096, 10, 50},
  };
  std::string expected;
  for (const Case &c : cases) {
    opt.dotbytes = c.bytes;
    opt.dotspacing = c.spacing;
    opt.dotsinline = c.per_row;
    gauge_settings_reset();
    set_progress_implementation("dot");
    LogToFile log;
    // The 2048 bytes already present are two dots' worth and are drawn as the two commas looked
    // for at the end.
    auto g = progress_create("file", 2048, 120000);
    progress_update(g.get(), 60000, 1.0);
    progress_finish(std::move(g), 2.0);
    if (expected.empty()) expected = log.text();
    EXPECT_EQ(log.text(), expected)
        << c.bytes << " " << c.spacing << " " << c.per_row;
  }
  // Comparing the cases with each other would also succeed if none of them drew anything. This
  // makes sure that a row was really drawn.
  EXPECT_NE(expected.find(" ,,...."), std::string::npos) << expected;
}

// In each case bytes times per_row exceeds INT64_MAX; 2^40 * 10000000, for example, is about
// 1.1e19 against a limit of about 9.2e18. The gauge must lower its own dotbytes and leave the
// option alone.
TEST_F(Gauge, DotRowSizeCannotOverflow) {
  struct Case {
    wgint bytes;
    int per_row;
  };
  const Case cases[] = {
      {(wgint)1 << 40, 10000000}, {INT64_MAX, 2}, {INT64_MAX / 3, 4},
  };
  for (const Case &c : cases) {
    opt.dotbytes = c.bytes;
    opt.dotsinline = c.per_row;
    gauge_settings_reset();
    set_progress_implementation("dot");
    LogToFile log;
    auto g = progress_create("file", 5000, 10000);
    progress_update(g.get(), 5000, 1.0);
    progress_finish(std::move(g), 1.0);
    const gauge_settings &gs = gauge_settings_current();
    EXPECT_GT(gs.dotbytes, 0);
    // Written as a division, because multiplying the two values could itself overflow if the check
    // were to fail.
    EXPECT_LE(gs.dotbytes, INT64_MAX / gs.dotsinline) << c.bytes;
    EXPECT_EQ(opt.dotbytes, c.bytes);
    EXPECT_NE(log.text().find("100%"), std::string::npos) << log.text();
  }
}

TEST_F(Gauge, DotResumeSkipsWholeRowsAndShowsCommas) {
  set_progress_implementation("dot");
  LogToFile log;
  // 130000 bytes present: two whole rows skipped, 26 commas for the rest.
  auto g = progress_create("file", 130000, 200000);
  // 130000 + 23600 = 153600, exactly three rows, so the row begun with 26 commas is completed by
  // 24 dots. The rate is 23600 / 2 s = 11.5K, and the 46400 bytes left at that speed give 4s.
  progress_update(g.get(), 23600, 2.0);
  progress_finish(std::move(g), 2.5);
  // The first row's rate counts only the 23600 bytes of this run.
  EXPECT_EQ(log.text(),
            "\n        [ skipping 100K ]"
            "\n   100K ,,,,,,,,,, ,,,,,,,,,, ,,,,,,.... .......... .........."
            " 76% 11.5K 4s"
            "\n   150K" + sp(55) + " 76% 0.00 =2.5s"
            "\n\n");
}

TEST_F(Gauge, DotResumeAtARowBoundaryLabelsTheRowOnce) {
  set_progress_implementation("dot");
  LogToFile log;
  // 102400 is exactly two rows, so there is no remainder to show as commas and the label 100K must
  // appear once only. The one new dot leaves 49 dots and 4 group blanks, 53 columns.
  auto g = progress_create("file", 102400, 0);
  progress_update(g.get(), 1024, 1.0);
  progress_finish(std::move(g), 1.0);
  EXPECT_EQ(log.text(),
            "\n        [ skipping 100K ]"
            "\n   100K ." + sp(53) + " 1.00K=1.0s\n\n");
}

// 48 dots of 65536 bytes make rows of 3145728 bytes, or 3072K. Six groups of eight take 54 columns
// with their blanks, which is the width of the empty last row.
TEST_F(Gauge, DotMegaStyle) {
  set_progress_implementation("dot:mega");
  LogToFile log;
  auto g = progress_create("file", 0, 0);
  progress_update(g.get(), 3145728, 1.0);
  progress_update(g.get(), 3145728, 2.0);
  progress_finish(std::move(g), 2.0);
  std::string row;
  for (int i = 0; i < 6; ++i) row += " ........";
  EXPECT_EQ(log.text(), "\n     0K" + row + " 3.00M"
                        "\n  3072K" + row + " 3.00M"
                        "\n  6144K" + sp(54) + " 0.00 =2.0s\n\n");
}

TEST_F(Gauge, DotGaugeIsSilentWithoutShowProgress) {
  opt.showprogress = false;
  opt.verbose = 0;
  set_progress_implementation("dot");
  LogToFile log;
  auto g = progress_create("file", 0, 0);
  progress_update(g.get(), 100000, 1.0);
  progress_finish(std::move(g), 1.0);
  EXPECT_EQ(log.text(), "");
}

// ---- bar images ----

struct Feed {
  wgint bytes;
  // Seconds since the start of the download, not since the previous feed.
  double at;
};

// Feeds the gauge and draws it at the time of the last feed, or at 0 without feeds. The gauge
// keeps what it was fed, so repeated calls on one gauge continue the same download.
std::string image_after(bar_gauge &bp, const std::vector<Feed> &feeds, bool done) {
  double t = 0;
  for (const Feed &f : feeds) {
    bar_gauge_feed(bp, f.bytes, f.at);
    t = f.at;
  }
  return bar_create_image(bp, t, done);
}

// The 79 columns are name 20, percentage 4, bar 24 with brackets, size 9, speed 9 and time 13.
// Tests further down cut fields out by these offsets. Inside the brackets are 22 columns: 50%
// fills 11 of them, arrow head included, and the 30% present before a resume shows as 6 plus
// signs. Resumed bytes are left out of the speed, so 200000 bytes in 1 s read 195KB/s.
TEST_F(Gauge, BarImagesAt80Columns) {
  struct Case {
    const char *what;
    wgint initial, total;
    std::vector<Feed> feeds;
    bool done;
    std::string image;
  };
  const std::string name = "file.bin" + sp(12);
  const Case cases[] = {
      {"half", 0, 1000000, {{500000, 1.0}}, false,
       name + " 50%[==========>           ] 488.28K   488KB/s" + sp(13)},
      {"with estimate", 0, 1000000, {{500000, 1.0}, {250000, 4.0}}, false,
       name + " 75%[===============>      ] 732.42K   183KB/s   eta 1s" + sp(4)},
      {"done", 0, 1000000, {{500000, 1.0}, {250000, 4.0}, {250000, 5.0}}, true,
       name + "100%[=====================>] 976.56K   195KB/s   in 5.0s" + sp(3)},
      {"resumed", 300000, 1000000, {{200000, 1.0}}, false,
       name + " 50%[++++++====>           ] 488.28K   195KB/s" + sp(13)},
      {"more than announced", 0, 1000, {{1500, 1.0}}, false,
       name + "100%[=====================>]   1.46K  1.46KB/s" + sp(13)},
      {"no total", 0, 0, {{1000, 1.0}}, false,
       name + "    [<=>                   ]    1000  1000 B/s" + sp(13)},
      {"no data yet", 0, 0, {}, false,
       name + "    [<=>                   ]       0  --.-KB/s" + sp(13)},
      {"done long", 0, 2000, {{2000, 0.5}}, true,
       name + "100%[=====================>]   1.95K  3.91KB/s   in 0.5s" + sp(3)},
  };
  for (const Case &c : cases) {
    // A new gauge for each case, since both feeding and drawing change its state.
    auto bp = bar_gauge_new("file.bin", c.initial, c.total, 80);
    std::string img = image_after(*bp, c.feeds, c.done);
    EXPECT_EQ(img, c.image) << c.what;
    EXPECT_EQ((int)img.size(), 79) << c.what;
  }
}

TEST_F(Gauge, BarSpeedInBits) {
  opt.reportspeed = true;
  auto bp = bar_gauge_new("f", 0, 0, 80);
  std::string img = image_after(*bp, {{500000, 1.0}}, false);
  // 500000 bytes per second are 4000000 bits, shown as 4.00Mb/s in steps of 1000, while the size
  // beside it still counts in steps of 1024.
  EXPECT_NE(img.find(" 488.28K  4.00Mb/s"), std::string::npos) << img;
}

// The indicator is 3 wide in 22 columns, so it has 19 steps each way and is back at the left after
// 38 images. The time stays 0 throughout: drawing moves it, not the clock.
TEST_F(Gauge, BarIndicatorMovesBackAndForthWithoutTotal) {
  auto bp = bar_gauge_new("f", 0, 0, 80);
  std::vector<std::string> bars;
  for (int tick = 0; tick <= 38; ++tick)
    bars.push_back(bar_create_image(*bp, 0, false).substr(24, 24));
  EXPECT_EQ(bars[0], "[<=>                   ]");
  EXPECT_EQ(bars[1], "[ <=>                  ]");
  EXPECT_EQ(bars[19], "[                   <=>]");
  EXPECT_EQ(bars[20], "[                  <=> ]");
  EXPECT_EQ(bars[21], "[                 <=>  ]");
  EXPECT_EQ(bars[37], "[ <=>                  ]");
  EXPECT_EQ(bars[38], bars[0]);
}

TEST_F(Gauge, BarSpeedAfterAStall) {
  auto bp = bar_gauge_new("f", 0, 0, 80);
  std::string speed_field_before = image_after(*bp, {{1000, 1.0}}, false).substr(57, 9);
  EXPECT_EQ(speed_field_before, " 1000 B/s");
  // Five seconds without data: the old speed no longer applies.
  std::string stalled = image_after(*bp, {{0, 3.0}, {0, 7.0}}, false).substr(57, 9);
  EXPECT_EQ(stalled, " --.-KB/s");
  // Data again: the silent stretch counts as one second.
  std::string resumed = image_after(*bp, {{2000, 8.0}}, false).substr(57, 9);
  EXPECT_EQ(resumed, " 1.95KB/s");
}

TEST_F(Gauge, BarEstimateChangesAtMostOncePerSecond) {
  auto bp = bar_gauge_new("f", 0, 1000000, 80);
  // Adds bytes to the running total, draws, and returns the 13 columns from offset 66 on, which
  // hold the estimate.
  auto eta = [&](wgint bytes, double at) {
    std::string img = image_after(*bp, {{bytes, at}}, false);
    return img.substr(66);
  };
  EXPECT_EQ(eta(100000, 2.0), sp(13)); // too early for an estimate
  EXPECT_EQ(eta(100000, 4.0), "   eta 16s   "); // 4 * 800000 / 200000
  // A fresh estimate would be 4.5 * 700000 / 300000 = 10.5 s, but only half a second has passed
  // since the last one.
  EXPECT_EQ(eta(100000, 4.5), "   eta 16s   "); // held
  EXPECT_EQ(eta(100000, 5.0), "   eta 8s    "); // 5 * 600000 / 400000 = 7.5
}

TEST_F(Gauge, BarLineFitsEveryWidth) {
  // Columns, not bytes: the name has two-column characters.
  setlocale(LC_ALL, "C.UTF-8");
  // The literal is split before "and" because a \x escape takes in every hex digit that follows,
  // and 'a' is one.
  const char *name = "\xe6\x97\xa5\xe6\x9c\xac-\xc3\xb1" "and\xc3\xba.iso"; // 日本-ñandú.iso
  for (int screen : {45, 60, 80, 120, 200}) {
    for (bool done : {false, true}) {
      auto bp = bar_gauge_new(name, 0, 100000000, screen);
      std::string img =
          image_after(*bp, {{1000000, 1.0}, {1000000, 4.0}, {1000000, 3600}}, done);
      int cols = count_cols(img.c_str());
      EXPECT_GE(cols, screen - 1) << screen << " " << img;
      EXPECT_LE(cols, screen) << screen << " " << img;
      if (screen >= 60) { // the 14-column name fits from here on
        // rfind with position 0 can only match at the start, so this asks whether the line begins
        // with the whole name.
        EXPECT_EQ(img.rfind(name, 0), 0u) << screen;
      }
    }
  }
  // 45 columns has no room for a bar.
  auto narrow = bar_gauge_new("f", 0, 100, 45);
  EXPECT_EQ(bar_create_image(*narrow, 0, false).find('['), std::string::npos);
  setlocale(LC_ALL, "C");
}

TEST_F(Gauge, LongMultibyteNameScrollsOneColumnPerImage) {
  setlocale(LC_ALL, "C.UTF-8");
  // 26 columns: "ab" and twelve two-column characters; the window has 19.
  std::string name = "ab";
  for (int i = 0; i < 4; ++i) name += "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // 日本語
  const std::string j3 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  const std::string nichi = "\xe6\x97\xa5", hon = "\xe6\x9c\xac";
  auto bp = bar_gauge_new(name.c_str(), 0, 0, 80);
  // Draws one image and returns its first 20 columns. The cut has to be made by columns and turned
  // into bytes, since one character here takes three bytes and two columns. Each call also moves
  // the name on by one step.
  auto field = [&](bool done) {
    std::string img = bar_create_image(*bp, 0, done);
    int cols = 0;
    size_t n = cols_to_bytes(img.c_str(), 20, &cols);
    EXPECT_EQ(cols, 20);
    EXPECT_EQ(count_cols(img.c_str()), 79);
    return img.substr(0, n);
  };
  // A two-column character that does not fit is left out and padded.
  EXPECT_EQ(field(false), "ab" + j3 + j3 + nichi + hon + "  ");
  EXPECT_EQ(field(false), "b" + j3 + j3 + j3 + " ");
  EXPECT_EQ(field(false), j3 + j3 + j3 + "  ");
  // The name is 7 columns wider than the window, so images 0 to 6 each start one column further on
  // and the next one is back at the start.
  for (int i = 3; i < 7; ++i) field(false);
  EXPECT_EQ(field(false), "ab" + j3 + j3 + nichi + hon + "  "); // tick 7 wraps
  // Without done this image would start one column in, at "b".
  EXPECT_EQ(field(true), "ab" + j3 + j3 + nichi + hon + "  ");  // done: the start
  // Set on a gauge that already exists: the next image must obey it. Two images are drawn, because
  // a single one could not show that the name stands still.
  gauge_settings_current().noscroll = true;
  EXPECT_EQ(field(false), "ab" + j3 + j3 + nichi + hon + "  ");
  EXPECT_EQ(field(false), "ab" + j3 + j3 + nichi + hon + "  ");
  setlocale(LC_ALL, "C");
}

// An escape sequence or a carriage return in a file name could clear the screen or overwrite the
// line. Each control byte becomes one '?', and the printable rest of the sequence stays.
TEST_F(Gauge, ControlCharactersInTheNameNeverReachTheTerminal) {
  auto bp = bar_gauge_new("a\x1b[2J\rb", 0, 0, 80);
  std::string img = bar_create_image(*bp, 0, false);
  EXPECT_EQ(img.substr(0, 8), "a?[2J?b ");
}

TEST_F(Gauge, BarThroughTheLogRedrawsInPlaceAtMostFiveTimesASecond) {
  LogToFile log;
  set_progress_implementation("bar:force");
  ASSERT_TRUE(progress_interactive_p());
  // Standard error is no terminal here: the width falls back to 80.
  auto g = progress_create("f", 0, 100);
  // The bytes still count although nothing is drawn: the next image shows 20%, not 10%.
  progress_update(g.get(), 10, 0.1);  // too soon: no redraw
  progress_update(g.get(), 10, 0.25); // redraw
  progress_finish(std::move(g), 0.3);
  std::string text = log.text();
  ASSERT_EQ(text.substr(0, 2), "\n\r");
  std::vector<std::string> images;
  size_t pos = 1;
  // Every image starts with a carriage return and runs up to the next one or to the closing
  // newline. Three are expected: one from progress_create, one from the update at 0.25 and one
  // from progress_finish.
  while (pos < text.size() && text[pos] == '\r') {
    size_t end = text.find_first_of("\r\n", pos + 1);
    images.push_back(text.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  ASSERT_EQ(images.size(), 3u) << text;
  EXPECT_EQ(text.substr(pos), "\n\n");
  EXPECT_EQ(images[0].substr(0, 24), "f" + sp(19) + "  0%");
  EXPECT_EQ(images[1].substr(0, 24), "f" + sp(19) + " 20%");
  EXPECT_EQ(images[2].substr(0, 24), "f" + sp(19) + " 20%");
  EXPECT_NE(images[2].find("   in 0.3s"), std::string::npos);
  for (const std::string &img : images) EXPECT_EQ(img.size(), 79u);
}

// Plain "bar" and the default choice both give way to dots here, while "force" keeps the bar even
// as the second parameter. The noscroll parameter reaches the gauge's settings but not the option.
TEST_F(Gauge, BarFallsBackToDotsWithoutATerminal) {
  // Standard error of the test is not a terminal.
  set_progress_implementation("bar");
  EXPECT_FALSE(progress_interactive_p());
  set_progress_implementation(nullptr);
  EXPECT_FALSE(progress_interactive_p());
  set_progress_implementation("bar:noscroll:force");
  EXPECT_TRUE(progress_interactive_p());
  EXPECT_TRUE(gauge_settings_current().noscroll);
  EXPECT_FALSE(opt.noscroll);
  // A signal-driven redirection keeps a forced bar.
  progress_schedule_redirect();
  LogToFile log;
  auto g = progress_create("f", 0, 0);
  EXPECT_TRUE(progress_interactive_p());
  EXPECT_EQ(log.text().substr(0, 2), "\n\r");
  progress_finish(std::move(g), 0);
}

// There is nothing to compare: the test passes if both calls return.
TEST_F(Gauge, ProgressCallsTolerateAMissingGauge) {
  progress_update(nullptr, 10, 1.0);
  progress_finish(nullptr, 1.0);
}

} // namespace
