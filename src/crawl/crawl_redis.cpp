// The Redis home of the crawl state.  Keys, all under "NAME:":
//   format, shape          what the keys are, and the options of their crawl
//   seq, items             the item counter; items by number, encoded
//   queue                  sorted set of queued item numbers (score: number)
//   leases, owner          leased numbers (score: expiry, server ms); their worker
//   seen                   the seen set
//   url_file, file_url, set:html, set:css, mode   the registry's tables
//   robots, robots_claims  robots results; claims of a fetch (score: expiry)
//   next, slots:HOST, slotseq   per-host start times and connection slots
//   dedup, counters        dedup records by digest; named counters
//   workers, batches       live workers (score: expiry); applied commits
// Times are the server's (TIME inside the scripts), so the workers' clocks
// need not agree.
#include "crawl/crawl_redis.h"

#include <hiredis/hiredis.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/common.h"
#include "crawl/crawl_shape.h"
#include "log/log.h"
#include "log/quote.h"
#include "url/url.h"

// ---- the URL -----------------------------------------------------------------

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

constexpr std::string_view redis_scheme = "redis://";

// Percent-decoded TEXT, or nothing when the result holds a control byte
// (a NUL among them): such text could never be typed or shown safely.
std::optional<std::string> decoded(std::string_view text) {
  std::string s(text);
  url_unescape(s);
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  // A "%00" still in the text after decoding is refused as well, so an escaped NUL doesn't slip
  // through as plain characters.
  if (s.find("%00") != std::string::npos) return std::nullopt;
  return s;
}

// ASCII letters, digits, '-', '.' and '_'. crawl_worker_tag uses the same set to decide which
// characters of a host name to keep.
bool host_char_p(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// HOST[:PORT] into *OUT; a phrase in *ERROR when it is not one.
bool parse_host_port(std::string_view hp, crawl_redis_target *out, std::string *error) {
  std::string_view host, port;
  if (!hp.empty() && hp[0] == '[') {
    size_t close = hp.find(']');
    // The failure returns here and below use the comma operator: the phrase is stored in *error
    // first, then false is returned. A close bracket at index 1 means "[]", an empty address.
    if (close == std::string_view::npos || close == 1) return *error = "bad IPv6 address", false;
    host = hp.substr(1, close - 1);
    for (unsigned char c : host)
      if (!isxdigit(c) && c != ':' && c != '.') return *error = "bad IPv6 address", false;
    // What follows the bracket must be nothing or a port. For "[::1]:6380" the host is "::1", hp
    // becomes ":6380" and port "6380".
    hp.remove_prefix(close + 1);
    if (!hp.empty() && hp[0] != ':') return *error = "bad IPv6 address", false;
    port = hp.empty() ? hp : hp.substr(1);
    if (hp.empty()) port = {};
  } else {
    size_t colon = hp.find(':');
    host = hp.substr(0, colon);
    for (unsigned char c : host)
      if (!host_char_p(c)) return *error = "bad host name", false;
    if (colon != std::string_view::npos) port = hp.substr(colon + 1);
  }
  if (host.empty()) return *error = "no host name", false;
  out->host = std::string(host);
  // For a bracketed address hp has already lost the brackets, so the colons inside the address
  // aren't mistaken for a port mark. Without a port the default in out->port stays.
  bool has_port = hp.find(':') != std::string_view::npos;
  if (has_port) {
    // Five digits at most keep n below 100000, so it can't overflow before the range check. A
    // colon with nothing after it is an error, not the default port.
    if (port.empty() || port.size() > 5) return *error = "bad port number", false;
    int n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return *error = "bad port number", false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return *error = "bad port number", false;
    out->port = n;
  }
  return true;
}

bool parse_userinfo(std::string_view ui, crawl_redis_target *out, std::string *error) {
  if (ui.empty()) return *error = "empty user information", false;
  // The first colon splits, so a password may itself contain colons. ":pw" gives a password
  // without a user, and "me:" a user without a password.
  size_t colon = ui.find(':');
  std::optional<std::string> user = decoded(ui.substr(0, colon));
  if (!user) return *error = "bad user name", false;
  if (!user->empty()) out->user = std::move(*user);
  if (colon != std::string_view::npos) {
    std::optional<std::string> pw = decoded(ui.substr(colon + 1));
    if (!pw) return *error = "bad password", false;
    // An empty password is none: .netrc may still have one.
    if (!pw->empty()) out->password = std::move(*pw);
  }
  if (!out->user && !out->password) return *error = "empty user information", false;
  return true;
}

// SECONDS as in "lease=2.5": digits with at most one point; 0.1 to a day.
bool parse_seconds(std::string_view text, double *out) {
  if (text.empty() || text.size() > 12) return false;
  double v = 0, scale = 0;
  for (char c : text) {
    // A scale of 0 means no point has been seen yet. A second point finds scale set, matches
    // neither branch and fails. For "2.5", v is 2, the point sets scale to 1, and the 5 adds 5 *
    // 0.1.
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) {
        v = v * 10 + (c - '0');
      } else {
        scale /= 10;
        v += (c - '0') * scale;
      }
    } else {
      return false;
    }
  }
  // The range test also catches a lone ".", which leaves v at 0.
  if (v < 0.1 || v > 86400) return false;
  *out = v;
  return true;
}

bool parse_query(std::string_view q, crawl_redis_target *out, std::string *error) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view param = q.substr(0, amp);
    // Steps past the '&' before the parameter is examined, so the loop ends after the last one. A
    // repeated "lease=" overrides the earlier value, and an empty parameter between two '&' is
    // refused as unknown.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (param.rfind("lease=", 0) == 0) {
      if (!parse_seconds(param.substr(6), &out->lease_seconds)) return *error = "bad lease time", false;
    } else {
      return *error = "unknown parameter", false;
    }
  }
  return true;
}

}  // namespace

bool crawl_redis_url_p(std::string_view text) {
  return text.size() >= redis_scheme.size() &&
         ascii_iequal(text.substr(0, redis_scheme.size()), redis_scheme);
}

bool crawl_redis_parse(std::string_view text, crawl_redis_target *out, std::string *error) {
  if (!crawl_redis_url_p(text)) return *error = "not a redis:// URL", false;
  // Everything is collected in a local target and moved to *out at the end, so a failed parse
  // leaves the caller's target as it was.
  crawl_redis_target t;
  std::string_view rest = text.substr(redis_scheme.size());
  if (rest.find('#') != std::string_view::npos) return *error = "a fragment is not allowed", false;
  // The query is cut off first, then the path, then the user information. A '?' or '/' inside a
  // password must therefore be percent-encoded, or it would end the authority early.
  size_t qmark = rest.find('?');
  if (qmark != std::string_view::npos) {
    if (!parse_query(rest.substr(qmark + 1), &t, error)) return false;
    rest = rest.substr(0, qmark);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The last '@' splits, so an unescaped '@' in the password still parses.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!parse_userinfo(authority.substr(0, at), &t, error)) return false;
    authority.remove_prefix(at + 1);
  }
  if (!parse_host_port(authority, &t, error)) return false;
  if (!path.empty()) {
    // The path after the first slash is the key prefix and may contain further slashes. The limit
    // of 200 bytes applies to the decoded text, and an empty path keeps the default name.
    std::optional<std::string> name = decoded(path);
    if (!name || name->empty() || name->size() > 200) return *error = "bad key prefix", false;
    t.name = std::move(*name);
  }
  *out = std::move(t);
  return true;
}

std::string crawl_redis_display(const crawl_redis_target &t) {
  std::string s(redis_scheme);
  if (t.user) s += url_escape_unsafe_and_reserved(*t.user);
  // The password is replaced by a fixed mark, because this text goes into log lines and error
  // messages.
  if (t.password) s += ":*password*";
  if (t.user || t.password) s += '@';
  // An IPv6 address gets its brackets back, so its colons can't be read as a port separator.
  bool v6 = t.host.find(':') != std::string::npos;
  s += v6 ? "[" + t.host + "]" : t.host;
  s += ':' + std::to_string(t.port) + '/' + url_escape_unsafe_and_reserved(t.name);
  return s;
}

