// The reader of plain URL list files (-i without --force-html).
#include "html/html_url.h"

#include <cerrno>
#include <cstring>

#include "core/exits.h"
#include "log/log.h"
#include "util/utils.h"

std::optional<urlpos_list> get_urls_file(const char *file) {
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
    if (!line_end) line_end = end;
    const char *b = text, *e = line_end;
    text = line_end + 1;
    while (b < e && c_isspace(*b)) ++b;
    while (e > b && c_isspace(e[-1])) --e;
    if (b == e) continue;
    std::string line(b, e);
    if (opt.base) line = uri_merge(*opt.base, line);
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

std::optional<urlpos_list> get_urls_html(const char *, const char *, bool *, iri *) {
  return std::nullopt;
}

void init_interesting() {}
