// The request record's start: the options as the user gave them.
#include "core/request.h"

retrieval_request request_defaults(const options &o) {
  retrieval_request r;
  r.method = o.method;
  r.bodydata = o.bodydata;
  r.bodyfile = o.bodyfile;
  r.timestamping = o.timestamping;
  r.spider = o.spider;
  return r;
}