// ---- values as stored ----------------------------------------------------------

std::string crawl_redis_fields_encode(const std::vector<std::optional<std::string>> &fields) {
  // Each present field is written as length, colon and bytes, each absent one as '-'. The fields
  // "ab", absent and empty become "2:ab-0:". Values need no escaping, and empty stays distinct
  // from absent.
  std::string out;
  for (const auto &f : fields) {
    if (!f) {
      out += '-';
      continue;
    }
    out += std::to_string(f->size());
    out += ':';
    out += *f;
  }
  return out;
}

bool crawl_redis_fields_decode(std::string_view in, std::vector<std::optional<std::string>> *out) {
  out->clear();
  while (!in.empty()) {
    // A length starts with a digit, so '-' at the start of a field can only mean an absent one.
    if (in[0] == '-') {
      out->push_back(std::nullopt);
      in.remove_prefix(1);
      continue;
    }
    size_t colon = in.find(':');
    // At most nine digits are accepted for a length, which keeps the sum below in range.
    if (colon == std::string_view::npos || colon == 0 || colon > 9) return false;
    if (in[0] == '0' && colon > 1) return false;  // one spelling a length
    size_t len = 0;
    for (char c : in.substr(0, colon)) {
      if (c < '0' || c > '9') return false;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    in.remove_prefix(colon + 1);
    // The length is checked against what is left before anything is copied, so truncated text is
    // reported as a failure. *out may then hold the fields read so far.
    if (len > in.size()) return false;
    out->push_back(std::string(in.substr(0, len)));
    in.remove_prefix(len);
  }
  return true;
}

namespace {

using field_list = std::vector<std::optional<std::string>>;

// These bits are stored on the server with every queued item. Changing a value would alter the
// meaning of items already queued there.
enum item_flags { flag_allow_html = 1, flag_expect_css = 2, flag_requisite = 4, flag_to_utf8 = 8 };

std::string item_encode(const crawl_item &it) {
  int flags = (it.allow_html ? flag_allow_html : 0) | (it.expect_css ? flag_expect_css : 0) |
              (it.requisite ? flag_requisite : 0) | (it.encoding.to_utf8 ? flag_to_utf8 : 0);
  return crawl_redis_fields_encode({std::to_string(flags), std::to_string(it.depth), it.url,
                                    it.referer, it.encoding.uri_encoding,
                                    it.encoding.content_encoding});
}

// A small decimal as stored by this file, or nothing.
std::optional<int64_t> small_int(const std::optional<std::string> &f) {
  // Eighteen characters, a sign included, stay well inside int64_t, so the loop needs no overflow
  // check.
  if (!f || f->empty() || f->size() > 18) return std::nullopt;
  int64_t v = 0;
  size_t i = (*f)[0] == '-' ? 1 : 0;
  // A lone "-" is not a number.
  if (i == f->size()) return std::nullopt;
  for (; i < f->size(); ++i) {
    char c = (*f)[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return (*f)[0] == '-' ? -v : v;
}

bool item_decode(std::string_view text, crawl_item *it) {
  field_list f;
  // Six fields are required and the URL must be present. The referer and the two encodings may be
  // absent and are copied over as such.
  if (!crawl_redis_fields_decode(text, &f) || f.size() != 6 || !f[2]) return false;
  std::optional<int64_t> flags = small_int(f[0]), depth = small_int(f[1]);
  // The depth is bounded before it is narrowed to int, so a damaged entry can't wrap into a
  // plausible small value.
  if (!flags || !depth || *depth < 0 || *depth > 1000000) return false;
  it->url = *f[2];
  it->referer = f[3];
  it->depth = static_cast<int>(*depth);
  it->allow_html = *flags & flag_allow_html;
  it->expect_css = *flags & flag_expect_css;
  it->requisite = *flags & flag_requisite;
  it->encoding.to_utf8 = *flags & flag_to_utf8;
  it->encoding.uri_encoding = f[4];
  it->encoding.content_encoding = f[5];
  return true;
}

// Robots results: "1" or "0" for present, then one field a rule: 'A' or
// 'D', 'E' or '*', the path.
std::string robots_encode(const crawl_robots &r) {
  // An allowed rule for an exactly named agent with path "/a" is stored as "AE/a". The rules keep
  // their order.
  field_list f{std::string(r.present ? "1" : "0")};
  for (const crawl_robots_rule &rule : r.rules)
    f.push_back(std::string(1, rule.allowed ? 'A' : 'D') + (rule.exact_agent ? 'E' : '*') + rule.path);
  return crawl_redis_fields_encode(f);
}

bool robots_decode(std::string_view text, crawl_robots *r) {
  field_list f;
  if (!crawl_redis_fields_decode(text, &f) || f.empty() || !f[0]) return false;
  // Any entry that decodes counts as registered, even one without rules. robots_get leaves the
  // flag at its default when the server has no entry.
  r->registered = true;
  r->present = *f[0] == "1";
  for (size_t i = 1; i < f.size(); ++i) {
    // Two letters are the minimum, which permits an empty path.
    if (!f[i] || f[i]->size() < 2) return false;
    crawl_robots_rule rule;
    rule.allowed = (*f[i])[0] == 'A';
    rule.exact_agent = (*f[i])[1] == 'E';
    rule.path = f[i]->substr(2);
    r->rules.push_back(std::move(rule));
  }
  return true;
}

// FMT with its "%s" marks replaced by the arguments in order; an
// argument's own closing period goes (the server's reasons may end in one).
std::string format_message(const char *fmt, const std::vector<std::string> &args) {
  size_t used = 0;
  std::string out;
  for (const char *p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // Inserted text isn't scanned again, so a "%s" inside a server's message is copied as it
      // stands. Marks beyond the number of arguments produce nothing.
      if (used < args.size()) out += args[used++];
      // With "%s.\n" and the reason "no route." the reason's period is dropped here and the
      // format's own is added on the next round, giving one period instead of two.
      if (p[2] == '.' && !out.empty() && out.back() == '.') out.pop_back();
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string lower_ascii(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// ---- hiredis -------------------------------------------------------------------

struct reply_free {
  void operator()(redisReply *r) const { freeReplyObject(r); }
};
using reply_ptr = std::unique_ptr<redisReply, reply_free>;
struct context_free {
  void operator()(redisContext *c) const { redisFree(c); }
};
using context_ptr = std::unique_ptr<redisContext, context_free>;

// With a code it matches the start of the error text, where Redis puts words such as NOSCRIPT or
// LOADING. A null reply is not an error reply, so callers test for null separately.
bool error_reply_p(const redisReply *r, const char *code = nullptr) {
  if (!r || r->type != REDIS_REPLY_ERROR) return false;
  return !code || strncmp(r->str, code, strlen(code)) == 0;
}
// Copies by length, so bytes after a NUL survive. Null, integer, nil and array replies give an
// empty string, which a caller can't tell from an empty value.
std::string reply_text(const redisReply *r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
               r->type == REDIS_REPLY_ERROR)
             ? std::string(r->str, r->len)
             : std::string();
}

timeval timeval_of(double seconds) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(seconds);
  // Splits off the fraction as microseconds: 2.5 becomes 2 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

// A Lua script, run by its digest once the server knows it.
struct script {
  // The pointer itself is the key under which redis_link remembers the digest, so it must stay the
  // same and valid for the life of the link.
  const char *text;
};

// One connection to the server, reconnected when lost: a command is tried
// up to the configured number of times, with growing pauses between.
class redis_link {
 public:
  redis_link(crawl_redis_target target, crawl_redis_config config, bool quiet)
      : target_(std::move(target)), config_(std::move(config)), quiet_(quiet) {}

  // Connects and authenticates; the kind of failure, with *WHY.
  crawl_open_error open(std::string *why) {
    // The old connection goes first, so after any failure below there is none and the next call()
    // starts with a fresh open.
    ctx_.reset();
    redisContext *c = config_.connect_timeout > 0
                          ? redisConnectWithTimeout(target_.host.c_str(), target_.port,
                                                    timeval_of(config_.connect_timeout))
                          : redisConnect(target_.host.c_str(), target_.port);
    // hiredis returns null when it can't allocate a context. Other connection errors come back as
    // a context with err set, which the local owner frees on return.
    if (!c) return *why = "out of memory", crawl_open_unreachable;
    context_ptr ctx(c);
    if (c->err) return *why = c->errstr, crawl_open_unreachable;
    if (config_.io_timeout > 0) redisSetTimeout(c, timeval_of(config_.io_timeout));
    redisEnableKeepAlive(c);
    if (target_.password) {
      std::vector<std::string> argv{"AUTH"};
      // AUTH takes either a password alone or a user and a password, so the user is added just
      // when there is one.
      if (target_.user) argv.push_back(*target_.user);
      argv.push_back(*target_.password);
      reply_ptr r = raw_command(c, argv);
      if (!r) return *why = c->errstr, crawl_open_unreachable;
      if (error_reply_p(r.get())) return *why = reply_text(r.get()), crawl_open_auth;
    }
    // A server that wants a password accepts the connection and refuses the first command. The
    // PING brings that refusal out here, where it can be told apart from an unreachable server.
    // Other error replies, such as LOADING, still count as reached.
    reply_ptr r = raw_command(c, {"PING"});
    if (!r) return *why = c->errstr, crawl_open_unreachable;
    if (error_reply_p(r.get(), "NOAUTH") || error_reply_p(r.get(), "NOPERM"))
      return *why = reply_text(r.get()), crawl_open_auth;
    // The connection is kept only after the checks have passed.
    ctx_ = std::move(ctx);
    return crawl_open_ok;
  }

  // The reply to ARGV (an error reply included), or null once the server
  // stayed away through every try; the reason is then in last_error().
  reply_ptr call(const std::vector<std::string> &argv) {
    // A command is sent again when its reply was lost, though the server may have run it already,
    // so it can take effect twice. What goes through here must bear that. The commit script does
    // so by remembering its batch id.
    for (int attempt = 1;; ++attempt) {
      std::string why;
      if (ctx_ || open(&why) == crawl_open_ok) {
        reply_ptr r = raw_command(ctx_.get(), argv);
        // Error replies are returned to the caller, except LOADING, which passes once the server
        // has read its data and is therefore waited out.
        if (r && !error_reply_p(r.get(), "LOADING")) return r;
        why = r ? reply_text(r.get()) : std::string(ctx_->errstr);
        // After a lost reply the hiredis context can't be used again. On LOADING the connection is
        // sound and is kept.
        if (!r) ctx_.reset();
      }
      last_error_ = why;
      // With tries at 3, the third failure returns null without a further pause. Zero or less
      // means trying without end.
      if (config_.tries > 0 && attempt >= config_.tries) return nullptr;
      if (!quiet_)
        logprintf(log_notquiet, _("Lost the crawl state %s: %s; retrying.\n"),
                  quote(crawl_redis_display(target_)).c_str(), why.c_str());
      // The pause equals the attempt number in seconds up to waitretry: with 4 it runs 1, 2, 3, 4,
      // 4. The caller's lock is held meanwhile.
      double pause = std::min<double>(attempt, config_.waitretry);
      if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
  }

  // Runs S over KEYS and ARGS, loading it into a server that lacks it.
  reply_ptr eval(const script &s, const std::vector<std::string> &keys,
                 const std::vector<std::string> &args) {
    std::string &sha = shas_[s.text];
    // The second round covers a server that has forgotten its scripts, for instance after a
    // restart: NOSCRIPT clears the digest and the text is loaded again. If that fails too, null is
    // returned.
    for (int round = 0; round < 2; ++round) {
      if (sha.empty()) {
        reply_ptr loaded = call({"SCRIPT", "LOAD", s.text});
        if (!loaded || loaded->type != REDIS_REPLY_STRING) return loaded;
        sha = reply_text(loaded.get());
      }
      // EVALSHA needs the number of keys so that the script can tell KEYS from ARGV.
      std::vector<std::string> argv{"EVALSHA", sha, std::to_string(keys.size())};
      argv.insert(argv.end(), keys.begin(), keys.end());
      argv.insert(argv.end(), args.begin(), args.end());
      reply_ptr r = call(argv);
      if (!error_reply_p(r.get(), "NOSCRIPT")) return r;
      sha.clear();
    }
    return nullptr;
  }

  const std::string &last_error() const { return last_error_; }
  // Forces a new connection on the next call.
  void drop() { ctx_.reset(); }

 private:
  // Lengths are passed along with the pointers, so arguments may hold any bytes, as the digests
  // used as dedup keys do. The pointers borrow from argv, which outlives the blocking call.
  static reply_ptr raw_command(redisContext *c, const std::vector<std::string> &argv) {
    std::vector<const char *> ptrs;
    std::vector<size_t> lens;
    for (const std::string &a : argv) {
      ptrs.push_back(a.data());
      lens.push_back(a.size());
    }
    return reply_ptr(static_cast<redisReply *>(
        redisCommandArgv(c, static_cast<int>(argv.size()), ptrs.data(), lens.data())));
  }

  crawl_redis_target target_;
  crawl_redis_config config_;
  bool quiet_;
  context_ptr ctx_;
  std::string last_error_;
  // Ordered by the address of a script's text, not by its content. Each link loads and remembers
  // scripts on its own.
  std::map<const char *, std::string> shas_;
};

// ---- the scripts ------------------------------------------------------------------

#define NOW_MS "local t = redis.call('TIME') local now = t[1] * 1000 + math.floor(t[2] / 1000) "

// KEYS queue leases items owner; ARGV token lease-ms.  Expired leases go
// back first (in their order, the score being the item's number).
const script lease_script{NOW_MS
                          "for _, s in ipairs(redis.call('ZRANGEBYSCORE', KEYS[2], '-inf', now, 'LIMIT', 0, 1000)) do "
                          "  redis.call('ZREM', KEYS[2], s) redis.call('HDEL', KEYS[4], s) "
                          "  redis.call('ZADD', KEYS[1], s, s) end "
                          "local head = redis.call('ZRANGE', KEYS[1], 0, 0) "
                          "if #head == 0 then return false end "
                          "local s = head[1] "
                          "redis.call('ZREM', KEYS[1], s) "
                          "redis.call('ZADD', KEYS[2], now + tonumber(ARGV[2]), s) "
                          "redis.call('HSET', KEYS[4], s, ARGV[1]) "
                          "return {s, redis.call('HGET', KEYS[3], s)}"};

// KEYS queue leases owner; ARGV token, numbers: this worker's leases back.
const script release_script{
    "for i = 2, #ARGV do local s = ARGV[i] "
    "  if redis.call('HGET', KEYS[3], s) == ARGV[1] then "
    "    redis.call('ZREM', KEYS[2], s) redis.call('HDEL', KEYS[3], s) "
    "    redis.call('ZADD', KEYS[1], s, s) end end return 1"};

// KEYS seen queue items seq leases owner batches; ARGV batch-id, then
// counted lists: seen keys, (seen key, item) pairs, finished numbers.  An
// item is queued when its key is new to the crawl by this batch, or not in
// the seen set at all.  A batch already applied (a reply lost with the
// connection) is not applied again.
const script commit_script{
    NOW_MS
    "redis.call('ZREMRANGEBYSCORE', KEYS[7], '-inf', now) "
    "if redis.call('ZSCORE', KEYS[7], ARGV[1]) then return 0 end "
    "redis.call('ZADD', KEYS[7], now + 3600000, ARGV[1]) "
    "local i = 2 local added, taken = {}, {} "
    "for k = 1, tonumber(ARGV[i]) do added[ARGV[i + k]] = true "
    "  if redis.call('SADD', KEYS[1], ARGV[i + k]) == 0 then taken[ARGV[i + k]] = true end end "
    "i = i + tonumber(ARGV[i]) + 1 "
    "for k = 1, tonumber(ARGV[i]) do local key, item = ARGV[i + 2 * k - 1], ARGV[i + 2 * k] "
    "  if not taken[key] and (added[key] or redis.call('SISMEMBER', KEYS[1], key) == 0) then "
    "    local s = redis.call('INCR', KEYS[4]) "
    "    redis.call('HSET', KEYS[3], s, item) redis.call('ZADD', KEYS[2], s, s) end end "
    "i = i + 2 * tonumber(ARGV[i]) + 1 "
    "for k = 1, tonumber(ARGV[i]) do local s = ARGV[i + k] "
    "  redis.call('ZREM', KEYS[5], s) redis.call('HDEL', KEYS[6], s) "
    "  redis.call('HDEL', KEYS[3], s) redis.call('ZREM', KEYS[2], s) end "
    "return 1"};

// KEYS leases owner workers robots_claims slots:HOST...; ARGV token
// lease-ms, counted lists of numbers and claims, then one slot id per slot key.
const script renew_script{
    NOW_MS
    "local exp = now + tonumber(ARGV[2]) "
    "redis.call('ZADD', KEYS[3], exp, ARGV[1]) "
    "local i = 3 "
    "for k = 1, tonumber(ARGV[i]) do local s = ARGV[i + k] "
    "  if redis.call('HGET', KEYS[2], s) == ARGV[1] then redis.call('ZADD', KEYS[1], 'XX', exp, s) end end "
    "i = i + tonumber(ARGV[i]) + 1 "
    "for k = 1, tonumber(ARGV[i]) do redis.call('ZADD', KEYS[4], 'XX', exp, ARGV[i + k]) end "
    "i = i + tonumber(ARGV[i]) + 1 "
    "for k = 5, #KEYS do redis.call('ZADD', KEYS[k], 'XX', exp, ARGV[i + k - 5]) "
    "  redis.call('PEXPIRE', KEYS[k], 2 * tonumber(ARGV[2])) end "
    "return 1"};

// KEYS workers; ARGV token: the workers alive besides TOKEN.
const script live_workers_script{NOW_MS
                                 "redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now) "
                                 "local n = redis.call('ZCARD', KEYS[1]) "
                                 "if redis.call('ZSCORE', KEYS[1], ARGV[1]) then n = n - 1 end "
                                 "return n"};

// KEYS workers; ARGV token lease-ms.
const script join_script{NOW_MS "redis.call('ZADD', KEYS[1], now + tonumber(ARGV[2]), ARGV[1]) return 1"};

// KEYS format shape; ARGV format shape: the first worker records both.
const script init_script{
    "if redis.call('EXISTS', KEYS[1]) == 0 then "
    "  redis.call('SET', KEYS[1], ARGV[1]) redis.call('SET', KEYS[2], ARGV[2]) end "
    "return {redis.call('TYPE', KEYS[1])['ok'], redis.call('GET', KEYS[1]), redis.call('GET', KEYS[2])}"};

// KEYS url_file; ARGV file.
const script drop_file_script{
    "local cursor = '0' repeat "
    "  local r = redis.call('HSCAN', KEYS[1], cursor, 'COUNT', 1000) cursor = r[1] "
    "  for i = 1, #r[2], 2 do if r[2][i + 1] == ARGV[1] then redis.call('HDEL', KEYS[1], r[2][i]) end end "
    "until cursor == '0' return 1"};

// KEYS robots robots_claims; ARGV host:port lease-ms.
const script robots_claim_script{NOW_MS
                                 "if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 1 then return 0 end "
                                 "local held = redis.call('ZSCORE', KEYS[2], ARGV[1]) "
                                 "if held and tonumber(held) > now then return 0 end "
                                 "redis.call('ZADD', KEYS[2], now + tonumber(ARGV[2]), ARGV[1]) return 1"};

// KEYS next; ARGV host spacing-ms: milliseconds to wait.
const script start_delay_script{NOW_MS
                                "local start = tonumber(redis.call('HGET', KEYS[1], ARGV[1]) or 0) "
                                "if start < now then start = now end "
                                "redis.call('HSET', KEYS[1], ARGV[1], start + tonumber(ARGV[2])) "
                                "return start - now"};

// KEYS slots:HOST slotseq; ARGV limit lease-ms: a slot id, or 0.
const script slot_take_script{NOW_MS
                              "redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now) "
                              "local limit = tonumber(ARGV[1]) "
                              "if limit > 0 and redis.call('ZCARD', KEYS[1]) >= limit then return 0 end "
                              "local id = redis.call('INCR', KEYS[2]) "
                              "redis.call('ZADD', KEYS[1], now + tonumber(ARGV[2]), id) "
                              "redis.call('PEXPIRE', KEYS[1], 2 * tonumber(ARGV[2])) return id"};

// Stored with the state and compared on opening: a higher stored number is refused as newer, a
// lower one as not a crawl state.
constexpr int state_format = 1;
constexpr std::string_view format_text = "tarva crawl state, format ";

// The format number of a format key's value; nothing when the value is not
// one of ours.
std::optional<int> format_of(std::string_view value) {
  if (value.substr(0, format_text.size()) != format_text) return std::nullopt;
  // The rest of the value must be a plain number from 1 to 1000000, so trailing text makes the key
  // foreign.
  std::optional<int64_t> n = small_int(std::string(value.substr(format_text.size())));
  if (!n || *n < 1 || *n > 1000000) return std::nullopt;
  return static_cast<int>(*n);
}

// The glob that matches exactly the keys starting with PREFIX.
std::string prefix_glob(const std::string &prefix) {
  std::string g;
  for (char c : prefix) {
    // Without the backslash a prefix such as "a*b:" would also match the keys of "axb:", and
    // drop_prefix would delete them.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') g += '\\';
    g += c;
  }
  return g + '*';
}

std::string worker_name() {
  char host[256] = "";
  // The buffer starts zeroed and the last byte is held back, so the name is terminated even when
  // it is cut short.
  gethostname(host, sizeof host - 1);
  std::random_device rd;
  char tail[16];
  snprintf(tail, sizeof tail, "%08x", rd());
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + tail;
}

// ---- the home --------------------------------------------------------------------

class redis_state final : public crawl_state {
 public:
  // Writes to the queue and the seen set gather in a batch that commit() sends as one script,
  // while the registry, robots, dedup and counter methods go to the server at once. A second
  // connection renews what this worker holds. After the first failure the object stays failed:
  // reads return nothing and writes are ignored.
  redis_state(const crawl_redis_target &target, const crawl_redis_config &config,
              std::unique_ptr<redis_link> link, std::string token)
      : target_(target),
        display_(crawl_redis_display(target)),
        prefix_(target.name + ":"),
        token_(std::move(token)),
        lease_ms_(std::to_string(std::llround(target.lease_seconds * 1000))),
        link_(std::move(link)),
        renew_link_(target, quiet_config(config), true) {}

  ~redis_state() override {
    // The thread must end before the members it uses are destroyed. Once it has, leases_ and
    // slots_ can be read below without held_mu_.
    stop_renewing();
    std::lock_guard<std::recursive_mutex> g(mu_);
    // After a failure nothing more is sent. This worker's leases and slots run out on the server
    // by themselves.
    if (!failed_.empty()) return;
    // Committing comes first, as it removes finished items from leases_. What is left there was
    // not finished and goes back to the queue.
    commit();
    std::vector<std::string> args{token_};
    for (uint64_t id : leases_) args.push_back(std::to_string(id));
    if (args.size() > 1) link_->eval(release_script, {k("queue"), k("leases"), k("owner")}, args);
    for (const auto &[id, host] : slots_) link_->call({"ZREM", k("slots:" + host), std::to_string(id)});
    link_->call({"ZREM", k("workers"), token_});
  }

  // Joins the crawl's workers and starts renewing.
  bool join() {
    // The worker is entered in the live list before the thread starts, so a reset by another
    // worker sees it at once. If this fails there is no thread, which stop_renewing allows for.
    if (!ok(link_->eval(join_script, {k("workers")}, {token_, lease_ms_}))) return false;
    renewer_ = std::thread([this] { renew_loop(); });
    return true;
  }

  // ---- the queue
  void enqueue(const crawl_item &item) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Nothing is sent yet. The seen key travels with the item because the commit script skips an
    // item whose key another batch has already added. The seen_add and the enqueue of one URL
    // therefore belong in the same batch.
    if (failed_.empty()) batch_items_.emplace_back(crawl_seen_key(item.url), item_encode(item));
  }

  bool lease(crawl_leased *out) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return false;
    bool got = take(out);
    // Items of a batch not yet committed are this worker's to see: they
    // go out once nothing else is queued.
    if (!got && failed_.empty() && !batch_items_.empty() && commit()) got = take(out);
    return got;
  }

  void done(uint64_t lease_id) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // The lease is kept and renewed until the commit. An item's children and its removal are then
    // stored together, so a worker that dies earlier leaves the item to be leased again.
    if (failed_.empty()) batch_done_.push_back(lease_id);
  }

  void release(uint64_t lease_id) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return;
    // The script returns the item only while this worker still owns the lease. If it ran out and
    // another worker took the item, that worker's lease is left alone.
    link_ok(link_->eval(release_script, {k("queue"), k("leases"), k("owner")},
                        {token_, std::to_string(lease_id)}));
    // Where both locks are needed, held_mu_ is taken after mu_. Keep that order to avoid a
    // deadlock.
    std::lock_guard<std::mutex> h(held_mu_);
    leases_.erase(lease_id);
  }

  uint64_t queue_count() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    int64_t n = integer(link_call({"ZCARD", k("queue")})) + integer(link_call({"ZCARD", k("leases")}));
    // Adjusts the server's totals by the open batch: 3 queued, 2 leased, 4 batched items and 1
    // finished give 8. A batched item may still be skipped at commit as a duplicate, so the result
    // is an estimate.
    n += static_cast<int64_t>(batch_items_.size()) - static_cast<int64_t>(batch_done_.size());
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }

  void queue_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    batch_items_.clear();
    batch_done_.clear();
    // The seq counter is left alone, so item numbers go on rising and an old number isn't given to
    // a new item.
    write({"DEL", k("queue"), k("leases"), k("owner"), k("items")});
    std::lock_guard<std::mutex> h(held_mu_);
    leases_.clear();
  }

  // ---- the seen set
  bool seen_add(std::string_view key) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Returns false after a failure too, so a caller that queues on true queues nothing more. The
    // nested call locks mu_ again, which needs the recursive mutex.
    if (!failed_.empty() || seen_contains(key)) return false;
    batch_seen_.emplace_back(key);
    // The vector is what commit() sends, the set is what seen_contains looks up. They must be
    // changed together.
    batch_seen_set_.emplace(key);
    return true;
  }
  void seen_clear() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    batch_seen_.clear();
    batch_seen_set_.clear();
    write({"DEL", k("seen")});
  }
  bool seen_contains(std::string_view key) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Keys of the open batch are checked first, since the server doesn't know them yet.
    if (batch_seen_set_.count(std::string(key))) return true;
    return integer(link_call({"SISMEMBER", k("seen"), std::string(key)})) == 1;
  }

  // ---- the registry
  std::optional<std::string> url_file_get(std::string_view url) override {
    return text(link_call({"HGET", k("url_file"), std::string(url)}));
  }
  void url_file_put(std::string_view url, std::string_view file) override {
    write({"HSET", k("url_file"), std::string(url), std::string(file)});
  }
  void url_file_drop_file(std::string_view file) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // The search through the values runs inside the script, so no other client's command comes
    // between finding an entry and deleting it.
    if (failed_.empty()) link_ok(link_->eval(drop_file_script, {k("url_file")}, {std::string(file)}));
  }
  std::optional<std::string> file_url_get(std::string_view file) override {
    return text(link_call({"HGET", k("file_url"), std::string(file)}));
  }
  void file_url_put(std::string_view file, std::string_view url) override {
    write({"HSET", k("file_url"), std::string(file), std::string(url)});
  }
  void file_url_remove(std::string_view file) override {
    write({"HDEL", k("file_url"), std::string(file)});
  }
  void file_set_add(crawl_file_set set, std::string_view file) override {
    write({"SADD", set_key(set), std::string(file)});
  }
  bool file_set_contains(crawl_file_set set, std::string_view file) override {
    return integer(link_call({"SISMEMBER", set_key(set), std::string(file)})) == 1;
  }
  int file_mode_get(std::string_view file) override {
    std::optional<int64_t> m = small_int(text(link_call({"HGET", k("mode"), std::string(file)})));
    // A missing entry or one that isn't a small number reads as mode 0, as in the memory home.
    return m ? static_cast<int>(*m) : 0;
  }
  void file_mode_put(std::string_view file, int mode) override {
    write({"HSET", k("mode"), std::string(file), std::to_string(mode)});
  }
  void url_file_walk(const std::function<void(const std::string &, const std::string &)> &fn) override {
    scan_pairs("HSCAN", k("url_file"), fn);
  }
  void file_url_walk(const std::function<void(const std::string &, const std::string &)> &fn) override {
    scan_pairs("HSCAN", k("file_url"), fn);
  }
  void file_set_walk(crawl_file_set set, const std::function<void(const std::string &)> &fn) override {
    // Set members have no value, so the second argument of the shared walk is ignored.
    scan_pairs("SSCAN", set_key(set), [&](const std::string &a, const std::string &) { fn(a); });
  }
  void registry_clear() override {
    write({"DEL", k("url_file"), k("file_url"), k("set:html"), k("set:css"), k("set:converted"),
           k("mode")});
  }

  // ---- robots
  void robots_put(const std::string &host, int port, const crawl_robots &specs) override {
    std::string key = robots_key(host, port);
    // The result is stored before the claim is dropped. In the other order another worker could
    // find neither and fetch the same robots file again.
    write({"HSET", k("robots"), key, robots_encode(specs)});
    write({"ZREM", k("robots_claims"), key});
    std::lock_guard<std::mutex> h(held_mu_);
    claims_.erase(key);
  }
  crawl_robots robots_get(const std::string &host, int port) override {
    std::optional<std::string> v = text(link_call({"HGET", k("robots"), robots_key(host, port)}));
    crawl_robots r;
    // An entry that can't be decoded fails the whole home instead of passing as "no rules".
    if (v && !robots_decode(*v, &r)) {
      damaged("robots");
      return {};
    }
    return r;
  }
  void robots_clear() override { write({"DEL", k("robots"), k("robots_claims")}); }

  // ---- dedup
  void dedup_put(const crawl_dedup_record &rec) override {
    // The digest itself isn't among the fields, as it is the hash key. dedup_find puts it back
    // into the record.
    write({"HSET", k("dedup"), digest_key(rec.digest),
           crawl_redis_fields_encode({rec.target_url, rec.record_id})});
  }
  std::optional<crawl_dedup_record> dedup_find(const crawl_digest &digest) override {
    std::optional<std::string> v = text(link_call({"HGET", k("dedup"), digest_key(digest)}));
    if (!v) return std::nullopt;
    field_list f;
    if (!crawl_redis_fields_decode(*v, &f) || f.size() != 2 || !f[0] || !f[1]) {
      damaged("dedup");
      return std::nullopt;
    }
    return crawl_dedup_record{*f[0], *f[1], digest};
  }
  uint64_t dedup_count() override {
    int64_t n = integer(link_call({"HLEN", k("dedup")}));
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  void dedup_clear() override { write({"DEL", k("dedup")}); }

  // ---- counters
  int64_t counter_get(std::string_view name) override {
    return small_int(text(link_call({"HGET", k("counters"), std::string(name)}))).value_or(0);
  }
  void counter_put(std::string_view name, int64_t value) override {
    write({"HSET", k("counters"), std::string(name), std::to_string(value)});
  }

  // ---- politeness across the workers
  bool robots_claim(const std::string &host, int port) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return false;
    std::string key = robots_key(host, port);
    // The script grants the claim unless the result is already stored or an unexpired claim
    // exists, even one held by this same worker. False can thus mean that somebody else is
    // fetching, that the result is there, or that the home has failed.
    if (integer(link_->eval(robots_claim_script, {k("robots"), k("robots_claims")}, {key, lease_ms_})) != 1)
      return false;
    std::lock_guard<std::mutex> h(held_mu_);
    // From here the renewing thread extends the claim, until robots_put removes it.
    claims_.insert(key);
    return true;
  }
  double host_start_delay(const std::string &host, double spacing) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return 0;
    std::string ms = std::to_string(std::llround(std::max(spacing, 0.0) * 1000));
    // The script reserves a start time for the host and moves the next one on by the spacing. At
    // 10000 ms with a spacing of 2000 the first caller waits 0 and leaves 12000. A caller at 10500
    // gets 12000, waits 1500 and leaves 14000. The reservation is made even if the caller then
    // doesn't start.
    int64_t wait = integer(link_->eval(start_delay_script, {k("next")}, {host, ms}));
    return wait > 0 ? static_cast<double>(wait) / 1000 : 0;
  }
  uint64_t host_slot_take(const std::string &host, int limit) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return 0;
    // Slots that have run out are removed before counting, so a dead worker's connections don't
    // block the host for good. A limit of 0 or less means no limit.
    int64_t id = integer(link_->eval(slot_take_script, {k("slots:" + host), k("slotseq")},
                                     {std::to_string(limit), lease_ms_}));
    // Ids come from a counter that starts at 1, which leaves 0 free for "no slot". A failed home
    // gives 0 as well.
    if (id <= 0) return 0;
    std::lock_guard<std::mutex> h(held_mu_);
    slots_[static_cast<uint64_t>(id)] = host;
    return static_cast<uint64_t>(id);
  }
  void host_slot_give(const std::string &host, uint64_t slot) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (failed_.empty()) write({"ZREM", k("slots:" + host), std::to_string(slot)});
    std::lock_guard<std::mutex> h(held_mu_);
    // The slot is forgotten locally even after a failure, so it is no longer renewed.
    slots_.erase(slot);
  }

  // ---- durability
  bool commit() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (!failed_.empty()) return false;
    // An empty batch succeeds without asking the server.
    if (batch_seen_.empty() && batch_items_.empty() && batch_done_.empty()) return true;
    // The batch id lets the script recognize a batch whose reply was lost and which call() sends
    // again. The server keeps such ids for an hour.
    std::vector<std::string> args{token_ + ":" + std::to_string(++batch_number_)};
    // Each list is preceded by its count, and the script steps through by index. With one key, two
    // pairs and one finished number the counts stand at ARGV 2, 4 and 9, and the number at 10.
    args.push_back(std::to_string(batch_seen_.size()));
    args.insert(args.end(), batch_seen_.begin(), batch_seen_.end());
    args.push_back(std::to_string(batch_items_.size()));
    for (const auto &[key, item] : batch_items_) {
      args.push_back(key);
      args.push_back(item);
    }
    args.push_back(std::to_string(batch_done_.size()));
    for (uint64_t id : batch_done_) args.push_back(std::to_string(id));
    // The keys must be in the order the script numbers them. A finished item is also taken out of
    // the queue there, so one whose lease ran out and went back isn't handed out again.
    if (!link_ok(link_->eval(commit_script, {k("seen"), k("queue"), k("items"), k("seq"), k("leases"),
                                             k("owner"), k("batches")},
                             args)))
      return false;
    std::lock_guard<std::mutex> h(held_mu_);
    // These leases stop being renewed only now that the server has dropped them.
    for (uint64_t id : batch_done_) leases_.erase(id);
    batch_seen_.clear();
    batch_seen_set_.clear();
    batch_items_.clear();
    batch_done_.clear();
    return true;
  }
  std::string failed() override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return failed_;
  }

 private:
  static crawl_redis_config quiet_config(crawl_redis_config c) {
    // One try per round is enough for renewing, as the loop comes round again anyway. Longer
    // retries would also hold up stop_renewing, which waits for the thread.
    c.tries = 1;
    return c;
  }

  std::string k(const std::string &name) const { return prefix_ + name; }
  std::string set_key(crawl_file_set set) const {
    return k(set == crawl_set_css ? "set:css" : set == crawl_set_converted ? "set:converted" : "set:html");
  }
  static std::string robots_key(const std::string &host, int port) {
    // Host names ignore case, so all workers must use one spelling for the key.
    return lower_ascii(host) + ":" + std::to_string(port);
  }
  static std::string digest_key(const crawl_digest &d) {
    return std::string(reinterpret_cast<const char *>(d.data()), d.size());
  }

  // The first failure: reported once; the open batch is dropped, so the
  // shared state keeps what the last commit left.
  void fail(const std::string &why) {
    // Later failures are consequences of the first and would only hide its reason.
    if (!failed_.empty()) return;
    // failed_ must not stay empty here, because an empty string means that the home works.
    failed_ = why.empty() ? "unknown error" : why;
    logputs(log_notquiet,
            format_message(_("Giving up on the crawl state %s: %s.\n"), {quote(display_), failed_}).c_str());
    batch_seen_.clear();
    batch_seen_set_.clear();
    batch_items_.clear();
    batch_done_.clear();
  }
  void damaged(const char *what) { fail(std::string("damaged ") + what + " entry"); }

  // R, unless it is missing (the server stayed away) or an error reply:
  // then the home fails and null is returned.
  reply_ptr checked(reply_ptr r) {
    if (!r) {
      fail(link_->last_error());
      return nullptr;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      fail(reply_text(r.get()));
      return nullptr;
    }
    return r;
  }
  bool ok(reply_ptr r) { return checked(std::move(r)) != nullptr; }
  bool link_ok(reply_ptr r) { return ok(std::move(r)); }
  int64_t integer(reply_ptr r) {
    r = checked(std::move(r));
    // Gives 0 for a failure as well as for a stored zero. Callers for whom that matters look at
    // failed_.
    return r && r->type == REDIS_REPLY_INTEGER ? r->integer : 0;
  }
  std::optional<std::string> text(reply_ptr r) {
    r = checked(std::move(r));
    // A nil reply is the normal answer for a missing field and doesn't fail the home, unlike an
    // error reply.
    if (!r || r->type != REDIS_REPLY_STRING) return std::nullopt;
    return std::string(r->str, r->len);
  }
  // A read under the lock, nothing once the home has failed.
  reply_ptr link_call(const std::vector<std::string> &argv) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // Checked before sending, so once the home has failed each further read returns at once
    // instead of going through all the tries again.
    if (!failed_.empty()) return nullptr;
    return checked(link_->call(argv));
  }
  void write(const std::vector<std::string> &argv) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (failed_.empty()) ok(link_->call(argv));
  }

  bool take(crawl_leased *out) {
    reply_ptr r = checked(
        link_->eval(lease_script, {k("queue"), k("leases"), k("items"), k("owner")}, {token_, lease_ms_}));
    // An empty queue makes the script return false, which arrives as nil rather than an array.
    // That means no work now, not a failure.
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return false;
    std::optional<int64_t> id = small_int(reply_text(r->element[0]));
    // A queued number without a stored item arrives with nil as its second element and is reported
    // as damage, like text that can't be decoded.
    if (!id || *id <= 0 || r->element[1]->type != REDIS_REPLY_STRING ||
        !item_decode(reply_text(r->element[1]), &out->item)) {
      damaged("queue");
      return false;
    }
    out->id = static_cast<uint64_t>(*id);
    std::lock_guard<std::mutex> h(held_mu_);
    // If the reply is lost and the script runs again, the first item isn't recorded here. Its
    // lease isn't renewed, runs out and returns to the queue.
    leases_.insert(out->id);
    return true;
  }

  void scan_pairs(const char *cmd, const std::string &key,
                  const std::function<void(const std::string &, const std::string &)> &fn) {
    // Held for the whole walk, so other threads wait. The callback may use this object on the same
    // thread. Redis may return an entry twice in one scan, so the callback must bear repeats.
    std::lock_guard<std::recursive_mutex> g(mu_);
    std::string cursor = "0";
    bool pairs = strcmp(cmd, "HSCAN") == 0;
    do {
      reply_ptr r = link_call({cmd, key, cursor, "COUNT", "500"});
      // Ends the walk early when a page can't be read. The method returns nothing, so a caller
      // learns of it from failed().
      if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return;
      cursor = reply_text(r->element[0]);
      const redisReply *list = r->element[1];
      // HSCAN lists names and values in turn, SSCAN names alone. The bound in the loop skips an
      // incomplete pair.
      size_t step = pairs ? 2 : 1;
      for (size_t i = 0; i + step <= list->elements; i += step)
        fn(reply_text(list->element[i]), pairs ? reply_text(list->element[i + 1]) : std::string());
    } while (cursor != "0" && !cursor.empty());
  }

  // The renewing thread: on its own connection, four times a lease, so a
  // busy machine may hold it back for most of a lease before one is lost.
  void renew_loop() {
    // A lease of 60 s is renewed every 15 s. The floor of 0.05 s applies to very short ones: at
    // 0.1 s there are two renewals a lease instead of four.
    auto period = std::chrono::duration<double>(std::max(target_.lease_seconds / 4, 0.05));
    std::unique_lock<std::mutex> lk(stop_mu_);
    while (!stop_cv_.wait_for(lk, period, [this] { return stopping_; })) {
      // Unlocked during the round trip, so stop_renewing can set its flag without waiting for the
      // server.
      lk.unlock();
      renew_once();
      lk.lock();
    }
  }
  void renew_once() {
    std::vector<std::string> keys{k("leases"), k("owner"), k("workers"), k("robots_claims")};
    std::vector<std::string> args{token_, lease_ms_};
    {
      // Copies what is held and lets go before talking to the server, so other threads aren't
      // blocked by a slow reply. Something given back in between does no harm: the script extends
      // existing entries and doesn't create new ones.
      std::lock_guard<std::mutex> h(held_mu_);
      args.push_back(std::to_string(leases_.size()));
      for (uint64_t id : leases_) args.push_back(std::to_string(id));
      args.push_back(std::to_string(claims_.size()));
      args.insert(args.end(), claims_.begin(), claims_.end());
      for (const auto &[id, host] : slots_) {
        // Slot keys start at KEYS[5], and their ids follow the claims in the same order. With 2
        // leases and 1 claim the counts are ARGV 3 and 6 and the first slot id is ARGV 8. Two
        // slots on one host name its key twice.
        keys.push_back(k("slots:" + host));
        args.push_back(std::to_string(id));
      }
    }
    // A failure here is the main connection's to report; renewing goes on.
    reply_ptr r = renew_link_.eval(renew_script, keys, args);
    // Starts the next round on a new connection.
    if (!r || r->type == REDIS_REPLY_ERROR) renew_link_.drop();
  }
  void stop_renewing() {
    {
      std::lock_guard<std::mutex> lk(stop_mu_);
      // Set under stop_mu_, so the thread can't miss the notice between testing the flag and going
      // to sleep.
      stopping_ = true;
    }
    stop_cv_.notify_all();
    // There is no thread to join if join() failed on the server.
    if (renewer_.joinable()) renewer_.join();
  }

  crawl_redis_target target_;
  std::string display_, prefix_, token_, lease_ms_;

  std::recursive_mutex mu_;  // the main connection, the batch and failed_
  std::unique_ptr<redis_link> link_;
  std::string failed_;
  std::vector<std::string> batch_seen_;
  std::set<std::string, std::less<>> batch_seen_set_;
  std::vector<std::pair<std::string, std::string>> batch_items_;
  std::vector<uint64_t> batch_done_;
  // Raised before each batch is sent, so it must not be reset while the same token is in use.
  uint64_t batch_number_ = 0;

  std::mutex held_mu_;  // what the renewing thread keeps alive
  std::set<uint64_t> leases_;
  std::set<std::string> claims_;
  std::map<uint64_t, std::string> slots_;  // slot id to host

  // A hiredis connection can't be shared between threads without a lock. With its own link the
  // thread also keeps leases alive while the main one waits in a long retry under mu_.
  redis_link renew_link_;  // the renewing thread's alone
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread renewer_;
};

