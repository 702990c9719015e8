// Resolving one found link into a link record.
#include "url/link_collect.h"

#include <algorithm>

#include "core/common.h"
#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/iri.h"

namespace {

// The first link of a page: the charset its links are read in (the local
// encoding is the best guess here, and the text is taken to UTF-8 where it
// converts) and the room for remembered parses.
void links_start(collect_context *ctx) {
  ctx->links_started = true;
  set_uri_encoding(&ctx->link_iri, opt.localencoding ? opt.localencoding->c_str() : nullptr, true);
  ctx->memo = std::make_unique<std::array<collect_context::parse_memo, 256>>();
}

size_t memo_slot(std::string_view text) {
  size_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h & 255;
}

// TEXT parsed as a link of the page, or null (ERR set): a text the page
// named lately is not parsed again.
std::shared_ptr<url> parse_link(std::string_view text, int *err, collect_context *ctx) {
  collect_context::parse_memo &m = (*ctx->memo)[memo_slot(text)];
  if (m.parsed && m.merged == text) return m.parsed;
  // Each parse starts from the page's state: conversion leaves its marks.
  iri &i = ctx->link_iri;
  i.content_encoding.reset();
  i.unconverted_url.reset();
  i.to_utf8 = true;
  std::shared_ptr<url> parsed = url_parse(text, err, &i, false);
  if (parsed) {
    m.merged.assign(text);
    m.parsed = parsed;
  }
  return parsed;
}

// Whether the list has room for one more record; the first refusal is
// logged.
bool links_room(collect_context *ctx) {
  if (opt.maxlinksperpage <= 0 || ctx->links.size() < size_t(opt.maxlinksperpage)) return true;
  if (!ctx->links_full)
    logprintf(log_verbose, _("%s: more than %d links; the rest are ignored.\n"),
              ctx->document_file ? ctx->document_file : "", opt.maxlinksperpage);
  ctx->links_full = true;
  return false;
}

} // namespace

urlpos *append_url(std::string_view link, int32_t position, int32_t length,
                   collect_context *ctx) {
  if (!links_room(ctx)) return nullptr;
  if (!ctx->links_started) links_start(ctx);
  const bool has_scheme = url_has_scheme(link);
  const char *base = ctx->base ? ctx->base->c_str() : ctx->parent_base;
  const char *doc = ctx->document_file ? ctx->document_file : "";

  std::shared_ptr<url> parsed;
  int err = 0;
  if (base) {
    std::string full = uri_merge(base, link);
    DEBUGP(("%s: merge(%s, %s) -> %s\n", doc, escnonprint(base).c_str(),
            escnonprint(std::string(link).c_str()).c_str(), escnonprint(full.c_str()).c_str()));
    parsed = parse_link(full, &err, ctx);
    if (!parsed) {
      DEBUGP(("%s: merged link \"%s\" doesn't parse.\n", doc, escnonprint(full.c_str()).c_str()));
      return nullptr;
    }
  } else {
    const std::string link_text(link);
    DEBUGP(("%s: no base, merge will use \"%s\".\n", doc, escnonprint(link_text.c_str()).c_str()));
    if (!has_scheme) {
      logprintf(log_notquiet, _("%s: Cannot resolve incomplete link %s.\n"), doc,
                escnonprint(link_text.c_str()).c_str());
      return nullptr;
    }
    parsed = parse_link(link_text, &err, ctx);
    if (!parsed) {
      DEBUGP(("%s: link \"%s\" doesn't parse.\n", doc, escnonprint(link_text.c_str()).c_str()));
      return nullptr;
    }
  }
  DEBUGP(("appending %s to urlpos.\n", quote(url_string(parsed.get(), auth_hide_password)).c_str()));
  auto rec = std::make_unique<urlpos>();
  rec->url = std::move(parsed);
  rec->position = position;
  rec->length = length;
  rec->was_relative = !has_scheme && !(link.size() && link[0] == '/');
  rec->was_complete = has_scheme;

  // Links mostly arrive in document order, so the place is nearly always
  // the end; of two links at one position the later-found comes first.
  auto at = std::lower_bound(ctx->links.begin(), ctx->links.end(), position,
                             [](const std::unique_ptr<urlpos> &l, int32_t pos) {
                               return l->position < pos;
                             });
  return ctx->links.insert(at, std::move(rec))->get();
}
