// Configuration commands, their value parsers, startup files and clean-up.
#include "driver/init.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include "core/exits.h"
#include "core/options_write.h"
#include "driver/table_sort.h"
#include "log/log.h"
#include "log/progress.h"
#include "log/quote.h"
#include "url/url.h"
#include "core/common.h"
#include "util/fsutil.h"
#include "util/strutil.h"
#include "util/utils.h"
#include "warc/warc.h"

#ifndef SYSCONFDIR
// Fallback for builds that pass no SYSCONFDIR. help.cpp defines the same fallback and prints
// SYSCONFDIR "/tarvarc" in the version report, so the two must stay equal or the report names a
// file that initialize does not read.
#define SYSCONFDIR "/usr/local/etc"
#endif

namespace {

const char system_tarvarc[] = SYSCONFDIR "/tarvarc";

// The result is a view into the caller's characters, so it must not outlive them. An input of
// nothing but white space comes back empty.
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && c_isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && c_isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  return trim_right(s);
}

// ---------------------------------------------------------------------------
// Value parsers.  Each takes the command name as the user wrote it (for
// messages), the value text and the field it sets.

bool parse_bool_word(const char *val, bool *out) {
  // A word that matches neither group leaves *out unset; callers must test the result before they
  // read it. Words compare without regard to case, so "ON" and "Yes" pass.
  std::string_view v = val;
  if (c_strcaseeq(v, "on") || c_strcaseeq(v, "yes") || v == "1") {
    *out = true;
    return true;
  }
  if (c_strcaseeq(v, "off") || c_strcaseeq(v, "no") || v == "0") {
    *out = false;
    return true;
  }
  return false;
}

// Parses into a local first, so a refused word leaves the field as it was. The special commands
// below build on this: they return at once on false and apply their side effects only to an
// accepted value.
bool cmd_boolean(const char *com, const char *val, bool *place) {
  bool value;
  if (!parse_bool_word(val, &value)) {
    fprintf(stderr, _("%s: %s: Invalid boolean %s; use `on' or `off'.\n"),
            exec_name, com, quote(val).c_str());
    return false;
  }
  *place = value;
  return true;
}

// Optional sign and decimal digits in a 32-bit int, blanks only in front.
bool parse_int32(const char *val, int *out) {
  const char *p = val;
  while (c_isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!c_isdigit(static_cast<unsigned char>(*p))) return false;
  // The sum is 64 bits wide and checked after each digit, so it cannot overflow before the check
  // refuses it. Digits are subtracted for a negative number, which lets "-2147483648" reach
  // INT32_MIN exactly, while "2147483648" is refused at its last digit.
  int64_t result = 0;
  for (; c_isdigit(static_cast<unsigned char>(*p)); ++p) {
    int digit = *p - '0';
    result = negative ? result * 10 - digit : result * 10 + digit;
    if (result > INT32_MAX || result < INT32_MIN) return false;
  }
  // Whatever follows the digits refuses the value, trailing blanks included: "10 " and "10x" both
  // fail.
  if (*p) return false;
  *out = static_cast<int>(result);
  return true;
}

bool cmd_number(const char *com, const char *val, int *place) {
  int value;
  bool ok = parse_int32(val, &value);
  if (ok) *place = value;
  if (!ok || value < 0) {
    fprintf(stderr, _("%s: %s: Invalid number %s.\n"), exec_name, com,
            quote(val).c_str());
    return false;
  }
  return true;
}

// "inf" is stored as 0, the same field value that a plain "0" gives. Other text goes to
// cmd_number, which also prints the error message.
bool cmd_number_inf(const char *com, const char *val, int *place) {
  if (c_strcaseeq(val, "inf")) {
    *place = 0;
    return true;
  }
  return cmd_number(com, val, place);
}

// A plain decimal number: optional sign, digits with at most one '.', at
// least one digit.  Locale-independent (the run's locale may use ',').
bool parse_decimal(std::string_view s, double *out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Counting characters first limits the text strtod_l sees to digits and one point. Forms strtod
  // would otherwise take, such as "1e5", "0x10" or "nan", are refused here; "5." and ".5" pass,
  // "." does not.
  int digits = 0, dots = 0;
  for (char c : s) {
    if (c_isdigit(static_cast<unsigned char>(c)))
      ++digits;
    else if (c == '.')
      ++dots;
    else
      return false;
  }
  if (digits == 0 || dots > 1) return false;
  std::string text(s);
  // At least one digit was counted, so text is not empty and front() is valid. ".5" becomes "0.5"
  // before the conversion.
  if (text.front() == '.') text.insert(text.begin(), '0');
  // strtod in the C locale rounds as exactly as from_chars would, without
  // pulling in the floating-point environment of the maths library, which
  // costs a third of a megabyte of resident memory.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // The locale object is made once, on the first call, and kept for the life of the process. If it
  // could not be made, every number is refused rather than read under the run's own locale.
  if (!c_locale) return false;
  char *end = nullptr;
  double value = strtod_l(text.c_str(), &end, c_locale);
  // The end pointer proves that the whole text was used, and the finite test refuses digit strings
  // too long for a double, which strtod turns into infinity.
  if (end != text.data() + text.size() || !std::isfinite(value)) return false;
  *out = negative ? -value : value;
  return true;
}

