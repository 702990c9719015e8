// Content decoding against bodies made by the real compressors (gzip,
// brotli and zstd from the command line, Python's zlib for the two kinds
// of deflate), made afresh in a scratch directory by each test.
#include "codec/codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../support/test_files.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing tool output surfaces later
// as a mismatch in the caller.
std::string read_file(const std::string &name) {
  std::string out;
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

// INPUT through the shell command CMD (reading stdin, writing stdout).
std::string run_tool(const std::string &cmd, const std::string &input) {
  temp_dir dir;
  write_file(dir.file("in"), input);
  // CMD stays unquoted so that the shell splits its options and honours the quotes inside the
  // Python commands; only the two paths are quoted, which holds as long as neither contains a
  // single quote.
  std::string line = cmd + " < '" + dir.file("in") + "' > '" + dir.file("out") + "'";
  // An EXPECT, since ASSERT cannot return from a function with a result: after a failure the
  // caller still gets whatever output exists.
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return read_file(dir.file("out"));
}

// zlib.compress wraps the data in a zlib header and an Adler-32 trailer.
const char *const py_zlib =
    "python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))'";
// Negative window bits make zlib write the bare deflate stream, without header or trailer.
const char *const py_raw_deflate =
    "python3 -c 'import sys, zlib; c = zlib.compressobj(9, zlib.DEFLATED, -15); "
    "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())'";

struct coding {
  const char *header;  // the Content-Encoding value
  const char *tool;    // makes such a body from stdin
};
// Some header values appear twice on purpose: "deflate" has to decode both with and without the
// zlib wrapper, and nothing in the header tells the two apart.
const coding codings[] = {
    {"gzip", "gzip -c -9"},
    {"x-gzip", "gzip -c -1"},
    {"deflate", py_zlib},
    {"deflate", py_raw_deflate},
    {"br", "brotli -c"},
    {"zstd", "zstd -q -c"},
};

// Text and incompressible bytes mixed, longer than several output buffers.
std::string sample_body() {
  std::string s;
  // The fixed seed gives the same bytes on every call, so tests can compare against a second copy.
  // The total is 282,890 bytes: 160,000 pseudo-random ones and 122,890 of text.
  uint32_t x = 12345;
  for (int i = 0; i < 4000; ++i) {
    s += "line " + std::to_string(i) + ": the quick brown fox\n";
    for (int j = 0; j < 40; ++j) {
      x = x * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat after short periods
      // and would compress.
      s.push_back(static_cast<char>(x >> 24));
    }
  }
  return s;
}

// Both statuses start as ok, so a body without bytes, for which feed is not called, leaves fed at
// ok.
struct result {
  codec_status fed = codec_status::ok;
  codec_status finished = codec_status::ok;
  std::string out;
};

// Decode BODY for the Content-Encoding HEADER in pieces of CHUNK bytes
// (0: all at once) under LIMIT.
result decode(const std::string &header, const std::string &body, size_t chunk = 0,
              uint64_t limit = std::numeric_limits<uint64_t>::max()) {
  result r;
  auto kinds = codec_parse_encodings(header);
  EXPECT_TRUE(kinds) << header;
  // The sink writes into r by reference, so r has to be declared before the decoder. Refused
  // codings fall back to an empty list, which keeps the helper running after the failed
  // expectation.
  auto dec = codec_decoder_new(kinds.value_or(std::vector<codec_kind>{}),
                               [&](const char *p, size_t n) {
                                 r.out.append(p, n);
                                 return true;
                               });
  size_t step = chunk ? chunk : body.size();
  // A 10-byte body with chunk 4 is fed as 4, 4 and 2 bytes. The loop ends at the first status that
  // is not ok, so fed keeps that one. An empty body makes step 0, but then the loop does not run
  // at all.
  for (size_t at = 0; at < body.size() && r.fed == codec_status::ok; at += step)
    r.fed = codec_decoder_feed(dec.get(), body.data() + at, std::min(step, body.size() - at), limit);
  // Finish is called after a failed feed too, so each test also covers that order.
  r.finished = codec_decoder_finish(dec.get(), limit);
  // Holds for failed decodes as well: the decoder's count must equal what the sink accepted.
  EXPECT_EQ(codec_decoder_output(dec.get()), r.out.size());
  return r;
}

// ---------------------------------------------------------------------------

TEST(CodecParse, ListsCodingsInTheOrderApplied) {
  using K = codec_kind;
  // Names ignore case and surrounding blanks, empty and identity entries vanish, and repeats are
  // kept. Four codings are the deepest list accepted here; the next test has five refused.
  const struct {
    const char *value;
    std::vector<K> want;
  } cases[] = {
      {"gzip", {K::gzip}},
      {"x-gzip", {K::gzip}},
      {" GZip ,\tBR ", {K::gzip, K::br}},
      {"deflate, zstd", {K::deflate, K::zstd}},
      {"identity", {}},
      {"", {}},
      {"gzip,,identity, br", {K::gzip, K::br}},
      {"br, br, br, br", {K::br, K::br, K::br, K::br}},
  };
  for (const auto &c : cases) {
    auto got = codec_parse_encodings(c.value);
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, c.want) << c.value;
  }
}

