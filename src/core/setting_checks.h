// Checks of the settings the user types: a manual module version and the
// two addresses the program fetches from.
#pragma once

#include <QString>
#include <optional>
#include <string_view>

namespace tavrix {

// Debian's version syntax: [epoch:]upstream[-revision], the epoch digits,
// the upstream part starting with a digit and made of letters, digits and
// . + ~ - ; the revision of letters, digits and . + ~ .
bool is_debian_version(std::string_view version);

// Why the trimmed manual version cannot be used, or nullopt (an empty one
// is no manual version and is fine).
std::optional<QString> manual_version_problem(const QString& trimmed);

// Why the trimmed address is refused: not https://, no host, blanks inside.
// An empty one is allowed (nothing fixed).
std::optional<QString> https_address_problem(const QString& trimmed);

}  // namespace tavrix