// "inf" gives 0 and must be in lower case here. Otherwise one optional unit letter, in either
// case, scales the number by powers of 1024: "1.5k" is 1.5 * 1024 = 1536.
bool parse_bytes(const char *val, wgint *out) {
  if (strcmp(val, "inf") == 0) {
    *out = 0;
    return true;
  }
  std::string_view s = trim_right(val);
  double mult = 1;
  if (!s.empty()) {
    switch (c_tolower(s.back())) {
    case 'k': mult = 1024.0; break;
    case 'm': mult = 1048576.0; break;
    case 'g': mult = 1073741824.0; break;
    case 't': mult = 1099511627776.0; break;
    default: break;
    }
    // A multiplier other than 1 means a unit letter was found, so that letter is dropped. The trim
    // in the next step then permits a blank before the unit, as in "10 k".
    if (mult != 1) s.remove_suffix(1);
  }
  double number;
  if (!parse_decimal(trim(s), &number) || number < 0) return false;
  // The range must be tested while the product is still a double, because converting an
  // out-of-range double to an integer is undefined. The conversion drops the fraction: "0.3k" is
  // 307.2 and is stored as 307.
  double product = number * mult;
  // Anything at or past 2^63 does not fit the byte count.
  if (!(product < 9223372036854775808.0)) return false;
  *out = static_cast<wgint>(product);
  return true;
}

bool cmd_bytes(const char *com, const char *val, wgint *place) {
  wgint value;
  if (!parse_bytes(val, &value)) {
    fprintf(stderr, _("%s: %s: Invalid byte value %s\n"), exec_name, com,
            quote(val).c_str());
    return false;
  }
  *place = value;
  return true;
}

// The quota is a sum over the run; it accepts the same forms.
bool cmd_bytes_sum(const char *com, const char *val, wgint *place) {
  return cmd_bytes(com, val, place);
}

// Seconds, with an optional unit letter: "1.5h" is 1.5 * 3600 = 5400 and "2d" is 172800. Unlike
// parse_bytes it has no "inf" form and lets a negative number through.
bool parse_time(const char *val, double *out) {
  std::string_view s = trim_right(val);
  double mult = 1;
  if (!s.empty()) {
    // A separate flag is needed because 's' has the multiplier 1, the same as no unit at all, yet
    // its letter must still be removed before the number is parsed.
    bool unit = true;
    switch (c_tolower(s.back())) {
    case 's': mult = 1; break;
    case 'm': mult = 60; break;
    case 'h': mult = 3600; break;
    case 'd': mult = 86400; break;
    case 'w': mult = 604800; break;
    default: unit = false; break;
    }
    if (unit) s.remove_suffix(1);
  }
  double number;
  if (!parse_decimal(trim(s), &number)) return false;
  double product = number * mult;
  // A finite number can still overflow once it is multiplied by the unit, so the product is tested
  // again.
  if (!std::isfinite(product)) return false;
  *out = product;
  return true;
}

bool cmd_time(const char *com, const char *val, double *place) {
  double value;
  if (!parse_time(val, &value)) {
    fprintf(stderr, _("%s: %s: Invalid time period %s\n"), exec_name, com,
            quote(val).c_str());
    return false;
  }
  *place = value;
  return true;
}

bool cmd_string(const char *, const char *val, std::optional<std::string> *place) {
  *place = val;
  return true;
}

bool cmd_string_uppercase(const char *, const char *val,
                          std::optional<std::string> *place) {
  std::string s = val;
  for (char &c : s) c = c_toupper(c);
  *place = std::move(s);
  return true;
}

// Stores the text just as cmd_string does. The "~/" expansion of startup files depends on the
// row's command_kind, not on this parser, so a new file setting needs the file kind in the
// settings list as well.
bool cmd_file(const char *, const char *val, std::optional<std::string> *place) {
  *place = val;
  return true;
}