TEST(CodecParse, RefusesWhatItCannotUndo) {
  // The second column is the entry reported back. A parameter counts as part of the name, and a
  // list that is too deep reports "gzip" although that coding is known.
  const struct {
    const char *value;
    const char *unknown;
  } cases[] = {
      {"compress", "compress"},
      {"gzip, x-compress", "x-compress"},
      {"gzip;q=1", "gzip;q=1"},
      {"gzip, gzip, gzip, gzip, gzip", "gzip"},  // deeper than any server needs
  };
  for (const auto &c : cases) {
    std::string unknown;
    EXPECT_FALSE(codec_parse_encodings(c.value, &unknown)) << c.value;
    EXPECT_EQ(unknown, c.unknown) << c.value;
  }
}

TEST(CodecBombLimit, IsTheSmallerOfQuotaAndRatioAndSaturates) {
  // A quota of 0 means none, so only the ratio bounds the output.
  EXPECT_EQ(codec_bomb_limit(0, 10), 10 * codec_max_ratio);
  EXPECT_EQ(codec_bomb_limit(500, 10), 500u);
  EXPECT_EQ(codec_bomb_limit(1u << 30, 10), 10 * codec_max_ratio);
  // Half the 64-bit range times the ratio would wrap round to a small limit; the result has to
  // stick at the maximum instead.
  EXPECT_EQ(codec_bomb_limit(0, std::numeric_limits<uint64_t>::max() / 2),
            std::numeric_limits<uint64_t>::max());
}

TEST(CodecDecode, RealToolOutputRoundTripsWholeAndInPieces) {
  const std::string body = sample_body();
  for (const auto &c : codings) {
    std::string coded = run_tool(c.tool, body);
    // Single bytes split every header and trailer field across feeds, while 0 hands over
    // everything in one call.
    for (size_t chunk : {0, 1, 7, 4096, 65537}) {
      result r = decode(c.header, coded, chunk);
      EXPECT_EQ(r.fed, codec_status::ok) << c.tool << " chunk " << chunk;
      EXPECT_EQ(r.finished, codec_status::ok) << c.tool << " chunk " << chunk;
      // Compared inside EXPECT_TRUE so that a mismatch prints the sizes and not two large binary
      // strings.
      EXPECT_TRUE(r.out == body) << c.tool << " chunk " << chunk << ": " << r.out.size()
                                 << " bytes of " << body.size();
    }
  }
}

TEST(CodecDecode, EmptyContentAndEmptyBody) {
  for (const auto &c : codings) {
    result r = decode(c.header, run_tool(c.tool, ""));  // a compressed empty file
    EXPECT_EQ(r.finished, codec_status::ok) << c.tool;
    EXPECT_EQ(r.out, "") << c.tool;
    // With no bytes, finish alone decides, and it must say ok; one lone byte is already a
    // truncated stream in CutStreamIsTruncatedAtFinish.
    r = decode(c.header, "");  // no body bytes at all
    EXPECT_EQ(r.finished, codec_status::ok) << c.tool;
  }
}

TEST(CodecDecode, StackedCodingsAreUndoneLastAppliedFirst) {
  const std::string body = sample_body();
  // "gzip, br": gzipped first, the result then brotli-compressed.
  std::string gz_br = run_tool("brotli -c", run_tool("gzip -c", body));
  result r = decode("gzip, br", gz_br, 1000);
  EXPECT_EQ(r.finished, codec_status::ok);
  EXPECT_TRUE(r.out == body);
  // With the names swapped, gunzip is tried first on brotli data, which has to fail during the
  // feed.
  EXPECT_EQ(decode("br, gzip", gz_br).fed, codec_status::corrupt);

  // The innermost call runs first: zlib, then zstd, then gzip, the same order as the header lists
  // them.
  std::string three = run_tool("gzip -c", run_tool("zstd -q -c", run_tool(py_zlib, body)));
  r = decode("deflate, zstd, gzip", three, 333);
  EXPECT_EQ(r.finished, codec_status::ok);
  EXPECT_TRUE(r.out == body);
}

