// Progress gauges: the dot gauge for logs and the bar gauge for terminals.
#include "log/progress.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "log/gauge.h"
#include "log/log.h"
#include "log/ptimer.h"
#include "log/rate.h"
#include "log/quote.h"
#include "util/numbers.h"
#include "util/utils.h"

namespace {

// ---- Small formatters ------------------------------------------------------

constexpr int DEFAULT_SCREEN_WIDTH = 80;
constexpr int MINIMUM_SCREEN_WIDTH = 45;

// ---- Module state ----------------------------------------------------------

struct gauge_implementation {
  const char *name;
  bool interactive;
  std::unique_ptr<progress_gauge> (*create)(const char *, wgint, wgint);
  void (*update)(progress_gauge &, wgint, double);
  void (*draw)(progress_gauge &);
  void (*finish)(progress_gauge &, double);
  void (*set_params)(const char *);
};

// Gauges of transfers side by side read this state while the driver or a
// signal may change it: the kind chosen is switched under impl_lock, and
// every flag a signal handler sets is a lock-free atomic.
std::mutex impl_lock;
std::atomic<const gauge_implementation *> current_impl{nullptr};
std::atomic<bool> current_impl_locked{false};
std::atomic<int> output_redirected{0};
std::atomic<int> screen_width{0};
std::atomic<int> received_sigwinch{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers set these flags");

void take_screen_width() {
  int width = determine_screen_width();
  if (width == 0)
    width = DEFAULT_SCREEN_WIDTH;
  else if (width < MINIMUM_SCREEN_WIDTH)
    width = MINIMUM_SCREEN_WIDTH;
  screen_width = width;
  received_sigwinch = 0;
}

// Taken from the options at the first use, under settings_lock so that two
// gauges created at once take them once; changed afterwards only while the
// gauge kind is chosen.
std::mutex settings_lock;
gauge_settings settings;
bool settings_taken = false;

// The log is not flushed while a gauge draws a row of dots, but when two
// transfers draw at once the first to finish must not turn flushing back on
// under the other: the last one out does.
std::mutex flush_lock;
int flush_deferrals = 0;

struct flush_deferral {
  flush_deferral() {
    std::lock_guard<std::mutex> hold(flush_lock);
    if (flush_deferrals++ == 0) log_set_flush(false);
  }
  ~flush_deferral() {
    std::lock_guard<std::mutex> hold(flush_lock);
    if (--flush_deferrals == 0) log_set_flush(true);
  }
  flush_deferral(const flush_deferral &) = delete;
  flush_deferral &operator=(const flush_deferral &) = delete;
};

void choose_implementation(const char *name);

// ---- Dot gauge -------------------------------------------------------------

wgint row_bytes() {
  const gauge_settings &g = gauge_settings_current();
  return g.dotbytes * g.dotsinline;
}

// The dot settings come straight from the command line and startup files,
// which accept 0 and negative numbers.  A zero would divide by zero or never
// finish a row, so such values fall back to the default style, and the row
// size is capped so that dotbytes * dotsinline cannot overflow.
void dot_sanitize_params() {
  gauge_settings &g = gauge_settings_current();
  std::lock_guard<std::mutex> hold(settings_lock);
  if (g.dotbytes <= 0) g.dotbytes = 1024;
  if (g.dotspacing <= 0) g.dotspacing = 10;
  if (g.dotsinline <= 0) g.dotsinline = 50;
  if (g.dotbytes > INT64_MAX / g.dotsinline)
    g.dotbytes = INT64_MAX / g.dotsinline;
}

void print_row_header(dot_gauge &dp) {
  logprintf(log_progress, "\n%6sK",
            number_to_static_string(dp.rows * row_bytes() / 1024).c_str());
}

std::unique_ptr<progress_gauge> dot_create(const char *, wgint initial,
                                           wgint total) {
  dot_sanitize_params();
  const gauge_settings &gs = gauge_settings_current();
  auto dp = std::make_unique<dot_gauge>();
  dp->initial_length = initial;
  dp->total_length = total;
  if (initial > 0) {
    const wgint ROW_BYTES = row_bytes();
    wgint remainder = initial % ROW_BYTES;
    wgint skipped = initial - remainder;
    if (skipped) {
      wgint skipped_k = skipped / 1024;
      int skipped_k_len = numdigit(skipped_k);
      if (skipped_k_len < 6) skipped_k_len = 6;
      logprintf(log_progress, _("\n%*s[ skipping %sK ]"), 2 + skipped_k_len,
                "", number_to_static_string(skipped_k).c_str());
    }
    dp->rows = skipped / ROW_BYTES;
    print_row_header(*dp);
    dp->header_shown = true;
    for (; remainder >= gs.dotbytes; remainder -= gs.dotbytes) {
      if (dp->dots % gs.dotspacing == 0) logputs(log_progress, " ");
      logputs(log_progress, ",");
      ++dp->dots;
    }
    dp->accumulated = remainder;
  }
  return dp;
}

void dot_update(progress_gauge &g, wgint howmuch, double dltime) {
  auto &dp = static_cast<dot_gauge &>(g);
  dp.update_from = dp.dltime;
  dp.update_bytes = howmuch;
  dp.accumulated += howmuch;
  dp.dltime = dltime;
}

// Statistics at the end of a row: percentage, the rate of this row, and the
// estimate (or, on the last row, the total time).
void print_row_stats(dot_gauge &dp, double dltime, bool last) {
  const gauge_settings &gs = gauge_settings_current();
  const wgint ROW_BYTES = row_bytes();
  wgint bytes_displayed = dp.rows * ROW_BYTES + dp.dots * gs.dotbytes;
  if (last) bytes_displayed += dp.accumulated;

  if (dp.total_length > 0) {
    // More than announced can arrive; the figure then passes 100 but must
    // stay an int.
    double share = 100.0 * bytes_displayed / dp.total_length;
    int percentage = share < INT_MAX ? (int)share : INT_MAX;
    logprintf(log_progress, "%3d%%", percentage);
  }

  {
    static const char names[] = {' ', 'K', 'M', 'G'};
    wgint bytes_this_row;
    wgint this_row; // index of the row the statistics describe
    if (!last) {
      bytes_this_row = ROW_BYTES;
      this_row = dp.rows - 1; // the row just completed
    } else {
      bytes_this_row = dp.dots * gs.dotbytes + dp.accumulated;
      this_row = dp.rows;
    }
    // The part of the row that was already there is not this run's speed.
    if (this_row == dp.initial_length / ROW_BYTES)
      bytes_this_row -= dp.initial_length % ROW_BYTES;
    int units = 0;
    double rate = calc_rate(bytes_this_row, dltime - dp.last_timer_value, &units);
    logprintf(log_progress, " %4.*f%c", rate_precision(rate), rate, names[units]);
    dp.last_timer_value = dltime;
  }

  if (!last) {
    if (dp.total_length > 0) {
      wgint bytes_remaining = dp.total_length - bytes_displayed;
      wgint bytes_sofar = bytes_displayed - dp.initial_length;
      if (bytes_sofar > 0) {
        double eta = dltime * bytes_remaining / bytes_sofar;
        // Past the announced total there is nothing left to estimate.
        if (eta >= 0 && eta < INT_MAX - 1)
          logprintf(log_progress, " %s",
                    eta_to_human_short((int)(eta + 0.5), true).c_str());
      }
    }
  } else {
    if (dltime >= 10)
      logprintf(log_progress, "=%s",
                eta_to_human_short((int)(dltime + 0.5), true).c_str());
    else
      logprintf(log_progress, "=%ss", print_decimal(dltime).c_str());
  }
}

void dot_draw(progress_gauge &g) {
  auto &dp = static_cast<dot_gauge &>(g);
  const gauge_settings &gs = gauge_settings_current();
  const wgint dot_bytes = gs.dotbytes;
  // A large read can finish several rows at once.  Each row ends at the
  // time its last byte arrived, assuming the bytes of one update came in
  // evenly; otherwise every row after the first would end after no time at
  // all and show an absurd rate.
  const wgint earlier = dp.accumulated - dp.update_bytes;  // before this update
  wgint drawn = 0;
  auto row_end_time = [&]() {
    wgint of_update = drawn - earlier;
    if (dp.update_bytes <= 0 || of_update >= dp.update_bytes) return dp.dltime;
    if (of_update <= 0) return dp.update_from;
    return dp.update_from +
           (dp.dltime - dp.update_from) * (double)of_update / (double)dp.update_bytes;
  };
  flush_deferral deferred;
  while (dp.accumulated >= dot_bytes) {
    dp.accumulated -= dot_bytes;
    drawn += dot_bytes;
    if (dp.dots == 0 && !dp.header_shown) print_row_header(dp);
    dp.header_shown = false;
    if (dp.dots % gs.dotspacing == 0) logputs(log_progress, " ");
    logputs(log_progress, ".");
    ++dp.dots;
    if (dp.dots >= gs.dotsinline) {
      ++dp.rows;
      dp.dots = 0;
      print_row_stats(dp, row_end_time(), false);
    }
  }
  dp.update_bytes = 0;
}

void dot_finish(progress_gauge &g, double dltime) {
  auto &dp = static_cast<dot_gauge &>(g);
  const gauge_settings &gs = gauge_settings_current();
  flush_deferral deferred;
  if (dp.dots == 0 && !dp.header_shown) print_row_header(dp);
  for (int i = dp.dots; i < gs.dotsinline; ++i) {
    if (i % gs.dotspacing == 0) logputs(log_progress, " ");
    logputs(log_progress, " ");
  }
  print_row_stats(dp, dltime, true);
  logputs(log_verbose, "\n\n");
}

void dot_set_params(const char *params) {
  if (!params || !*params) params = opt.dotstyle ? opt.dotstyle->c_str() : nullptr;
  if (!params) return;
  struct style {
    const char *name;
    wgint bytes;
    int spacing, inline_;
  };
  static const style styles[] = {
      {"default", 1024, 10, 50},
      {"binary", 8192, 16, 48},
      {"mega", 65536, 8, 48},
      {"giga", 1048576, 8, 32},
  };
  for (const style &s : styles) {
    if (c_strcaseeq(params, s.name)) {
      gauge_settings &g = gauge_settings_current();
      g.dotbytes = s.bytes;
      g.dotspacing = s.spacing;
      g.dotsinline = s.inline_;
      return;
    }
  }
  fprintf(stderr, _("Invalid dot style specification %s; leaving unchanged.\n"),
          quote(params).c_str());
}

// ---- Bar gauge -------------------------------------------------------------

void display_image(const std::string &buf) {
  check_redirect_output();
  bool old = log_suspend_saving(true);
  logputs(log_progress, "\r");
  logputs(log_progress, buf.c_str());
  log_suspend_saving(old);
}

void update_speed_ring(bar_gauge &bp, wgint howmuch, double dltime) {
  speed_ring &hist = bp.hist;
  double recent_age = dltime - bp.recent_start;
  bp.recent_bytes += howmuch;

  // Samples shorter than this are too noisy to be worth a slot.
  if (recent_age < 0.15) return;

  if (howmuch == 0) {
    // Long without data: the old samples no longer say anything about the
    // current speed.
    if (recent_age >= 5) {
      bp.stalled = true;
      hist = speed_ring{};
      bp.recent_bytes = 0;
    }
    return;
  }

  // After a stall the sample would span the whole silent stretch; count it
  // as one second instead.
  if (bp.stalled) {
    bp.stalled = false;
    recent_age = 1;
  }

  hist.total_time -= hist.times[hist.pos];
  hist.total_bytes -= hist.bytes[hist.pos];
  hist.times[hist.pos] = recent_age;
  hist.bytes[hist.pos] = bp.recent_bytes;
  hist.total_time += recent_age;
  hist.total_bytes += bp.recent_bytes;

  bp.recent_start = dltime;
  bp.recent_bytes = 0;
  if (++hist.pos == SPEED_RING_SIZE) hist.pos = 0;
}

// Pad OUT with spaces until it takes COLS columns.
void pad_to_cols(std::string &out, int cols) {
  int have = count_cols(out.c_str());
  if (have < cols) out.append(cols - have, ' ');
}

std::unique_ptr<progress_gauge> bar_create(const char *f_download,
                                           wgint initial, wgint total) {
  if (!screen_width || received_sigwinch) take_screen_width();
  auto bp = bar_gauge_new(f_download, initial, total, screen_width);
  logputs(log_verbose, "\n");
  bar_create_image(*bp, 0, false);
  display_image(bp->buffer);
  return bp;
}

void bar_update(progress_gauge &g, wgint howmuch, double dltime) {
  bar_gauge_feed(static_cast<bar_gauge &>(g), howmuch, dltime);
}

void bar_draw(progress_gauge &g) {
  auto &bp = static_cast<bar_gauge &>(g);
  bool force_screen_update = false;
  if (received_sigwinch) {
    int old_width = screen_width;
    take_screen_width();
    if (screen_width != old_width || bp.width != screen_width - 1) {
      bp.width = screen_width - 1;
      force_screen_update = true;
    }
  }
  // At most five redraws a second: terminals are slow and eyes slower.
  if (bp.dltime - bp.last_screen_update < 0.2 && !force_screen_update) return;
  bar_create_image(bp, bp.dltime, false);
  display_image(bp.buffer);
  bp.last_screen_update = bp.dltime;
}

void bar_finish(progress_gauge &g, double dltime) {
  auto &bp = static_cast<bar_gauge &>(g);
  if (bp.total_length > 0 && bp.count + bp.initial_length > bp.total_length)
    bp.total_length = bp.initial_length + bp.count;
  bar_create_image(bp, dltime, true);
  display_image(bp.buffer);
  logputs(log_verbose, "\n");
  logputs(log_progress, "\n");
}

void bar_set_params(const char *params) {
  if (params) {
    std::string p = params;
    size_t start = 0;
    while (start <= p.size()) {
      size_t colon = p.find(':', start);
      std::string tok = p.substr(start, colon == std::string::npos
                                            ? std::string::npos
                                            : colon - start);
      if (tok == "force")
        current_impl_locked = true;
      else if (tok == "noscroll")
        gauge_settings_current().noscroll = true;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  const char *term = getenv("TERM");
  if ((opt.logfile || !isatty(fileno(stderr)) ||
       (term && strcmp(term, "emacs") == 0)) &&
      !current_impl_locked) {
    // A bar drawn with carriage returns garbles a file or an emacs buffer.
    choose_implementation("dot");
  }
}

const gauge_implementation implementations[] = {
    {"dot", false, dot_create, dot_update, dot_draw, dot_finish, dot_set_params},
    {"bar", true, bar_create, bar_update, bar_draw, bar_finish, bar_set_params},
};

const gauge_implementation &impl_of(progress_gauge &g) {
  return dynamic_cast<dot_gauge *>(&g) ? implementations[0] : implementations[1];
}

// The kind chosen, choosing the default on first use; when output was
// redirected since, switch to dots first (unless the bar was forced).
const gauge_implementation &implementation_for_new_gauge(bool for_create) {
  std::lock_guard<std::mutex> hold(impl_lock);
  if (!current_impl) choose_implementation(nullptr);
  if (for_create && output_redirected.exchange(0) && !current_impl_locked)
    choose_implementation("dot");
  return *current_impl;
}

// Under impl_lock.
void choose_implementation(const char *name) {
  if (!name) name = "bar";
  const char *colon = strchr(name, ':');
  size_t namelen = colon ? (size_t)(colon - name) : strlen(name);
  for (const gauge_implementation &pi : implementations) {
    if (strncmp(pi.name, name, namelen) == 0) {
      current_impl = &pi;
      current_impl_locked = false;
      // set_params runs even without parameters: the bar uses it to fall
      // back to dots when there is no terminal.
      pi.set_params(colon ? colon + 1 : nullptr);
      return;
    }
  }
  abort();
}

} // namespace

// ---- Column arithmetic -----------------------------------------------------

int count_cols(const char *mbs) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t len = strlen(mbs);
  int cols = 0;
  while (len > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, mbs, len, &state);
    if (n == (size_t)-1 || n == (size_t)-2 || n == 0) {
      memset(&state, 0, sizeof state);
      n = 1;
      ++cols;
    } else {
      int w = wcwidth(wc);
      cols += w < 0 ? 1 : w;
    }
    mbs += n;
    len -= n;
  }
  return cols;
}

size_t cols_to_bytes(const char *mbs, int cols, int *ncols) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t len = strlen(mbs);
  size_t bytes = 0;
  int used = 0;
  while (len > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, mbs + bytes, len, &state);
    int w;
    if (n == (size_t)-1 || n == (size_t)-2 || n == 0) {
      memset(&state, 0, sizeof state);
      n = 1;
      w = 1;
    } else {
      w = wcwidth(wc);
      if (w < 0) w = 1;
    }
    if (used + w > cols) break;
    used += w;
    bytes += n;
    len -= n;
  }
  if (ncols) *ncols = used;
  return bytes;
}