void strip_trailing_slashes(std::string &s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

// Trailing slashes are cut here, and setval_internal_tilde cuts them again after it has expanded
// "~/", so both ways of setting a directory give the same form.
bool cmd_directory(const char *, const char *val,
                   std::optional<std::string> *place) {
  std::string s = val;
  strip_trailing_slashes(s);
  *place = std::move(s);
  return true;
}

// Values accumulate: a later one is merged into the list already there. An empty value is the way
// to drop entries set earlier, for instance by a startup file.
bool cmd_vector(const char *, const char *val, std::vector<std::string> *place) {
  if (!*val) {
    place->clear();
    return true;
  }
  merge_vecs(*place, sepstring(val));
  return true;
}

bool cmd_directory_vector(const char *, const char *val,
                          std::vector<std::string> *place) {
  if (!*val) {
    place->clear();
    return true;
  }
  std::vector<std::string> pieces = sepstring(val);
  // Takes one trailing slash off each piece. The size test keeps a lone "/" intact, which would
  // otherwise turn into an empty name.
  for (auto &piece : pieces)
    if (piece.size() > 1 && piece.back() == '/') piece.pop_back();
  merge_vecs(*place, std::move(pieces));
  return true;
}

// "der" and "asn1" are two spellings of one type. A value that is neither of these nor "pem"
// leaves the field alone.
bool cmd_cert_type(const char *com, const char *val, keyfile_type *place) {
  if (c_strcaseeq(val, "pem")) {
    *place = keyfile_pem;
  } else if (c_strcaseeq(val, "der") || c_strcaseeq(val, "asn1")) {
    *place = keyfile_asn1;
  } else {
    fprintf(stderr, _("%s: %s: Invalid value %s.\n"), exec_name, com,
            quote(val).c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Special commands.

template <typename E> struct choice {
  const char *name;
  E value;
};

// N is deduced from the array, so a table can grow without a count to keep in step. Names compare
// without regard to case, and *out is untouched when none matches, which lets the caller decide
// what a refused value leaves behind.
template <typename E, size_t N>
bool decode_choice(const char *val, const choice<E> (&choices)[N], E *out) {
  for (const auto &c : choices)
    if (c_strcaseeq(val, c.name)) {
      *out = c.value;
      return true;
    }
  return false;
}

// Returns false in all cases, so that a parser can report and refuse in one return statement.
bool invalid_value(const char *com, const char *val) {
  fprintf(stderr, _("%s: %s: Invalid value %s.\n"), exec_name, com, quote(val).c_str());
  return false;
}

bool cmd_spec_dirstruct(const char *com, const char *val, bool *place) {
  if (!cmd_boolean(com, val, place)) return false;
  // Kept as the opposite of dirstruct so that an explicit "off" is remembered. cmd_spec_mirror and
  // cmd_spec_recursive look at nodirstruct before they turn dirstruct on; without it they would
  // undo the user's choice.
  options_record.nodirstruct = !*place;
  return true;
}

// A header line the user gives must have a name made of characters other
// than white space and ':', then the colon, and no line feed anywhere (a
// line feed would let one option smuggle in further header lines).
bool check_user_specified_header(const char *s) {
  const char *p = s;
  while (*p && *p != ':' && !c_isspace(static_cast<unsigned char>(*p))) ++p;
  // The scan stops at the first colon, blank or end of text. "X-A: b" stops at its colon and
  // passes, "X A: b" stops at the blank and fails, and ": b" fails because the name is empty.
  if (*p != ':' || p == s) return false;
  return strchr(s, '\n') == nullptr;
}

// A refused header line as its error message shows it: the value of a
// line naming a credential or cookie header is not echoed, however
// malformed the line around it.
std::string shown_header_line(const char *line) {
  // The name ends at a colon or at white space, so a line that lost its colon is still recognised:
  // "Cookie a=b" is shown as "Cookie: *****". Other lines are shown in full apart from a password
  // in a URL.
  std::string_view text = line;
  size_t name_end = 0;
  while (name_end < text.size() && text[name_end] != ':' &&
         !c_isspace(static_cast<unsigned char>(text[name_end])))
    ++name_end;
  std::string_view name = text.substr(0, name_end);
  if (c_strcaseeq(name, "Authorization") || c_strcaseeq(name, "Proxy-Authorization") ||
      c_strcaseeq(name, "Cookie"))
    return std::string(name) + ": *****";
  return hide_url_password(text);
}

// Shared by header and warcheader: an empty value empties the list, a valid
// header line is appended, anything else is refused with `message`.
bool append_header_line(const char *com, const char *val,
                        std::vector<std::string> *place, const char *message) {
  if (!*val) {
    place->clear();
    return true;
  }
  if (!check_user_specified_header(val)) {
    fprintf(stderr, message, exec_name, com, quote(shown_header_line(val)).c_str());
    return false;
  }
  place->emplace_back(val);
  return true;
}

bool cmd_spec_header(const char *com, const char *val,
                     std::vector<std::string> *place) {
  return append_header_line(com, val, place, _("%s: %s: Invalid header %s.\n"));
}

bool cmd_spec_warc_header(const char *com, const char *val,
                          std::vector<std::string> *place) {
  return append_header_line(com, val, place, _("%s: %s: Invalid WARC header %s.\n"));
}

bool cmd_spec_htmlify(const char *com, const char *val, bool *place) {
  if (!cmd_boolean(com, val, place)) return false;
  // Turning htmlify off also turns removelisting off. Turning it on leaves removelisting as it
  // stands.
  if (!*place) options_record.removelisting = false;
  return true;
}

// Takes the whole record because "on" is shorthand for several settings. "off" is accepted but
// changes nothing; it does not take back what an earlier "on" set. Settings given later can still
// override the individual fields.
bool cmd_spec_mirror(const char *com, const char *val, options *o) {
  bool mirror;
  if (!cmd_boolean(com, val, &mirror)) return false;
  if (mirror) {
    o->recursive = true;
    if (!o->nodirstruct) o->dirstruct = true;
    o->timestamping = true;
    o->reclevel = -1;
    o->removelisting = false;
  }
  return true;
}

bool cmd_spec_prefer_family(const char *com, const char *val,
                            prefer_family_type *place) {
  static const choice<prefer_family_type> choices[] = {
      {"IPv4", prefer_ipv4}, {"IPv6", prefer_ipv6}, {"none", prefer_none}};
  if (!decode_choice(val, choices, place)) {
    *place = prefer_none;
    return invalid_value(com, val);
  }
  return true;
}

bool cmd_spec_progress(const char *com, const char *val,
                       std::optional<std::string> *place) {
  if (!valid_progress_implementation_p(val)) {
    fprintf(stderr, _("%s: %s: Invalid progress type %s.\n"), exec_name, com,
            quote(val).c_str());
    return false;
  }
  *place = val;
  return true;
}

bool cmd_spec_recursive(const char *com, const char *val, bool *place) {
  if (!cmd_boolean(com, val, place)) return false;
  // Recursion brings the directory structure with it unless the user has refused that. Turning
  // recursion off leaves dirstruct alone.
  if (*place && !opt.nodirstruct) options_record.dirstruct = true;
  return true;
}

bool cmd_spec_regex_type(const char *com, const char *val, regex_type *place) {
  static const choice<regex_type> choices[] = {{"posix", regex_type_posix},
                                               {"pcre", regex_type_pcre}};
  if (!decode_choice(val, choices, place)) {
    *place = regex_type_posix;
    return invalid_value(com, val);
  }
  return true;
}

bool cmd_spec_report_speed(const char *com, const char *val, bool *place) {
  *place = c_strcaseeq(val, "bits");
  if (!*place) return invalid_value(com, val);
  return true;
}

bool cmd_spec_restrict_file_names(const char *com, const char *val, options *o) {
  // Work is done on copies that start from the present settings. Groups not named keep their
  // value, so "lowercase" alone leaves the system choice as it was, and a bad word anywhere in the
  // list leaves the record wholly unchanged.
  restrict_os_type os = o->restrict_os;
  restrict_case_type rcase = o->restrict_case;
  bool ctrl = o->restrict_ctrl;
  bool nonascii = o->restrict_nonascii;
  const char *word = val;
  for (;;) {
    const char *end = strchr(word, ',');
    if (!end) end = word + strlen(word);
    // The word is compared as a view that ends at the comma, and unlike the choice tables these
    // names are case-sensitive. When two words of one group appear, the later one wins:
    // "unix,windows" gives windows.
    std::string_view w(word, static_cast<size_t>(end - word));
    if (w == "unix")
      os = restrict_unix;
    else if (w == "windows")
      os = restrict_windows;
    else if (w == "lowercase")
      rcase = restrict_lowercase;
    else if (w == "uppercase")
      rcase = restrict_uppercase;
    else if (w == "nocontrol")
      ctrl = false;
    else if (w == "ascii")
      nonascii = true;
    else {
      fprintf(stderr,
              _("%s: %s: Invalid restriction %s,\n"
                "    use [unix|windows],[lowercase|uppercase],[nocontrol],[ascii].\n"),
              exec_name, com, quote(word).c_str());
      return false;
    }
    // Stops at the end of the text and also at a comma that ends it, so "unix," is accepted. An
    // empty value or an empty word in the middle, as in "unix,,ascii", matches no name and is
    // refused.
    if (!*end || !end[1]) break;
    word = end + 1;
  }
  o->restrict_os = os;
  o->restrict_case = rcase;
  o->restrict_ctrl = ctrl;
  o->restrict_nonascii = nonascii;
  return true;
}

bool cmd_spec_secure_protocol(const char *com, const char *val,
                              secure_protocol *place) {
  static const choice<secure_protocol> choices[] = {
      {"auto", secure_protocol_auto},       {"sslv2", secure_protocol_sslv2},
      {"sslv3", secure_protocol_sslv3},     {"tlsv1", secure_protocol_tlsv1},
      {"tlsv1_1", secure_protocol_tlsv1_1}, {"tlsv1_2", secure_protocol_tlsv1_2},
      {"pfs", secure_protocol_pfs},         {"tlsv1_3", secure_protocol_tlsv1_3}};
  if (!decode_choice(val, choices, place)) return invalid_value(com, val);
  return true;
}

bool cmd_spec_compression(const char *com, const char *val, compression_type *place) {
  static const choice<compression_type> choices[] = {
      {"none", compression_none}, {"auto", compression_auto}, {"gzip", compression_gzip}};
  if (!decode_choice(val, choices, place)) return invalid_value(com, val);
  return true;
}

// A comma-separated list of status codes; an empty value clears it.
bool cmd_spec_retry_on_http_error(const char *com, const char *val, std::vector<int> *place) {
  // Codes gather in a local list that replaces the old one only at the end, so a refused value
  // changes nothing and a later valid value does not add to an earlier one. A value of blanks
  // alone clears the list as an empty one does.
  std::vector<int> codes;
  std::string_view rest(val);
  while (!rest.empty() && c_isspace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && c_isspace(item.front())) item.remove_prefix(1);
    while (!item.empty() && c_isspace(item.back())) item.remove_suffix(1);
    int code = 0;
    // Exactly three characters are required, which also keeps the sum small. "503, 504" gives 503
    // and 504, since blanks around an item are gone by now; "5033" fails here, and "099" passes
    // here but fails the range test as 99.
    if (item.size() != 3) return invalid_value(com, val);
    for (char c : item) {
      if (!c_isdigit(c)) return invalid_value(com, val);
      code = code * 10 + (c - '0');
    }
    if (code < 100 || code > 599) return invalid_value(com, val);
    codes.push_back(code);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
    // "503," names an empty status.
    if (rest.empty()) return invalid_value(com, val);
  }
  *place = std::move(codes);
  return true;
}

bool cmd_spec_timeout(const char *com, const char *val, options *o) {
  double value;
  if (!cmd_time(com, val, &value)) return false;
  // One value sets the three separate timeouts, so a command for one of them takes effect only if
  // it comes after this one.
  o->readtimeout = o->dnstimeout = o->connecttimeout = value;
  return true;
}

bool cmd_spec_useragent(const char *com, const char *val,
                        std::optional<std::string> *place) {
  // The text goes into a request header, where a line feed would start another header line. An
  // empty value is accepted and stored as an empty string, which differs from a field never set.
  if (strchr(val, '\n')) return invalid_value(com, val);
  *place = val;
  return true;
}

// The field is an int, so cmd_boolean cannot write to it directly; the word is parsed into a bool
// and stored as 1 or 0.
bool cmd_spec_verbose(const char *com, const char *val, int *place) {
  bool value;
  if (!cmd_boolean(com, val, &value)) return false;
  *place = value ? 1 : 0;
  return true;
}

// ---------------------------------------------------------------------------
// The command table, made from the settings list.

enum class command_kind {
  plain,
  file,      // values get "~/" expansion in startup files
  directory, // likewise
  secret,    // values never shown in debug output
  proxy,     // URLs whose "user:password@" part is hidden in debug output
  header,    // header lines whose credentials are hidden likewise
};

using action_fn = bool (*)(const char *com, const char *val, void *place);

// The table mixes fields of many types, so the address is kept untyped. It may be cast back only
// to the type its action was made for; typed_action ties the two together when the row is built.
struct command {
  const char *name;
  void *place;
  action_fn action;
  command_kind kind;
};

// Each row's parser is checked against the type of the field it sets.
template <typename T, bool (*F)(const char *, const char *, T *)>
bool typed_action(const char *com, const char *val, void *place) {
  return F(com, val, static_cast<T *>(place));
}

// The command's name is the spelling of the field itself, so renaming a field in the settings list
// also renames the command that users write in startup files.
#define FIELD_COMMAND(field, parser, shown)                                         \
  command{#field, &options_record.field, &typed_action<decltype(opt.field), parser>, \
          command_kind::shown},

// The commands of the fields and of the whole record, in list order.
constexpr command own_commands[] = {
#define TARVA_OPTION(type, field, init, parser, shown, long_name, letter, form, help) \
  FIELD_COMMAND(field, parser, shown)
#define TARVA_COMMAND(type, field, init, parser, shown) FIELD_COMMAND(field, parser, shown)
#define TARVA_FIELD(type, field, init)
#define TARVA_ALIAS(name, field)
#define TARVA_RECORD_COMMAND(name, parser)                                          \
  command{name, &options_record, &typed_action<options, parser>, command_kind::plain},
#define TARVA_ROW(long_name, letter, form, command, help)
#define TARVA_SPECIAL(long_name, letter, form, function, argument, help)
#define TARVA_HELP(text)
#include "core/options_list.h"
};

#undef FIELD_COMMAND

struct alias {
  const char *name;
  const char *field; // the field whose own command the alias runs
};

constexpr alias aliases[] = {
#define TARVA_OPTION(type, field, init, parser, shown, long_name, letter, form, help)
#define TARVA_COMMAND(type, field, init, parser, shown)
#define TARVA_FIELD(type, field, init)
#define TARVA_ALIAS(name, field) alias{name, #field},
#define TARVA_RECORD_COMMAND(name, parser)
#define TARVA_ROW(long_name, letter, form, command, help)
#define TARVA_SPECIAL(long_name, letter, form, function, argument, help)
#define TARVA_HELP(text)
#include "core/options_list.h"
};

// Index in own_commands of the command named NAME, or -1.
constexpr int own_command_index(std::string_view name) {
  // A plain search in list order, since own_commands is not sorted. It serves the building and
  // checking of the table; lookups at run time go through command_by_name.
  for (size_t i = 0; i < countof(own_commands); ++i)
    if (name == own_commands[i].name) return static_cast<int>(i);
  return -1;
}

constexpr bool aliases_resolve() {
  for (const alias &a : aliases)
    if (own_command_index(a.field) < 0) return false;
  return true;
}
// command_table indexes own_commands with the search result without testing it, so a misspelt
// field in an alias has to stop the build here.
static_assert(aliases_resolve(), "every alias names a field that has its own command");

constexpr auto command_table() {
  std::array<command, countof(own_commands) + countof(aliases)> all{};
  size_t n = 0;
  for (const command &c : own_commands) all[n++] = c;
  for (const alias &a : aliases) {
    // The alias row is a copy with another name, so it sets the same field with the same parser.
    // It also inherits the kind, which means an alias of a secret command is masked in debug
    // output too.
    command c = own_commands[own_command_index(a.field)];
    c.name = a.name;
    all[n++] = c;
  }
  return sorted_by_name(all, [](const command &c) { return c.name; });
}

// Sorted by name: command_by_name bisects it.
constexpr auto commands = command_table();

constexpr bool names_unique() {
  // Sorting puts equal names next to each other, so comparing neighbours is enough. With a
  // duplicate, the bisection could land on either row.
  for (size_t i = 1; i < commands.size(); ++i)
    if (std::string_view(commands[i - 1].name) == commands[i].name) return false;
  return true;
}
static_assert(names_unique(), "no two commands share a name");

} // namespace

// ---------------------------------------------------------------------------

void defaults() {
  // The whole record is replaced, so this has to run before startup files and options are applied;
  // a later call would wipe them out. The no_proxy variable is read after the reset for the same
  // reason, and can still be overridden by a command.
  options_record = options{};
  const char *np = getenv("no_proxy");
  if (np) options_record.noproxy = sepstring(np);
}

int command_count() { return static_cast<int>(commands.size()); }

const char *command_name(int index) {
  if (index < 0 || index >= command_count()) return nullptr;
  return commands[index].name;
}

// Case is ignored, but hyphens and underscores are not. parse_line removes them with dehyphen
// beforehand, while try_setoptval passes its name as it is, so callers there must use the table's
// spelling.
int command_by_name(std::string_view name) {
  int lo = 0, hi = command_count() - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int cmp = c_strcasecmp(name, commands[mid].name);
    if (cmp < 0)
      hi = mid - 1;
    else if (cmp > 0)
      lo = mid + 1;
    else
      return mid;
  }
  return -1;
}

// Lets users write "user-agent", "user_agent" or "useragent" for the same command.
void dehyphen(std::string &name) {
  std::erase_if(name, [](char c) { return c == '-' || c == '_'; });
}

parse_line_result parse_line(std::string_view line, std::string &name,
                             std::string &value, int &index) {
  // Trimming also takes off the line feed that getline leaves in the buffer. A '#' starts a
  // comment only as the first character; later in the line it belongs to the value.
  line = trim(line);
  if (line.empty() || line[0] == '#') return parse_blank;

  size_t i = 0;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (!(c_isalpha(c) || c_isdigit(c) || c == '_' || c == '-')) break;
    ++i;
  }
  std::string_view cmd = line.substr(0, i);
  while (i < line.size() && c_isspace(static_cast<unsigned char>(line[i]))) ++i;
  // The first '=' after the name divides the line, and further ones stay in the value: "header =
  // X: a=b" gives the name "header" and the value "X: a=b". An empty value is valid, and several
  // parsers use it to clear a list.
  if (i >= line.size() || line[i] != '=') return parse_syntax_error;
  ++i;
  while (i < line.size() && c_isspace(static_cast<unsigned char>(line[i]))) ++i;

  // Filled in before the lookup so that the caller can quote an unknown command as the user wrote
  // it. index is set only when the result is parse_ok.
  name.assign(cmd);
  value.assign(line.substr(i));

  std::string key(cmd);
  dehyphen(key);
  int ind = command_by_name(key);
  if (ind == -1) return parse_unknown_command;
  index = ind;
  return parse_ok;
}

