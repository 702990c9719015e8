// The WARC writer: archive files and their rotation, gzip members with the
// size-carrying extra field, record layout, digests, the record types and
// the closing records.
#include "warc/warc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <vector>
#include <zlib.h>

#include "core/build_info.h"
#include "core/exits.h"
#include "core/options.h"
#include "crawl/crawl_redis.h"
#include "crawl/crawl_state.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/host.h"
#include "util/base32.h"
#include "warc/warc_cdx.h"

namespace {

// Target URIs of the three closing records that write_metadata produces.
constexpr const char *manifest_uri = "metadata://tarva.invalid/software/tarva/warc/MANIFEST.txt";
constexpr const char *arguments_uri =
    "metadata://tarva.invalid/software/tarva/warc/tarva_arguments.txt";
constexpr const char *log_uri = "metadata://tarva.invalid/software/tarva/warc/tarva.log";
// Value of WARC-Profile in revisit records: the payload was matched to an earlier one by its
// digest.
constexpr const char *revisit_profile =
    "http://netpreserve.org/warc/1.0/revisit/identical-payload-digest";

// The gzip member header written before each record's deflate data: the
// fixed header with FEXTRA set, then one "sl" subfield whose two lengths
// are filled in when the member is complete.
constexpr size_t gzip_header_size = 24;
// Ten fixed header bytes, two for the extra field's length and four for the subfield's own header
// make 16. The two lengths fill bytes 16 to 23, so deflate data begins at gzip_header_size.
constexpr size_t gzip_lengths_offset = 16;

// The fill level at which out_write flushes, the size of one deflate output piece and of one
// buffered read.
constexpr size_t io_size = 1 << 16;

struct writer_state {
  int fd = -1;               // the archive file being written
  std::string filename;
  int file_number = -1;
  std::string warcinfo_uuid; // quoted in every record of the file
  // Once false, start_record and record_write refuse all work until warc_init sets it again.
  bool write_ok = true;
  FILE *manifest = nullptr;  // warcinfo identifiers of every archive file
  FILE *log_copy = nullptr;  // copy of the log, archived at the end

  // Bytes not yet written, and the logical file position after them.
  std::vector<unsigned char> obuf;
  // Runs ahead of the descriptor's own offset by the size of obuf: with 1000 bytes in the file and
  // 24 buffered it is 1024.
  wgint pos = 0;

