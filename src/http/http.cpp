// The HTTP transaction: first version, filled in as the lower layers land.
#include "http/http.h"

#include "log/log.h"

void free_hstat(hstat *hs) {
  hs->location.reset();
  hs->last_modified.reset();
  hs->status_text.reset();
  hs->read_error.reset();
  hs->local_name.reset();
  hs->orig_name.reset();
  hs->status_message.reset();
}

uerr_t gethttp(const url *, hstat *, int *, const url *, iri *, int) {
  return RES_CONNECT_IMPOSSIBLE;
}

uerr_t http_loop(const url *, const url *, std::optional<std::string> *newloc,
                 std::optional<std::string> *, const char *, int *dt,
                 const url *, iri *) {
  if (newloc) newloc->reset();
  if (dt) *dt = 0;
  return RES_CONNECT_IMPOSSIBLE;
}

void register_persistent(const char *, int, int, bool) {}
bool persistent_available_p(const char *, int, bool, bool *) { return false; }
void invalidate_persistent() {}
void get_file_flags(const char *, int *) {}
bool skip_short_body(int, wgint, bool) { return false; }
int body_file_send(int, const char *, wgint, FILE *) { return -1; }