namespace {

// The value as the debug line shows it: passwords are never written out in
// the clear, not even to a debug log that may be mailed around.
std::string shown_value(command_kind kind, const char *value) {
  std::string v = value;
  if (kind == command_kind::secret) return "*****";
  if (kind == command_kind::header) {
    // Keeps the header's name and hides the rest: "Cookie: a=b" becomes "Cookie: *****". Headers
    // that do not match fall through to the URL check below.
    size_t colon = v.find(':');
    if (colon != std::string::npos) {
      std::string_view field(v.data(), colon);
      if (c_strcaseeq(field, "Authorization") ||
          c_strcaseeq(field, "Proxy-Authorization") || c_strcaseeq(field, "Cookie"))
        v.replace(colon + 1, std::string::npos, " *****");
    }
  }
  // Not only proxies take URLs: --input-file, --base, --referer or a header
  // may name one with a password too.
  if (kind == command_kind::proxy || v.find("://") != std::string::npos)
    v = hide_url_password(v);
  return v;
}

} // namespace

std::string command_value_shown(int index, const char *value) {
  if (index < 0 || index >= command_count()) return value;
  return shown_value(commands[index].kind, value);
}

bool setval_internal(int index, const char *name, const char *value) {
  // The table access below has no bounds check of its own, so a bad index, including the -1 of a
  // failed lookup, must end here. That relies on internal_error not returning.
  if (index < 0 || index >= command_count())
    internal_error("configuration command index out of range");
  const command &row = commands[index];
  // The line is written before the parser runs, so a value that is then refused appears in the
  // debug output as well. It must go through shown_value and never be printed directly.
  DEBUGP(("Setting %s (%s) to %s\n", name, row.name,
          shown_value(row.kind, value).c_str()));
  return row.action(name, value, row.place);
}

