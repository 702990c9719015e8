// Parsing of Unix, Windows NT and VMS directory listings, and the HTML
// index page written from the parsed entries.
#include "ftp/ftp_ls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "core/options.h"
#include "log/log.h"
#include "url/url.h"
#include "util/nofollow.h"
#include "util/hex.h"
#include "util/numbers.h"
#include "util/strutil.h"

namespace {

// Turns a fetched directory listing into a fileinfo_list and renders such a list as an HTML page.
// ftp_parse_ls picks the parser by server type and, for Windows servers, by the first byte of the
// file. Each parser draws lines from a listing_reader, cuts them into tokens and fills one
// fileinfo per entry; an entry that cannot be read is dropped while the ones already parsed are
// kept. Dates are gathered as broken-down local time and pass through local_mktime. ftp_index
// takes the finished entries and writes the page to a named file or to the shared output_stream.
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Longest listing line taken; longer ones are skipped whole, so that a
// listing without line ends cannot make one unbounded string.
constexpr size_t max_listing_line = 64 * 1024;

// The lines of a listing file, one at a time, with trailing CR/LF removed
// and tabs made spaces; one line can be pushed back.
class listing_reader {
 public:
  // The reader owns the handle and closes it here, so the helpers that share a reader take it by
  // reference.
  ~listing_reader() {
    if (fp_) fclose(fp_);
  }
  // False (reported) when the file cannot be opened.
  bool open(const char *file) {
    fp_ = fopen(file, "rb");
    if (!fp_) logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
    return fp_ != nullptr;
  }
  // Needs a successful open() first, as fp_ is read without a check. A blank line comes back as an
  // empty string with true; only the end of the file gives false.
  bool next(std::string *line) {
    if (pushed_) {
      *line = std::move(*pushed_);
      // Moving from the string leaves the optional engaged, so without the reset the same line
      // would be returned again.
      pushed_.reset();
      return true;
    }
    for (;;) {
      line->clear();
      // any tells a blank line from the end of the file: both leave the string empty, but a blank
      // line has had its '\n' read. It also lets a last line without a line end be returned.
      bool too_long = false, any = false;
      int c;
      while ((c = getc_unlocked(fp_)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() >= max_listing_line)
          too_long = true;
        else
          line->push_back(c == '\t' ? ' ' : static_cast<char>(c));
      }
      if (!any) return false;
      // The overlong line has been read up to its end by now, so the loop resumes at the start of
      // the following line.
      if (too_long) continue;
      while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
      return true;
    }
  }
  // Holds a single line; a second call before next() would replace the first.
  void push_back(std::string line) { pushed_ = std::move(line); }

 private:
  FILE *fp_ = nullptr;
  std::optional<std::string> pushed_;
};

// start is the column in the original line. unix_fields uses it to take a name with its inner
// spaces, which the split would lose.
struct token {
  size_t start;
  std::string text;
};

// Runs of blanks count as one separator and no token is empty, so callers may read text[0]. "a  b"
// gives {0, "a"} and {3, "b"}.
std::vector<token> split_spaces(const std::string &line) {
  std::vector<token> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    out.push_back({i, line.substr(i, j - i)});
    i = j;
  }
  return out;
}

// A bounded decimal read: digits past what an int holds are consumed but
// do not overflow.
int read_int(const char *&s) {
  // The largest value still extended is 99999999, which becomes at most 999999999 and fits an int.
  // "1234567890" therefore yields 123456789, with s moved past all ten digits. Without a digit the
  // result is 0 and s stays where it was.
  long v = 0;
  while (c_isdigit(static_cast<unsigned char>(*s))) {
    if (v < 100000000) v = v * 10 + (*s - '0');
    ++s;
  }
  return static_cast<int>(v);
}

// Text after the digits is ignored and text without digits gives 0, so "05P" reads as 5. The time
// parsing of the NT format relies on this.
int atoi_bounded(const std::string &s) {
  const char *p = s.c_str();
  while (*p == ' ') ++p;
  bool neg = *p == '-';
  if (neg || *p == '+') ++p;
  int v = read_int(p);
  return neg ? -v : v;
}

