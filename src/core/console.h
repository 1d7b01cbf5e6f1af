#pragma once

#include <string_view>

namespace tavrix {

// Writes the text and a line break to standard output. Never fails: a closed
// or broken stream, or no console at all, is ignored.
void safe_print(std::string_view msg);

}  // namespace tavrix