// ---- Bar image -------------------------------------------------------------

std::unique_ptr<bar_gauge> bar_gauge_new(const char *f_download, wgint initial,
                                         wgint total, int width_of_screen) {
  auto bp = std::make_unique<bar_gauge>();
  if (initial > total) total = initial;
  bp->initial_length = initial;
  bp->total_length = total;
  // The name comes from a server; a control byte in it must not reach the
  // terminal.
  bp->f_download = f_download ? f_download : "";
  for (char &c : bp->f_download)
    if ((unsigned char)c < 32 || c == 127) c = '?';
  bp->width = width_of_screen - 1;
  bp->buffer.reserve(bp->width + 100);
  return bp;
}

void bar_gauge_feed(bar_gauge &bp, wgint howmuch, double dltime) {
  bp.dltime = dltime;
  bp.count += howmuch;
  // A server that sends more than it announced keeps the bar at 100%.
  if (bp.total_length > 0 && bp.count + bp.initial_length > bp.total_length)
    bp.total_length = bp.initial_length + bp.count;
  update_speed_ring(bp, howmuch, dltime);
}

namespace {

// Name: N columns and a space; a longer name scrolls through the window.
void image_name(std::string &out, const bar_gauge &bp, int max_filename_cols, bool done) {
  const char *name = bp.f_download.c_str();
  int orig_filename_cols = count_cols(name);
  if (orig_filename_cols <= max_filename_cols) {
    out += bp.f_download;
    out += ' ';
    out.append(max_filename_cols - orig_filename_cols, ' ');
    return;
  }
  int offset_cols = 0;
  if (!gauge_settings_current().noscroll && !done)
    offset_cols = bp.tick % (orig_filename_cols - max_filename_cols);
  int skipped_cols = 0;
  size_t offset_bytes = cols_to_bytes(name, offset_cols, &skipped_cols);
  int col = 0;
  size_t nbytes = cols_to_bytes(name + offset_bytes, max_filename_cols, &col);
  out.append(name + offset_bytes, nbytes);
  out.append(max_filename_cols - col, ' ');
  out += ' ';
}

void image_percentage(std::string &out, const bar_gauge &bp, wgint size) {
  if (bp.total_length <= 0) {
    out.append(4, ' ');
    return;
  }
  int percentage = (int)(100.0 * size / bp.total_length);
  if (percentage > 100) percentage = 100;
  char buf[16];
  if (percentage < 100)
    snprintf(buf, sizeof buf, "%3d%%", percentage);
  else
    snprintf(buf, sizeof buf, "100%%");
  out += buf;
}

// The bar itself: what was there before this run as '+', this run's part
// as '=' up to a '>'.
void image_filled_bar(std::string &out, const bar_gauge &bp, wgint size, int progress_size) {
  int insz = (int)((double)bp.initial_length / bp.total_length * progress_size);
  int dlsz = (int)((double)size / bp.total_length * progress_size);
  out += '[';
  size_t begin = out.size();
  out.append(insz, '+');
  dlsz -= insz;
  if (dlsz > 0) {
    out.append(dlsz - 1, '=');
    out += '>';
  }
  while ((int)(out.size() - begin) < progress_size) out += ' ';
  out += ']';
}

// Without a total, a marker moving back and forth shows that data flows.
void image_moving_marker(std::string &out, const bar_gauge &bp, int progress_size) {
  int ind = bp.tick % (progress_size * 2 - 6);
  int pos;
  if (ind < progress_size - 2)
    pos = ind + 1;
  else
    pos = progress_size - (ind - progress_size + 5);
  out += '[';
  for (int i = 0; i < progress_size; i++) {
    if (i == pos - 1)
      out += '<';
    else if (i == pos)
      out += '=';
    else if (i == pos + 1)
      out += '>';
    else
      out += ' ';
  }
  out += ']';
}

// Size received so far, right-aligned.
void image_size(std::string &out, wgint size) {
  std::string down_size = human_readable(size, 1000, 2);
  int cols_diff = 7 - count_cols(down_size.c_str());
  if (cols_diff > 0) out.append(cols_diff, ' ');
  out += ' ';
  out += down_size;
  out += ' ';
}

// Current speed, from the ring of recent samples.
void image_speed(std::string &out, const bar_gauge &bp, double dl_total_time) {
  if (!(bp.hist.total_time > 0 && bp.hist.total_bytes)) {
    out += " --.-KB/s";
    return;
  }
  static const char *short_units[] = {" B/s", "KB/s", "MB/s", "GB/s"};
  static const char *short_units_bits[] = {" b/s", "Kb/s", "Mb/s", "Gb/s"};
  int units = 0;
  wgint dlquant = bp.hist.total_bytes + bp.recent_bytes;
  double dltime = bp.hist.total_time + (dl_total_time - bp.recent_start);
  double dlspeed = calc_rate(dlquant, dltime, &units);
  char buf[32];
  snprintf(buf, sizeof buf, " %4.*f%s", rate_precision(dlspeed), dlspeed,
           opt.reportspeed ? short_units_bits[units] : short_units[units]);
  out += buf;
}

// Estimated time of arrival, or blanks while there is none.
void image_eta(std::string &out, bar_gauge &bp, wgint size, double dl_total_time) {
  bool shown = false;
  if (bp.total_length > 0 && bp.count > 0 && dl_total_time > 3) {
    int eta = 0;
    bool have = true;
    // The estimate changes at most about once a second, so it can be
    // read; a complete download always shows the fresh one.
    if (bp.total_length != size && bp.eta_shown &&
        dl_total_time - bp.last_eta_time < 0.99) {
      eta = bp.last_eta_value;
    } else {
      wgint bytes_remaining = bp.total_length - size;
      double eta_ = dl_total_time * bytes_remaining / bp.count;
      if (eta_ >= INT_MAX - 1) {
        have = false;
      } else {
        eta = (int)(eta_ + 0.5);
        bp.last_eta_value = eta;
        bp.last_eta_time = dl_total_time;
        bp.eta_shown = true;
      }
    }
    if (have) {
      char buf[64];
      snprintf(buf, sizeof buf, _("   eta %s"), eta_to_human_short(eta, false).c_str());
      out += buf;
      shown = true;
    }
  }
  if (!shown && bp.total_length > 0) out.append(13, ' ');
}

// The total time, once done.
void image_total_time(std::string &out, double dl_total_time) {
  out += _("   in ");
  if (dl_total_time >= 10) {
    out += eta_to_human_short((int)(dl_total_time + 0.5), false);
  } else {
    out += print_decimal(dl_total_time);
    out += 's';
  }
}

}  // namespace

