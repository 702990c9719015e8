// The HTML tag scanner: the main scan, attribute values and character
// references, comments, declarations and the stack of open start tags.
#include "html/html_parse.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "util/hex.h"

namespace {

// ---- character classes ------------------------------------------------------

constexpr unsigned char cls_name = 1;  // a character of tag and attribute names
constexpr unsigned char cls_blank = 2; // C-locale white space

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (int c = 33; c <= 126; ++c)
    if (c != '=' && c != '<' && c != '>' && c != '/') t[c] = cls_name;
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = cls_blank;
  return t;
}
constexpr std::array<unsigned char, 256> classes = make_classes();

inline bool name_char(char c) { return classes[static_cast<unsigned char>(c)] & cls_name; }
inline bool blank(char c) { return classes[static_cast<unsigned char>(c)] & cls_blank; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// ---- the string pool ----------------------------------------------------------

// Tag names and kept attribute strings of the tag being parsed.  Ordinary
// tags fit in the local storage; a bigger one moves the pool to the heap
// once, and the heap block is kept for the rest of the scan.
struct string_pool {
  char local[256];
  std::unique_ptr<char[]> heap;
  char *contents = local;
  size_t size = sizeof local;
  size_t tail = 0;

  void reserve(size_t more) {
    if (tail + more <= size) return;
    size_t cap = size;
    while (cap < tail + more) cap *= 2;
    auto bigger = std::make_unique<char[]>(cap);
    memcpy(bigger.get(), contents, tail);
    heap = std::move(bigger);
    contents = heap.get();
    size = cap;
  }
};

enum : int {
  copy_downcase = 1,
  copy_decode_entities = 2,
  copy_trim_blanks = 4,
};

// Append [b, e) to the pool with the conversions, then a NUL; returns the
// offset of the copy.
int32_t convert_and_copy(string_pool &pool, const char *b, const char *e, int conversions) {
  if (conversions & copy_trim_blanks) {
    while (b < e && blank(*b)) ++b;
    while (e > b && blank(e[-1])) --e;
  }
  size_t n = size_t(e - b);
  pool.reserve(n + 1);
  const int32_t offset = int32_t(pool.tail);
  char *out = pool.contents + pool.tail;
  if (conversions & copy_decode_entities) {
    // Runs without '&' (and, when trimming, without line ends) are copied
    // whole; most values have neither.
    const bool drop_line_ends = conversions & copy_trim_blanks;
    const char *p = b;
    while (p < e) {
      const char *stop = static_cast<const char *>(memchr(p, '&', size_t(e - p)));
      if (!stop) stop = e;
      if (drop_line_ends) {
        if (const void *nl = memchr(p, '\n', size_t(stop - p))) stop = static_cast<const char *>(nl);
        if (const void *cr = memchr(p, '\r', size_t(stop - p))) stop = static_cast<const char *>(cr);
      }
      memcpy(out, p, size_t(stop - p));
      out += stop - p;
      p = stop;
      if (p == e) break;
      if (*p == '&') {
        const char *cursor = p;
        int decoded = decode_entity(&cursor, e);
        if (decoded >= 0) {
          *out++ = char(decoded);
          p = cursor;
          continue;
        }
        *out++ = '&';
      }
      ++p; // the '&' just copied, or a dropped line end
    }
  } else {
    memcpy(out, b, n);
    out += n;
  }
  *out = '\0';
  char *copied = pool.contents + offset;
  if (conversions & copy_downcase)
    for (char *q = copied; q < out; ++q) *q = lower(*q);
  pool.tail = size_t(out + 1 - pool.contents);
  return offset;
}

bool name_allowed(const string_set *set, const char *b, const char *e) {
  return !set || hash_table_contains(set, std::string_view(b, size_t(e - b)));
}

// The first letters and lengths of a set's names: most names a page uses
// (class, id, title, width...) are ruled out by one load, before the set
// is hashed.  Never rules out a name the set holds, whatever its case rule.
struct name_filter {
  const string_set *set = nullptr;
  uint32_t lengths[256] = {};

  explicit name_filter(const string_set *s) : set(s) {
    if (!s) return;
    for (const auto &cell : *s)
      if (!cell.key.empty())
        lengths[static_cast<unsigned char>(lower(cell.key[0]))] |= bit(cell.key.size());
  }
  static uint32_t bit(size_t len) { return 1u << (len < 31 ? len : 31); }
  bool allows(const char *b, const char *e) const {
    if (!set) return true;
    if (!(lengths[static_cast<unsigned char>(lower(*b))] & bit(size_t(e - b)))) return false;
    return name_allowed(set, b, e);
  }
};

// ---- the stack of open start tags -------------------------------------------

// The open start tags, oldest first.  An end tag closes the topmost open
// tag of its name and everything above it; to find that tag without walking
// the whole stack (a page of a million unclosed '<br>' followed by a
// million stray end tags would otherwise cost a million squared steps),
// each name keeps the stack slots it was pushed to, newest last.  Slots
// that a pop has emptied or reused are recognised by their serial number
// and dropped when met.
struct tag_stack {
  struct entry {
    // Eight bytes an entry and a slot: a page of nothing but '<b>' keeps
    // one of each per three bytes of text.
    uint32_t contents_start; // 1 + offset once the start tag is complete, else 0
    uint32_t serial;
  };
  struct slot {
    uint32_t index;
    uint32_t serial;
  };
  std::vector<entry> entries;
  std::vector<std::vector<slot>> slots;
  uint32_t next_serial = 0; // fewer start tags than bytes, and a page is under 2 GB
  // Lower-cased name -> its list in `slots`: open addressing over a power
  // of two, looked up with the name as written.
  struct cell {
    uint64_t hash = 0;
    int32_t list = -1;
    std::string name; // lower-cased
  };
  std::vector<cell> cells = std::vector<cell>(64);
  size_t used = 0;

  static uint64_t name_hash(const char *b, const char *e) {
    uint64_t h = 1469598103934665603ull;
    for (; b < e; ++b) h = (h ^ static_cast<unsigned char>(lower(*b))) * 1099511628211ull;
    return h;
  }
  static bool same_name(const std::string &lowered, const char *b, const char *e) {
    if (lowered.size() != size_t(e - b)) return false;
    for (size_t i = 0; i < lowered.size(); ++i)
      if (lowered[i] != lower(b[i])) return false;
    return true;
  }

  std::vector<slot> *slots_of(const char *b, const char *e, bool create) {
    const uint64_t h = name_hash(b, e);
    size_t mask = cells.size() - 1, i = size_t(h) & mask;
    for (; cells[i].list >= 0; i = (i + 1) & mask)
      if (cells[i].hash == h && same_name(cells[i].name, b, e)) return &slots[size_t(cells[i].list)];
    if (!create) return nullptr;
    if (2 * (used + 1) > cells.size()) {
      std::vector<cell> old = std::move(cells);
      cells = std::vector<cell>(old.size() * 2);
      mask = cells.size() - 1;
      for (cell &c : old) {
        size_t j = size_t(c.hash) & mask;
        while (cells[j].list >= 0) j = (j + 1) & mask;
        cells[j] = std::move(c);
      }
      for (i = size_t(h) & mask; cells[i].list >= 0; i = (i + 1) & mask) {
      }
    }
    cells[i].hash = h;
    cells[i].list = int32_t(slots.size());
    cells[i].name.assign(b, e);
    for (char &c : cells[i].name) c = lower(c);
    ++used;
    return &slots.emplace_back();
  }

  void push(const char *name_b, const char *name_e) {
    slots_of(name_b, name_e, true)->push_back({uint32_t(entries.size()), next_serial});
    entries.push_back({0, next_serial});
    ++next_serial;
  }

  // The slot of the topmost open tag named [b, e) ignoring case, or -1.
  ptrdiff_t find(const char *b, const char *e) {
    std::vector<slot> *list = slots_of(b, e, false);
    if (!list) return -1;
    while (!list->empty()) {
      const slot &s = list->back();
      if (s.index < entries.size() && entries[s.index].serial == s.serial) return ptrdiff_t(s.index);
      list->pop_back();
    }
    return -1;
  }

  // Remove the entry at `index` and every entry above it.
  void pop(size_t index) { entries.resize(index); }
};

// Where a quoted value ends: the closing quote, or, for a value broken by a
// line feed, the '<' or '>' that comes before any closing quote; null when
// the text ends first.
const char *find_value_end(const char *b, const char *end, char quote) {
  const char *q = static_cast<const char *>(memchr(b, quote, size_t(end - b)));
  const char *stop = q ? q : end;
  if (!memchr(b, '\n', size_t(stop - b))) return q;
  for (const char *s = b; s < end; ++s)
    if (*s == quote || *s == '<' || *s == '>') return s;
  return nullptr;
}

} // namespace

