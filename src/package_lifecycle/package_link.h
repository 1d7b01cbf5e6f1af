// The module's package link: the file name, version and place on a server
// that a download link gives, and whether the link may be installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// The file name in a download link: the link's path (split by the one URL
// parser), percent-decoded as UTF-8 (an invalid sequence becomes the
// replacement character), then its last component, the text after the last
// "/" (so an encoded "%2F" splits too); nullopt when the link cannot be
// split.
std::optional<std::string> release_file_name(std::string_view download_url);

// Whether the link's text, lower-cased, ends in ".deb".
bool link_ends_with_deb(std::string_view text);

// The package file name for a download link: release_file_name,
// "module.deb" when that does not end in ".deb" (or there is none), and
// every character other than a letter, a digit, "_", "." or "-" made "_".
std::string deb_basename(std::string_view url);

// The version in a package file name ("2.6.0-848"), or "".
std::string expected_version_from_name(std::string_view name);

// Where the package lies on a server: in the run's private folder there
// (made by mktemp -d for the login user), or in /tmp without one.
std::string remote_deb_path(std::string_view basename, std::string_view folder = "/tmp");

// Whether a download link may be installed: https only, since the server
// installs what it fetched as root.
bool secure_download_link(std::string_view url);

}  // namespace tavrix
