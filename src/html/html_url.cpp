// Link collection: the tag tables, the tag handlers, get_urls_html, and the
// reader of plain URL list files (-i without --force-html).
#include "html/html_url.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "core/common.h"
#include "core/exits.h"
#include "core/options.h"
#include "css/css_url.h"
#include "html/html_parse.h"
#include "log/log.h"
#include "url/link_collect.h"
#include "util/hash.h"
#include "util/utils.h"

namespace {

using tag_handler = void (*)(int tagid, scanned_tag *tag, collect_context *ctx);

// The handlers are declared ahead because known_tags stores their addresses. They run for end tags
// too, but the scanner reports an end tag without attributes, so each handler then finds nothing
// to read and adds no link.
void tag_find_urls(int tagid, scanned_tag *tag, collect_context *ctx);
void tag_handle_base(int tagid, scanned_tag *tag, collect_context *ctx);
void tag_handle_form(int tagid, scanned_tag *tag, collect_context *ctx);
void tag_handle_link(int tagid, scanned_tag *tag, collect_context *ctx);
void tag_handle_meta(int tagid, scanned_tag *tag, collect_context *ctx);

// The tags that can carry links; the row number is the tag id.
struct tag_info {
  const char *name;
  tag_handler handler;
};
// A row's position is its id: tag_url_attributes repeats these numbers and interesting_tags stores
// them. Inserting or reordering rows shifts the ids after them, so a new tag goes at the end
// unless the other table is renumbered too.
constexpr tag_info known_tags[] = {
    {"a", tag_find_urls},       {"applet", tag_find_urls}, {"area", tag_find_urls},
    {"base", tag_handle_base},  {"bgsound", tag_find_urls}, {"body", tag_find_urls},
    {"embed", tag_find_urls},   {"fig", tag_find_urls},    {"form", tag_handle_form},
    {"frame", tag_find_urls},   {"iframe", tag_find_urls}, {"img", tag_find_urls},
    {"input", tag_find_urls},   {"layer", tag_find_urls},  {"link", tag_handle_link},
    {"meta", tag_handle_meta},  {"object", tag_find_urls}, {"overlay", tag_find_urls},
    {"script", tag_find_urls},  {"table", tag_find_urls},  {"td", tag_find_urls},
    {"th", tag_find_urls},      {"video", tag_find_urls},  {"audio", tag_find_urls},
    {"source", tag_find_urls},
};
constexpr int known_tag_count = int(sizeof known_tags / sizeof known_tags[0]);

// The two values are separate bits, so a row can carry both, as the src of frame (id 9) does.
constexpr int attr_inline = 1; // a page requisite
constexpr int attr_html = 2;   // the target is expected to be HTML

// Which attributes of the tags read by tag_find_urls hold links, by tag id.
struct url_attribute {
  int tagid;
  const char *attr_name;
  int flags;
};
// Rows of one tag must stay next to each other, because tag_find_urls stops at the first row with
// another id. Ids 3, 8, 14 and 15 (base, form, link, meta) have no rows, since their own handlers
// choose the attributes.
constexpr url_attribute tag_url_attributes[] = {
    {0, "href", attr_html},
    {1, "code", attr_inline},
    {2, "href", attr_html},
    {4, "src", attr_inline},
    {5, "background", attr_inline},
    {6, "href", attr_html},
    {6, "src", attr_inline | attr_html},
    {7, "src", attr_inline},
    {9, "src", attr_inline | attr_html},
    {10, "src", attr_inline | attr_html},
    {11, "href", attr_inline},
    {11, "lowsrc", attr_inline},
    {11, "src", attr_inline},
    {12, "src", attr_inline},
    {13, "src", attr_inline | attr_html},
    {16, "data", attr_inline},
    {17, "src", attr_inline | attr_html},
    {18, "src", attr_inline},
    {19, "background", attr_inline},
    {20, "background", attr_inline},
    {21, "background", attr_inline},
    {22, "src", attr_inline},
    {22, "poster", attr_inline},
    {23, "src", attr_inline},
    {23, "poster", attr_inline},
    {24, "src", attr_inline},
};

// Attributes the special handlers read.
constexpr const char *additional_attributes[] = {"rel",  "type",   "http-equiv", "name",
                                                  "content", "action", "style"};

// Built on first use, kept for the process.  Documents scanned side by side
// only read them once built; the first use builds them exactly once.
std::unique_ptr<hash_table<std::string, int>> interesting_tags;
// Handed to the scanner as its attribute filter: an attribute missing from this set never reaches
// a handler, whatever the handler looks for.
std::unique_ptr<string_set> interesting_attributes;
std::once_flag interesting_built;

// The last charset a content-type meta tag declared, in any document; it
// also applies to later documents that declare none.  Shared by every
// document being scanned, so it keeps its own lock.
struct last_meta_charset {
  std::mutex lock;
  std::optional<std::string> charset;
};
last_meta_charset meta_charset;

void meta_charset_set(std::string charset) {
  std::lock_guard<std::mutex> hold(meta_charset.lock);
  meta_charset.charset = std::move(charset);
}

// Returns a copy made while the lock is held, so the caller can go on using it when another
// document replaces the charset.
std::optional<std::string> meta_charset_get() {
  std::lock_guard<std::mutex> hold(meta_charset.lock);
  return meta_charset.charset;
}

// First letters and lengths of the interesting tags: most tags of a page
// (div, span, p, li...) are passed by without hashing their names.
uint32_t interesting_lengths[256];

// Bit number is the length, and lengths of 31 and more share the top bit, which keeps the shift
// within 32 bits. A name of 3 letters gives 8.
uint32_t length_bit(size_t len) { return 1u << (len < 31 ? len : 31); }

// A false answer is certain, a true one only means the hash table must be asked. With the full
// table the entry for 'i' holds 8 for img, 32 for input and 64 for iframe, 104 in all; "ins"
// passes because of img's bit and is then turned down by the lookup. The name must be lower-cased
// already, as the scanner delivers it.
bool tag_may_interest(std::string_view name) {
  return !name.empty() &&
         (interesting_lengths[static_cast<unsigned char>(name[0])] & length_bit(name.size()));
}

// string_cmp_nocase answers nonzero for equal strings, the opposite of strcmp, hence the test
// against 0.
bool ascii_ieq(std::string_view a, std::string_view b) { return string_cmp_nocase(a, b) != 0; }

// The value of the first attribute named `name` (lower case), and its
// index.  The scanner has lower-cased every attribute name already.
const std::string_view *find_attr(const scanned_tag *tag, std::string_view name, int *index_out) {
  for (int i = 0; i < tag->attr_count; ++i)
    if (tag->attrs[i].name == name) {
      if (index_out) *index_out = i;
      return &tag->attrs[i].value;
    }
  return nullptr;
}

// The offset fits 32 bits because get_urls_html turns away files longer than INT32_MAX before
// scanning.
int32_t raw_position(const tag_attribute &a, const collect_context *ctx) {
  return int32_t(a.raw_value_start - ctx->text);
}

// Append the value of attribute `i` as a link at its raw place.
urlpos *append_attr(const scanned_tag *tag, int i, collect_context *ctx) {
  const tag_attribute &a = tag->attrs[i];
  return append_url(a.value, raw_position(a, ctx), a.raw_value_length, ctx);
}

// Walks the attributes in document order and tests each against the tag's rows, so links are
// appended as they stand in the page and not in table order. For an img with src before lowsrc,
// src comes first although its row is last. Repeated attributes are each appended, unlike in the
// handlers that use find_attr.
void tag_find_urls(int tagid, scanned_tag *tag, collect_context *ctx) {
  constexpr int rows = int(sizeof tag_url_attributes / sizeof tag_url_attributes[0]);
  int first = 0;
  while (first < rows && tag_url_attributes[first].tagid != tagid) ++first;
  for (int i = 0; i < tag->attr_count; ++i)
    for (int r = first; r < rows && tag_url_attributes[r].tagid == tagid; ++r) {
      if (tag->attrs[i].name != tag_url_attributes[r].attr_name) continue;
      if (urlpos *up = append_attr(tag, i, ctx)) {
        if (tag_url_attributes[r].flags & attr_inline) up->is_inline = true;
        if (tag_url_attributes[r].flags & attr_html) up->expects_html = true;
      }
    }
}

void tag_handle_base(int, scanned_tag *tag, collect_context *ctx) {
  int i;
  const std::string_view *href = find_attr(tag, "href", &i);
  if (!href) return;
  urlpos *up = append_attr(tag, i, ctx);
  if (!up) return;
  up->not_for_download = true;
  up->is_base = true;
  // Resolved against the parent base and not against an earlier base tag, so a later base tag
  // replaces the earlier one outright. The assignment follows append_attr, so the tag's own href
  // is recorded while ctx->base still has its previous value.
  ctx->base = ctx->parent_base ? uri_merge(ctx->parent_base, *href) : std::string(*href);
}

void tag_handle_form(int, scanned_tag *tag, collect_context *ctx) {
  int i;
  if (!find_attr(tag, "action", &i)) return;
  // The action is recorded with its place in the document but marked so that it is not fetched.
  if (urlpos *up = append_attr(tag, i, ctx)) up->not_for_download = true;
}

// The href is appended first and rel then only sets flags on that record; without a rel it stays a
// plain link. The rel value is compared as a whole, ignoring case, so a longer list of words that
// includes "stylesheet" takes the last branch.
void tag_handle_link(int, scanned_tag *tag, collect_context *ctx) {
  int i;
  if (!find_attr(tag, "href", &i)) return;
  urlpos *up = append_attr(tag, i, ctx);
  if (!up) return;
  const std::string_view *rel = find_attr(tag, "rel", nullptr);
  if (!rel) return;
  if (ascii_ieq(*rel, "stylesheet")) {
    up->is_inline = true;
    up->expects_css = true;
  } else if (ascii_ieq(*rel, "shortcut icon")) {
    up->is_inline = true;
  } else {
    const std::string_view *type = find_attr(tag, "type", nullptr);
    // Other relations count as HTML unless a type attribute says otherwise: no type or "text/html"
    // sets the flag, while "application/rss+xml" leaves it off.
    if (!type || ascii_ieq(*type, "text/html")) up->expects_html = true;
  }
}

inline bool c_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "robots" content: "none", or directives separated by commas.
bool robots_nofollow(std::string_view content) {
  if (ascii_ieq(content, "none")) return true;
  size_t p = 0;
  for (;;) {
    while (p < content.size() && c_blank(content[p])) ++p;
    size_t e = p;
    while (e < content.size() && content[e] != ',' && !c_blank(content[e])) ++e;
    if (ascii_ieq(content.substr(p, e - p), "nofollow")) return true;
    size_t comma = content.find(',', e);
    if (comma == std::string_view::npos) return false;
    p = comma + 1;
  }
}

void tag_handle_meta(int, scanned_tag *tag, collect_context *ctx) {
  const std::string_view *name = find_attr(tag, "name", nullptr);
  const std::string_view *equiv = find_attr(tag, "http-equiv", nullptr);
  // Set only when a content attribute exists; the one branch that reads it tests content first.
  int ci;
  const std::string_view *content = find_attr(tag, "content", &ci);

  // Accepts digits, a ';', optional blanks, then "url=" in any case. "5; URL=next.html" gives a
  // delay of 5 and the link "next.html". Missing digits count as 0, and a refresh without a URL,
  // such as "30", adds no link.
  if (equiv && content && ascii_ieq(*equiv, "refresh")) {
    std::string_view v = *content;
    size_t p = 0;
    int delay = 0;
    // The delay sticks at INT_MAX instead of overflowing. The limit (INT_MAX - 9) / 10 is
    // 214748363, so the largest product plus digit is 2147483639; once at INT_MAX the value is
    // above the limit and stays there.
    for (; p < v.size() && v[p] >= '0' && v[p] <= '9'; ++p)
      delay = delay > (INT_MAX - 9) / 10 ? INT_MAX : delay * 10 + (v[p] - '0');
    if (p >= v.size() || v[p] != ';') return;
    ++p;
    while (p < v.size() && c_blank(v[p])) ++p;
    // The length test comes first so that v[p + 3] is inside the view; p never exceeds v.size(),
    // so the subtraction cannot wrap.
    if (v.size() - p < 4 || !ascii_ieq(v.substr(p, 3), "url") || v[p + 3] != '=') return;
    p += 4;
    while (p < v.size() && c_blank(v[p])) ++p;
    // The record covers the whole content attribute, so that conversion
    // rewrites it as one.
    const tag_attribute &a = tag->attrs[ci];
    if (urlpos *up = append_url(v.substr(p), raw_position(a, ctx), a.raw_value_length, ctx)) {
      up->is_refresh = true;
      up->expects_html = true;
      up->refresh_delay = delay;
    }
  } else if (equiv && content && ascii_ieq(*equiv, "content-type")) {
    // Kept for the whole process and not in ctx; get_urls_html picks it up after the scan.
    if (std::optional<std::string> cs = parse_charset(*content)) meta_charset_set(std::move(*cs));
  } else if (name && content && ascii_ieq(*name, "robots")) {
    // The flag is only ever raised, so a later robots tag cannot cancel an earlier nofollow.
    if (robots_nofollow(*content)) ctx->nofollow = true;
  }
}

// Inline CSS of a style attribute, as written; the CSS side reads its
// character references.
void check_style_attr(scanned_tag *tag, collect_context *ctx) {
  int i;
  if (!find_attr(tag, "style", &i)) return;
  const tag_attribute &a = tag->attrs[i];
  // Works on the raw text because the CSS reader takes offsets into the document, while the
  // decoded value lives in the scanner's pool.
  int32_t pos = raw_position(a, ctx), len = a.raw_value_length;
  if (len > 0 && (a.raw_value_start[0] == '"' || a.raw_value_start[0] == '\'')) {
    ++pos;
    // The raw length counts both quotes. A value written "a:b" has length 5 and leaves 3
    // characters from one past the opening quote; an empty quoted value leaves 0 and is skipped.
    len -= 2;
  }
  if (len > 0) get_urls_css_attribute(ctx, pos, len);
}

// The callback map_html_tags runs for every tag it reports. The tag's own handler goes first, then
// style attributes are read on any tag, even one removed by ignoretags or left out of followtags.
// The contents of a style element are read at its end tag, the only point where the scanner knows
// both ends; a stray end tag has null contents and is skipped.
void collect_tags_mapper(scanned_tag *tag, void *arg) {
  auto *ctx = static_cast<collect_context *>(arg);
  if (tag_may_interest(tag->name))
    if (const int *row = hash_table_get(interesting_tags.get(), tag->name))
      known_tags[*row].handler(*row, tag, ctx);
  check_style_attr(tag, ctx);
  if (tag->is_end_tag && tag->name == "style" && tag->contents_start && tag->contents_end &&
      tag->contents_start <= tag->contents_end)
    get_urls_css(ctx, int32_t(tag->contents_start - ctx->text),
                 int32_t(tag->contents_end - tag->contents_start));
}

} // namespace

