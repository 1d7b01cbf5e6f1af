#include "remote/shell_quote.h"

namespace tavrix {

namespace {

// The text in single quotes; a single quote inside, which no quoting can
// hold, leaves the quotes, is written as `inner_quote`, and they open again.
std::string single_quoted(std::string_view text, std::string_view inner_quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += inner_quote;
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string shell_quote(std::string_view text) { return single_quoted(text, "'\\''"); }

bool shell_plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
}

std::string shell_word(std::string_view text) {
  if (text.empty()) return "''";
  bool plain = true;
  for (char c : text) plain = plain && shell_plain_char(c);
  if (plain) return std::string(text);
  return single_quoted(text, "'\"'\"'");
}

}  // namespace tavrix