// ---- references, comments, declarations ---------------------------------------

int decode_entity(const char **cursor, const char *end) {
  const char *p = *cursor + 1; // past '&'
  if (p >= end) return -1;
  if (*p == '#') {
    ++p;
    int base = 10;
    if (p < end && *p == 'x') {
      base = 16;
      ++p;
    }
    int value = 0, digits = 0;
    while (p < end) {
      char c = *p;
      int d = base == 16 ? hex_digit_value(c) : c >= '0' && c <= '9' ? c - '0' : -1;
      if (d < 0) break;
      value = value * base + d;
      ++digits;
      ++p;
      if (value >= 256) break;
    }
    if (!digits || value < 1 || value > 127) return -1;
    if (p < end && *p == ';') ++p;
    *cursor = p;
    return value;
  }
  static constexpr struct {
    std::string_view name;
    char c;
  } names[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto &n : names) {
    if (size_t(end - p) < n.name.size() || memcmp(p, n.name.data(), n.name.size()) != 0) continue;
    const char *after = p + n.name.size();
    if (after < end) {
      char c = *after;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return -1;
      if (c == ';') ++after;
    }
    *cursor = after;
    return n.c;
  }
  return -1;
}

const char *find_comment_end(const char *begin, const char *end) {
  if (end - begin < 3) return nullptr;
  const void *hit = memmem(begin, size_t(end - begin), "-->", 3);
  return hit ? static_cast<const char *>(hit) + 3 : nullptr;
}