void init_interesting() {
  interesting_tags = make_nocase_string_hash_table<int>(25);
  for (int i = 0; i < known_tag_count; ++i) hash_table_put(interesting_tags.get(), known_tags[i].name, i);
  // Ignored tags go out before the followed ones are picked, so a tag named in both lists is not
  // followed.
  for (const std::string &t : opt.ignoretags) hash_table_remove(interesting_tags.get(), t);
  if (!opt.followtags.empty()) {
    // The new table copies the original row numbers, so the ids still index known_tags. Names that
    // are not in the table, unknown or ignored, are left out without a message.
    auto followed = make_nocase_string_hash_table<int>(25);
    for (const std::string &t : opt.followtags)
      if (const int *row = hash_table_get(interesting_tags.get(), t))
        hash_table_put(followed.get(), t, *row);
    interesting_tags = std::move(followed);
  }
  // Must come after the table has its final contents, since a tag without its bit here would never
  // be looked up. Keys from followtags keep the user's spelling, so the first letter is lowered to
  // match the scanner's names.
  std::fill(std::begin(interesting_lengths), std::end(interesting_lengths), 0u);
  for (const auto &cell : *interesting_tags)
    interesting_lengths[static_cast<unsigned char>(c_tolower(cell.key[0]))] |= length_bit(cell.key.size());
  // Gathers the attributes of both tables. The href that base and link need comes in through the
  // rows of a, area and others.
  interesting_attributes = make_nocase_string_hash_table<bool>(10);
  for (const char *a : additional_attributes) hash_table_put(interesting_attributes.get(), a, true);
  for (const url_attribute &a : tag_url_attributes)
    hash_table_put(interesting_attributes.get(), a.attr_name, true);
}

