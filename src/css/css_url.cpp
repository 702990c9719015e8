// Links in CSS stretches and files, through the CSS tokenizer.
#include "css/css_url.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/options.h"
#include "css/css_links.h"
#include "log/log.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/utils.h"

namespace {

// The character a reference at S stands for (its UTF-8 bytes) and the
// reference's length; nothing when S does not start a reference.
bool char_reference(std::string_view s, std::string *out, size_t *used) {
  static const struct {
    std::string_view name, text;
  } named[] = {{"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}};
  for (const auto &n : named)
    if (s.size() >= n.name.size() && c_strcaseeq(s.substr(0, n.name.size()), n.name)) {
      *out = n.text;
      *used = n.name.size();
      return true;
    }
  if (s.size() < 4 || s[0] != '&' || s[1] != '#') return false;
  bool hex = s[2] == 'x' || s[2] == 'X';
  size_t i = hex ? 3 : 2, digits = 0;
  uint32_t cp = 0;
  for (; i < s.size() && digits < 7; ++i, ++digits) {
    char c = s[i];
    if (!(hex ? c_isxdigit(c) : c_isdigit(c))) break;
    uint32_t d = c_isdigit(c) ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
    cp = cp * (hex ? 16 : 10) + d;
  }
  if (digits == 0 || i >= s.size() || s[i] != ';' || cp == 0 || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  out->clear();
  if (cp < 0x80) {
    *out += char(cp);
  } else if (cp < 0x800) {
    *out += char(0xC0 | (cp >> 6));
    *out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += char(0xE0 | (cp >> 12));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  } else {
    *out += char(0xF0 | (cp >> 18));
    *out += char(0x80 | ((cp >> 12) & 0x3F));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  }
  *used = i + 1;
  return true;
}

// Narrow REF to the URL inside a pair of quote references and decode the
// references in what is left.
void unquote_attribute_reference(const char *text, css_reference *ref) {
  std::string_view u(text + ref->position, ref->length);
  std::string first, last;
  size_t n = 0, m = 0;
  if (char_reference(u, &first, &n) && (first == "\"" || first == "'")) {
    // The closing one is the last reference, ending the URL.
    size_t at = u.rfind('&');
    if (at != std::string_view::npos && at >= n && char_reference(u.substr(at), &last, &m) &&
        at + m == u.size() && last == first) {
      ref->position += n;
      ref->length = at - n;
      u = std::string_view(text + ref->position, ref->length);
    }
  }
  std::string decoded, c;
  for (size_t i = 0; i < u.size();) {
    if (u[i] == '&' && char_reference(u.substr(i), &c, &n)) {
      decoded += c;
      i += n;
    } else {
      decoded += u[i++];
    }
  }
  ref->url = std::move(decoded);
}

void append_css_links(collect_context *ctx, int32_t offset, int32_t length, bool in_attribute) {
  if (!ctx->text || offset < 0 || length <= 0) return;
  for (css_reference &ref : css_find_references(ctx->text + offset, static_cast<size_t>(length))) {
    if (in_attribute) unquote_attribute_reference(ctx->text + offset, &ref);
    urlpos *up = append_url(ref.url, offset + static_cast<int32_t>(ref.position),
                            static_cast<int32_t>(ref.length), ctx);
    if (!up) continue;
    up->is_inline = true;
    up->from_css = true;
    // An imported stylesheet is scanned in turn; other targets are plain
    // requisites (images, fonts).
    if (ref.is_import) up->expects_css = true;
  }
  DEBUGP(("\n"));
}

} // namespace

void get_urls_css(collect_context *ctx, int32_t offset, int32_t length) {
  append_css_links(ctx, offset, length, false);
}

void get_urls_css_attribute(collect_context *ctx, int32_t offset, int32_t length) {
  append_css_links(ctx, offset, length, true);
}

std::optional<urlpos_list> get_urls_css_file(const char *file, const char *url) {
  std::unique_ptr<file_image> fm = tarva_read_file(file);
  if (!fm) {
    logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
    return std::nullopt;
  }
  DEBUGP(("Loaded %s (size %s).\n", file, number_to_static_string(fm->length).c_str()));
  if (fm->length > INT32_MAX) {
    // Positions in link records are 32-bit offsets; a part of a stylesheet
    // would give a part of its links, so none are taken, as for HTML.
    logprintf(log_notquiet, _("%s: file too large to scan for links.\n"), file);
    return urlpos_list();
  }
  collect_context ctx;
  ctx.text = fm->content;
  ctx.parent_base = url ? url : (opt.base ? opt.base->c_str() : nullptr);
  ctx.document_file = file;
  get_urls_css(&ctx, 0, static_cast<int32_t>(fm->length));
  return std::move(ctx.links);
}