// ---- opening --------------------------------------------------------------------

crawl_open_result open_failure(crawl_open_error error, std::string message) {
  // Logs the message as well as returning it, so a caller needn't print it again.
  logputs(log_notquiet, message.c_str());
  crawl_open_result r;
  r.error = error;
  r.message = std::move(message);
  return r;
}

// Whether any key starts with PREFIX.
std::optional<bool> prefix_used(redis_link *link, const std::string &prefix) {
  std::string cursor = "0", glob = prefix_glob(prefix);
  do {
    reply_ptr r = link->call({"SCAN", cursor, "MATCH", glob, "COUNT", "1000"});
    // Nothing means the question couldn't be answered, which is not the same as "no keys".
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return std::nullopt;
    // A page may be empty while the scan still has more to go, so the loop ends on the cursor and
    // not on an empty page.
    if (r->element[1]->elements > 0) return true;
    cursor = reply_text(r->element[0]);
  } while (cursor != "0" && !cursor.empty());
  return false;
}

bool drop_prefix(redis_link *link, const std::string &prefix) {
  std::string cursor = "0", glob = prefix_glob(prefix);
  do {
    reply_ptr r = link->call({"SCAN", cursor, "MATCH", glob, "COUNT", "1000"});
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return false;
    cursor = reply_text(r->element[0]);
    std::vector<std::string> del{"DEL"};
    for (size_t i = 0; i < r->element[1]->elements; ++i) del.push_back(reply_text(r->element[1]->element[i]));
    // DEL without a key is an error, so empty pages are skipped.
    if (del.size() > 1) {
      reply_ptr d = link->call(del);
      if (!d || d->type == REDIS_REPLY_ERROR) return false;
    }
  } while (cursor != "0" && !cursor.empty());
  return true;
}

