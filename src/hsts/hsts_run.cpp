// The run's known HSTS hosts, read once and written back at the end.
#include "hsts/hsts_run.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/options.h"
#include "hsts/hsts.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/url.h"

namespace {

// The store has its own lock and changed is atomic, as transfers may learn hosts at the same time.
// The file name has neither: it is set once inside the_store's call_once and only read afterwards.
struct run_store {
  std::unique_ptr<hsts_store> store = hsts_store_new();
  std::optional<std::string> file;  // none: kept in memory for this run only
  std::atomic<bool> changed{false};
};

void report_load(const std::string &file, const hsts_load_result &r) {
  if (!r.ok) {
    logprintf(log_notquiet, _("Cannot read the HSTS file %s: %s\n"), quote(file).c_str(),
              strerror(r.error));
    return;
  }
  for (const hsts_warning &w : r.warnings)
    logprintf(log_notquiet, _("%s:%u: %s; line skipped.\n"), quote(file).c_str(), w.line, w.problem);
  // With 25 lines skipped and 10 listed, this reports 15 more.
  if (r.skipped > r.warnings.size())
    logprintf(log_notquiet, _("%s: %lu more lines skipped.\n"), quote(file).c_str(),
              static_cast<unsigned long>(r.skipped - r.warnings.size()));
}

// Loaded the first time any transfer needs it.
run_store &the_store() {
  static run_store rs;
  static std::once_flag loaded;
  // Transfers arriving during the load wait here until it is done, so none of them matches against
  // a half-filled store. If the load fails, the run goes on with an empty one.
  std::call_once(loaded, [] {
    rs.file = opt.hstsfile ? opt.hstsfile : hsts_default_file();
    if (!rs.file) return;
    hsts_load_result r = hsts_store_load(rs.store.get(), *rs.file, time(nullptr));
    report_load(*rs.file, r);
  });
  return rs;
}

// Callers ask this before the_store(), so with the option off the file is not even read.
bool store_in_use() { return opt.hsts; }

} // namespace

bool hsts_upgrade_url(url *u) {
  if (!store_in_use() || u->scheme != scheme_http) return false;
  if (!hsts_store_match(the_store().store.get(), u->host, time(nullptr))) return false;
  u->scheme = scheme_https;
  // Only the default port moves, 80 to 443; an explicit 8080 stays and is then spoken to over
  // https.
  if (u->port == scheme_default_port(scheme_http)) u->port = scheme_default_port(scheme_https);
  // The text form is rebuilt after scheme and port have changed. It keeps the password, which is
  // why the log line hides it.
  u->url = url_string(u, auth_show);
  logprintf(log_verbose, _("%s is a known HSTS host: asking for %s.\n"), quote_n(0, u->host).c_str(),
            quote_n(1, hide_url_password(u->url)).c_str());
  return true;
}

void hsts_learn(std::string_view host, std::string_view value) {
  if (!store_in_use()) return;
  std::optional<hsts_policy> policy = hsts_parse_header(value);
  if (!policy) {
    DEBUGP(("Ignoring Strict-Transport-Security header that does not parse.\n"));
    return;
  }
  run_store &rs = the_store();
  if (hsts_store_update(rs.store.get(), host, *policy, time(nullptr))) rs.changed = true;
}

void hsts_finish() {
  if (!store_in_use()) return;
  run_store &rs = the_store();
  // Without a change the file is left alone.
  if (!rs.changed || !rs.file) return;
  int error = 0;
  if (!hsts_store_save(rs.store.get(), *rs.file, time(nullptr), &error)) {
    logprintf(log_notquiet, _("Cannot write the HSTS file %s: %s\n"), quote(*rs.file).c_str(),
              strerror(error));
    // changed stays true, so a further call would try the save again.
    return;
  }
  rs.changed = false;
}