namespace {

// What earlier declarations of one scan found, so that later ones need not
// walk the same text again.  A declaration's machine is deterministic, and
// every path through it returns to the state between tokens; two
// declarations that meet that state at one position end alike.  Without
// this, a page of declarations whose quotes each open inside the next one
// ("<!a' '<!a' '...") costs the square of its length.  The table is made
// only once declarations have walked many times the length of the page,
// which real pages never do.
struct declaration_memo {
  const char *text = nullptr;
  size_t steps = 0, budget = 0;
  std::vector<int32_t> outcome; // per position: 0 unknown, -1 backed out, else 1 + offset of the result
  std::vector<int32_t> visited; // positions met between tokens by the current run
};

const char *run_declaration(const char *begin, const char *end, declaration_memo *memo) {
  enum { st_start, st_between, st_name, st_dash1, st_dash2, st_comment, st_dash3, st_dash4,
         st_quote_open, st_in_quote, st_quote_close } state = st_start;
  const char *p = begin;
  char quote = 0;
  const char *const back_out = begin + 1;
  const bool remember = memo && !memo->outcome.empty();
  if (remember) memo->visited.clear();
  // The result, recorded for every position this run met between tokens.
  auto finish = [&](const char *result, bool backed_out) {
    if (memo) memo->steps += size_t(p - begin);
    if (remember)
      for (int32_t pos : memo->visited)
        memo->outcome[size_t(pos)] = backed_out ? -1 : int32_t(result - memo->text) + 1;
    return backed_out ? back_out : result;
  };
  for (;;) {
    if (p >= end - 1) return finish(nullptr, true);
    char c = *p;
    switch (state) {
    case st_start:
      if (c != '!') return finish(nullptr, true);
      ++p;
      state = st_between;
      break;
    case st_between:
      if (remember) {
        int32_t known = memo->outcome[size_t(p - memo->text)];
        if (known) return finish(known > 0 ? memo->text + known - 1 : nullptr, known < 0);
        memo->visited.push_back(int32_t(p - memo->text));
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++p;
      else if (c == '"' || c == '\'')
        state = st_quote_open;
      else if (c == '-')
        state = st_dash1;
      else if (c == '<' || c == '>')
        return finish(p + 1, false);
      else if (name_char(c))
        state = st_name;
      else
        return finish(nullptr, true);
      break;
    case st_name:
      if (c == '-')
        state = st_dash1;
      else if (name_char(c))
        ++p;
      else
        state = st_between;
      break;
    case st_dash1:
      ++p; // entered only on '-'
      state = st_dash2;
      break;
    case st_dash2:
      if (c != '-') return finish(nullptr, true);
      ++p;
      state = st_comment;
      break;
    case st_comment:
      if (c == '-')
        state = st_dash3;
      else
        ++p;
      break;
    case st_dash3:
      ++p; // entered only on '-'
      state = st_dash4;
      break;
    case st_dash4:
      if (c == '-') {
        ++p;
        state = st_between;
      } else {
        state = st_comment;
      }
      break;
    case st_quote_open:
      quote = c;
      ++p;
      state = st_in_quote;
      break;
    case st_in_quote:
      if (c == quote)
        state = st_quote_close;
      else
        ++p;
      break;
    case st_quote_close:
      ++p;
      state = st_between;
      break;
    }
  }
}

} // namespace

const char *advance_declaration(const char *begin, const char *end) {
  return run_declaration(begin, end, nullptr);
}

// ---- the main scan ----------------------------------------------------------------

namespace {

// One scan's text and options, and the storage it reuses from tag to tag.
struct tag_scanner {
  const char *const text;
  const char *const end;
  const int flags;
  string_pool pool;
  tag_attribute local_attrs[8];
  std::unique_ptr<tag_attribute[]> heap_attrs;
  tag_attribute *attrs = local_attrs;
  size_t attr_capacity = 8;
  size_t nattrs = 0;
  tag_stack stack;
  // Once a search for "-->" has failed from some point, every later one
  // fails too; remembering that keeps a page full of unterminated '<!--'
  // from being searched to its end once per '<!--'.
  const char *no_comment_end_from;
  const name_filter tag_filter, attribute_filter;
  declaration_memo memo;

