/*
 * Reduces the last output line to its visible text and checks how it ends before looking for a
 * password word, so a line merely mentioning one is no question. Masking is a separate
 * byte-for-byte replacement. Neither keeps state between calls.
 */
#include "package_lifecycle/password_question.h"

#include <QString>

#include "platform/text.h"

namespace tavrix {

namespace {

// The line without escape sequences (CSI "ESC [ … final", OSC "ESC ] … BEL
// or ESC \", two-byte "ESC x") and carriage returns.
std::string visible(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= line.size()) break;
    const char kind = line[++i];
    if (kind == '[') {
      // The scan starts past '[', itself in the final-byte range; in "ESC [4m" it stops on 'm',
      // which the outer ++i skips.
      while (++i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e)) {
      }
    } else if (kind == ']') {
      while (++i < line.size() && line[i] != '\a' &&
             !(line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '\\')) {
      }
      if (i < line.size() && line[i] == '\x1b') ++i;
    }
  }
  return out;
}

}  // namespace

bool is_password_question(std::string_view output) {
  const size_t nl = output.rfind('\n');
  const std::string line = trim(visible(nl == std::string_view::npos ? output : output.substr(nl + 1)));
  if (line.empty() || (line.back() != ':' && line.back() != '?')) return false;
  const QString low = to_q(line).toLower();
  return low.contains(QStringLiteral("password")) || low.contains(QStringLiteral("пароль")) ||
         low.contains(QStringLiteral("passphrase"));
}

std::string mask_secret(std::string text, std::string_view secret) {
  // An empty secret matches at every position, so the loop would insert masks endlessly.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), kSecretMask);
    // Resuming behind the mask keeps a secret such as "*" from matching inside it forever.
    at += std::char_traits<char>::length(kSecretMask);
  }
  return text;
}

}  // namespace tavrix