const std::string &bar_create_image(bar_gauge &bp, double dl_total_time,
                                    bool done) {
  std::string &out = bp.buffer;
  out.clear();
  const wgint size = bp.initial_length + bp.count;

  const int max_filename_cols = bp.width / 4;
  image_name(out, bp, max_filename_cols, done);
  image_percentage(out, bp, size);
  int progress_size = bp.width - (max_filename_cols + 38);
  if (progress_size < 5) progress_size = 0;
  if (progress_size && bp.total_length > 0)
    image_filled_bar(out, bp, size, progress_size);
  else if (progress_size)
    image_moving_marker(out, bp, progress_size);
  ++bp.tick;
  image_size(out, size);
  image_speed(out, bp, dl_total_time);
  if (!done)
    image_eta(out, bp, size, dl_total_time);
  else
    image_total_time(out, dl_total_time);

  // The fixed fields can pass `width` by a column or two (a long estimate,
  // or a narrow screen without room for the bar).  Up to the screen width
  // that is harmless; beyond it the terminal would wrap and every redraw
  // would leave a line behind, so the tail is cut there.
  pad_to_cols(out, bp.width);
  int cols = 0;
  size_t fit = cols_to_bytes(out.c_str(), bp.width + 1, &cols);
  if (fit < out.size()) out.resize(fit);
  return out;
}

