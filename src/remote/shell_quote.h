// POSIX single-quote quoting for every variable part of a remote command line.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// The text as one shell word that expands to exactly itself: wrapped in
// single quotes, each single quote written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace tavrix
