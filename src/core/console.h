#pragma once

#include <string_view>

namespace tavrix {

// Writes the text and a line break to standard output. Never fails: a closed
// or broken stream, or no console at all, is ignored.
void safe_print(std::string_view msg);

// On Windows a GUI program has no console of its own: when it was started
// from one (a command prompt), its output goes to that console, and when its
// output was redirected (to a file, a pipe), it stays there. Elsewhere this
// does nothing. Called once, first thing in main().
void attach_parent_console();

}  // namespace tavrix
