// Content decoding: one stage per coding, chained so that each stage's
// output is the next one's input and the last one's goes to the sink.
// Every stage counts what it produces against the limit, so a bomb is
// stopped wherever in the stack it goes off.
#include "codec/codec.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/common.h"
#include "util/strutil.h"

namespace {

constexpr size_t out_chunk = 16384;

struct stage;

}  // namespace

struct codec_decoder {
  std::vector<std::unique_ptr<stage>> stages;  // in decoding order
  std::vector<uint64_t> produced;              // bytes each stage has put out
  codec_sink sink;
  uint64_t limit = 0;
  uint64_t delivered = 0;
  codec_status failed = codec_status::ok;
};

namespace {

// Where a stage puts its output: the next stage, or the sink.
struct output {
  codec_decoder *dec;
  size_t self;
  codec_status put(const uint8_t *data, size_t size);
};

struct stage {
  virtual ~stage() = default;
  // Decode all of DATA, putting what comes out to OUT.
  virtual codec_status feed(const uint8_t *data, size_t size, output &out) = 0;
  // The input has ended.
  virtual codec_status finish(output &out) = 0;
};

codec_status output::put(const uint8_t *data, size_t size) {
  if (size == 0) return codec_status::ok;
  uint64_t &made = dec->produced[self];
  uint64_t room = dec->limit > made ? dec->limit - made : 0;
  size_t take = static_cast<size_t>(std::min<uint64_t>(size, room));
  made += take;
  codec_status st = codec_status::ok;
  if (take > 0) {
    if (self + 1 < dec->stages.size()) {
      output next{dec, self + 1};
      st = dec->stages[self + 1]->feed(data, take, next);
    } else if (!dec->sink(reinterpret_cast<const char *>(data), take)) {
      st = codec_status::sink_failed;
    } else {
      dec->delivered += take;
    }
  }
  if (st != codec_status::ok) return st;
  return take < size ? codec_status::too_large : codec_status::ok;
}

// No coding at all: the bytes pass through, still under the limit.
struct identity_stage final : stage {
  codec_status feed(const uint8_t *data, size_t size, output &out) override {
    return out.put(data, size);
  }
  codec_status finish(output &) override { return codec_status::ok; }
};

// Bytes that must open the next member of a stream after a complete one.
// They may arrive split across feeds, so they are held until all are in.
// Returns ok with *READY set once HELD is a complete, matching opening;
// trailing as soon as a byte does not match.
codec_status gate_take(std::string *held, size_t magic_size, const uint8_t *&data,
                       size_t &size, bool (*matches)(const std::string &), bool *ready) {
  size_t need = magic_size - held->size();
  size_t take = std::min(need, size);
  held->append(reinterpret_cast<const char *>(data), take);
  data += take;
  size -= take;
  *ready = held->size() == magic_size && matches(*held);
  if (held->size() == magic_size && !*ready) return codec_status::trailing;
  return codec_status::ok;
}

// ---------------------------------------------------------------------------
// gzip and deflate through zlib

class zlib_stage : public stage {
 public:
  ~zlib_stage() override {
    if (initialised_) inflateEnd(&zs_);
  }

 protected:
  // WINDOW_BITS as for inflateInit2: 15 + 16 gzip, 15 zlib, -15 raw.
  bool start(int window_bits) {
    memset(&zs_, 0, sizeof zs_);
    initialised_ = inflateInit2(&zs_, window_bits) == Z_OK;
    return initialised_;
  }
  // Inflate from DATA until it is used up or the stream ends (ended_ is
  // then set and DATA points past the end).
  codec_status inflate_some(const uint8_t *&data, size_t &size, output &out) {
    if (!initialised_) return codec_status::corrupt;
    started_ = true;
    for (;;) {
      uInt slice = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
      zs_.next_in = const_cast<Bytef *>(data);
      zs_.avail_in = slice;
      zs_.next_out = buf_;
      zs_.avail_out = sizeof buf_;
      int ret = inflate(&zs_, Z_NO_FLUSH);
      size_t used = slice - zs_.avail_in;
      size_t made = sizeof buf_ - zs_.avail_out;
      data += used;
      size -= used;
      codec_status st = out.put(buf_, made);
      if (st != codec_status::ok) return st;
      if (ret == Z_STREAM_END) {
        ended_ = true;
        return codec_status::ok;
      }
      if (ret == Z_BUF_ERROR && size == 0) return codec_status::ok;
      // zlib promises progress whenever it answers Z_OK; anything else
      // (a data error, a preset dictionary nobody can supply) is corrupt.
      if (ret != Z_OK || (used == 0 && made == 0)) return codec_status::corrupt;
      if (size == 0 && zs_.avail_out != 0) return codec_status::ok;
    }
  }

