// Content codings of a response body: what the request asks for, which
// codings of an answer are to be undone, and the output stream that undoes
// them on the way to the local file.
//
// The body reader writes to a stdio stream and knows nothing of codings;
// the stream handed to it here decodes what it is given and writes the
// result to the real output.  So the reader's counts, its gauge and the
// WARC copy all see the bytes as they crossed the network, and only the
// local file gets them decoded.
#include <cerrno>
#include <cstdio>
#include <string>

#include "codec/codec.h"
#include "core/options.h"
#include "http/http_internal.h"
#include "log/log.h"
#include "log/quote.h"

std::optional<std::string> accept_encoding_value(const hstat *hs) {
  if (opt.compression == compression_none) return std::nullopt;
  // A range of a coded body cannot be joined to a decoded file.
  if (opt.alwaysrest || hs->restart_at > 0 || opt.startpos >= 0) return std::string("identity");
  return std::string(opt.compression == compression_gzip ? "gzip" : codec_accept_all);
}

namespace {

// Every Content-Encoding line of the response as one list: a server may
// name each coding on a line of its own.
std::string content_encoding(const response *resp) {
  std::string all;
  std::string_view value;
  for (int i = 0; (i = resp_header_locate(resp, "Content-Encoding", i, &value)) != -1; ++i) {
    if (!all.empty()) all += ", ";
    all += value;
  }
  return all;
}

} // namespace

std::optional<std::vector<codec_kind>> codings_to_undo(const http_exchange &x) {
  if (!x.asked_compression) return std::nullopt;
  std::string value = content_encoding(x.resp.get());
  if (value.empty()) return std::nullopt;
  std::optional<std::vector<codec_kind>> kinds = codec_parse_encodings(value);
  // Anything but what was asked for is saved as it came.
  if (!kinds || kinds->empty()) return std::nullopt;
  if (opt.compression == compression_gzip)
    for (codec_kind k : *kinds)
      if (k != codec_kind::gzip) return std::nullopt;
  return kinds;
}

namespace {

ssize_t decoding_write(void *cookie, const char *buf, size_t size) {
  auto *d = static_cast<decoding_output *>(cookie);
  d->received += size;
  d->status = codec_decoder_feed(d->decoder.get(), buf, size,
                                 codec_bomb_limit(static_cast<uint64_t>(opt.quota), d->received));
  if (d->status == codec_status::ok) return static_cast<ssize_t>(size);
  errno = d->status == codec_status::sink_failed ? d->write_errno : EINVAL;
  return -1;
}

int decoding_close(void *) { return 0; }

} // namespace

bool decoding_output_open(decoding_output *d, const std::vector<codec_kind> &kinds, FILE *out) {
  d->out = out;
  d->decoder = codec_decoder_new(kinds, [d](const char *data, size_t size) {
    if (fwrite(data, 1, size, d->out) == size) return true;
    d->write_errno = errno;
    return false;
  });
  if (!d->decoder) return false;
  cookie_io_functions_t io{};
  io.write = decoding_write;
  io.close = decoding_close;
  d->stream = fopencookie(d, "w", io);
  if (!d->stream) return false;
  // Each piece goes to the decoder as the reader hands it over.
  setvbuf(d->stream, nullptr, _IONBF, 0);
  return true;
}

codec_status decoding_output_close(decoding_output *d, bool body_complete) {
  if (d->stream) fclose(d->stream);
  d->stream = nullptr;
  if (d->status != codec_status::ok || !body_complete) return d->status;
  d->status = codec_decoder_finish(d->decoder.get(),
                                   codec_bomb_limit(static_cast<uint64_t>(opt.quota), d->received));
  return d->status;
}

void report_decode_failure(const http_exchange &x, codec_status status) {
  std::string value = content_encoding(x.resp.get());
  const hstat *hs = x.hs;
  logprintf(log_notquiet, _("Cannot decode the body of %s (Content-Encoding: %s): %s.\n"),
            quote_n(0, hs->local_name ? *hs->local_name : std::string("-")).c_str(),
            escnonprint(value.c_str()).c_str(), codec_strerror(status));
}