// What the prefix holds: a state of ours (with its format), nothing, or
// something else.
enum prefix_kind { prefix_ours, prefix_empty, prefix_foreign, prefix_lost };

prefix_kind examine(redis_link *link, const std::string &prefix, int *format, std::string *why) {
  reply_ptr type = link->call({"TYPE", prefix + "format"});
  if (!type || type->type == REDIS_REPLY_ERROR) {
    *why = type ? reply_text(type.get()) : link->last_error();
    return prefix_lost;
  }
  std::string t = reply_text(type.get());
  if (t == "none") {
    // Keys without a format key may belong to something else or to a worker that has just started.
    // The second TYPE below settles which.
    std::optional<bool> used = prefix_used(link, prefix);
    if (!used) return *why = link->last_error(), prefix_lost;
    if (!*used) return prefix_empty;
    // A worker starting at the same moment writes the format key first:
    // keys without it are another program's.
    type = link->call({"TYPE", prefix + "format"});
    if (!type || type->type == REDIS_REPLY_ERROR) return *why = link->last_error(), prefix_lost;
    t = reply_text(type.get());
    if (t == "none") return prefix_foreign;
  }
  if (t != "string") return prefix_foreign;
  reply_ptr v = link->call({"GET", prefix + "format"});
  if (!v || v->type != REDIS_REPLY_STRING) return *why = link->last_error(), prefix_lost;
  std::optional<int> f = format_of(reply_text(v.get()));
  if (!f) return prefix_foreign;
  *format = *f;
  return prefix_ours;
}

