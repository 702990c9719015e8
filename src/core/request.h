// One retrieval's own settings: what a single fetch changes for itself (the
// method and body across a redirection, the robots fetch's flags), handed
// down from the retrieval driver to the protocol loops so that the options
// record stays read-only while URLs are fetched.
#pragma once

#include <optional>
#include <string>

#include "core/options.h"

struct retrieval_request {
  std::optional<std::string> method;    // --method; dropped with the body by a redirection that must not repeat it
  std::optional<std::string> bodydata;  // --body-data
  std::optional<std::string> bodyfile;  // --body-file
  bool timestamping = false;            // -N; off for the robots fetch
  bool spider = false;                  // --spider; off for the robots fetch
  // The user's own credentials (--user, --password, credential --header
  // lines, the URL's user part) go only to the origin the user named:
  // scheme, host and port together.  False after a redirection elsewhere.
  bool own_origin = true;
};

// The record of an ordinary retrieval: every field as the options give it.
retrieval_request request_defaults(const options &o);