  z_stream zs_;
  bool initialised_ = false;
  bool started_ = false;  // some input reached zlib
  bool ended_ = false;    // the current member or stream is complete
  uint8_t buf_[out_chunk];
};

// gzip: one or more members, each opening with 1f 8b.
class gzip_stage final : public zlib_stage {
 public:
  gzip_stage() { start(15 + 16); }
  codec_status feed(const uint8_t *data, size_t size, output &out) override {
    while (size > 0) {
      if (!ended_) {
        codec_status st = inflate_some(data, size, out);
        if (st != codec_status::ok) return st;
        continue;
      }
      bool ready = false;
      codec_status st = gate_take(&held_, 2, data, size, is_gzip_magic, &ready);
      if (st != codec_status::ok || !ready) return st;
      if (inflateReset(&zs_) != Z_OK) return codec_status::corrupt;
      ended_ = false;
      std::string opening;
      opening.swap(held_);
      const uint8_t *p = reinterpret_cast<const uint8_t *>(opening.data());
      size_t n = opening.size();
      st = inflate_some(p, n, out);
      if (st != codec_status::ok) return st;
    }
    return codec_status::ok;
  }
  codec_status finish(output &) override {
    if (!held_.empty()) return codec_status::trailing;
    return started_ && !ended_ ? codec_status::truncated : codec_status::ok;
  }

 private:
  static bool is_gzip_magic(const std::string &s) { return s == "\x1f\x8b"; }
  std::string held_;
};

// deflate: the zlib wrapper the standard names, or the raw deflate data
// that some servers send instead.  The first two bytes tell them apart: a
// zlib header names method 8 and is a multiple of 31 read as a 16-bit
// number.
class deflate_stage final : public zlib_stage {
 public:
  codec_status feed(const uint8_t *data, size_t size, output &out) override {
    if (ended_) return size ? codec_status::trailing : codec_status::ok;
    if (!initialised_) {
      size_t take = std::min<size_t>(2 - head_.size(), size);
      head_.append(reinterpret_cast<const char *>(data), take);
      data += take;
      size -= take;
      if (head_.size() < 2) return codec_status::ok;
      if (!start(zlib_header(head_) ? 15 : -15)) return codec_status::corrupt;
      const uint8_t *p = reinterpret_cast<const uint8_t *>(head_.data());
      size_t n = head_.size();
      codec_status st = inflate_some(p, n, out);
      if (st != codec_status::ok) return st;
      if (ended_) return n || size ? codec_status::trailing : codec_status::ok;
    }
    if (size == 0) return codec_status::ok;
    codec_status st = inflate_some(data, size, out);
    if (st != codec_status::ok) return st;
    return size ? codec_status::trailing : codec_status::ok;
  }
  codec_status finish(output &) override {
    if (!initialised_) return head_.empty() ? codec_status::ok : codec_status::truncated;
    return ended_ ? codec_status::ok : codec_status::truncated;
  }

