// Resolving one found link into a link record.
#include "url/link_collect.h"

#include <algorithm>

#include "core/common.h"
#include "core/options.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/iri.h"

urlpos *append_url(std::string_view link, int32_t position, int32_t length,
                   collect_context *ctx) {
  const bool has_scheme = url_has_scheme(link);
  const char *base = ctx->base ? ctx->base->c_str() : ctx->parent_base;
  const char *doc = ctx->document_file ? ctx->document_file : "";
  // Links are written in the document's encoding; the local encoding is
  // the best guess here, and the text is taken to UTF-8 where it converts.
  // Each link parses with a record of its own: documents may be scanned
  // side by side.
  iri link_iri;
  iri *tmp = &link_iri;
  set_uri_encoding(tmp, opt.localencoding ? opt.localencoding->c_str() : nullptr, true);
  tmp->to_utf8 = true;

  url_ptr parsed;
  int err = 0;
  if (base) {
    std::string full = uri_merge(base, link);
    DEBUGP(("%s: merge(%s, %s) -> %s\n", doc, escnonprint(base).c_str(),
            escnonprint(std::string(link).c_str()).c_str(), escnonprint(full.c_str()).c_str()));
    parsed = url_parse(full, &err, tmp, false);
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
    parsed = url_parse(link_text, &err, tmp, false);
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