TEST(CodecDecode, ConcatenatedMembersAndFramesAreOneBody) {
  const std::string a = "first part\n", b = sample_body();
  for (const char *c : {"gzip", "zstd"}) {
    std::string tool = std::string(c) + (c[0] == 'g' ? " -c" : " -q -c");
    std::string coded = run_tool(tool, a) + run_tool(tool, b);
    // Small pieces make the end of the first member and the start of the second fall at varying
    // places within a feed.
    for (size_t chunk : {0, 1, 3}) {
      result r = decode(c, coded, chunk);
      EXPECT_EQ(r.finished, codec_status::ok) << c << " chunk " << chunk;
      EXPECT_TRUE(r.out == a + b) << c << " chunk " << chunk;
    }
  }
}

TEST(CodecDecode, CutStreamIsTruncatedAtFinish) {
  const std::string body = sample_body();
  for (const auto &c : codings) {
    std::string coded = run_tool(c.tool, body);
    // Dropping just the last byte is the hardest cut, as nearly everything has been decoded by
    // then. size_t{1} keeps the list's elements of one type.
    for (size_t keep : {coded.size() / 2, coded.size() - 1, size_t{1}}) {
      result r = decode(c.header, coded.substr(0, keep), 512);
      EXPECT_EQ(r.fed, codec_status::ok) << c.tool << " keep " << keep;
      EXPECT_EQ(r.finished, codec_status::truncated) << c.tool << " keep " << keep;
    }
  }
}

TEST(CodecDecode, BytesAfterTheEndAreTrailingGarbage) {
  for (const auto &c : codings) {
    std::string coded = run_tool(c.tool, "hello, world\n");
    for (const char *tail : {"garbage", "\n", "\0\0\0\0"}) {
      // The last tail begins with NUL, so strlen would give 0; its four bytes are counted by hand.
      std::string t(tail, tail[0] ? strlen(tail) : 4);
      for (size_t chunk : {0, 1}) {
        result r = decode(c.header, coded + t, chunk);
        // Garbage may be noticed while feeding or only at finish, depending on the chunk, so the
        // first status that is not ok counts.
        codec_status st = r.fed != codec_status::ok ? r.fed : r.finished;
        EXPECT_EQ(st, codec_status::trailing) << c.tool << " + " << t.size() << " bytes, chunk " << chunk;
        EXPECT_EQ(r.out, "hello, world\n") << c.tool;
      }
    }
  }
  // Half the opening of another member is still garbage at the end.
  result r = decode("gzip", run_tool("gzip -c", "x") + "\x1f");
  // One of gzip's two magic bytes could still become a new member, so the verdict has to wait for
  // finish.
  EXPECT_EQ(r.finished, codec_status::trailing);
  r = decode("zstd", run_tool("zstd -q -c", "x") + "\x28\xb5");
  EXPECT_EQ(r.finished, codec_status::trailing);
}

TEST(CodecDecode, DataThatDoesNotDecodeIsCorrupt) {
  const std::string body = sample_body();
  for (const auto &c : codings) {
    result r = decode(c.header, "this is plain text, not compressed at all\n");
    EXPECT_EQ(r.fed != codec_status::ok ? r.fed : r.finished, codec_status::corrupt) << c.tool;
  }
  // A wrong check value: gzip's CRC-32, zstd's frame checksum, zlib's Adler-32.
  for (const char *tool : {"gzip -c", "zstd -q -c", py_zlib}) {
    std::string coded = run_tool(tool, body);
    // gzip ends in a 4-byte CRC-32 and a 4-byte length, so the CRC starts 8 from the end. The
    // other two end in their checksum, where the last byte will do.
    size_t at = std::string(tool).rfind("gzip", 0) == 0 ? coded.size() - 8 : coded.size() - 1;
    // XOR with a nonzero value is sure to change the byte, whatever it was.
    coded[at] = static_cast<char>(coded[at] ^ 0x55);
    // The first letter picks the header: g, z, or the p of python3 for deflate.
    const char *header = tool[0] == 'g' ? "gzip" : tool[0] == 'z' ? "zstd" : "deflate";
    result r = decode(header, coded);
    EXPECT_EQ(r.fed, codec_status::corrupt) << tool;
  }
}

