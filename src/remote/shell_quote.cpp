/*
 * Wraps text in single quotes, where a shell expands nothing; an inner quote closes, escapes and
 * reopens them: it's becomes 'it'\''s'.
 */
#include "remote/shell_quote.h"

namespace tavrix {

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace tavrix
