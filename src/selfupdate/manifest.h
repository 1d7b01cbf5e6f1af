// The update manifest (version.json): what the address setting allows, how
// the answer is read, and what the user is shown and offered for it. Pure
// work; the network and the windows are in self_update.h.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace tavrix {

inline constexpr const char* kUpdateBoxTitle = "Обновление программы";
inline constexpr const char* kUpdateUserAgent = "Mozilla/5.0";

// Substrings (letter case counts) that mark an update address nobody has set
// up yet: the default's host, the usual English stand-in for "your server",
// and the documentation domain of RFC 2606.
inline constexpr std::array<const char*, 3> kUpdatePlaceholderMarkers = {
    "tavrix-updates.invalid", "your-update-server", "example.com"};

// The outcome of reading the manifest: a failure (a text and whether the
// address is still a placeholder), or the manifest's JSON value.
struct UpdateCheck {
  bool failed = false;
  std::string error;
  bool placeholder = false;
  Json manifest;
  // The address asked for and the address that finally answered were both
  // https. Only then can the manifest's digest vouch for a download: over
  // plain http anyone on the way could rewrite both.
  bool over_https = false;

  static UpdateCheck failure(std::string error, bool placeholder);
  static UpdateCheck value(Json manifest, bool over_https);
};

// Case-insensitive scheme prefixes.
bool starts_with_https(std::string_view url);
bool starts_with_http_or_https(std::string_view url);

// The checks made before any network access, on the trimmed address: the
// failure it already is, or nothing when it may be fetched.
std::optional<UpdateCheck> refuse_update_url(const std::string& trimmed_url);

// The body as UTF-8 (invalid bytes dropped) parsed as JSON; a byte-order
// mark is refused like any other malformed JSON.
UpdateCheck parse_manifest_body(std::string_view body, bool over_https);

// A manifest member as text: a text as itself, a number in its shortest
// decimal form (1.10 becomes "1.1"), null or absent as "", anything else in
// its compact JSON form. Not trimmed.
std::string manifest_text(const Json& manifest, const char* key);

// Whether the start-up check may speak: a usable manifest whose version is
// newer than kAppVersion.
bool offers_newer_version(const UpdateCheck& info);

// What the outcome of a check shows the user.
struct UpdateOffer {
  enum class Kind {
    Silent,   // nothing at all (an unusable answer)
    Warning,  // a warning box
    Info,     // an information box
    Ask,      // the yes/no question; yes downloads download_url
  };
  Kind kind = Kind::Silent;
  QString text;
  std::string download_url;
  std::string sha256;  // lower case
  // The longest download accepted: the manifest's `size` (bytes) plus a
  // margin, or kUpdateMaxBytes when it gives none.
  std::uint64_t max_download_bytes = 0;
};
UpdateOffer decide_app_update(const UpdateCheck& info);

// The longest executable download a manifest allows: its optional `size`
// (a whole number of bytes from kMinUpdateBytes to kUpdateMaxBytes) plus
// kUpdateSizeMargin, else kUpdateMaxBytes.
std::uint64_t download_limit(const Json& manifest);

// The warning shown while no update server is configured.
QString placeholder_text();

// 64 hexadecimal digits (either letter case).
bool is_sha256_hex(std::string_view text);

}  // namespace tavrix