// A size field: decimal digits only; anything else or an overflow gives 0.
wgint size_value(const std::string &s) {
  if (s.empty()) return 0;
  wgint v = 0;
  for (char c : s) {
    if (!c_isdigit(static_cast<unsigned char>(c))) return 0;
    // Below this bound v * 10 + 9 still fits 64 bits, so the check has to come before the
    // multiplication.
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

time_t local_mktime(struct tm *t) {
  // -1 makes mktime work out itself whether daylight saving time applied on that date. A date it
  // cannot represent gives -1, which is also the "none" value of fileinfo::tstamp.
  t->tm_isdst = -1;
  return mktime(t);
}

struct tm now_local() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t;
}

}  // namespace

namespace {

// Devices, sockets and the like stay in the list as ft_unknown; ftp_retrieve_entry reports them
// and fetches nothing.
ftype unix_entry_type(char c) {
  switch (c) {
  case '-': DEBUGP(("PLAINFILE; ")); return ft_plainfile;
  case 'd': DEBUGP(("DIRECTORY; ")); return ft_directory;
  case 'l': DEBUGP(("SYMLINK; ")); return ft_symlink;
  default: DEBUGP(("UNKNOWN; ")); return ft_unknown;
  }
}

// "rwxr-x---" after the type letter; "s" counts as executable.
int unix_perms(const std::string &p) {
  int perms = 0;
  // Only characters 1 to 9 are read, so a mark after them, as in "-rw-r--r--+", does no harm,
  // while a shorter field gives 0.
  if (p.size() < 10) return 0;
  for (int i = 0; i < 3; ++i) {
    int bits = 0;
    for (int j = 0; j < 3; ++j) {
      char c = p[1 + i * 3 + j];
      if (c == 'r') bits += 4;
      else if (c == 'w') bits += 2;
      else if (c == 'x' || c == 's') bits += 1;
    }
    // Each triplet becomes one octal digit: "-rwxr-x---" gives 7, then 7 * 8 + 5 = 61, then 61 * 8
    // + 0 = 488, which is 0750.
    perms = perms * 8 + bits;
  }
  return perms;
}

// -1 marks a part the line did not give. unix_time turns a missing time into 0 and infers a
// missing year.
struct unix_date {
  int month = -1, day = 0, year = -1, hour = -1, min = -1, sec = -1;
};

// The whole token has to match, in any letter case; the result counts from 0 as tm_mon does.
int month_number(const std::string &text) {
  for (int m = 0; m < 12; ++m)
    if (c_strcaseeq(text, months[m])) return m;
  return -1;
}

// At most two digits are taken, and a token that does not start with a digit leaves the day at 0.
void unix_day(const std::string &text, unix_date *d) {
  const char *s = text.c_str();
  if (c_isdigit(static_cast<unsigned char>(s[0]))) {
    d->day = s[0] - '0';
    if (c_isdigit(static_cast<unsigned char>(s[1]))) d->day = d->day * 10 + (s[1] - '0');
  }
  DEBUGP(("day: %d; ", d->day));
}

// The field after the day: a year, or a time of day in the last months.
void unix_year_or_time(const std::string &text, unix_date *d, fileinfo *f) {
  const char *y = text.c_str();
  if (!c_isdigit(static_cast<unsigned char>(*y))) return;
  int n = read_int(y);
  // The character after the first number decides: "2021" ends there and is a year, while "14:05"
  // goes on with a colon and gives hour 14, minute 5 and no seconds.
  if (*y != ':') {
    d->year = n;
    DEBUGP(("year: %d (no tm); ", d->year));
    return;
  }
  ++y;
  d->hour = n;
  d->min = read_int(y);
  if (*y == ':') {
    ++y;
    d->sec = read_int(y);
  }
  // Set only when a time was read; entries with a year keep tt_day, and ftp_index then prints no
  // time for them.
  f->ptype = tt_hour_min;
  DEBUGP(("time: %02d:%02d:%02d (no yr); ", d->hour, d->min, d->sec < 0 ? 0 : d->sec));
}

// The name field (to the end of the line): a link's target split off, the
// markers of "ls -F" dropped.  False when the entry is to be skipped.
bool unix_name(std::string name, fileinfo *f) {
  if (f->type == ft_symlink) {
    // The target is split off before the marker test below, so that an '@' is looked for at the
    // end of the link's own name and not of its target.
    size_t arrow = name.find(" -> ");
    if (arrow == std::string::npos) return false;
    f->linkto = name.substr(arrow + 4);
    DEBUGP(("link to: %s\n", f->linkto->c_str()));
    name.erase(arrow);
  }
  if (name == "." || name == "..") {
    DEBUGP(("\nIgnoring `.' and `..'; "));
    return false;
  }
  if (name.empty()) return false;
  // A marker is dropped only when it agrees with the entry's type, since these characters may also
  // be a real part of a name. A '*' on a file without any execute bit stays.
  char last = name.back();
  if (f->type == ft_directory && last == '/') {
    name.pop_back();
    DEBUGP(("trailing `/' on dir.\n"));
  } else if (f->type == ft_symlink && last == '@') {
    name.pop_back();
    DEBUGP(("trailing `@' on link.\n"));
  } else if (f->type == ft_plainfile && (f->perms & 0111) && last == '*') {
    name.pop_back();
    DEBUGP(("trailing `*' on exec.\n"));
  }
  // A name that was nothing but its marker is empty by now.
  if (name.empty()) return false;
  f->name = std::move(name);
  return true;
}

// The fields from the size on, found by the month that follows it: size,
// month, day, year or time, name.  False when the line is skipped.
bool unix_fields(const std::string &line, const std::vector<token> &toks, fileinfo *f,
                 unix_date *d) {
  // Counting from the month copes with listings that omit the group or other columns. In
  // "-rw-r--r-- 1 u g 512 Mar 7 14:05 a b.txt" the month is token 5, so the size is token 4, the
  // day token 6, the time token 7, and the name runs from the column of token 8: "a b.txt".
  size_t i = 1;
  while (i < toks.size() && (d->month = month_number(toks[i].text)) < 0) ++i;
  // Without a month d->month is still -1 and must not reach months[] below; i == 1 means that no
  // size field stands between the type field and the month.
  if (i >= toks.size() || i == 1) return false;
  f->size = size_value(toks[i - 1].text);
  DEBUGP(("size: %s; ", number_to_static_string(f->size).c_str()));
  DEBUGP(("month: %s; ", months[d->month]));
  if (i + 1 >= toks.size()) return false;
  unix_day(toks[i + 1].text, d);
  if (i + 2 >= toks.size()) return false;
  unix_year_or_time(toks[i + 2].text, d, f);
  if (i + 3 >= toks.size()) return false;
  return unix_name(line.substr(toks[i + 3].start), f);
}

// A date without a year is within the last twelve months.
time_t unix_time(const unix_date &d, const struct tm &now) {
  struct tm t = now;
  t.tm_sec = d.sec < 0 ? 0 : d.sec;
  t.tm_min = d.min < 0 ? 0 : d.min;
  t.tm_hour = d.hour < 0 ? 0 : d.hour;
  t.tm_mday = d.day;
  t.tm_mon = d.month;
  // A month later than the present one must belong to last year: read in March, "Nov 3 10:00" has
  // 10 > 2 and is dated a year back. A given year counts from 1900 in struct tm, so 2021 is stored
  // as 121, and a short form such as 99 is stored as it is.
  if (d.year < 0)
    t.tm_year = d.month > now.tm_mon ? now.tm_year - 1 : now.tm_year;
  else
    t.tm_year = d.year >= 1900 ? d.year - 1900 : d.year;
  return local_mktime(&t);
}

}  // namespace

