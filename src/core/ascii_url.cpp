/*
 * Splits a URL into its generic parts and, when the host has non-ASCII characters, rebuilds it
 * around the punycode form of that host. to_ascii_url drives the work: split_url cuts the text,
 * host_info takes the host and port out of the authority, and the IDNA library converts the
 * lower-cased host. The helpers report bad input by throwing, and to_ascii_url turns that into a
 * console line and the unchanged URL. url_is_absolute repeats the first steps of split_url on a
 * view, so the two must be changed together.
 */
#include "core/ascii_url.h"

#include <idna.h>

#include <QString>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "core/console.h"
#include "platform/text.h"

namespace tavrix {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct HostInfo {
  std::string host;  // as written (not lower-cased)
  std::string port;  // as written; empty when absent
  bool bracketed = false;
};

// The last "@" ends the user part, so one inside a password does not cut the host. "[::1]:8080"
// gives host "::1" and port "8080"; without brackets the first colon separates the two. The port
// is not checked here.
HostInfo host_info(std::string_view netloc) {
  const size_t at = netloc.rfind('@');
  std::string_view hostinfo = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  HostInfo hi;
  const size_t open = hostinfo.find('[');
  if (open != std::string_view::npos) {
    hi.bracketed = true;
    std::string_view inner = hostinfo.substr(open + 1);
    const size_t close = inner.find(']');
    hi.host = std::string(inner.substr(0, close));
    if (close != std::string_view::npos) {
      std::string_view after = inner.substr(close + 1);
      const size_t colon = after.find(':');
      if (colon != std::string_view::npos) hi.port = std::string(after.substr(colon + 1));
    }
  } else {
    const size_t colon = hostinfo.find(':');
    hi.host = std::string(hostinfo.substr(0, colon));
    if (colon != std::string_view::npos) hi.port = std::string(hostinfo.substr(colon + 1));
  }
  return hi;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F in UTF-8). The IDNA
// library takes a NUL-terminated text, so a NUL would silently cut the host.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // A byte from 0x80 to 0x9F is a control only after 0xC2; after other leading bytes it belongs
    // to an ordinary letter, as in D1 80, the Cyrillic "р".
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// Lower case as the generic parser gives the host: up to a zone index ("%").
std::string lower_host(const std::string& host) {
  // The zone index keeps its case. QString does the lowering because the host may hold letters
  // beyond ASCII, which lower_ascii would leave alone.
  const size_t pct = host.find('%');
  const std::string head = host.substr(0, pct);
  std::string out = to_std(to_q(head).toLower());
  if (pct != std::string::npos) out += host.substr(pct);
  return out;
}

// Converts label by label: "пример.рф" becomes "xn--e1afmkfd.xn--p1ai". The caller must have run
// has_control first.
std::string idna_ascii(const std::string& host) {
  char* out = nullptr;
  // IDNA 2003 as applied to look-ups: unassigned code points are allowed,
  // STD3 host-name rules are not applied.
  const int rc = idna_to_ascii_8z(host.c_str(), &out, IDNA_ALLOW_UNASSIGNED);
  // The library allocates the result with malloc, so it goes back through free, on the throwing
  // path too; a null pointer is harmless there.
  std::unique_ptr<char, decltype(&std::free)> guard(out, &std::free);
  if (rc != IDNA_SUCCESS || !out)
    throw std::invalid_argument("IDNA conversion of '" + host + "' failed: " + idna_strerror(static_cast<Idna_rc>(rc)));
  return std::string(out);
}

unsigned port_number(const std::string& port) {
  bool digits = !port.empty();
  for (char c : port)
    if (c < '0' || c > '9') digits = false;
  if (!digits) throw std::invalid_argument("Port could not be cast to integer value as '" + port + "'");
  // Leading zeros go before the length test: "00080" is 80 and "000" is 0. Six or more remaining
  // digits are refused before std::stoul could overflow, and "70000" fails on its value.
  const size_t nz = port.find_first_not_of('0');
  const std::string sig = nz == std::string::npos ? "0" : port.substr(nz);
  if (sig.size() > 5 || std::stoul(sig) > 65535) throw std::invalid_argument("Port out of range 0-65535");
  return static_cast<unsigned>(std::stoul(sig));
}

// The length of the scheme before its ":", or 0 when the URL has none.
size_t scheme_length(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  if (!((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return 0;
  for (size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(url[i])) return 0;
  return colon;
}

bool brackets_balanced(std::string_view netloc) {
  return (netloc.find('[') != std::string_view::npos) == (netloc.find(']') != std::string_view::npos);
}

}  // namespace

std::optional<bool> url_is_absolute(std::string_view url) {
  // Tabs and line breaks can stand inside the scheme or between the slashes, and a view cannot
  // drop them, so such a URL takes the full split.
  if (url.find_first_of("\t\r\n") != std::string_view::npos) {
    try {
      return !split_url(url).scheme.empty();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // The cast matters: as signed char, the bytes of a non-ASCII character would be negative and be
  // skipped as if they were spaces.
  size_t lead = 0;
  while (lead < url.size() && static_cast<unsigned char>(url[lead]) <= 0x20) ++lead;
  url.remove_prefix(lead);
  const size_t scheme = scheme_length(url);
  if (scheme) url.remove_prefix(scheme + 1);
  if (url.substr(0, 2) == "//") {
    // The authority ends at the first "/", "?" or "#", as in split_url, so brackets in the path or
    // query do not make the URL malformed.
    const std::string_view rest = url.substr(2);
    if (!brackets_balanced(rest.substr(0, rest.find_first_of("/?#")))) return std::nullopt;
  }
  return scheme != 0;
}

UrlParts split_url(std::string_view input) {
  // Leading C0 controls and spaces go; tabs and line breaks go everywhere.
  size_t lead = 0;
  while (lead < input.size() && static_cast<unsigned char>(input[lead]) <= 0x20) ++lead;
  std::string url;
  const std::string_view rest = input.substr(lead);
  if (rest.find_first_of("\t\r\n") == std::string_view::npos) {
    url = rest;
  } else {
    url.reserve(rest.size());
    for (char c : rest)
      if (c != '\t' && c != '\r' && c != '\n') url += c;
  }

  UrlParts p;
  // From here each part is cut off url before the next is sought, so the order of the steps
  // decides what belongs where.
  if (const size_t colon = scheme_length(url)) {
    for (size_t i = 0; i < colon; ++i) p.scheme += lower_ascii(url[i]);
    url.erase(0, colon + 1);
  }
  if (url.compare(0, 2, "//") == 0) {
    p.has_netloc = true;
    const size_t end = url.find_first_of("/?#", 2);
    p.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    url.erase(0, end == std::string::npos ? url.size() : end);
    if (!brackets_balanced(p.netloc)) throw std::invalid_argument("Invalid IPv6 URL");
  }
  // The fragment goes before the query, since a "?" after "#" belongs to the fragment: "p#a?b" has
  // the fragment "a?b" and no query.
  const size_t hash = url.find('#');
  if (hash != std::string::npos) {
    p.has_fragment = true;
    p.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  const size_t q = url.find('?');
  if (q != std::string::npos) {
    p.has_query = true;
    p.query = url.substr(q + 1);
    url.erase(q);
  }
  p.path = std::move(url);
  return p;
}

std::string to_ascii_url(std::string_view url) {
  try {
    const UrlParts p = split_url(url);
    const HostInfo hi = host_info(p.netloc);
    // Comes before the conversion, which would stop at a NUL and yield a shorter, different host.
    if (has_control(hi.host))
      throw std::invalid_argument("the host contains a control character");
    const std::string host = lower_host(hi.host);
    // Returns the caller's text and not a rebuilt one, so nothing is normalised for a URL that
    // needs no conversion. A relative URL has an empty host and leaves here too.
    if (host.empty() || is_ascii(host)) return std::string(url);
    // Brackets hold an IP literal, which has no non-ASCII form.
    if (hi.bracketed) throw std::invalid_argument("Invalid IPv6 URL");

    const std::string ascii_host = idna_ascii(host);
    // Compatibility forms can turn into URL delimiters (U+2100 becomes
    // "a/c"); such a host would silently point somewhere else.
    if (ascii_host.find_first_of("/?#@:[]\\") != std::string::npos)
      throw std::invalid_argument("netloc '" + p.netloc + "' contains invalid characters under IDNA conversion");

    std::string netloc;
    const size_t at = p.netloc.rfind('@');
    if (at != std::string::npos) {
      const std::string userinfo = p.netloc.substr(0, at);
      // The first colon ends the user name, so a password may contain more of them. An empty user
      // drops the whole user part, and an empty password drops its colon.
      const size_t colon = userinfo.find(':');
      const std::string user = userinfo.substr(0, colon);
      const std::string password = colon == std::string::npos ? "" : userinfo.substr(colon + 1);
      if (!user.empty()) {
        netloc += user;
        if (!password.empty()) netloc += ":" + password;
        netloc += "@";
      }
    }
    netloc += ascii_host;
    if (!hi.port.empty()) {
      // Writes the port in plain decimal, "080" as 80, and leaves out 0. Only a converted host
      // gets this far, so the port of an ASCII host is not examined.
      const unsigned port = port_number(hi.port);
      if (port != 0) netloc += ":" + std::to_string(port);
    }

    // Without a scheme there is nothing to put before the colon: "//host".
    std::string out = p.scheme.empty() ? std::string() : p.scheme + ":";
    out += "//" + netloc + p.path;
    if (!p.query.empty()) out += "?" + p.query;
    if (!p.fragment.empty()) out += "#" + p.fragment;
    return out;
  } catch (const std::exception& e) {
    safe_print(std::string("to_ascii_url: ") + e.what());
  } catch (...) {
    safe_print("to_ascii_url: unknown error");
  }
  return std::string(url);
}

}  // namespace tavrix