// Used for startup files, where no shell has expanded "~/". The plain value is set first, so that
// the parser and the debug line see what the user wrote, and is then overwritten with the expanded
// path. Without a known home directory the unexpanded text stays.
bool setval_internal_tilde(int index, const char *name, const char *value) {
  bool ok = setval_internal(index, name, value);
  const command &row = commands[index];
  if (!ok || (row.kind != command_kind::file && row.kind != command_kind::directory)) return ok;
  if (value[0] != '~' || value[1] != '/') return ok;
  auto home = home_dir();
  if (!home) return ok;
  // Slashes are trimmed on both sides of the join so that exactly one remains: home "/home/u/" and
  // value "~//logs" give "/home/u/logs". A home of "/" is trimmed to nothing and gives "/logs".
  // The store below casts to an optional string, so file and directory kinds may be used only on
  // fields of that type.
  strip_trailing_slashes(*home);
  const char *rest = value + 1;
  while (*rest == '/') ++rest;
  std::string expanded = *home + "/" + rest;
  // A directory keeps the promise of its parser: no trailing slash.
  if (row.kind == command_kind::directory) strip_trailing_slashes(expanded);
  *static_cast<std::optional<std::string> *>(row.place) = std::move(expanded);
  return ok;
}

// For values from command-line options. A missing value or unknown command is an error in the
// program's own tables, not the user's, hence internal_error; a bad value is reported under the
// name "--option" and returned as false. No "~/" expansion happens on this path.
bool try_setoptval(const char *command, const char *value, const char *option_name) {
  if (!value) internal_error("option value is missing");
  int index = command_by_name(command);
  if (index == -1) internal_error("option names an unknown command");
  std::string dd_name = std::string("--") + option_name;
  return setval_internal(index, dd_name.c_str(), value);
}