// Records the shape when the prefix is still empty; the stored shape, or
// nothing when the format key is not ours after all.
std::optional<std::string> record_shape(redis_link *link, const std::string &prefix,
                                        const std::string &shape, std::string *why, bool *lost) {
  std::string fmt = std::string(format_text) + std::to_string(state_format);
  // The script writes both keys only if the format key is missing, then returns what is stored. Of
  // two workers starting together, both get the shape of the first.
  reply_ptr r = link->eval(init_script, {prefix + "format", prefix + "shape"}, {fmt, shape});
  *lost = !r || r->type == REDIS_REPLY_ERROR;
  if (*lost) {
    *why = r ? reply_text(r.get()) : link->last_error();
    return std::nullopt;
  }
  // The caller tells this case from a lost server by *lost: here the server answered, but the keys
  // aren't a state of this format.
  if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 || reply_text(r->element[0]) != "string" ||
      reply_text(r->element[1]) != fmt || r->element[2]->type != REDIS_REPLY_STRING)
    return std::nullopt;
  return reply_text(r->element[2]);
}

std::string random_hex() {
  std::random_device rd;
  char text[24];
  snprintf(text, sizeof text, "%08x%08x", rd(), rd());
  return text;
}

// DIR and the directories above it, made when missing.
void make_dirs(const std::string &dir) {
  // For "a/b" this makes "a" and then "a/b". Starting at 1 skips a leading slash. Errors are
  // ignored, since an existing directory is one of them, and a real problem shows when the file is
  // opened.
  for (size_t at = 1; at <= dir.size(); ++at)
    if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0777);
}

