// Links in CSS stretches and files, through the CSS tokenizer.
#include "css/css_url.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/options.h"
#include "css/css_links.h"
#include "log/log.h"
#include "util/numbers.h"
#include "util/utils.h"

void get_urls_css(collect_context *ctx, int32_t offset, int32_t length) {
  if (!ctx->text || offset < 0 || length <= 0) return;
  for (const css_reference &ref : css_find_references(ctx->text + offset, static_cast<size_t>(length))) {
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

std::optional<urlpos_list> get_urls_css_file(const char *file, const char *url) {
  std::unique_ptr<file_image> fm = tarva_read_file(file);
  if (!fm) {
    logprintf(log_notquiet, "%s: %s\n", file, strerror(errno));
    return std::nullopt;
  }
  DEBUGP(("Loaded %s (size %s).\n", file, number_to_static_string(fm->length)));
  collect_context ctx;
  ctx.text = fm->content;
  ctx.parent_base = url ? url : (opt.base ? opt.base->c_str() : nullptr);
  ctx.document_file = file;
  // Offsets are 32-bit in link records; a stylesheet past 2 GiB is scanned
  // up to there.
  wgint len = fm->length > INT32_MAX ? INT32_MAX : fm->length;
  get_urls_css(&ctx, 0, static_cast<int32_t>(len));
  return std::move(ctx.links);
}
