// Whole blocks and the redrawn status line.  The line is drawn with a
// carriage return and blanked with spaces, which every terminal honours;
// sizes and rates are formatted here into the caller's string, since the
// shared formatters of the program keep static buffers.
#include "sched/sched_output.h"

#include <algorithm>
#include <cinttypes>

namespace {

// 1023 as "1023", 1536 as "1.5K", 10 MiB as "10M": two significant
// figures below ten, whole units above, as the progress gauges show them.
std::string size_text(double n) {
  static const char units[] = {'K', 'M', 'G', 'T', 'P'};
  char buf[32];
  if (n < 1024) {
    snprintf(buf, sizeof buf, "%.0f", std::max(0.0, n));
    return buf;
  }
  int u = -1;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  snprintf(buf, sizeof buf, n < 10 ? "%.1f%c" : "%.0f%c", n, units[u]);
  return buf;
}

void blank_line(sched_output *out) {
  if (!out->shown) return;
  std::string blank(out->shown + 2, ' ');
  blank.front() = blank.back() = '\r';
  fputs(blank.c_str(), out->stream);
  out->shown = 0;
}

void draw_line(sched_output *out) {
  if (out->last.empty()) return;
  fputs("\r", out->stream);
  fputs(out->last.c_str(), out->stream);
  // What is left of a longer earlier line is blanked.
  if (out->shown > out->last.size()) {
    fputs(std::string(out->shown - out->last.size(), ' ').c_str(), out->stream);
  }
  out->shown = std::max(out->shown, out->last.size());
  fflush(out->stream);
}

}  // namespace

std::string sched_status_line(const sched_status &s, int width) {
  double rate = s.seconds > 0 ? s.bytes / s.seconds : 0;
  char buf[160];
  snprintf(buf, sizeof buf, "%" PRIu64 " done, %" PRIu64 " queued, %s, %s/s, %" PRIu64 " active",
           s.done, s.queued, size_text((double)s.bytes).c_str(), size_text(rate).c_str(),
           s.active);
  std::string line = buf;
  // The last column is left free: writing into it wraps on some terminals.
  size_t room = width > 1 ? (size_t)width - 1 : 0;
  if (line.size() > room) line.resize(room);
  return line;
}

void sched_output_init(sched_output *out, FILE *stream, bool status_line, int width) {
  std::lock_guard<std::mutex> lk(out->lock);
  out->stream = stream;
  out->status_line = status_line;
  out->width = width > 0 ? width : 80;
  out->shown = 0;
  out->last.clear();
}

void sched_output_block(sched_output *out, std::string_view text) {
  std::lock_guard<std::mutex> lk(out->lock);
  if (!out->stream || text.empty()) return;
  blank_line(out);
  if (out->write)
    out->write(std::string(text));
  else
    fwrite(text.data(), 1, text.size(), out->stream);
  if (out->status_line && text.back() == '\n') draw_line(out);
  fflush(out->stream);
}

void sched_output_status(sched_output *out, const sched_status &s) {
  std::lock_guard<std::mutex> lk(out->lock);
  if (!out->stream || !out->status_line) return;
  out->last = sched_status_line(s, out->width);
  draw_line(out);
}

void sched_output_finish(sched_output *out) {
  std::lock_guard<std::mutex> lk(out->lock);
  if (!out->stream) return;
  blank_line(out);
  out->last.clear();
  fflush(out->stream);
}