fileinfo_list ftp_parse_unix_ls(const char *file, bool ignore_perms) {
  fileinfo_list out;
  listing_reader rd;
  if (!rd.open(file)) return out;
  // Taken once, so all entries of a listing have their year inferred from the same present date.
  struct tm now = now_local();
  std::string line;
  while (rd.next(&line)) {
    // The summary line that precedes the entries in a long listing.
    if (c_starts_with_nocase(line, "total")) continue;
    std::vector<token> toks = split_spaces(line);
    if (toks.empty()) continue;
    fileinfo f;
    f.type = unix_entry_type(toks[0].text[0]);
    // For callers that do not want the listed bits, fixed modes stand in: 0755 for directories,
    // 0644 for the rest. The type letter is still taken from the line.
    if (ignore_perms) {
      f.perms = f.type == ft_directory ? 0755 : 0644;
      DEBUGP(("implicit perms %0o; ", f.perms));
    } else {
      f.perms = unix_perms(toks[0].text);
      DEBUGP(("perms %0o; ", f.perms));
    }
    unix_date d;
    bool ok = unix_fields(line, toks, &f, &d);
    DEBUGP(("%s\n", ok ? f.name.c_str() : "(nil)"));
    if (!ok) {
      DEBUGP(("Skipping.\n"));
      continue;
    }
    f.tstamp = unix_time(d, now);
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// strtok over a string: skips leading delimiters, returns the text up to the
// next delimiter and moves past it; nullopt at the end.
struct tokenizer {
  // A reference, so the string must outlive the tokenizer and stay unchanged while it is in use.
  const std::string &s;
  size_t pos = 0;
  // The delimiters may differ from call to call, which lets one line be cut at '-', then ' ', then
  // ':'. A returned token is never empty.
  std::optional<std::string> next(const char *delims) {
    while (pos < s.size() && strchr(delims, s[pos])) ++pos;
    if (pos >= s.size()) return std::nullopt;
    size_t end = s.find_first_of(delims, pos);
    if (end == std::string::npos) end = s.size();
    std::string tok = s.substr(pos, end - pos);
    pos = end < s.size() ? end + 1 : end;
    return tok;
  }
};

}  // namespace

fileinfo_list ftp_parse_winnt_ls(const char *file) {
  fileinfo_list out;
  listing_reader rd;
  if (!rd.open(file)) return out;
  std::string line;
  while (rd.next(&line)) {
    // The name starts at column 39 at the earliest, so a shorter line cannot hold one.
    if (line.size() < 40) continue;
    // Made anew for each line, so that the position starts at 0. The calls below must keep the
    // order of the columns: month, day, year, hour, minute, then size or "<DIR>".
    tokenizer tk{line};
    std::optional<std::string> tok = tk.next("-");
    if (!tok) continue;
    // struct tm counts months from 0; a field of 0 or without digits is held at January instead of
    // going negative.
    int month = atoi_bounded(*tok) - 1;
    if (month < 0) month = 0;
    if (!(tok = tk.next("-"))) continue;
    int day = atoi_bounded(*tok);
    if (!(tok = tk.next(" "))) continue;
    int year = atoi_bounded(*tok);
    size_t name_col = 39;
    // Two-digit years up to 70 fall in the 2000s and the others in the 1900s: 21 becomes 2021 and
    // 98 becomes 1998. A four-digit year is kept, and its two extra characters push the name from
    // column 39 to 41.
    if (year <= 70) {
      year += 2000;
    } else if (year < 1900) {
      year += 1900;
    } else {
      name_col = 41;
    }
    // Checked again because the length test above allowed only for the narrower layout.
    if (line.size() <= name_col) continue;
    fileinfo f;
    // Cut by column and not by token, so spaces within the name survive.
    f.name = line.substr(name_col);
    DEBUGP(("Name: '%s'\n", f.name.c_str()));
    if (!(tok = tk.next(":"))) continue;
    int hour = atoi_bounded(*tok);
    // Stopping at the 'M' leaves the minutes with the half-day letter, such as "05P".
    if (!(tok = tk.next("M"))) continue;
    int min = atoi_bounded(*tok);
    // Noon and midnight need 12 turned into 0 first: 12:30AM becomes 0:30, and 12:30PM becomes 0 +
    // 12 = 12:30. 04:05PM has hour 4 and token "05P", so it becomes 16:05.
    if (hour == 12) hour = 0;
    if (tok->size() > 2 && (*tok)[2] == 'P') hour += 12;
    DEBUGP(("YYYY/MM/DD HH:MM - %d/%02d/%02d %02d:%02d\n", year, month, day, hour, min));
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    f.tstamp = local_mktime(&t);
    DEBUGP(("Timestamp: %ld\n", static_cast<long>(f.tstamp)));
    f.ptype = tt_hour_min;
    if (!(tok = tk.next(" "))) continue;
    // Directories show "<DIR>" where files show their size.
    if ((*tok)[0] == '<') {
      f.type = ft_directory;
      f.size = 0;
      f.perms = 0755;
      DEBUGP(("Directory\n"));
    } else {
      f.type = ft_plainfile;
      f.size = size_value(*tok);
      f.perms = 0644;
      DEBUGP(("File, size %s bytes\n", number_to_static_string(f.size).c_str()));
    }
    if (f.name.empty()) continue;
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// True for an empty string too, so callers may use back() or the first character once this is
// false.
bool blank(const std::string &s) { return s.find_first_not_of(' ') == std::string::npos; }

// The version goes before the escapes are decoded, because afterwards an escaped ';' would look
// like a plain one. "A^.B.TXT;3" becomes "A.B.TXT", "A^20B" and "A^_B" both become "A B".
std::string vms_decode_name(std::string name) {
  // Version suffix: ";digits" at the end, unless the ";" is escaped.
  size_t semi = name.rfind(';');
  if (semi != std::string::npos && semi + 1 < name.size() &&
      name.find_first_not_of("0123456789", semi + 1) == std::string::npos &&
      (semi == 0 || name[semi - 1] != '^'))
    name.erase(semi);
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c != '^') {
      out += c;
      continue;
    }
    // A '^' at the very end escapes nothing and is dropped.
    if (i + 1 >= name.size()) break;
    char n = name[i + 1];
    // Tried first, so '^' with two hex digits is one byte; with a single hex digit it stands for
    // that character itself.
    if (is_hex_digit(n) && i + 2 < name.size() && is_hex_digit(name[i + 2])) {
      out += static_cast<char>(hex_digit_value(n) * 16 + hex_digit_value(name[i + 2]));
      i += 2;
    } else if (n == '_') {
      out += ' ';
      ++i;
    } else if (n == '/') {
      // A decoded '/' would act as a path separator in the local name.
      out += '?';
      ++i;
    } else {
      out += n;
      ++i;
    }
  }
  return out;
}

}  // namespace

