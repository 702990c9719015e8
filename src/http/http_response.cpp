// The response half of one HTTP exchange: from the final response head to
// the saved body -- the local name, the no-clobber rules, the time-stamp
// data, Content-Type, Location, Content-Range, the status decisions, the
// length announcement and the body itself, each a step of its own over the
// exchange record.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/options.h"
#include "http/http_conn.h"
#include "http/http_internal.h"
#include "http/retry_after.h"
#include "log/log.h"
#include "log/quote.h"
#include "net/connect.h"
#include "transfer/body.h"
#include "transfer/local_file.h"
#include "spider/spider.h"
#include "transfer/loop_services.h"
#include "rules/rules.h"
#include "url/iri.h"
#include "url/url.h"
#include "util/fsutil.h"
#include "util/numbers.h"
#include "util/strutil.h"
#include "util/timeutil.h"
#include "util/utils.h"

// Reads the rest of a body that nobody wants, so that the connection can
// carry the next request; otherwise the connection is dropped.  With WARC
// the body is read whole for the archive, and what the loop learns of the
// exchange stays as if it had been skipped.
uerr_t discard_body(http_exchange &x) {
  if (x.warc_enabled) {
    hstat *hs = x.hs;
    wgint received = hs->received, bytes_read = hs->bytes_read;
    double transfer_time = hs->transfer_time;
    uerr_t r = read_response_body(x, nullptr);
    if (r != RES_FINISHED || hs->read_result < 0) {
      x.close_and_forget();
      return r;
    }
    hs->received = received;
    hs->bytes_read = bytes_read;
    hs->transfer_time = transfer_time;
    x.close_if_not_kept();
    return RES_FINISHED;
  }
  if (!x.head_only && (!x.keep_alive || !skip_short_body(x.sess.conn, x.contlen, x.chunked)))
    x.close_and_forget();
  else
    x.close_if_not_kept();
  return RES_FINISHED;
}

bool clobbering_allowed(const retrieval_request &req) {
  return opt.noclobber || opt.alwaysrest || req.timestamping || opt.dirstruct ||
         opt.outputdocument || opt.backups > 0;
}

std::optional<std::string> sanitize_server_file_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out;
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  // Leading and trailing blanks only serve to deceive in listings.
  size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  out = out.substr(b, out.find_last_not_of(' ') - b + 1);
  if (out == "." || out == "..") return std::nullopt;
  return out;
}

void get_file_flags(const char *name, int *dt) {
  logprintf(log_verbose, _("File %s already there; not retrieving.\n\n"), quote(name).c_str());
  *dt |= doc_retrieved;
  if (has_html_suffix_p(name)) *dt |= doc_html;
}

void ensure_extension(hstat *hs, const char *ext, int *dt, const retrieval_request &req) {
  std::string &name = *hs->local_name;
  std::string ext_short;
  size_t len = strlen(ext);
  if (len == 5) ext_short.assign(ext, 4);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string_view tail = std::string_view(name).substr(dot);
    if ((tail.size() == len && c_starts_with_nocase(tail, ext)) ||
        (!ext_short.empty() && tail.size() == ext_short.size() &&
         c_starts_with_nocase(tail, ext_short)))
      return;
  }
  std::string base = name;
  name = base + ext;
  if (!clobbering_allowed(req) && file_exists_p(name.c_str())) {
    for (int i = 1;; ++i) {
      name = base + "." + std::to_string(i) + ext;
      if (!file_exists_p(name.c_str())) break;
    }
  }
  *dt |= doc_added_extension;
}

bool skip_short_body(connection &conn, wgint contlen, bool chunked) {
  constexpr wgint skip_size = 512, skip_threshold = 4096;
  char dlbuf[skip_size + 1];
  dlbuf[skip_size] = '\0';
  if (contlen > skip_threshold) return false;
  wgint remaining_chunk_size = 0;
  wgint skipped = 0; // a chunked body is held to the same small limit
  while (contlen > 0 || chunked) {
    if (chunked) {
      if (remaining_chunk_size == 0) {
        auto line = fd_read_line(conn);
        if (!line) break;
        char *end = nullptr;
        errno = 0;
        long long n = strtoll(line->c_str(), &end, 16);
        if (end == line->c_str() || n < 0 || errno == ERANGE) return false;
        remaining_chunk_size = n;
        if (remaining_chunk_size > skip_threshold - skipped) {
          DEBUGP(("Not skipping a chunked body beyond %s bytes.\n",
                  number_to_static_string(skip_threshold).c_str()));
          return false;
        }
        if (remaining_chunk_size == 0) {
          fd_read_line(conn);
          break;
        }
      }
      contlen = remaining_chunk_size < skip_size ? remaining_chunk_size : skip_size;
    }
    DEBUGP(("Skipping %s bytes of body: [", number_to_static_string(contlen).c_str()));
    int want = static_cast<int>(contlen < skip_size ? contlen : skip_size);
    int ret = conn.read(dlbuf, want, -1);
    if (ret <= 0) {
      DEBUGP(("] aborting (%s).\n", ret < 0 ? conn.errstr() : "EOF received"));
      return false;
    }
    contlen -= ret;
    skipped += ret;
    if (chunked) {
      remaining_chunk_size -= ret;
      if (remaining_chunk_size == 0 && !fd_read_line(conn)) return false;
    }
    DEBUGP(("%.*s", ret, dlbuf));
  }
  DEBUGP(("] done.\n"));
  return true;
}