std::optional<std::string> read_small_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  // The mark is 16 characters long. A longer file is cut at 64 bytes and still can't equal it.
  char buf[64];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  return std::string(buf, n);
}

enum tree_verdict { tree_ok, tree_other, tree_lost };

// Whether DIR is the crawl's one tree.  The first worker to ask records a
// mark in the state and writes it into its directory; the others must find
// that very mark in theirs (they are given a few seconds, for a first
// worker that started at the same moment).
tree_verdict check_tree(redis_link *link, const std::string &prefix, const std::string &dir) {
  std::string mine = random_hex();
  // NX stores the mark only if there is none, so the GET that follows returns the first worker's
  // mark to everyone.
  reply_ptr set = link->call({"SET", prefix + "tree", mine, "NX"});
  reply_ptr got = link->call({"GET", prefix + "tree"});
  if (!set || !got || got->type != REDIS_REPLY_STRING) return tree_lost;
  std::string mark = reply_text(got.get()), path = dir + "/.tarva-crawl-tree";
  if (mark == mine) {
    // The directory may not exist yet when the crawl has just begun.
    make_dirs(dir);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return tree_other;
    bool written = fwrite(mark.data(), 1, mark.size(), f) == mark.size();
    // The file is closed whether or not the write succeeded, and the result of closing counts too,
    // because buffered data may be written only then.
    return fclose(f) == 0 && written ? tree_ok : tree_other;
  }
  // Fifty tries 100 ms apart give the first worker about five seconds to write its file.
  for (int i = 0; i < 50; ++i) {
    if (read_small_file(path) == mark) return tree_ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return tree_other;
}

}  // namespace