// Prints nothing itself, since the parser that refused the value has already written the message.
void setoptval(const char *command, const char *value, const char *option_name) {
  if (!try_setoptval(command, value, option_name)) exit(TARVA_EXIT_PARSE_ERROR);
}

namespace {

// A refused -e text as its error message shows it.  It may be a misspelt
// password command ("pasword=secret", "password secret") or a header line
// with credentials: what follows the name is then not echoed.
std::string shown_command_text(const char *text) {
  std::string_view t = text;
  size_t b = 0;
  while (b < t.size() && c_isspace(static_cast<unsigned char>(t[b]))) ++b;
  size_t e = b;
  while (e < t.size() && t[e] != '=' && !c_isspace(static_cast<unsigned char>(t[e]))) ++e;
  std::string word;
  for (size_t i = b; i < e; ++i) word += c_tolower(t[i]);
  bool secret = false;
  // The hints are fragments rather than command names, so that misspellings still match.
  // "pasword=secret" contains "pas", and the name ends at the '=', so it is shown as "pasword
  // *****".
  for (const char *hint : {"pas", "pwd", "auth", "cookie", "header"})
    if (word.find(hint) != std::string::npos) secret = true;
  // A suspicious word with nothing after it has no value to hide and is shown whole.
  if (secret && e < t.size()) return std::string(t.substr(0, e)) + " *****";
  return hide_url_password(t);
}

} // namespace