TEST(CodecDecode, ZstdFrameAskingForAHugeWindowIsRefused) {
  // From a pipe the size is unknown, so the frame declares the full window.
  std::string coded = run_tool("zstd -q -c --long=27", sample_body());
  // The content is under 300 KB; what is refused is the declared window of 2^27 bytes, 128 MiB.
  EXPECT_EQ(decode("zstd", coded).fed, codec_status::corrupt);
}

TEST(CodecDecode, BombStopsAtTheLimitInEveryCoding) {
  const std::string zeros(20 << 20, '\0');
  for (const auto &c : codings) {
    std::string coded = run_tool(c.tool, zeros);
    // The content is 20,971,520 bytes and the limit 1,048,576, so a twentieth may come out.
    result r = decode(c.header, coded, 4096, 1 << 20);
    EXPECT_EQ(r.fed, codec_status::too_large) << c.tool;
    EXPECT_EQ(r.out.size(), size_t{1} << 20) << c.tool;  // cut at the limit, not past it
  }
}

TEST(CodecDecode, RatioBoundFollowsTheBytesReceived) {
  // brotli packs 20 MiB of zeros into a few bytes: far past 1000 times.
  std::string coded = run_tool("brotli -c", std::string(20 << 20, '\0'));
  ASSERT_LT(coded.size(), 1000u);
  std::string out;
  auto dec = codec_decoder_new({codec_kind::br}, [&](const char *p, size_t n) {
    out.append(p, n);
    return true;
  });
  // The limit is worked out from the bytes of this one feed, with no quota, so the output must end
  // at exactly that multiple of the coded size.
  EXPECT_EQ(codec_decoder_feed(dec.get(), coded.data(), coded.size(),
                               codec_bomb_limit(0, coded.size())),
            codec_status::too_large);
  EXPECT_EQ(out.size(), coded.size() * codec_max_ratio);
}

TEST(CodecDecode, BombInsideAStackIsStoppedWhereItGoesOff) {
  // A zstd skippable frame of 20 MiB decodes to nothing, but gzip around it
  // would still unpack all 20 MiB on the way to the zstd stage.
  std::string frame("\x50\x2a\x4d\x18\x00\x00\x40\x01", 8);  // magic, 20 MiB
  // The length field is little-endian: 00 00 40 01 reads 0x01400000, or 20,971,520, the number of
  // zeros added here. The explicit 8 above keeps the NULs in the string.
  frame += std::string(20 << 20, '\0');
  frame += run_tool("zstd -q -c", "after\n");
  std::string coded = run_tool("gzip -c", frame);
  // The limit has to hold for what gzip hands to zstd, since the final output is still empty when
  // it trips.
  result r = decode("zstd, gzip", coded, 4096, 1 << 20);
  EXPECT_EQ(r.fed, codec_status::too_large);
  EXPECT_EQ(r.out, "");
  // The same bytes without a limit decode fully, which shows that the refusal came from the limit
  // and not from a malformed frame.
  r = decode("zstd, gzip", coded, 4096);
  EXPECT_EQ(r.finished, codec_status::ok);
  EXPECT_EQ(r.out, "after\n");
}

TEST(CodecDecode, SinkRefusalStopsAndTheDecoderStaysSpent) {
  std::string coded = run_tool("gzip -c", sample_body());
  int calls = 0;
  auto dec = codec_decoder_new({codec_kind::gzip}, [&](const char *, size_t) {
    ++calls;
    return false;
  });
  EXPECT_EQ(codec_decoder_feed(dec.get(), coded.data(), coded.size(), UINT64_MAX),
            codec_status::sink_failed);
  EXPECT_EQ(calls, 1);
  // The failure is remembered: later calls repeat it without reaching the sink, and the refused
  // bytes do not count as output.
  EXPECT_EQ(codec_decoder_feed(dec.get(), coded.data(), 10, UINT64_MAX), codec_status::sink_failed);
  EXPECT_EQ(codec_decoder_finish(dec.get(), UINT64_MAX), codec_status::sink_failed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(codec_decoder_output(dec.get()), 0u);
}

TEST(CodecDecode, NoCodingPassesThroughUnderTheLimit) {
  result r = decode("identity", "plain body", 3);
  EXPECT_EQ(r.out, "plain body");
  r = decode("", "plain body", 0, 5);
  EXPECT_EQ(r.fed, codec_status::too_large);
  EXPECT_EQ(r.out, "plain");
}

}  // namespace
