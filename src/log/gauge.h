// The two gauge records and the pure pieces of their drawing, shared by the
// progress module and its tests.  Nothing here writes to the log except
// where a function says so; bar_create_image only builds the line.
#pragma once

#include <memory>
#include <string>

#include "log/progress.h"

struct dot_gauge : progress_gauge {
  wgint initial_length = 0; // bytes present before this run
  wgint total_length = 0;   // expected total, 0 or less when unknown
  wgint accumulated = 0;    // bytes received but not yet shown as dots
  double dltime = 0;        // elapsed time at the last update
  wgint rows = 0;           // finished rows, counted from the start of the file
  int dots = 0;             // dots in the current row
  double last_timer_value = 0; // elapsed time at the end of the previous row
  bool header_shown = false;   // the current row's label is already out
  // The latest update, so that rows it completes are stamped with the
  // moment their last byte arrived, not all with the moment of the update.
  double update_from = 0;   // elapsed time at the update before it
  wgint update_bytes = 0;   // bytes it brought
};

// The last 20 speed samples with running totals, so the current speed
// costs no summation.
constexpr int SPEED_RING_SIZE = 20;
struct speed_ring {
  int pos = 0;
  double times[SPEED_RING_SIZE] = {};
  wgint bytes[SPEED_RING_SIZE] = {};
  double total_time = 0;
  wgint total_bytes = 0;
};

struct bar_gauge : progress_gauge {
  std::string f_download;  // name shown, control characters made harmless
  wgint initial_length = 0;
  wgint total_length = 0;
  wgint count = 0;          // bytes received in this run
  double last_screen_update = 0;
  double dltime = 0;        // elapsed time at the last update
  int width = 0;            // columns of the image: screen width - 1
  std::string buffer;       // the image last built
  int tick = 0;             // advanced by every image
  speed_ring hist;
  double recent_start = 0;  // start of the current speed sample
  wgint recent_bytes = 0;   // bytes of the current speed sample
  bool stalled = false;
  double last_eta_time = 0;
  int last_eta_value = 0;
  bool eta_shown = false;
};

// What the gauges draw with: the dot geometry and whether the bar scrolls a
// long name.  Taken from the options the first time it is asked for; a dot
// style or the bar's "noscroll" then changes it here, never in the options.
struct gauge_settings {
  wgint dotbytes = 1024;  // bytes per dot
  int dotspacing = 10;    // dots per cluster
  int dotsinline = 50;    // dots per row
  bool noscroll = false;  // the bar keeps a long name still
};
gauge_settings &gauge_settings_current();
// Take the settings from the options again at the next use (tests).
void gauge_settings_reset();

// A bar gauge for a screen of SCREEN_WIDTH columns; nothing is drawn.
std::unique_ptr<bar_gauge> bar_gauge_new(const char *f_download, wgint initial,
                                         wgint total, int screen_width);
// Account for HOWMUCH more bytes at elapsed time DLTIME (no drawing).
void bar_gauge_feed(bar_gauge &bp, wgint howmuch, double dltime);
// Build the image for elapsed time DLTIME into bp.buffer and return it.
const std::string &bar_create_image(bar_gauge &bp, double dltime, bool done);

// Display columns of a multibyte text in the current locale; bytes that do
// not decode count one column each.
int count_cols(const char *mbs);
// Bytes of the longest prefix of MBS that fits in COLS columns; *NCOLS
// receives the columns that prefix takes.
size_t cols_to_bytes(const char *mbs, int cols, int *ncols);