 private:
  static bool zlib_header(const std::string &h) {
    unsigned cmf = static_cast<unsigned char>(h[0]), flg = static_cast<unsigned char>(h[1]);
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
  }
  std::string head_;  // the first bytes, until there are two
};

// ---------------------------------------------------------------------------
// br

class brotli_stage final : public stage {
 public:
  brotli_stage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~brotli_stage() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }
  codec_status feed(const uint8_t *data, size_t size, output &out) override {
    if (!state_) return codec_status::corrupt;
    if (ended_) return size ? codec_status::trailing : codec_status::ok;
    started_ = started_ || size > 0;
    for (;;) {
      size_t avail_out = sizeof buf_;
      uint8_t *next_out = buf_;
      BrotliDecoderResult r =
          BrotliDecoderDecompressStream(state_, &size, &data, &avail_out, &next_out, nullptr);
      codec_status st = out.put(buf_, sizeof buf_ - avail_out);
      if (st != codec_status::ok) return st;
      switch (r) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          ended_ = true;
          return size ? codec_status::trailing : codec_status::ok;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return codec_status::ok;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          continue;
        default:
          return codec_status::corrupt;
      }
    }
  }
  codec_status finish(output &) override {
    return started_ && !ended_ ? codec_status::truncated : codec_status::ok;
  }

 private:
  BrotliDecoderState *state_;
  bool started_ = false;
  bool ended_ = false;
  uint8_t buf_[out_chunk];
};

// ---------------------------------------------------------------------------
// zstd

// The window the HTTP coding promises to stay within (8 MiB); a frame that
// asks for more is refused rather than given more memory.
constexpr int zstd_window_log_max = 23;

class zstd_stage final : public stage {
 public:
  zstd_stage() : dctx_(ZSTD_createDCtx()) {
    if (dctx_ && ZSTD_isError(ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax,
                                                     zstd_window_log_max))) {
      ZSTD_freeDCtx(dctx_);
      dctx_ = nullptr;
    }
  }
  ~zstd_stage() override { ZSTD_freeDCtx(dctx_); }

  codec_status feed(const uint8_t *data, size_t size, output &out) override {
    if (!dctx_) return codec_status::corrupt;
    while (size > 0) {
      if (frames_ == 0 || !at_boundary_) {
        codec_status st = decompress_some(data, size, out);
        if (st != codec_status::ok) return st;
        continue;
      }
      bool ready = false;
      codec_status st = gate_take(&held_, 4, data, size, is_frame_magic, &ready);
      if (st != codec_status::ok || !ready) return st;
      std::string opening;
      opening.swap(held_);
      const uint8_t *p = reinterpret_cast<const uint8_t *>(opening.data());
      size_t n = opening.size();
      at_boundary_ = false;
      st = decompress_some(p, n, out);
      if (st != codec_status::ok) return st;
    }
    return codec_status::ok;
  }
  codec_status finish(output &) override {
    if (!held_.empty()) return codec_status::trailing;
    return started_ && !at_boundary_ ? codec_status::truncated : codec_status::ok;
  }

 private:
  // Decompress from DATA until it is used up or a frame ends.
  codec_status decompress_some(const uint8_t *&data, size_t &size, output &out) {
    started_ = true;
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer ob{buf_, sizeof buf_, 0};
      size_t r = ZSTD_decompressStream(dctx_, &ob, &in);
      data += in.pos;
      size -= in.pos;
      in = ZSTD_inBuffer{data, size, 0};
      if (ZSTD_isError(r)) return codec_status::corrupt;
      codec_status st = out.put(buf_, ob.pos);
      if (st != codec_status::ok) return st;
      at_boundary_ = r == 0;
      if (at_boundary_) {
        ++frames_;
        return codec_status::ok;
      }
      if (size == 0 && ob.pos < ob.size) return codec_status::ok;
    }
  }
  static bool is_frame_magic(const std::string &s) {
    uint32_t m = static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[1]) << 8 |
                 static_cast<unsigned char>(s[2]) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
    return m == ZSTD_MAGICNUMBER || (m & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
  }

  ZSTD_DCtx *dctx_;
  bool started_ = false;
  bool at_boundary_ = false;  // the last frame is complete
  uint64_t frames_ = 0;
  std::string held_;
  uint8_t buf_[out_chunk];
};

