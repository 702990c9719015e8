// Content decoding.  The first byte picks the game:
//  - even: the rest is a body, compressed here with one or two of the codings
//    (zlib, raw deflate, gzip, brotli, zstd) and decoded in pieces of a size
//    the input chooses; it must come back whole and clean.
//  - odd: the rest is a coded body of the codings the next byte chooses,
//    decoded under min(quota, 1000 x received) with a quota the input
//    chooses; nothing may crash or hang, and no call may deliver more than
//    the limit it was given.
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace {

std::string zlib_pack(const std::string &in, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string brotli_pack(const std::string &in) {
  size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n ? n : 16, '\0');
  n = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t *>(in.data()), &n,
                             reinterpret_cast<uint8_t *>(out.data())))
    abort();
  out.resize(n);
  return out;
}

std::string zstd_pack(const std::string &in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) abort();
  out.resize(n);
  return out;
}

// Coding number K (0..4) applied to IN, and its Content-Encoding token.
std::string pack(unsigned k, const std::string &in, std::string *token) {
  switch (k % 5) {
    case 0: *token = "deflate"; return zlib_pack(in, 15);
    case 1: *token = "deflate"; return zlib_pack(in, -15);
    case 2: *token = "gzip"; return zlib_pack(in, 15 + 16);
    case 3: *token = "br"; return brotli_pack(in);
    default: *token = "zstd"; return zstd_pack(in);
  }
}

void round_trip(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const std::string body(reinterpret_cast<const char *>(data + 3), size - 3);
  std::string first, second;
  std::string coded = pack(data[0] >> 1, body, &first);
  std::string header = first;
  if (data[1] & 0x80) {
    coded = pack(data[1], coded, &second);
    header += ", " + second;
  }
  auto kinds = codec_parse_encodings(header);
  if (!kinds) abort();
  std::string out;
  auto dec = codec_decoder_new(*kinds, [&](const char *p, size_t n) {
    out.append(p, n);
    return true;
  });
  size_t step = data[2] % 97 + 1;
  for (size_t at = 0; at < coded.size(); at += step) {
    size_t n = std::min(step, coded.size() - at);
    if (codec_decoder_feed(dec.get(), coded.data() + at, n, UINT64_MAX) != codec_status::ok)
      abort();
  }
  if (codec_decoder_finish(dec.get(), UINT64_MAX) != codec_status::ok) abort();
  if (out != body) abort();
}

void garbage(const uint8_t *data, size_t size) {
  if (size < 3) return;
  static const codec_kind kinds[] = {codec_kind::gzip, codec_kind::deflate, codec_kind::br,
                                     codec_kind::zstd};
  std::vector<codec_kind> applied;
  for (unsigned bits = data[1], n = bits >> 6; n > 0; --n, bits >>= 2)
    applied.push_back(kinds[bits & 3]);
  uint64_t quota = data[2] ? uint64_t{data[2]} << 12 : 0;
  uint64_t limit = 0, delivered = 0;
  bool over = false;
  auto dec = codec_decoder_new(applied, [&](const char *, size_t n) {
    delivered += n;
    if (delivered > limit) over = true;
    return true;
  });
  data += 3;
  size -= 3;
  uint64_t received = 0;
  size_t step = size / 7 + 1;
  codec_status st = codec_status::ok;
  for (size_t at = 0; at < size && st == codec_status::ok; at += step) {
    size_t n = std::min(step, size - at);
    received += n;
    limit = codec_bomb_limit(quota, received);
    st = codec_decoder_feed(dec.get(), reinterpret_cast<const char *>(data) + at, n, limit);
  }
  codec_decoder_finish(dec.get(), limit);
  if (over || delivered != codec_decoder_output(dec.get())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    garbage(data + 1, size - 1);
  else
    round_trip(data, size);
  return 0;
}