// No value means the file could not be read, whereas a file too large to scan gives an empty list.
// Links come back in the order they were appended, and *meta_disallow_follow is written only when
// the scan has run.
std::optional<urlpos_list> get_urls_html(const char *file, const char *url,
                                         bool *meta_disallow_follow, iri *iri) {
  std::unique_ptr<file_image> fm = tarva_read_file(file);
  if (!fm) {
    logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
    return std::nullopt;
  }
  DEBUGP(("Loaded %s (size %lld).\n", file, (long long)fm->length));
  if (fm->length > INT32_MAX) {
    // Positions in link records are 32-bit offsets.
    logprintf(log_notquiet, _("%s: file too large to scan for links.\n"), file);
    return urlpos_list();
  }

  collect_context ctx;
  ctx.text = fm->content;
  ctx.parent_base = url ? url : opt.base ? opt.base->c_str() : nullptr;
  ctx.document_file = file;
  // Scans running side by side wait here until the tables are complete. Tables already made by a
  // direct call of init_interesting are kept.
  std::call_once(interesting_built, [] {
    if (!interesting_tags) init_interesting();
  });

  int flags = scan_trim_values;
  if (opt.strictcomments) flags |= scan_strict_comments;
  // The tag filter is null on purpose: style attributes and style elements have to be seen on tags
  // that interesting_tags does not hold. Uninteresting tags are sorted out in collect_tags_mapper
  // instead.
  map_html_tags(fm->content, int32_t(fm->length), collect_tags_mapper, &ctx, flags, nullptr,
                interesting_attributes.get());

  // An encoding already set on the iri wins over the meta tag. This runs after the scan so that a
  // charset declared in this very document is included.
  if (iri && !iri->content_encoding)
    if (std::optional<std::string> charset = meta_charset_get())
      set_content_encoding(iri, charset->c_str());
  DEBUGP(("no-follow in %s: %d\n", file, ctx.nofollow ? 1 : 0));
  if (meta_disallow_follow) *meta_disallow_follow = ctx.nofollow;
  return std::move(ctx.links);
}