  // The record being written.
  wgint record_start = 0;
  // True from the moment the member header is out until end_record finishes the stream; it decides
  // whether record_write compresses.
  bool in_gzip = false;
  z_stream zs{};
  // The deflate state is allocated by the first compressed record, reset for later ones and freed
  // in warc_close.
  bool zs_ready = false;
  // The checksum and byte count cover the record before compression, as the gzip trailer requires.
  uLong crc = 0;
  wgint uncompressed = 0;
};

writer_state w;
// Transfers running at once write their records through the one writer:
// every public function holds this lock, so a record reaches the archive
// (and its CDX line the index) whole and never mixed with another's.
// Recursive because starting the run opens the first file through
// warc_start_new_file.
std::recursive_mutex warc_lock;
using warc_guard = std::lock_guard<std::recursive_mutex>;

// Stores the lowest byte first whatever the host's byte order, as gzip expects: 0x01020304 becomes
// 04 03 02 01.
void put_le32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The first write failure is reported once; the writer then stays failed.
void write_failed() {
  // The message is built from errno, so callers must come here before another call can change it,
  // and must set errno themselves when the failing call does not.
  if (w.write_ok)
    logprintf(log_notquiet, _("Error writing to WARC file %s: %s\n"),
              quote(w.filename).c_str(), strerror(errno));
  w.write_ok = false;
}

// Writes out the whole buffer, going on after short writes. The buffer is empty afterwards on
// failure too, but w.pos is not moved back; that is left to abandon_record. Reporting is left to
// the caller, with errno set.
bool flush_out() {
  size_t done = 0;
  while (done < w.obuf.size()) {
    ssize_t n = write(w.fd, w.obuf.data() + done, w.obuf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the message.
      if (n == 0) errno = ENOSPC;
      w.obuf.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  w.obuf.clear();
  return true;
}

// Appends bytes as they are, without compression, and advances w.pos at once. Success may only
// mean that the bytes are buffered, which is why end_record flushes before it reports a record as
// written.
bool out_write(const void *data, size_t len) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  w.obuf.insert(w.obuf.end(), p, p + len);
  w.pos += static_cast<wgint>(len);
  if (w.obuf.size() >= io_size && !flush_out()) {
    write_failed();
    return false;
  }
  return true;
}

// Moves what deflate produced into the file; FLUSH is Z_NO_FLUSH or
// Z_FINISH.
bool deflate_pending(int flush) {
  unsigned char out[io_size];
  for (;;) {
    w.zs.next_out = out;
    w.zs.avail_out = sizeof out;
    int rc = deflate(&w.zs, flush);
    // Z_BUF_ERROR is no failure here: it only says that deflate could make no progress, as when
    // the previous round filled the output exactly and nothing was left.
    if (rc == Z_STREAM_ERROR) {
      // zlib leaves errno alone in this case, and write_failed reads it.
      errno = EIO;
      write_failed();
      return false;
    }
    size_t have = sizeof out - w.zs.avail_out;
    if (have && !out_write(out, have)) return false;
    // Without finishing, spare output room proves that deflate has taken all its input, while a
    // full buffer may hide more. When finishing, only Z_STREAM_END shows that the last bytes are
    // out.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : w.zs.avail_out != 0) return true;
  }
}

// Every byte of a record goes through here: into the gzip member when
// one is open, else straight into the file.
bool record_write(const void *data, size_t len) {
  if (!w.write_ok) return false;
  if (!w.in_gzip) return out_write(data, len);
  // The checksum is taken from the plain bytes, before deflate sees them.
  w.crc = crc32(w.crc, static_cast<const Bytef *>(data), static_cast<uInt>(len));
  w.uncompressed += static_cast<wgint>(len);
  w.zs.next_in = const_cast<Bytef *>(static_cast<const Bytef *>(data));
  w.zs.avail_in = static_cast<uInt>(len);
  bool ok = deflate_pending(Z_NO_FLUSH);
  // The stream must not keep a pointer into the caller's buffer, since the later Z_FINISH call
  // runs with no new input.
  w.zs.next_in = nullptr;
  w.zs.avail_in = 0;
  return ok;
}

bool record_write(const std::string &text) { return record_write(text.data(), text.size()); }

// Drops the record being written, so that the archive ends with its last
// complete record.
void abandon_record() {
  // Part of the record may already be in the file and the rest in obuf, so both are dropped. For a
  // record begun at 1000 with 300 bytes written, the file is cut back to 1000. ftruncate does not
  // move the descriptor's offset, so without the lseek the next write would leave a gap.
  w.obuf.clear();
  w.in_gzip = false;
  if (w.fd >= 0 && ftruncate(w.fd, w.record_start) == 0) w.pos = w.record_start;
  lseek(w.fd, w.pos, SEEK_SET);
}

// Opens a record as far as its version line. On failure nothing of the record remains, so the
// caller has nothing to undo.
bool start_record() {
  if (!w.write_ok || w.fd < 0) return false;
  // Rotation happens only between records, so a record never spans two files, and a file may pass
  // the limit by its last record: with a limit of 1000 and w.pos at 990 the record still goes in,
  // and the next one opens a new file. The new file's warcinfo record comes through here as well,
  // but with w.pos at 0 it cannot rotate again.
  if (opt.warcmaxsize > 0 && w.pos >= opt.warcmaxsize && !warc_start_new_file(false)) {
    w.write_ok = false;
    return false;
  }
  // Taken after a possible rotation, so that the offset belongs to the file now open.
  // abandon_record, the length patch and the CDX line depend on it.
  w.record_start = w.pos;
  if (opt.warccompression) {
    if (!w.zs_ready) {
      // Negative window bits ask for raw deflate data, because the gzip header and trailer are
      // written by hand here and in end_record.
      if (deflateInit2(&w.zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        logputs(log_notquiet, _("Error opening GZIP stream to WARC file.\n"));
        w.write_ok = false;
        return false;
      }
      w.zs_ready = true;
    } else {
      // Each record is a gzip member of its own, so the stream starts afresh while keeping its
      // memory and settings.
      deflateReset(&w.zs);
    }
    // The 12 counts the whole extra field: four bytes of subfield header and eight of data. The
    // unlisted bytes from 16 on are zero until end_record overwrites them in the file.
    unsigned char head[gzip_header_size] = {
        0x1f, 0x8b, 8, 4 /* FEXTRA */, 0, 0, 0, 0, 2 /* best compression */, 3 /* Unix */,
        12, 0, 's', 'l', 8, 0};
    // Goes past record_write because the header is neither compressed nor counted; in_gzip is set
    // only after it.
    if (!out_write(head, sizeof head)) {
      abandon_record();
      return false;
    }
    w.crc = crc32(0, nullptr, 0);
    w.uncompressed = 0;
    w.in_gzip = true;
  }
  if (!record_write("WARC/1.0\r\n")) {
    abandon_record();
    return false;
  }
  return true;
}

// Completes the record in a fixed order: closing line ends, the rest of the deflate data, the
// trailer, the flush, then the lengths in the header. A failure at any step removes the whole
// record.
bool end_record() {
  // These two line ends belong to the record but are not part of its Content-Length.
  if (!record_write("\r\n\r\n")) {
    abandon_record();
    return false;
  }
  if (w.in_gzip) {
    w.in_gzip = false;
    if (!deflate_pending(Z_FINISH)) {
      abandon_record();
      return false;
    }
    unsigned char trailer[8];
    put_le32(trailer, static_cast<uint32_t>(w.crc));
    // The gzip length field holds the size modulo 2^32: a record of 5 GiB is stored as 1 GiB.
    put_le32(trailer + 4, static_cast<uint32_t>(w.uncompressed));
    if (!out_write(trailer, sizeof trailer)) {
      abandon_record();
      return false;
    }
  }
  // The header must be in the file before its lengths are patched; were it still buffered, the
  // later flush would put the zeros back over them.
  if (!flush_out()) {
    write_failed();
    abandon_record();
    return false;
  }
  // The option is tested, since in_gzip has already been cleared.
  if (opt.warccompression) {
    unsigned char lengths[8];
    // First the size of the whole member, header and trailer included, then the plain size. A
    // member from 1000 to 1400 stores 400 at file offset 1016.
    put_le32(lengths, static_cast<uint32_t>(w.pos - w.record_start));
    put_le32(lengths + 4, static_cast<uint32_t>(w.uncompressed));
    // pwrite leaves the descriptor's offset at the end of the record, where the next one is
    // appended.
    if (pwrite(w.fd, lengths, sizeof lengths,
               w.record_start + static_cast<wgint>(gzip_lengths_offset)) !=
        static_cast<ssize_t>(sizeof lengths)) {
      write_failed();
      abandon_record();
      return false;
    }
  }
  return true;
}

// MD must hold the 20 bytes of a SHA-1 digest, which become 32 Base32 characters after the prefix.
std::string digest_text(const unsigned char *md) {
  return "sha1:" + base32_encode(std::string_view(reinterpret_cast<const char *>(md), 20));
}

// Either digest may be absent, and its header line is then left out. payload_raw has meaning only
// when payload has a value; it is the key for finding duplicates.
struct record_digests {
  std::optional<std::string> block;
  std::optional<std::string> payload;
  sha1_digest payload_raw{};
};

// The block digest over all of FP and, for an offset of 0 or more, the
// payload digest over the bytes from PAYLOAD_OFFSET on.  Nothing when the
// stream cannot be read.
record_digests compute_digests(FILE *fp, wgint payload_offset) {
  record_digests d;
  // Flushing matters because the mapping reads the file itself and would miss bytes still in the
  // stream's buffer.
  if (fflush(fp) != 0 || fseeko(fp, 0, SEEK_SET) != 0) return d;
  EVP_MD_CTX *block = EVP_MD_CTX_new();
  EVP_MD_CTX *payload = EVP_MD_CTX_new();
  bool ok = block && payload && EVP_DigestInit_ex(block, EVP_sha1(), nullptr) &&
            EVP_DigestInit_ex(payload, EVP_sha1(), nullptr);
  std::vector<unsigned char> buf;
  wgint at = 0;
  // A file is digested where it lies, a window at a time, without copying
  // it through a buffer; both digests take each piece while it is still in
  // the cache.
  struct stat st{};
  // Memory streams have no descriptor and an empty file cannot be mapped; both take the fread loop
  // below.
  bool mapped = ok && fileno(fp) >= 0 && fstat(fileno(fp), &st) == 0 &&
                S_ISREG(st.st_mode) && st.st_size > 0;
  // 16 MiB, so that each window begins at a page boundary, as mmap requires, and a large file
  // never occupies more address space than one window.
  constexpr wgint window = wgint{16} << 20;
  for (wgint base = 0; mapped && ok && base < st.st_size; base += window) {
    size_t len = static_cast<size_t>(std::min(window, st.st_size - base));
    void *map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fileno(fp), base);
    if (map == MAP_FAILED) {
      if (base != 0) ok = false; // half digested: no fallback
      mapped = false;
      break;
    }
    madvise(map, len, MADV_SEQUENTIAL);
    const unsigned char *p = static_cast<const unsigned char *>(map);
    for (size_t off = 0; ok && off < len; off += io_size * 4) {
      size_t n = std::min(io_size * 4, len - off);
      wgint here = base + static_cast<wgint>(off);
      ok = EVP_DigestUpdate(block, p + off, n);
      // A piece that ends before the payload adds nothing to its digest, and one that straddles
      // the start adds its tail. With an offset of 300000, the piece from 262144 to 524288 skips
      // 37856 bytes and adds 224288.
      if (ok && payload_offset >= 0 && here + static_cast<wgint>(n) > payload_offset) {
        size_t skip = here >= payload_offset ? 0 : static_cast<size_t>(payload_offset - here);
        ok = EVP_DigestUpdate(payload, p + off + skip, n - skip);
      }
    }
    munmap(map, len);
  }
  // Reached when nothing could be mapped; no byte has been hashed yet if ok still holds.
  if (!mapped) buf.resize(io_size);
  while (ok && !mapped) {
    size_t n = fread(buf.data(), 1, buf.size(), fp);
    if (n == 0) {
      // fread returns 0 both at the end and on an error; only the end leaves a usable digest.
      ok = !ferror(fp);
      break;
    }
    ok = EVP_DigestUpdate(block, buf.data(), n);
    if (ok && payload_offset >= 0 && at + static_cast<wgint>(n) > payload_offset) {
      size_t skip = at >= payload_offset ? 0 : static_cast<size_t>(payload_offset - at);
      ok = EVP_DigestUpdate(payload, buf.data() + skip, n - skip);
    }
    at += static_cast<wgint>(n);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  // An offset at or past the end gives the digest of zero bytes, not a missing one.
  if (ok && EVP_DigestFinal_ex(block, md, &mdlen) && mdlen == 20) {
    d.block = digest_text(md);
    if (payload_offset >= 0) {
      if (EVP_DigestFinal_ex(payload, md, &mdlen) && mdlen == 20) {
        d.payload = digest_text(md);
        memcpy(d.payload_raw.data(), md, 20);
      } else {
        // The caller gets both digests it asked for or neither.
        d.block.reset();
      }
    }
  }
  EVP_MD_CTX_free(block);
  EVP_MD_CTX_free(payload);
  return d;
}

// A named header line; write_record leaves it out when value is empty of content, that is,
// nullopt. The name is only pointed to, so it must outlive the record's writing.
struct field {
  const char *name;
  std::optional<std::string> value;
};

// The Content-Length line, the empty line and the bytes of FP.
bool write_block(FILE *fp) {
  // The length is announced before the bytes, so the copy must deliver exactly that many. A stream
  // that cannot do so returns false without write_failed: write_record then drops this record, and
  // the writer remains usable for the next.
  if (fseeko(fp, 0, SEEK_END) != 0) return false;
  wgint len = ftello(fp);
  if (len < 0 || fseeko(fp, 0, SEEK_SET) != 0) return false;
  if (!record_write("Content-Length: " + std::to_string(len) + "\r\n\r\n")) return false;
  wgint copied = 0;
  // Uncompressed, a block from a file is copied by the kernel.
  if (!w.in_gzip && fileno(fp) >= 0) {
    // The kernel copies to the descriptor's current offset, so the headers still buffered must
    // reach the file first.
    if (!flush_out()) {
      write_failed();
      return false;
    }
    off_t from = 0;
    while (copied < len) {
      // The source offset is passed explicitly and the stream's position stays put, while the null
      // makes the archive's own offset advance.
      ssize_t n = copy_file_range(fileno(fp), &from, w.fd, nullptr,
                                  static_cast<size_t>(len - copied), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Falling back is possible only while nothing has been copied; later errors count as write
        // failures.
        if (n < 0 && copied == 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
          break; // not between these files: the ordinary way
        if (n == 0) return false; // the block is not what its length said
        write_failed();
        return false;
      }
      copied += n;
      // These bytes bypass out_write, so the position is advanced by hand.
      w.pos += n;
    }
    if (copied == len) return true;
    if (fseeko(fp, copied, SEEK_SET) != 0) return false;
  }
  std::vector<unsigned char> buf(io_size);
  while (copied < len) {
    // Never asks for more than the announced length, even if the stream has grown since it was
    // measured.
    size_t want = static_cast<size_t>(std::min<wgint>(len - copied, static_cast<wgint>(buf.size())));
    size_t n = fread(buf.data(), 1, want, fp);
    if (n == 0) return false; // the block is not what its length said
    if (!record_write(buf.data(), n)) return false;
    copied += static_cast<wgint>(n);
  }
  return true;
}

// One record: WARC/1.0, the fields that have a value, the block, the end.
// BLOCK stays open.
bool write_record(const std::vector<field> &fields, FILE *block) {
  // If this fails, start_record has already cleaned up. Later failures are undone here or inside
  // end_record, so each outcome leaves either a whole record or none.
  if (!start_record()) return false;
  std::string head;
  for (const field &f : fields) {
    if (!f.value) continue;
    head += f.name;
    head += ": ";
    // Starting the record may have started a new file: the record belongs
    // to that file's warcinfo.
    head += strcmp(f.name, "WARC-Warcinfo-ID") == 0 ? w.warcinfo_uuid : *f.value;
    head += "\r\n";
  }
  if (!record_write(head) || !write_block(block)) {
    abandon_record();
    return false;
  }
  return end_record();
}

// Without an address the result is nullopt, and write_record omits the line.
std::optional<std::string> ip_text(const ip_address *ip) {
  if (!ip) return std::nullopt;
  return print_address(ip);
}

// A read-only stream over TEXT, which must outlive it.
FILE *text_stream(const std::string &text) {
  // The cast is only for fmemopen's signature; mode "r" does not write. The size leaves out the
  // string's terminating null, which must not enter the record.
  return fmemopen(const_cast<char *>(text.data()), text.size(), "r");
}

bool write_warcinfo_record() {
  // The identifier is set before the record is written, because the following records of this file
  // quote it.
  w.warcinfo_uuid = warc_uuid_str();
  std::string block;
  block += std::string("software: Tarva/") + version_string + " (" + os_type + ")\r\n";
  block += "format: WARC File Format 1.0\r\n";
  block += "conformsTo: http://bibnum.bnf.fr/WARC/WARC_ISO_28500_version1_latestdraft.pdf\r\n";
  block += std::string("robots: ") + (opt.robots ? "classic" : "off") + "\r\n";
  // One field, one line: an argument holding a line break must not add
  // fields of its own (the arguments record keeps the exact text).
  std::string args = program_argstring;
  std::replace_if(args.begin(), args.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  block += "tarva-arguments: " + args + "\r\n";
  for (const std::string &h : opt.warcheader) block += h + "\r\n";
  block += "\r\n";
  FILE *fp = text_stream(block);
  if (!fp) return false;
  std::string base = w.filename;
  // Only the last path component is recorded: "out/crawl-00000.warc.gz" gives
  // "crawl-00000.warc.gz".
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  // With -1 only the block digest is computed.
  record_digests d = opt.warcdigests ? compute_digests(fp, -1) : record_digests{};
  bool ok = write_record({{"WARC-Type", "warcinfo"},
                          {"Content-Type", "application/warc-fields"},
                          {"WARC-Date", warc_timestamp()},
                          {"WARC-Record-ID", w.warcinfo_uuid},
                          {"WARC-Filename", base},
                          {"WARC-Block-Digest", d.block}},
                         fp);
  fclose(fp);
  return ok;
}

// Does nothing when no file is open, so it can be called before the first file and again at the
// end.
void close_archive_file() {
  if (w.fd < 0) return;
  if (!w.obuf.empty() && !flush_out()) write_failed();
  // Some file systems report a delayed write error only at close, so this counts as a write
  // failure too.
  if (close(w.fd) != 0) write_failed();
  w.fd = -1;
}

// Shared by the resource and metadata records; the caller must hold warc_lock. It takes over
// CONTENTS and closes it whether or not the record succeeds. A null stream just returns false,
// which lets write_metadata pass the result of text_stream unchecked.
bool write_generic_record(const char *type, const std::optional<std::string> &record_id,
                          const std::string &target_uri,
                          const std::optional<std::string> &timestamp,
                          const std::optional<std::string> &concurrent_to,
                          const ip_address *ip,
                          const std::optional<std::string> &content_type, FILE *contents,
                          wgint payload_offset) {
  if (!contents) return false;
  record_digests d;
  if (opt.warcdigests) d = compute_digests(contents, payload_offset);
  bool ok = write_record({{"WARC-Type", type},
                          {"WARC-Record-ID", record_id ? *record_id : warc_uuid_str()},
                          {"WARC-Warcinfo-ID", w.warcinfo_uuid},
                          {"WARC-Concurrent-To", concurrent_to},
                          {"WARC-Target-URI", target_uri},
                          {"WARC-Date", timestamp ? *timestamp : warc_timestamp()},
                          {"WARC-IP-Address", ip_text(ip)},
                          {"WARC-Block-Digest", d.block},
                          {"WARC-Payload-Digest", d.payload},
                          {"Content-Type", content_type ? *content_type
                                                        : std::string("application/octet-stream")}},
                         contents);
  fclose(contents);
  return ok;
}

// The closing records: the manifest, the command line and the log copy,
// in the "-meta" file when the archive is rotated.
void write_metadata() {
  // Comes before the manifest is detached, so that the "-meta" file's own identifier is listed in
  // it too. If the file cannot be started, the manifest stays in w for warc_close to close.
  if (opt.warcmaxsize > 0 && !warc_start_new_file(true)) return;
  // Chosen in advance so that the other closing records can name the manifest in
  // WARC-Concurrent-To.
  std::string manifest_id = warc_uuid_str();
  FILE *manifest = w.manifest;
  // The record function closes the stream, so the pointer is cleared first and warc_close will not
  // close it again.
  w.manifest = nullptr;
  fflush(manifest);
  warc_write_metadata_record(manifest_id, manifest_uri, std::nullopt, std::nullopt, nullptr,
                             std::string("text/plain"), manifest, -1);

  std::string args = program_argstring + "\n";
  warc_write_resource_record(std::nullopt, arguments_uri, std::nullopt, manifest_id, nullptr,
                             std::string("text/plain"), text_stream(args), -1);

  if (w.log_copy) {
    FILE *copy = w.log_copy;
    w.log_copy = nullptr;
    // The log must let go of the stream before it is measured and closed: a line logged meanwhile
    // would change its length or reach a closed stream.
    log_set_warc_log_fp(nullptr);
    fflush(copy);
    warc_write_resource_record(std::nullopt, log_uri, std::nullopt, manifest_id, nullptr,
                               std::string("text/plain"), copy, -1);
  }
}

} // namespace

bool warc_write_ok_p() {
  warc_guard hold(warc_lock);
  return w.write_ok;
}

// Returns a copy, which stays valid when a later rotation changes the name.
std::string warc_current_filename() {
  warc_guard hold(warc_lock);
  return w.filename;
}

// UTC to the second, as the final Z states. It touches no writer state and therefore takes no
// lock.
std::string warc_timestamp() {
  char buf[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A UUID prints as 36 characters, plus the terminating null. The angle brackets are part of the
// value as the record fields carry it.
std::string warc_uuid_str() {
  uuid_t id;
  char text[37];
  uuid_generate(id);
  uuid_unparse(id, text);
  return std::string("<urn:uuid:") + text + ">";
}

// Returns a stream on a file that no longer has a name, from the first directory that works, or
// null with errno set. The caller owns it, and closing it frees the space.
FILE *warc_tempfile() {
  std::vector<std::string> dirs;
  // The directory the user named for this comes first; the environment's
  // choice and the usual places follow.
  if (opt.warctempdir) dirs.push_back(*opt.warctempdir);
  if (const char *t = getenv("TMPDIR"); t && *t) dirs.emplace_back(t);
  dirs.emplace_back("/var/tmp");
  dirs.emplace_back("/tmp");
  // The error reported when none of the candidates is an existing directory.
  int err = ENOENT;
  for (const std::string &dir : dirs) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string templ = dir + "/tarvaXXXXXX";
    // Replaces the X characters in place, so templ then holds the real name for unlink.
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // The data live on until the descriptor is closed, so nothing is left behind even if the
    // program dies.
    unlink(templ.c_str());
    FILE *fp = fdopen(fd, "w+b");
    if (!fp) {
      err = errno;
      close(fd);
      continue;
    }
    return fp;
  }
  errno = err;
  return nullptr;
}

// The old file is closed before the names and numbers change, because errors in closing it are
// reported under its own name. Returns false when no archive was asked for, the file cannot be
// opened or its warcinfo record fails.
bool warc_start_new_file(bool meta) {
  warc_guard hold(warc_lock);
  if (!opt.warcfile) return false;
  close_archive_file();
  w.warcinfo_uuid.clear();
  ++w.file_number;
  const char *ext = opt.warccompression ? "warc.gz" : "warc";
  char number[16];
  // Since warc_init starts the counter at -1, the first rotated file is numbered 00000.
  snprintf(number, sizeof number, "%05d", w.file_number);
  if (opt.warcmaxsize <= 0)
    w.filename = *opt.warcfile + "." + ext;
  else if (meta)
    w.filename = *opt.warcfile + "-meta." + ext;
  else
    w.filename = *opt.warcfile + "-" + number + "." + ext;
  logprintf(log_verbose, _("Opening WARC file %s.\n\n"), quote(w.filename).c_str());
  // An existing file of the same name is emptied.
  w.fd = open(w.filename.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (w.fd < 0) {
    logprintf(log_notquiet, _("Error opening WARC file %s.\n"), quote(w.filename).c_str());
    return false;
  }
  // Must precede the warcinfo record, which takes its start offset from w.pos.
  w.pos = 0;
  w.obuf.clear();
  // Less than io_size stays buffered between calls, so a piece of up to io_size fits without
  // reallocation.
  w.obuf.reserve(2 * io_size);
  if (!write_warcinfo_record()) {
    logputs(log_notquiet, _("Error writing warcinfo record to WARC file.\n"));
    return false;
  }
  // Added only after the warcinfo record succeeded, so the manifest names no file that lacks one.
  if (w.manifest) {
    fprintf(w.manifest, "%s\n", w.warcinfo_uuid.c_str());
    fflush(w.manifest);
  }
  return true;
}

// Without an archive name this succeeds and opens nothing; the record functions then return false.
// A failure part of the way leaves the streams in w, where warc_close releases them.
bool warc_init() {
  warc_guard hold(warc_lock);
  w.write_ok = true;
  if (!opt.warcfile) return true;
  if (opt.warccdxdedup && !warc_load_cdx_dedup_file()) {
    logprintf(log_notquiet, _("Could not read CDX file %s for deduplication.\n"),
              quote(*opt.warccdxdedup).c_str());
    return false;
  }
  // Needed before the first archive file is opened, or that file's identifier would be missing
  // from the manifest.
  w.manifest = warc_tempfile();
  if (!w.manifest) {
    logputs(log_notquiet, _("Could not open temporary WARC manifest file.\n"));
    return false;
  }
  if (opt.warckeeplog) {
    w.log_copy = warc_tempfile();
    if (!w.log_copy) {
      logputs(log_notquiet, _("Could not open temporary WARC log file.\n"));
      return false;
    }
    log_set_warc_log_fp(w.log_copy);
  }
  w.file_number = -1;
  if (!warc_start_new_file(false)) {
    logputs(log_notquiet, _("Could not open WARC file.\n"));
    return false;
  }
  if (opt.warccdx && !warc_start_cdx_file()) {
    logputs(log_notquiet, _("Could not open CDX file for output.\n"));
    return false;
  }
  return true;
}

void warc_close() {
  warc_guard hold(warc_lock);
  if (w.fd >= 0) {
    // After a write failure the closing records are skipped, and their streams are closed below
    // instead.
    if (w.write_ok) write_metadata();
    close_archive_file();
    // Checked after closing, since the last flush or the close itself can still fail.
    if (!w.write_ok) inform_exit_status(RES_WARC_ERROR);
  }
  warc_close_cdx_file();
  if (w.log_copy) {
    log_set_warc_log_fp(nullptr);
    fclose(w.log_copy);
    w.log_copy = nullptr;
  }
  if (w.manifest) {
    fclose(w.manifest);
    w.manifest = nullptr;
  }
  if (w.zs_ready) {
    deflateEnd(&w.zs);
    w.zs_ready = false;
  }
}

// Takes over BODY and closes it on success and failure alike. The caller supplies the identifier,
// so it can also quote it in the matching response's WARC-Concurrent-To.
bool warc_write_request_record(const std::string &target_uri, const std::string &timestamp,
                               const std::string &record_id, const ip_address *ip, FILE *body,
                               wgint body_offset) {
  if (!body) return false;
  warc_guard hold(warc_lock);
  record_digests d;
  if (opt.warcdigests) d = compute_digests(body, body_offset);
  bool ok = write_record({{"WARC-Type", "request"},
                          {"WARC-Target-URI", target_uri},
                          {"Content-Type", "application/http;msgtype=request"},
                          {"WARC-Date", timestamp},
                          {"WARC-Record-ID", record_id},
                          {"WARC-IP-Address", ip_text(ip)},
                          {"WARC-Warcinfo-ID", w.warcinfo_uuid},
                          {"WARC-Block-Digest", d.block},
                          {"WARC-Payload-Digest", d.payload}},
                         body);
  fclose(body);
  return ok;
}

// Writes a full response, or a shorter revisit record when the payload's digest is already known.
// Takes over BODY in both cases. A revisit returns early and adds neither a CDX line nor a shared
// entry.
bool warc_write_response_record(const std::string &target_uri, const std::string &timestamp,
                                const std::string &concurrent_to, const ip_address *ip,
                                FILE *body, wgint payload_offset, const char *mime_type,
                                int status, const char *location) {
  if (!body) return false;
  warc_guard hold(warc_lock);
  record_digests d;
  if (opt.warcdigests) d = compute_digests(body, payload_offset);
  // Duplicates are looked up only when digests are enabled and a payload offset was given.
  if (d.payload) {
    if (std::optional<cdx_record> dup = warc_find_duplicate_cdx_record(target_uri, d.payload_raw)) {
      logputs(log_verbose, _("Found exact match in CDX file. Saving revisit record to WARC.\n"));
      // Only the head is kept: the payload is the one archived before.
      if (fflush(body) != 0 || ftruncate(fileno(body), payload_offset) != 0) {
        fclose(body);
        return false;
      }
      // The block is now just the head, so its digest is computed anew, while the payload digest
      // still describes the full payload.
      record_digests head = compute_digests(body, -1);
      bool ok = write_record({{"WARC-Type", "revisit"},
                              {"WARC-Record-ID", warc_uuid_str()},
                              {"WARC-Warcinfo-ID", w.warcinfo_uuid},
                              {"WARC-Concurrent-To", concurrent_to},
                              {"WARC-Refers-To", dup->record_id},
                              {"WARC-Profile", revisit_profile},
                              {"WARC-Truncated", "length"},
                              {"WARC-Target-URI", target_uri},
                              {"WARC-Date", timestamp},
                              {"WARC-IP-Address", ip_text(ip)},
                              {"Content-Type", "application/http;msgtype=response"},
                              {"WARC-Block-Digest", head.block},
                              {"WARC-Payload-Digest", d.payload}},
                             body);
      fclose(body);
      return ok;
    }
  }
  // Made before writing because the shared entry and the CDX line must name the same record.
  std::string record_id = warc_uuid_str();
  bool ok = write_record({{"WARC-Type", "response"},
                          {"WARC-Record-ID", record_id},
                          {"WARC-Warcinfo-ID", w.warcinfo_uuid},
                          {"WARC-Concurrent-To", concurrent_to},
                          {"WARC-Target-URI", target_uri},
                          {"WARC-Date", timestamp},
                          {"WARC-IP-Address", ip_text(ip)},
                          {"WARC-Block-Digest", d.block},
                          {"WARC-Payload-Digest", d.payload},
                          {"Content-Type", "application/http;msgtype=response"}},
                         body);
  fclose(body);
  // Workers of a shared crawl archive each other's payloads as revisits.
  if (ok && d.payload && crawl_shared_p(crawl_current()))
    crawl_current()->dedup_put({target_uri, record_id, d.payload_raw});
  // The lock is still held, so w.record_start and w.filename cannot have moved on to another
  // record. A failed CDX line makes the result false although the response is already archived.
  if (ok && opt.warccdx) {
    // The record may have started a new file: its offset and file name
    // are those it was written at.
    ok = warc_write_cdx_record(target_uri, timestamp, mime_type, status,
                               d.payload ? d.payload->c_str() : nullptr, location,
                               w.record_start, w.filename, record_id);
    if (!ok) logprintf(log_notquiet, _("Error writing CDX file: %s\n"), strerror(errno));
  }
  return ok;
}

bool warc_write_resource_record(const std::optional<std::string> &record_id,
                                const std::string &target_uri,
                                const std::optional<std::string> &timestamp,
                                const std::optional<std::string> &concurrent_to,
                                const ip_address *ip,
                                const std::optional<std::string> &content_type,
                                FILE *contents, wgint payload_offset) {
  // write_metadata calls this with the lock already held by warc_close, which the recursive mutex
  // permits.
  warc_guard hold(warc_lock);
  return write_generic_record("resource", record_id, target_uri, timestamp, concurrent_to, ip,
                              content_type, contents, payload_offset);
}

bool warc_write_metadata_record(const std::optional<std::string> &record_id,
                                const std::string &target_uri,
                                const std::optional<std::string> &timestamp,
                                const std::optional<std::string> &concurrent_to,
                                const ip_address *ip,
                                const std::optional<std::string> &content_type,
                                FILE *contents, wgint payload_offset) {
  warc_guard hold(warc_lock);
  return write_generic_record("metadata", record_id, target_uri, timestamp, concurrent_to, ip,
                              content_type, contents, payload_offset);
}