std::unique_ptr<stage> stage_new(codec_kind kind) {
  switch (kind) {
    case codec_kind::gzip: return std::make_unique<gzip_stage>();
    case codec_kind::deflate: return std::make_unique<deflate_stage>();
    case codec_kind::br: return std::make_unique<brotli_stage>();
    case codec_kind::zstd: return std::make_unique<zstd_stage>();
  }
  return nullptr;
}

std::optional<codec_kind> kind_of(std::string_view name) {
  static const struct {
    const char *name;
    codec_kind kind;
  } names[] = {{"gzip", codec_kind::gzip}, {"x-gzip", codec_kind::gzip},
               {"deflate", codec_kind::deflate}, {"br", codec_kind::br},
               {"zstd", codec_kind::zstd}};
  for (const auto &n : names)
    if (c_strcaseeq(name, n.name)) return n.kind;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::vector<codec_kind>> codec_parse_encodings(std::string_view value,
                                                             std::string *unknown) {
  std::vector<codec_kind> applied;
  for (;;) {
    size_t comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    if (!item.empty() && !c_strcaseeq(item, "identity")) {
      std::optional<codec_kind> kind = kind_of(item);
      if (!kind) {
        if (unknown) *unknown = std::string(item);
        return std::nullopt;
      }
      if (applied.size() == codec_max_stack) {
        if (unknown) *unknown = std::string(item);
        return std::nullopt;
      }
      applied.push_back(*kind);
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return applied;
}

const char *codec_name(codec_kind kind) {
  switch (kind) {
    case codec_kind::gzip: return "gzip";
    case codec_kind::deflate: return "deflate";
    case codec_kind::br: return "br";
    case codec_kind::zstd: return "zstd";
  }
  return "";
}

const char *codec_strerror(codec_status status) {
  switch (status) {
    case codec_status::ok: return "";
    case codec_status::corrupt: return _("Compressed data is corrupt");
    case codec_status::truncated: return _("Compressed data ends early");
    case codec_status::trailing: return _("Unexpected data after the end of the compressed data");
    case codec_status::too_large: return _("Decompressed data exceeds the size limit");
    case codec_status::sink_failed: return _("Writing decompressed data failed");
  }
  return "";
}

uint64_t codec_bomb_limit(uint64_t quota, uint64_t received) {
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  uint64_t by_ratio = received > max / codec_max_ratio ? max : received * codec_max_ratio;
  return quota ? std::min(quota, by_ratio) : by_ratio;
}

void codec_decoder_deleter::operator()(codec_decoder *dec) const { delete dec; }

codec_decoder_ptr codec_decoder_new(const std::vector<codec_kind> &applied, codec_sink sink) {
  codec_decoder_ptr dec(new codec_decoder);
  dec->sink = std::move(sink);
  for (auto it = applied.rbegin(); it != applied.rend(); ++it)
    dec->stages.push_back(stage_new(*it));
  if (dec->stages.empty()) dec->stages.push_back(std::make_unique<identity_stage>());
  dec->produced.assign(dec->stages.size(), 0);
  return dec;
}

codec_status codec_decoder_feed(codec_decoder *dec, const char *data, size_t size,
                                uint64_t limit) {
  if (dec->failed != codec_status::ok || size == 0) return dec->failed;
  dec->limit = limit;
  output first{dec, 0};
  dec->failed = dec->stages[0]->feed(reinterpret_cast<const uint8_t *>(data), size, first);
  return dec->failed;
}

codec_status codec_decoder_finish(codec_decoder *dec, uint64_t limit) {
  if (dec->failed != codec_status::ok) return dec->failed;
  dec->limit = limit;
  // Each stage's end may still push output into the next one, so they end
  // in decoding order.
  for (size_t i = 0; i < dec->stages.size(); ++i) {
    output out{dec, i};
    codec_status st = dec->stages[i]->finish(out);
    if (st != codec_status::ok) return dec->failed = st;
  }
  return codec_status::ok;
}

uint64_t codec_decoder_output(const codec_decoder *dec) { return dec->delivered; }