// One URL a line, with blanks around it trimmed and empty lines skipped. A line that does not
// parse is reported, sets the exit status and is passed over, so the remaining lines are still
// read; only an unreadable file gives no value.
std::optional<urlpos_list> get_urls_file(const char *file, const char *base) {
  if (!base && opt.base) base = opt.base->c_str();
  std::unique_ptr<file_image> fm = tarva_read_file(file);
  if (!fm) {
    logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
    return std::nullopt;
  }
  DEBUGP(("Loaded %s (size %lld).\n", file, (long long)fm->length));
  urlpos_list list;
  const char *text = fm->content, *end = fm->content + fm->length;
  while (text < end) {
    const char *line_end = static_cast<const char *>(memchr(text, '\n', end - text));
    // A last line without a line feed runs to the end of the file.
    if (!line_end) line_end = end;
    const char *b = text, *e = line_end;
    text = line_end + 1;
    while (b < e && c_isspace(*b)) ++b;
    while (e > b && c_isspace(e[-1])) --e;
    if (b == e) continue;
    std::string line(b, e);
    // With a base, the line is merged first and the shorthand rewrite then sees the merged result.
    if (base) line = uri_merge(base, line);
    if (std::optional<std::string> rewritten = rewrite_shorthand_url(line)) line = *rewritten;
    int err = 0;
    url_ptr u = url_parse(line, &err, nullptr, false);
    if (!u) {
      logprintf(log_notquiet, _("%s: Invalid URL %s: %s\n"), file,
                hide_url_password(line).c_str(),
                url_error(line, err).c_str());
      inform_exit_status(RES_URL_ERROR);
      continue;
    }
    auto pos = std::make_unique<urlpos>();
    pos->url = std::move(u);
    list.push_back(std::move(pos));
  }
  return list;
}