crawl_open_result crawl_open_redis(const crawl_redis_target &target, const std::string &shape,
                                   bool reset, const crawl_redis_config &config) {
  const std::string shown = quote(crawl_redis_display(target));
  // Quiet, so that problems while opening are reported by the messages below and not as a crawl
  // already under way.
  auto link = std::make_unique<redis_link>(target, config, true);
  std::string why;
  crawl_open_error e = link->open(&why);
  if (e == crawl_open_auth)
    return open_failure(e, format_message(_("The crawl state %s refused the credentials: %s.\n"),
                                          {shown, why}));
  const std::string unreachable = _("Cannot reach the crawl state %s: %s.\n");
  if (e != crawl_open_ok) return open_failure(e, format_message(unreachable.c_str(), {shown, why}));

  const std::string prefix = target.name + ":";
  const std::string foreign =
      format_message(_("%s is not a crawl state: its keys hold something else.\n"), {shown});
  int format = 0;
  prefix_kind kind = examine(link.get(), prefix, &format, &why);
  if (kind == prefix_lost)
    return open_failure(crawl_open_unreachable, format_message(unreachable.c_str(), {shown, why}));
  if (kind == prefix_foreign) return open_failure(crawl_open_not_state, foreign);
  if (kind == prefix_ours && format > state_format)
    return open_failure(crawl_open_newer_format,
                        format_message(_("The crawl state %s was written by a newer version of this "
                                         "program (format %s; this one reads format %s).\n"),
                                       {shown, std::to_string(format), std::to_string(state_format)}));
  // An older format is refused like foreign keys, as there is no conversion. Both format checks
  // come before the reset, so a reset deletes nothing but a state of this format.
  if (kind == prefix_ours && format != state_format) return open_failure(crawl_open_not_state, foreign);

  // The token marks this worker's leases and its place in the live list, so workers running at the
  // same time need different ones.
  std::string token = config.worker.empty() ? worker_name() : config.worker;
  if (kind == prefix_ours && reset) {
    // This worker's own token isn't counted, so a restart under the same configured name isn't
    // blocked by its earlier entry.
    reply_ptr live = link->eval(live_workers_script, {prefix + "workers"}, {token});
    if (!live || live->type != REDIS_REPLY_INTEGER)
      return open_failure(crawl_open_unreachable,
                          format_message(unreachable.c_str(), {shown, link->last_error()}));
    if (live->integer > 0)
      return open_failure(crawl_open_locked,
                          format_message(_("The crawl state %s is in use by other workers; it is not "
                                           "reset.\n"),
                                         {shown}));
    if (!drop_prefix(link.get(), prefix))
      return open_failure(crawl_open_unreachable,
                          format_message(unreachable.c_str(), {shown, link->last_error()}));
  }
  bool lost = false;
  // Comes after the reset, so the emptied prefix takes the new options as its own. Without a reset
  // the stored shape stays and is compared next.
  std::optional<std::string> stored = record_shape(link.get(), prefix, shape, &why, &lost);
  if (lost) return open_failure(crawl_open_unreachable, format_message(unreachable.c_str(), {shown, why}));
  if (!stored) return open_failure(crawl_open_not_state, foreign);
  std::string difference = crawl_shape_difference(*stored, shape);
  if (!difference.empty())
    return open_failure(crawl_open_other_shape,
                        format_message(_("The crawl state %s belongs to a crawl with other options: "
                                         "%s.\nRun the same command to continue it, or add "
                                         "--crawl-state-reset to start afresh.\n"),
                                       {shown, difference}));

  if (config.tree_dir) {
    tree_verdict v = check_tree(link.get(), prefix, *config.tree_dir);
    if (v == tree_lost)
      return open_failure(crawl_open_unreachable,
                          format_message(unreachable.c_str(), {shown, link->last_error()}));
    if (v == tree_other)
      return open_failure(crawl_open_other_shape,
                          format_message(_("Converting links needs one tree on one disk: %s is not "
                                         "the directory the other workers of %s save into.\n"),
                                         {quote_n(1, *config.tree_dir), shown}));
  }

  // From here on a lost server is retried as during the crawl.
  auto live_link = std::make_unique<redis_link>(target, config, false);
  if (live_link->open(&why) != crawl_open_ok)
    return open_failure(crawl_open_unreachable, format_message(unreachable.c_str(), {shown, why}));
  auto state = std::make_unique<redis_state>(target, config, std::move(live_link), token);
  // If joining fails, the state is destroyed on return. Its destructor sees the failure and sends
  // nothing.
  if (!state->join()) return open_failure(crawl_open_unreachable,
                                          format_message(unreachable.c_str(), {shown, state->failed()}));
  crawl_open_result r;
  r.state = std::move(state);
  return r;
}

crawl_open_result crawl_open_redis_url(const std::string &text, const std::string &shape, bool reset,
                                       const crawl_redis_config &config, const crawl_netrc_lookup &netrc) {
  crawl_redis_target target;
  std::string error;
  if (!crawl_redis_parse(text, &target, &error))
    return open_failure(crawl_open_not_state,
                        format_message(_("Invalid crawl state URL %s: %s.\n"),
                                       {quote(hide_url_password(text)), error}));
  // Asked only when the URL has no password. The lookup may then fill in the user as well.
  if (!target.password && netrc) netrc(target.host, &target.user, &target.password);
  return crawl_open_redis(target, shape, reset, config);
}

// Tells the Redis home from others by its actual type. A null pointer gives false.
bool crawl_shared_p(const crawl_state *s) { return dynamic_cast<const redis_state *>(s) != nullptr; }

std::string crawl_worker_tag() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string tag;
  // Characters outside host_char_p become '_', so "my host" with process 123 gives "my_host-123".
  // An empty host name is replaced by "host".
  for (const char *p = host; *p; ++p) tag += host_char_p(static_cast<unsigned char>(*p)) ? *p : '_';
  return (tag.empty() ? std::string("host") : tag) + "-" + std::to_string(getpid());
}
