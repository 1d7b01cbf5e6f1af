// POSIX single-quote quoting for every variable part of a remote command line.
// The only place where the program quotes a shell word.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// The text as one shell word that expands to exactly itself: wrapped in
// single quotes, each single quote written as '\''.
std::string shell_quote(std::string_view text);

// Whether `c` needs no quoting in a shell word: an ASCII letter, a digit or
// one of @%+=:,./-_ .
bool shell_plain_char(char c);

// A word the remote shell reads back as exactly `text`, quoted only where it
// must be: unchanged when made only of plain characters; '' when empty;
// otherwise single-quoted, each inner single quote written as '"'"'. The
// installer's command line (logged as it is run) has this form.
std::string shell_word(std::string_view text);

}  // namespace tavrix