uerr_t read_response_body(http_exchange &x, FILE *fp) {
  hstat *hs = x.hs;
  if (fp && opt.saveheaders && hs->restart_at == 0) {
    fwrite(x.resp->head.data(), 1, x.resp->head.size(), fp);
    if (ferror(fp)) return RES_FILE_WRITE_FAILED;
  }
  int flags = 0;
  if (x.contlen != -1) flags |= rb_read_exactly;
  if (fp && hs->restart_at > 0 && x.contrange == 0) flags |= rb_skip_startpos;
  if (x.chunked) flags |= rb_chunked_transfer_encoding;
  hs->received = hs->restart_at;
  hs->bytes_read = 0;
  FILE *warc_body = nullptr;
  if (x.warc_enabled) {
    if (uerr_t r = http_warc_open_response(x, &warc_body); r != RES_OK) return r;
    // A response that cannot have a body is archived as its head alone:
    // reading on would wait for bytes that never come.
    if (!http_response_has_body(x)) {
      hs->read_result = 0;
      uerr_t r = http_warc_write_response(x, warc_body);
      return r == RES_OK ? RES_FINISHED : r;
    }
  }
  const char *shown = hs->local_name ? hs->local_name->c_str() : "";
  decoding_output decoding;
  FILE *body_out = fp;
  if (fp && x.decode) {
    if (!decoding_output_open(&decoding, *x.decode, fp)) {
      if (warc_body) fclose(warc_body);
      return RES_FILE_WRITE_FAILED;
    }
    body_out = decoding.stream;
  }
  hs->read_result =
      fd_read_body(shown, x.sess.conn, body_out, x.contlen != -1 ? x.contlen : 0,
                   hs->restart_at, &hs->bytes_read, &hs->received,
                   &hs->transfer_time, flags, warc_body);
  if (body_out != fp) {
    // A body cut short by the network is the loop's to retry; one that
    // does not decode ends here.
    bool whole = hs->read_result >= 0 && (x.contlen == -1 || hs->received == x.contlen);
    codec_status st = decoding_output_close(&decoding, whole);
    if (st == codec_status::sink_failed) {
      errno = decoding.write_errno;
      hs->read_result = -2;
    } else if (st != codec_status::ok) {
      if (warc_body) fclose(warc_body);
      report_decode_failure(x, st);
      hs->decode_failed = true;
      hs->read_result = -1;
      hs->read_error = codec_strerror(st);
      return RES_HTTP_READ_ERROR;
    }
  }
  if (hs->read_result >= 0) {
    // The loop reads 0 as "no read error"; the reader's positive count is
    // already in bytes_read.
    hs->read_result = 0;
    if (warc_body) {
      uerr_t r = http_warc_write_response(x, warc_body);
      if (r != RES_OK) return r;
    }
    return RES_FINISHED;
  }
  if (warc_body) fclose(warc_body);
  if (hs->read_result == -2) return RES_FILE_WRITE_FAILED;
  if (hs->read_result == -3) return RES_WARC_TMP_WRITE_FAILED;
  hs->read_error = x.sess.conn.errstr();
  hs->read_result = -1;
  return RES_FINISHED;
}

