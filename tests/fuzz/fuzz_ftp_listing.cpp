// Directory listings: the Unix, Windows NT and VMS parsers (through the
// parser choice of every server type), then the index page written from
// whatever entries came out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "ftp/ftp_ls.h"
#include "url/url.h"
#include "fuzz_support.h"

namespace {
std::string listing, page;
url_ptr u;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = fopen("/dev/null", "w")) stderr = null;
  opt.debug = true;
  setenv("TARVA_TIMEZONE_DIFFERENTIAL", "-3600", 1);
  listing = fuzz::scratch_file("fuzz_ftp_listing");
  page = fuzz::scratch_file("fuzz_ftp_index");
  atexit([] {
    unlink(listing.c_str());
    unlink(page.c_str());
  });
  int err = 0;
  u = url_parse("ftp://user:pw@host:2121/dir/sub/", &err, nullptr, false);
  if (!u) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *fp = fopen(listing.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  for (stype t : {server_unix, server_vms, server_winnt, server_macos, server_other}) {
    fileinfo_list entries = ftp_parse_ls(listing.c_str(), t);
    for (const fileinfo &f : entries) {
      if (f.name.empty() || f.size < 0) abort();
      if (f.type == ft_symlink && t != server_vms && !f.linkto) abort();
    }
    if (ftp_index(page.c_str(), u.get(), entries) != RES_FTP_OK) abort();
  }
  return 0;
}