namespace {

// Past the blank lines, the directory heading and the blank lines after
// it; false when no entry follows.
bool vms_skip_heading(listing_reader &rd) {
  std::string line;
  bool have = false;
  bool heading_seen = false;
  while ((have = rd.next(&line))) {
    if (blank(line)) continue;
    // Only the first line ending in ']' is taken as the heading; a later one is treated as an
    // entry.
    if (!heading_seen && line.back() == ']') {
      heading_seen = true;
      continue;
    }
    break;
  }
  // The summary directly after the heading means an empty directory.
  if (!have || line.compare(0, 9, "Total of ") == 0) return false;
  // The line read to find the end of the heading is already the first entry, so it goes back for
  // the main loop.
  rd.push_back(line);
  return true;
}

// The entry a file name stands for: "X.DIR" (with or without its
// version) is the directory X.
fileinfo vms_entry(const std::string &field) {
  DEBUGP(("file name:   '%s'\n", field.c_str()));
  std::string name = vms_decode_name(field);
  DEBUGP(("file name-^: '%s'\n", name.c_str()));
  fileinfo f;
  // A plain version suffix is gone by now: "SUB.DIR;1" arrives as "SUB.DIR" and becomes the
  // directory SUB.
  if (c_ends_with_nocase(name, ".DIR")) {
    name.erase(name.size() - 4);
    f.type = ft_directory;
    f.perms = 0755;
    DEBUGP(("Directory (nv)\n"));
  } else if (c_ends_with_nocase(name, ".DIR;1")) {
    name.erase(name.size() - 6);
    f.type = ft_directory;
    f.perms = 0755;
    DEBUGP(("Directory (v)\n"));
  } else {
    f.type = ft_plainfile;
    f.perms = 0644;
    DEBUGP(("File\n"));
  }
  f.name = name;
  DEBUGP(("Name: '%s'\n", f.name.c_str()));
  return f;
}

// What the line after a lone file name turned out to be: the missing fields, another entry
// (already pushed back, so the current one is dropped), or the end of the listing.
enum class vms_more { fields, next_entry, stop };

// A long name puts the entry's other fields on the next line, which
// begins with a blank.
vms_more vms_continuation(listing_reader &rd, std::vector<token> *fields) {
  DEBUGP(("Getting additional line.\n"));
  std::string more;
  if (!rd.next(&more)) {
    DEBUGP(("EOF.  Leaving listing parser.\n"));
    return vms_more::stop;
  }
  if (more.empty()) {
    DEBUGP(("Blank line.  Leaving listing parser.\n"));
    return vms_more::stop;
  }
  if (more[0] != ' ') {
    DEBUGP(("Non-blank in column 1.  Must be a new file name?\n"));
    rd.push_back(std::move(more));
    return vms_more::next_entry;
  }
  *fields = split_spaces(more);
  if (fields->empty()) {
    DEBUGP(("Null token.  Leaving listing parser.\n"));
    return vms_more::stop;
  }
  return vms_more::fields;
}

// "(RWED,RWED,RE,)": system, owner, group, world; the system's part is
// dropped.
int vms_perms(const std::string &tok) {
  int perms = 0;
  bool first_comma = true;
  for (char c : tok) {
    // The first comma ends the system's part and clears its bits; each later one makes room for
    // the next triplet. For "(RWED,RWED,RE,)" the value goes 7, 0, 7, 070, 075, 0750, and the
    // empty world part adds nothing. W and D share the write bit.
    if (c == ',') {
      if (first_comma) {
        perms = 0;
        first_comma = false;
      } else {
        perms <<= 3;
      }
    } else if (c == 'R') {
      perms |= 4;
    } else if (c == 'W' || c == 'D') {
      perms |= 2;
    } else if (c == 'E') {
      perms |= 1;
    }
  }
  return perms & 07777;
}

// The date, time and protection fields of an entry; the time stamp is
// taken from the date and time found.
void vms_fields(const std::vector<token> &fields, int differential, fileinfo *f) {
  std::string date_text;
  bool have_date = false;
  for (const token &t : fields) {
    const std::string &tok = t.text;
    DEBUGP(("Token: >%s<: ", tok.c_str()));
    // Tokens are told apart by content, not position. The length limit admits a full date such as
    // "15-JAN-2024", which has 11 characters, and the order of the tests matters, as a token goes
    // to the first one it meets.
    if (tok.size() < 12 && tok.find('-') != std::string::npos) {
      // The date starts the text afresh and the time is appended to it, so the date has to come
      // first in the line. The blank is the one the strptime format expects between the two.
      date_text = tok + " ";
      have_date = true;
      DEBUGP(("Date.\n"));
    } else if (tok.size() < 12 && tok.find(':') != std::string::npos) {
      DEBUGP(("Time. "));
      date_text += tok;
      if (date_text.size() > 31) date_text.resize(31);
      DEBUGP(("Date time: >%s<\n", date_text.c_str()));
    } else if (tok.find('[') != std::string::npos) {
      DEBUGP(("Owner.\n"));
    } else if (tok.find('(') != std::string::npos) {
      f->perms = vms_perms(tok);
      DEBUGP(("Prot.  perms = %0o.\n", f->perms));
    } else {
      DEBUGP(("Ignored (size?).\n"));
    }
  }
  // Starting from the present time means that an entry with neither date nor time is stamped with
  // the time of parsing.
  struct tm t = now_local();
  if (have_date || !date_text.empty()) strptime(date_text.c_str(), "%d-%b-%Y %H:%M:%S", &t);
  f->tstamp = local_mktime(&t);
  // In seconds, added to the time stamp: 3600 moves the entry one hour later.
  if (differential) {
    f->tstamp += differential;
    DEBUGP(("Time differential = %d.\n", differential));
  }
  DEBUGP(("Timestamp: %ld\n", static_cast<long>(f->tstamp)));
  f->ptype = tt_hour_min;
  // The listed size is not used. remote_newer compares sizes only for Unix and NT servers, so this
  // 0 does not by itself force a new download.
  f->size = 0;
}

}  // namespace