bool try_run_command(const char *text) {
  std::string name, value;
  int index = -1;
  // Blank text and comments are refused too, because parse_blank is not parse_ok: an empty -e
  // argument is an error, although the same line in a startup file is skipped. A refusal by the
  // parser is reported by the parser itself.
  if (parse_line(text, name, value, index) != parse_ok) {
    fprintf(stderr, _("%s: Invalid --execute command %s\n"), exec_name,
            quote(shown_command_text(text)).c_str());
    return false;
  }
  return setval_internal(index, name.c_str(), value.c_str());
}

void run_command(const char *text) {
  if (!try_run_command(text)) exit(TARVA_EXIT_PARSE_ERROR);
}

// ---------------------------------------------------------------------------
// Startup files.

std::optional<std::string> tarvarc_env_file_name() {
  const char *env = getenv("TARVARC");
  // An empty variable counts as unset. One that names a missing file ends the program at once, so
  // neither the startup path nor the version report falls back to the user's own file.
  if (!env || !*env) return std::nullopt;
  if (!file_exists_p(env)) {
    fprintf(stderr, _("%s: TARVARC points to %s, which doesn't exist.\n"),
            exec_name, env);
    exit(TARVA_EXIT_GENERIC_ERROR);
  }
  return std::string(env);
}

