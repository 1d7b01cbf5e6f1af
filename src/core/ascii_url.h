// International host names in URLs, rewritten into their ASCII (IDNA 2003,
// punycode) form before an HTTP client or a remote wget sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// The URL with its host converted to ASCII, or the URL exactly as given when
// its host is absent or already ASCII. On a failure (malformed URL, a port
// that is not a number or out of range, a host IDNA refuses) writes the
// console line "to_ascii_url: {error}" and returns the URL unchanged.
// Never throws.
std::string to_ascii_url(std::string_view url);

// The parts of a URL as the generic syntax splits it (leading control
// characters and spaces stripped, tabs and line breaks removed, the scheme
// in lower case). Throws std::invalid_argument on unbalanced IPv6 brackets.
struct UrlParts {
  std::string scheme;
  std::string netloc;  // the authority as written
  std::string path;
  std::string query;
  std::string fragment;
  bool has_netloc = false;  // "//" was present (the authority may be empty)
  bool has_query = false;   // "?" was present
  bool has_fragment = false;
};
UrlParts split_url(std::string_view url);

// Without building the parts: nullopt when split_url would throw, else
// whether the URL has a scheme (is absolute).
std::optional<bool> url_is_absolute(std::string_view url);

}  // namespace tavrix