  tag_scanner(const char *t, int32_t size, int f, const string_set *allowed_tags,
              const string_set *allowed_attributes)
      : text(t), end(t + size), flags(f), no_comment_end_from(end), tag_filter(allowed_tags),
        attribute_filter(allowed_attributes) {
    memo.text = text;
    memo.budget = 16 * size_t(size) + 65536;
  }
  tag_scanner(const tag_scanner &) = delete;
  tag_scanner &operator=(const tag_scanner &) = delete;
};

// How reading a piece of a tag ended.
enum class tag_step {
  next,        // read; go on
  abandoned,   // no tag after all: the scan resumes just past its '<'
  dropped,     // the tag is lost; the scan resumes where the reader stopped
  out_of_text, // the text ended: the scan is over
};

// The value of an attribute, where it is and how to copy it.
struct attribute_value {
  const char *b, *e;
  const char *raw_b;
  int32_t raw_len;
  int conversion;
};

// Past the comment or declaration whose '!' is at P: where the scan goes on.
const char *skip_declaration(tag_scanner &s, const char *p) {
  if (!(s.flags & scan_strict_comments) && s.end - p > 2 && p[1] == '-' && p[2] == '-') {
    const char *found = nullptr;
    if (p + 3 < s.no_comment_end_from) {
      found = find_comment_end(p + 3, s.end);
      if (!found) s.no_comment_end_from = p + 3;
    }
    return found ? found : p;
  }
  const char *resume = run_declaration(p, s.end, &s.memo);
  if (s.memo.outcome.empty() && s.memo.steps > s.memo.budget)
    s.memo.outcome.assign(size_t(s.end - s.text), 0);
  return resume;
}

// The value of the attribute [attr_b, attr_e), read from P (just past the
// blanks after the name).  A name with no '=' is its own value.
tag_step read_attribute_value(const tag_scanner &s, const char *&p, const char *attr_b,
                              const char *attr_e, attribute_value &v) {
  const char c = *p;
  if (name_char(c) || c == '/' || c == '<' || c == '>') {
    v = {attr_b, attr_e, attr_b, int32_t(attr_e - attr_b), copy_downcase};
    return tag_step::next;
  }
  if (c != '=') return tag_step::abandoned;
  ++p;
  while (p < s.end && blank(*p)) ++p;
  if (p >= s.end) return tag_step::out_of_text;
  if (*p == '"' || *p == '\'') {
    const char *close = find_value_end(p + 1, s.end, *p);
    if (!close) return tag_step::out_of_text;
    if (*close != *p) {
      // A value broken across lines by markup: the tag is lost and the '<'
      // or '>' is read again as text.
      p = close;
      return tag_step::dropped;
    }
    v = {p + 1, close, p, int32_t(close + 1 - p),
         copy_decode_entities | ((s.flags & scan_trim_values) ? copy_trim_blanks : 0)};
    p = close + 1;
    return p >= s.end ? tag_step::out_of_text : tag_step::next;
  }
  const char *const b = p;
  while (p < s.end && !blank(*p) && *p != '<' && *p != '>') ++p;
  if (p == b) return tag_step::abandoned;
  if (p >= s.end) return tag_step::out_of_text;
  v = {b, p, b, int32_t(p - b), copy_decode_entities};
  return tag_step::next;
}

void keep_attribute(tag_scanner &s, const char *attr_b, const char *attr_e,
                    const attribute_value &v) {
  if (s.nattrs == s.attr_capacity) {
    auto bigger = std::make_unique<tag_attribute[]>(s.attr_capacity * 2);
    std::copy(s.attrs, s.attrs + s.nattrs, bigger.get());
    s.heap_attrs = std::move(bigger);
    s.attrs = s.heap_attrs.get();
    s.attr_capacity *= 2;
  }
  tag_attribute &a = s.attrs[s.nattrs++];
  a.name_offset = convert_and_copy(s.pool, attr_b, attr_e, copy_downcase);
  a.value_offset = convert_and_copy(s.pool, v.b, v.e, v.conversion);
  a.raw_value_start = v.raw_b;
  a.raw_value_length = v.raw_len;
}

// The attributes from P on, until the '<' or '>' that completes the tag,
// where P is left.  KEEP: the tag is reported, so its admitted attributes
// are kept.
tag_step read_attributes(tag_scanner &s, const char *&p, bool keep) {
  for (;;) {
    while (p < s.end && blank(*p)) ++p;
    if (p >= s.end) return tag_step::out_of_text;
    if (*p == '/') {
      ++p;
      while (p < s.end && blank(*p)) ++p;
      if (p >= s.end) return tag_step::out_of_text;
      if (*p != '<' && *p != '>') return tag_step::abandoned;
    }
    if (*p == '<' || *p == '>') return tag_step::next;

    const char *const attr_b = p;
    while (p < s.end && name_char(*p)) ++p;
    const char *const attr_e = p;
    if (attr_b == attr_e) return tag_step::abandoned;
    if (p >= s.end) return tag_step::out_of_text;
    while (p < s.end && blank(*p)) ++p;
    if (p >= s.end) return tag_step::out_of_text;

    attribute_value v;
    tag_step step = read_attribute_value(s, p, attr_b, attr_e, v);
    if (step != tag_step::next) return step;
    if (keep && s.attribute_filter.allows(attr_b, attr_e)) keep_attribute(s, attr_b, attr_e, v);
  }
}

// The tag being read: where it starts, its name as written and in the pool.
struct tag_head {
  const char *start;
  const char *name_b, *name_e;
  bool end_tag;
  int32_t name_offset;
};

// Hand the complete tag, which ends just before AFTER, to the callback; an
// end tag that closes an open element also gets the element's contents.
void report_tag(tag_scanner &s, const tag_head &head, const char *after,
                tag_callback_t tag_callback, void *callback_arg) {
  scanned_tag tag;
  tag.name =
      std::string_view(s.pool.contents + head.name_offset, size_t(head.name_e - head.name_b));
  tag.is_end_tag = head.end_tag;
  tag.attr_count = int32_t(s.nattrs);
  tag.attrs = s.attrs;
  tag.start = head.start;
  tag.end = after;
  tag.contents_start = tag.contents_end = nullptr;
  for (size_t i = 0; i < s.nattrs; ++i) {
    tag_attribute &a = s.attrs[i];
    a.name = std::string_view(s.pool.contents + a.name_offset,
                              size_t(a.value_offset - a.name_offset - 1));
    a.value = std::string_view(s.pool.contents + a.value_offset);
  }
  if (head.end_tag) {
    ptrdiff_t open = s.stack.find(head.name_b, head.name_e);
    if (open >= 0) {
      if (uint32_t cs = s.stack.entries[size_t(open)].contents_start) {
        tag.contents_start = s.text + (cs - 1);
        tag.contents_end = head.start;
      }
      s.stack.pop(size_t(open));
    }
  }
  tag_callback(&tag, callback_arg);
}

} // namespace

void map_html_tags(const char *text, int32_t size, tag_callback_t tag_callback,
                   void *callback_arg, int flags, const string_set *allowed_tags,
                   const string_set *allowed_attributes) {
  if (size <= 0) return;
  tag_scanner s(text, size, flags, allowed_tags, allowed_attributes);
  const char *const end = s.end;
  const char *p = text;
  for (;;) {
    s.pool.tail = 0;
    s.nattrs = 0;
    p = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
    if (!p) return;
    tag_head head{p, nullptr, nullptr, false, 0};
    if (++p >= end) return;

    if (*p == '!') {
      p = skip_declaration(s, p);
      if (p >= end) return;
      continue;
    }

    if (*p == '/') {
      head.end_tag = true;
      if (++p >= end) return;
    }
    head.name_b = p;
    while (p < end && name_char(*p)) ++p;
    if (p == head.name_b) continue;
    head.name_e = p;
    if (p >= end) return;
    while (p < end && blank(*p)) ++p;
    if (p >= end) return;

    size_t stack_slot = 0;
    if (!head.end_tag) {
      stack_slot = s.stack.entries.size();
      s.stack.push(head.name_b, head.name_e);
    }
    if (head.end_tag && *p != '>' && *p != '<') {
      p = head.start + 1;
      continue;
    }
    const bool uninteresting = !s.tag_filter.allows(head.name_b, head.name_e);
    if (!uninteresting)
      head.name_offset = convert_and_copy(s.pool, head.name_b, head.name_e, copy_downcase);

    switch (read_attributes(s, p, !uninteresting)) {
    case tag_step::out_of_text: return;
    case tag_step::abandoned: p = head.start + 1; continue;
    case tag_step::dropped: continue;
    case tag_step::next: break;
    }

    // Complete at *p, a '<' or '>'.
    const char *const after = p + 1;
    // A '<' that ends a tag early begins the next one.
    const char *const resume = *p == '<' ? p : after;
    if (!head.end_tag && stack_slot + 1 == s.stack.entries.size())
      s.stack.entries[stack_slot].contents_start = uint32_t(after - text) + 1;
    if (!uninteresting) report_tag(s, head, after, tag_callback, callback_arg);
    p = resume;
  }
}