namespace {

// Each step does one part of the answer's handling and names the next; a
// step that ends the exchange stores its result in x.result and goes to
// done.
enum class response_step {
  local_name, existing_file, timestamp_data, status_text, content_headers, no_content,
  redirect, document_kind, nothing_left, announce_length, unwanted_body, open_file,
  read_body, done,
};

response_step finish(http_exchange &x, uerr_t result) {
  x.result = result;
  return response_step::done;
}

// The local name, once per URL.
response_step step_local_name(http_exchange &x) {
  hstat *hs = x.hs;
  if (hs->local_name) return response_step::existing_file;
  std::optional<std::string> offered;
  char buf[512];
  if (opt.contentdisposition &&
      resp_header_copy(x.resp.get(), "Content-Disposition", buf, sizeof buf)) {
    std::string fname;
    if (parse_content_disposition(buf, &fname)) {
      DEBUGP(("Parsed filename from Content-Disposition: %s\n", fname.c_str()));
      offered = sanitize_server_file_name(fname);
    }
  }
  hs->local_name = url_file_name(x.u, offered ? offered->c_str() : nullptr).path;
  return response_step::existing_file;
}

response_step step_existing_file(http_exchange &x) {
  hstat *hs = x.hs;
  if (!hs->existence_decided && file_exists_p(hs->local_name->c_str())) {
    hs->existence_decided = true;
    if (opt.noclobber && !opt.outputdocument) {
      get_file_flags(hs->local_name->c_str(), x.dt);
      x.close_and_forget();
      return finish(x, RES_NOT_NEEDED);
    }
    if (!clobbering_allowed(*x.retrieval))
      hs->local_name = unique_name(*hs->local_name, true);
  }
  hs->existence_decided = true;
  return response_step::timestamp_data;
}

// The local copy's size and time, for time-stamping.
response_step step_timestamp_data(http_exchange &x) {
  hstat *hs = x.hs;
  if (!x.retrieval->timestamping || hs->timestamp_taken) return response_step::status_text;
  struct stat st;
  std::string orig = *hs->local_name + ".orig";
  bool found = false;
  if (opt.backupconverted && stat(orig.c_str(), &st) == 0) {
    found = true;
  } else if (stat(hs->local_name->c_str(), &st) == 0) {
    orig = *hs->local_name;
    found = true;
  }
  if (found) {
    hs->orig_name = orig;
    hs->orig_size = static_cast<wgint>(st.st_size);
    hs->orig_mtime = st.st_mtime;
  }
  return response_step::status_text;
}

// The status and its text for messages.
response_step step_status_text(http_exchange &x) {
  hstat *hs = x.hs;
  x.req.reset();
  std::string message = hs->status_message ? *hs->status_message : std::string();
  hs->status = resp_status(x.resp.get(), nullptr);
  if (hs->status == -1)
    hs->status_text = "Malformed status line";
  else
    hs->status_text = message.empty() ? std::string(_("(no description)")) : message;
  return response_step::content_headers;
}

// Content-Type (and its charset), Location, Last-Modified, Content-Range.
response_step step_content_headers(http_exchange &x) {
  hstat *hs = x.hs;
  response *resp = x.resp.get();
  std::optional<std::string> &type = x.content_type;
  type = resp_header_strdup(resp, "Content-Type");
  if (type) {
    size_t semi = type->find(';');
    if (semi != std::string::npos) {
      std::string params = type->substr(semi + 1);
      type->erase(semi);
      while (!type->empty() && (type->back() == ' ' || type->back() == '\t'))
        type->pop_back();
      if (opt.iri && !opt.remoteencoding && x.iri_ctx) {
        auto cs = parse_charset(params);
        if (cs) set_content_encoding(x.iri_ctx, cs->c_str());
      }
    }
  }
  hs->location = resp_header_strdup(resp, "Location");
  hs->last_modified = resp_header_strdup(resp, "Last-Modified");
  x.decode = codings_to_undo(x);
  hs->decoded = x.decode.has_value();
  hs->retry_after.reset();
  std::string_view wait;
  if ((hs->status == 429 || hs->status == 503) && resp_header_get(resp, "Retry-After", &wait))
    hs->retry_after = retry_after_parse(wait, time(nullptr));

  // A Content-Range replaces the length.
  char buf[512];
  wgint first, last, total;
  if (resp_header_copy(resp, "Content-Range", buf, sizeof buf) &&
      parse_content_range(buf, &first, &last, &total) &&
      // A backwards or endless range is unusable (and its length would not
      // even fit the arithmetic below); a 206 without a usable range is
      // range trouble.
      first >= 0 && last >= first && last < INT64_MAX) {
    x.contrange = first;
    x.contlen = last - first + 1;
  }
  if (hs->status >= 200 && hs->status < 300) *x.dt |= doc_retrieved;
  return response_step::no_content;
}

// No content; also Not Modified, which never has a body whatever lengths
// the server announces.
response_step step_no_content(http_exchange &x) {
  hstat *hs = x.hs;
  const int status = hs->status;
  if (status != 204 && status != 304) return response_step::redirect;
  hs->received = 0;
  hs->read_result = 0;
  hs->restart_at = 0;
  if (status == 304) x.keep_alive = false;
  if (x.warc_enabled) {
    if (uerr_t r = http_warc_write_head_only(x); r != RES_OK) return finish(x, r);
  }
  x.close_if_not_kept();
  if (status == 204) {
    x.resp.reset();
    return finish(x, RES_FINISHED);
  }
  return response_step::redirect;
}

response_step step_redirect(http_exchange &x) {
  hstat *hs = x.hs;
  const int status = hs->status;
  if (!(status == 301 || status == 302 || status == 303 || status == 307 ||
        (status == 300 && hs->location))) {
    if (status == 300) *x.dt |= doc_retrieved;
    return response_step::document_kind;
  }
  logprintf(log_verbose, _("Location: %s%s\n"),
            (hs->location ? escnonprint_uri(hs->location->c_str()) : _("unspecified")).c_str(),
            hs->location ? _(" [following]") : "");
  hs->received = 0;
  hs->read_result = 0;
  hs->restart_at = 0;
  if (x.warc_enabled) {
    if (uerr_t r = discard_body(x); r != RES_FINISHED || hs->read_result < 0) {
      x.resp.reset();
      return finish(x, r);
    }
  } else if (!x.keep_alive || x.head_only || !skip_short_body(x.sess.conn, x.contlen, x.chunked))
    x.close_and_forget();
  else
    x.close_if_not_kept();
  x.resp.reset();
  if (status == 307) return finish(x, RES_REDIRECT_KEEP_POST);
  const std::optional<std::string> &method = x.retrieval->method;
  if ((status == 301 || status == 302) && method && !c_strcaseeq(*method, "post"))
    return finish(x, RES_REDIRECT_KEEP_POST);
  return finish(x, RES_REDIRECT);
}

// HTML or CSS, and a suffix matching the type when asked for.
response_step step_document_kind(http_exchange &x) {
  hstat *hs = x.hs;
  int *dt = x.dt;
  const std::optional<std::string> &type = x.content_type;
  if (!type || c_starts_with_nocase(*type, "text/html") ||
      c_starts_with_nocase(*type, "application/xhtml+xml"))
    *dt |= doc_html;
  else
    *dt &= ~doc_html;
  if (type && c_starts_with_nocase(*type, "text/css"))
    *dt |= doc_css;
  else
    *dt &= ~doc_css;

  // With -O every body goes to the one output file, whose name no
  // document's type can change: an adjusted name would only be shown and
  // registered, never written.
  if (!opt.adjustextension || output_stream) return response_step::nothing_left;
  std::string before = *hs->local_name;
  if (*dt & doc_html)
    ensure_extension(hs, ".html", dt, *x.retrieval);
  else if (*dt & doc_css)
    ensure_extension(hs, ".css", dt, *x.retrieval);
  // No-clobber counts as "clobbering allowed" for the name itself, so an
  // existing file under the adjusted name would be truncated below: it is
  // the same document already there.
  if (*hs->local_name != before && opt.noclobber && !opt.outputdocument &&
      file_exists_p(hs->local_name->c_str())) {
    get_file_flags(hs->local_name->c_str(), dt);
    x.close_and_forget();
    return finish(x, RES_NOT_NEEDED);
  }
  return response_step::nothing_left;
}

// Nothing left to fetch, or a range that does not continue the local copy.
response_step step_nothing_left(http_exchange &x) {
  hstat *hs = x.hs;
  const int status = hs->status;
  if (status == 416 ||
      (!x.retrieval->timestamping && hs->restart_at > 0 && status == 200 &&
       x.contrange == 0 && x.contlen >= 0 && hs->restart_at >= x.contlen)) {
    logputs(log_verbose, _("\n    The file is already fully retrieved; nothing to do.\n\n"));
    hs->received = x.contlen;
    hs->read_result = 0;
    *x.dt |= doc_retrieved;
    x.close_and_forget();
    x.resp.reset();
    return finish(x, RES_NOT_NEEDED);
  }
  if ((x.contrange != 0 && x.contrange != hs->restart_at) ||
      (status == 206 && x.contrange == 0)) {
    x.close_and_forget();
    x.resp.reset();
    return finish(x, RES_RANGE_ERROR);
  }
  // The full length of the resource.
  hs->expected = x.contlen == -1 ? -1 : x.contlen + x.contrange;
  return response_step::announce_length;
}

response_step step_announce_length(http_exchange &x) {
  if (!opt.verbose || !(*x.dt & doc_retrieved)) return response_step::unwanted_body;
  logputs(log_verbose, _("Length: "));
  if (x.contlen != -1) {
    wgint total = x.contlen + x.contrange;
    logputs(log_verbose, number_to_static_string(total).c_str());
    if (total >= 1024) logprintf(log_verbose, " (%s)", human_readable(total, 10, 1).c_str());
    if (x.contrange) {
      if (x.contlen >= 1024)
        logprintf(log_verbose, _(", %s (%s) remaining"), number_to_static_string(x.contlen).c_str(),
                  human_readable(x.contlen, 10, 1).c_str());
      else
        logprintf(log_verbose, _(", %s remaining"), number_to_static_string(x.contlen).c_str());
    }
  } else {
    logputs(log_verbose, opt.ignorelength ? _("ignored") : _("unspecified"));
  }
  if (x.content_type)
    logprintf(log_verbose, " [%s]\n", escnonprint(x.content_type->c_str()).c_str());
  else
    logputs(log_verbose, "\n");
  return response_step::unwanted_body;
}

// A body nobody wants: an error page, the answer to a HEAD, or a Not
// Modified (whose connection was already dealt with).
response_step step_unwanted_body(http_exchange &x) {
  hstat *hs = x.hs;
  const int status = hs->status;
  if (!((!(*x.dt & doc_retrieved) && !opt.contentonerror) || x.head_only || status == 304))
    return response_step::open_file;
  hs->received = 0;
  hs->read_result = 0;
  hs->restart_at = 0;
  uerr_t r = status != 304 ? discard_body(x) : RES_FINISHED;
  x.resp.reset();
  return finish(x, r);
}

response_step step_open_file(http_exchange &x) {
  if (uerr_t r = open_local_file_step(x, &x.out); r != RES_OK) return finish(x, r);
  logprintf(log_verbose, _("Saving to: %s\n"),
            quote(*x.hs->local_name == "-" ? "STDOUT" : *x.hs->local_name).c_str());
  return response_step::read_body;
}

response_step step_read_body(http_exchange &x) {
  hstat *hs = x.hs;
  FILE *fp = x.out;
  x.out = nullptr;
  uerr_t result = read_response_body(x, fp);
  int e = errno; // a failed local write is reported by the loop
  if (hs->read_result < 0)
    x.close_and_forget();
  else
    x.close_if_not_kept();
  // Whatever the stream still buffers is written at close, and a full disk
  // may only show there: the file is then not complete.
  if (fp != output_stream && fclose(fp) == EOF && result == RES_FINISHED) {
    e = errno;
    hs->read_result = -2;
    result = RES_FILE_WRITE_FAILED;
  }
  // Half a decoded document must not pass for the whole one later (-nc, -N).
  if (hs->decode_failed && fp != output_stream) unlink(hs->local_name->c_str());
  x.resp.reset();
  errno = e;
  return finish(x, result);
}

response_step run_response_step(http_exchange &x, response_step step) {
  switch (step) {
  case response_step::local_name: return step_local_name(x);
  case response_step::existing_file: return step_existing_file(x);
  case response_step::timestamp_data: return step_timestamp_data(x);
  case response_step::status_text: return step_status_text(x);
  case response_step::content_headers: return step_content_headers(x);
  case response_step::no_content: return step_no_content(x);
  case response_step::redirect: return step_redirect(x);
  case response_step::document_kind: return step_document_kind(x);
  case response_step::nothing_left: return step_nothing_left(x);
  case response_step::announce_length: return step_announce_length(x);
  case response_step::unwanted_body: return step_unwanted_body(x);
  case response_step::open_file: return step_open_file(x);
  case response_step::read_body: return step_read_body(x);
  case response_step::done: break;
  }
  return response_step::done;
}

} // namespace

// The output file: the shared output stream, or the local file opened for
// appending (a resume), overwriting, or exclusively, after the directories
// and backups.  RES_OK with *FP set, or the failure (the connection is then
// closed).
uerr_t open_local_file_step(http_exchange &x, FILE **out) {
  hstat *hs = x.hs;
  FILE *fp = nullptr;
  if (output_stream) {
    fp = output_stream;
  } else {
    local_open how = hs->restart_at                                      ? local_open::append
                     : clobbering_allowed(*x.retrieval) || x.count > 1 ? local_open::overwrite
                                                                       : local_open::exclusive;
    uerr_t opened = local_file_open(*hs->local_name, url_file_root(), how, &fp);
    if (opened != RES_OK) {
      int e = errno;
      x.close_and_forget();
      x.resp.reset();
      errno = e; // the loop names the cause once more
      return opened;
    }
  }
  *out = fp;
  return RES_OK;
}

uerr_t gethttp_response(http_exchange &x) {
  for (response_step step = response_step::local_name; step != response_step::done;)
    step = run_response_step(x, step);
  return x.result;
}
