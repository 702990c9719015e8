// Content decoding: undoing the codings a server names in Content-Encoding
// (gzip, deflate, br, zstd, and stacks of them) while the body streams in.
// A decoder is fed the body as it arrives and hands decoded bytes to a
// callback; it reports data that does not decode, a stream cut short,
// bytes after the end of a stream, and output that grows past a bound the
// caller sets (a compression bomb).
//
// Which codings to ask for and what to do with one this module does not
// know stay with the caller: codec_parse_encodings only says whether every
// listed coding can be undone.
//
// Ownership: codec_decoder_new returns a decoder owned by the caller; it
// keeps the sink it was given and calls it only from feed and finish.
// Nothing here is shared between decoders, so each transfer may own one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class codec_kind {
  gzip,     // also "x-gzip"; concatenated members are one stream
  deflate,  // zlib-wrapped as the standard says, or raw as some servers send
  br,
  zstd,     // concatenated frames are one stream
};

// Longest stack of codings accepted; each costs a decoder state and buffer.
inline constexpr size_t codec_max_stack = 4;

// What a server may be offered in Accept-Encoding: every coding this build
// can undo.
inline constexpr const char *codec_accept_all = "gzip, deflate, br, zstd";

// The codings of a Content-Encoding value in the order they were applied
// (the first listed was applied first).  Names compare without regard to
// case; "identity" and empty items are dropped.  Nullopt when one of them is
// not a coding this module can undo (its name goes to UNKNOWN, when given),
// or when more than codec_max_stack are listed.
std::optional<std::vector<codec_kind>> codec_parse_encodings(std::string_view value,
                                                             std::string *unknown = nullptr);

// The canonical token: "gzip", "deflate", "br", "zstd".
const char *codec_name(codec_kind kind);

enum class codec_status {
  ok,
  corrupt,      // the data does not decode
  truncated,    // the stream ended before its end mark (seen at finish)
  trailing,     // bytes follow the end of the stream
  too_large,    // the decoded size passed the limit
  sink_failed,  // the sink returned false
};

// A translated sentence for a status other than ok.
const char *codec_strerror(codec_status status);

// Receives decoded bytes; returning false stops decoding with sink_failed.
using codec_sink = std::function<bool(const char *data, size_t size)>;

// Ratio of decoded to received bytes past which a body counts as a bomb.
inline constexpr uint64_t codec_max_ratio = 1000;

// The bound the caller passes to feed and finish: min(QUOTA, codec_max_ratio
// times RECEIVED), QUOTA 0 meaning none.  Saturates instead of wrapping.
uint64_t codec_bomb_limit(uint64_t quota, uint64_t received);

struct codec_decoder;
struct codec_decoder_deleter {
  void operator()(codec_decoder *dec) const;
};
using codec_decoder_ptr = std::unique_ptr<codec_decoder, codec_decoder_deleter>;

// A decoder for the codings APPLIED (as codec_parse_encodings gives them),
// undone last first.  An empty list passes the bytes through unchanged
// (still under the limit).
codec_decoder_ptr codec_decoder_new(const std::vector<codec_kind> &applied, codec_sink sink);

// Decode the next SIZE bytes of the body.  No stage's output, and so not
// the sink's total, ever goes past LIMIT bytes: the piece that would cross
// it is cut at the limit, delivered, and too_large returned.  After any
// status other than ok the decoder is spent and repeats that status.
codec_status codec_decoder_feed(codec_decoder *dec, const char *data, size_t size,
                                uint64_t limit);

// The body has ended: truncated when a stream is incomplete.  A body of no
// bytes at all decodes to nothing without complaint, as servers send for
// empty files.
codec_status codec_decoder_finish(codec_decoder *dec, uint64_t limit);

// Bytes handed to the sink so far.
uint64_t codec_decoder_output(const codec_decoder *dec);
