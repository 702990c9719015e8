// Provisional retrieval driver: refuses every URL until the protocol loops
// are wired in, so no run reports success for work it did not do.
#include "retr/retr.h"

#include "log/log.h"
#include "log/quote.h"

uerr_t retrieve_url(url *, const char *origurl, std::optional<std::string> *,
                    std::optional<std::string> *, const char *, int *, bool,
                    iri *, bool register_status) {
  logprintf(log_notquiet, _("%s: retrieval is not available in this build yet.\n"),
            quote(origurl));
  return register_status ? inform_exit_status(RES_CONNECT_IMPOSSIBLE) : RES_CONNECT_IMPOSSIBLE;
}

uerr_t retrieve_from_file(const char *file, bool, int *count) {
  if (count) *count = 0;
  logprintf(log_notquiet, _("%s: reading input files is not available in this build yet.\n"),
            quote(file));
  return RES_CONNECT_IMPOSSIBLE;
}