fileinfo_list ftp_parse_vms_ls(const char *file) {
  fileinfo_list out;
  listing_reader rd;
  if (!rd.open(file) || !vms_skip_heading(rd)) return out;
  int differential = 0;
  if (const char *env = getenv("TARVA_TIMEZONE_DIFFERENTIAL")) differential = atoi_bounded(env);
  std::string line;
  while (rd.next(&line)) {
    // A blank line ends the entries, which keeps a summary after it from being read as a file.
    if (blank(line)) break;
    std::vector<token> toks = split_spaces(line);
    if (toks.empty()) break;
    fileinfo f = vms_entry(toks[0].text);
    std::vector<token> fields(toks.begin() + 1, toks.end());
    if (fields.empty()) {
      vms_more more = vms_continuation(rd, &fields);
      if (more == vms_more::stop) break;
      // The pushed-back line is read by the next round as an entry of its own.
      if (more == vms_more::next_entry) continue;
    }
    vms_fields(fields, differential, &f);
    // A file called just ".DIR" has lost its whole name and is left out.
    if (!f.name.empty()) out.push_back(std::move(f));
  }
  return out;
}

fileinfo_list ftp_parse_ls(const char *file, stype server_type) {
  switch (server_type) {
  case server_unix:
    return ftp_parse_unix_ls(file, false);
  case server_vms:
    return ftp_parse_vms_ls(file);
  case server_winnt: {
    // Many Windows servers imitate Unix listings; the NT form starts with
    // the month's digits.
    FILE *fp = fopen(file, "rb");
    if (!fp) {
      logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
      return {};
    }
    // An empty file gives EOF here and goes to the Unix parser, which returns an empty list.
    int c = fgetc(fp);
    fclose(fp);
    if (c >= '0' && c <= '9') return ftp_parse_winnt_ls(file);
    return ftp_parse_unix_ls(file, true);
  }
  case server_macos:
    return ftp_parse_unix_ls(file, true);
  default:
    logputs(log_notquiet, _("Unsupported listing type, trying Unix listing parser.\n"));
    return ftp_parse_unix_ls(file, false);
  }
}