// ---- Public interface ------------------------------------------------------

gauge_settings &gauge_settings_current() {
  std::lock_guard<std::mutex> hold(settings_lock);
  if (!settings_taken) {
    settings = gauge_settings{opt.dotbytes, opt.dotspacing, opt.dotsinline, opt.noscroll};
    settings_taken = true;
  }
  return settings;
}

void gauge_settings_reset() {
  std::lock_guard<std::mutex> hold(settings_lock);
  settings_taken = false;
}

bool valid_progress_implementation_p(const char *name) {
  if (!name) return false;
  size_t namelen = strcspn(name, ":");
  for (const gauge_implementation &pi : implementations)
    if (strncmp(pi.name, name, namelen) == 0) return true;
  return false;
}

void set_progress_implementation(const char *name) {
  std::lock_guard<std::mutex> hold(impl_lock);
  choose_implementation(name);
}

void progress_schedule_redirect() { output_redirected = 1; }

std::unique_ptr<progress_gauge> progress_create(const char *f_download,
                                                wgint initial, wgint total) {
  return implementation_for_new_gauge(true).create(f_download, initial, total);
}

bool progress_interactive_p() {
  return implementation_for_new_gauge(false).interactive;
}

void progress_update(progress_gauge *gauge, wgint howmuch, double dltime) {
  if (!gauge) return;
  const gauge_implementation &pi = impl_of(*gauge);
  pi.update(*gauge, howmuch, dltime);
  pi.draw(*gauge);
}

void progress_finish(std::unique_ptr<progress_gauge> gauge, double dltime) {
  if (!gauge) return;
  impl_of(*gauge).finish(*gauge, dltime);
}

void progress_handle_sigwinch(int sig) {
  received_sigwinch = 1;
  signal(SIGWINCH, progress_handle_sigwinch);
  (void)sig;
}

std::string eta_to_human_short(int secs, bool condensed) {
  char buf[16];
  const char *space = condensed ? "" : " ";
  if (secs < 100)
    snprintf(buf, sizeof buf, "%ds", secs);
  else if (secs < 100 * 60)
    snprintf(buf, sizeof buf, "%dm%s%ds", secs / 60, space, secs % 60);
  else if (secs < 48 * 3600)
    snprintf(buf, sizeof buf, "%dh%s%dm", secs / 3600, space, (secs / 60) % 60);
  else if (secs < 100 * 86400)
    snprintf(buf, sizeof buf, "%dd%s%dh", secs / 86400, space, (secs / 3600) % 24);
  else
    snprintf(buf, sizeof buf, "%dd", secs / 86400);
  return buf;
}