std::optional<std::string> tarvarc_user_file_name() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::string path = *home + "/.tarvarc";
  if (!file_exists_p(path.c_str())) return std::nullopt;
  return path;
}

std::optional<std::string> tarvarc_file_name() {
  // The file from the environment replaces the user's file; the two are never combined.
  if (auto env = tarvarc_env_file_name()) return env;
  return tarvarc_user_file_name();
}

bool run_tarvarc(const char *file) {
  FILE *fp = fopen(file, "r");
  if (!fp) {
    fprintf(stderr, _("%s: Cannot read %s (%s).\n"), exec_name, file,
            strerror(errno));
    // An unreadable file is reported but counts as success, so the callers in initialize carry on
    // without it. False is kept for files whose contents were wrong.
    return true;
  }
  // Errors are counted instead of ending the loop, so one run reports each bad line. The valid
  // lines around them have still been applied by the time false is returned.
  int errors = 0;
  int ln = 1;
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  // getline allocates the buffer and enlarges it as needed, so it is reused from line to line and
  // freed once after the loop. This works because parse_line copies name and value out of it.
  while ((len = getline(&buf, &cap, fp)) != -1) {
    std::string name, value;
    int index = -1;
    switch (parse_line(std::string_view(buf, static_cast<size_t>(len)), name,
                       value, index)) {
    case parse_ok:
      if (!setval_internal_tilde(index, name.c_str(), value.c_str())) {
        fprintf(stderr, _("%s: Error in %s at line %d.\n"), exec_name, file, ln);
        ++errors;
      }
      break;
    case parse_blank:
      break;
    case parse_syntax_error:
      fprintf(stderr, _("%s: Syntax error in %s at line %d.\n"), exec_name,
              file, ln);
      ++errors;
      break;
    case parse_unknown_command:
      fprintf(stderr, _("%s: Unknown command %s in %s at line %d.\n"),
              exec_name, quote(name).c_str(), file, ln);
      ++errors;
      break;
    }
    // Blank and comment lines count as well, so the numbers in the messages match the file.
    ++ln;
  }
  // A read failure (a directory, an I/O error) is reported like an
  // unreadable file rather than passing silently.
  if (ferror(fp))
    fprintf(stderr, _("%s: Cannot read %s (%s).\n"), exec_name, file,
            strerror(errno));
  free(buf);
  fclose(fp);
  return errors == 0;
}

void initialize() {
  const char *env_sys = getenv("SYSTEM_TARVARC");
  // When the variable is set but names no existing file, the built-in system file is used instead,
  // without a message. TARVARC, by contrast, ends the program in that case.
  if (env_sys && file_exists_p(env_sys)) {
    if (!run_tarvarc(env_sys)) {
      fprintf(stderr,
              _("Parsing system tarvarc file (env SYSTEM_TARVARC) failed.  "
                "Please check\n'%s',\nor specify a different file using "
                "--config.\n"),
              env_sys);
      exit(TARVA_EXIT_PARSE_ERROR);
    }
  } else if (file_exists_p(system_tarvarc)) {
    if (!run_tarvarc(system_tarvarc)) {
      fprintf(stderr,
              _("Parsing system tarvarc file failed.  Please check\n'%s',\nor "
                "specify a different file using --config.\n"),
              system_tarvarc);
      exit(TARVA_EXIT_PARSE_ERROR);
    }
  }

  // Read after the system file, so that for settings that replace their value the user's choice
  // wins, while list commands add to what the system file gave.
  auto file = tarvarc_file_name();
  if (!file) return;
  // The names are compared as text. Reading the same file twice would gain nothing and would merge
  // its list values again.
  if (*file == system_tarvarc) {
    fprintf(stderr, _("%s: Warning: Both system and user tarvarc point to %s.\n"),
            exec_name, quote(*file).c_str());
    return;
  }
  if (!run_tarvarc(file->c_str())) exit(TARVA_EXIT_PARSE_ERROR);
}

void cleanup() {
  // The WARC writer must close before the log does: its closing records
  // carry a copy of the log.
  if (opt.warcfile) warc_close();
  log_close();
  if (output_stream) {
    FILE *stream = output_stream;
    // Cleared before the close so that the global never refers to a stream that is already closed,
    // even if closing fails. A second call to cleanup then skips this block.
    output_stream = nullptr;
    // Closing flushes what is still buffered; a failure there means the
    // document on disk (or on the pipe) is incomplete.
    if (fclose(stream) == EOF) inform_exit_status(RES_CLOSE_FAILED);
  }
}