// The page is built in memory and written in one go. Names are escaped twice over in different
// ways: for a URL inside the href and for HTML in the visible text.
uerr_t ftp_index(const char *file, const url *u, const fileinfo_list &entries,
                 const std::string &root) {
  FILE *fp;
  bool shared = output_stream != nullptr;
  if (shared) {
    fp = output_stream;
  } else {
    // The page replaces a link of its name (one a listing may have made)
    // instead of writing through it, and follows none on the way.
    remove_link_nofollow(file, root.c_str());
    fp = fopen_nofollow(file, root.c_str(), "wb", false);
    if (!fp) {
      logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
      return RES_FILE_OPEN_FAILED;
    }
  }
  std::string upwd;
  // Only the user name goes into the links, never a password.
  if (u->user) upwd = url_escape(*u->user) + "@";
  std::string qdir = html_quote_string(u->dir);
  std::string heading = aprintf(_("Index of /%s on %s:%d"), qdir.c_str(), u->host.c_str(), u->port);

  std::string page;
  page += "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n";
  page += "<html>\n<head>\n<title>";
  page += heading;
  page += "</title>\n</head>\n<body>\n<h1>";
  page += heading;
  page += "</h1>\n<hr>\n<pre>\n";
  for (const fileinfo &f : entries) {
    page += "  ";
    struct tm t;
    // A stamp of -1, or one localtime_r cannot convert, takes the "time unknown" branch, so t is
    // read only once it is filled.
    if (f.tstamp != -1 && localtime_r(&f.tstamp, &t)) {
      page += aprintf("%d %s %02d ", t.tm_year + 1900, months[t.tm_mon], t.tm_mday);
      // Without a time of day seven blanks keep the columns aligned, the width of "14:05  ". Date
      // and time take 12 + 7 = 19 characters, as does the untranslated "time unknown" text.
      if (f.ptype == tt_hour_min)
        page += aprintf("%02d:%02d  ", t.tm_hour, t.tm_min);
      else
        page += "       ";
    } else {
      page += _("time unknown       ");
    }
    switch (f.type) {
    case ft_plainfile: page += _("File        "); break;
    case ft_directory: page += _("Directory   "); break;
    case ft_symlink: page += _("Link        "); break;
    default: page += _("Not sure    "); break;
    }
    page += aprintf("<a href=\"ftp://%s%s:%d", upwd.c_str(), u->host.c_str(), u->port);
    if (u->dir.empty() || u->dir[0] != '/') page += "/";
    page += qdir;
    if (!u->dir.empty()) page += "/";
    page += url_escape_unsafe_and_reserved(f.name);
    if (f.type == ft_directory) page += "/";
    page += "\">";
    page += html_quote_string(f.name);
    if (f.type == ft_directory) page += "/";
    page += "</a> ";
    if (f.type == ft_plainfile)
      page += aprintf(_(" (%s bytes)"), number_to_static_string(f.size).c_str());
    else if (f.type == ft_symlink)
      page += aprintf("-> %s", f.linkto ? html_quote_string(*f.linkto).c_str() : "(nil)");
    page += "\n";
  }
  page += "</pre>\n</body>\n</html>\n";
  bool ok = fwrite(page.data(), 1, page.size(), fp) == page.size();
  // The flush or close is done before ok is tested, so the file is closed even after a short
  // write, and an error that shows up only when buffered data goes out is still caught. The shared
  // stream is only flushed, since it is not this function's to close.
  if (shared)
    ok = fflush(fp) == 0 && ok;
  else
    ok = fclose(fp) == 0 && ok;
  if (!ok) {
    logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
    // A failed write returns the same code as a failed open.
    return RES_FILE_OPEN_FAILED;
  }
  return RES_FTP_OK;
}
