/*
 * Trimming and validation of std::string text rest on one helper that measures the UTF-8 sequence
 * at an offset and returns 0 when there is none. Its callers walk by that length and treat a 0
 * differently: validation stops, lossy decoding drops the byte, trimming keeps it as visible text.
 * The QString trim works on UCS-4 code points with the same white-space set. Nothing here keeps
 * state between calls.
 */
#include "platform/text.h"

#include <QList>

namespace tavrix {

bool is_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x1C && c <= 0x20) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8_seq_len(std::string_view s, size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { if (out) *out = b0; return 1; }
  size_t len; char32_t cp; char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  // Tested before the loop, which reads up to s[i + len - 1] with no bound of its own.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 has the right bit shape but
  // decodes to 0, below the two-byte minimum 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_seq_len(bytes, i, nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_seq_len(bytes, i, nullptr);
    // Skipping a single byte lets a character after a broken lead byte survive: C3 41 yields "A".
    if (n == 0) { ++i; continue; }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string trim(std::string_view s) {
  // Walk code points; remember the first and last non-space positions.
  size_t begin = std::string_view::npos, end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = utf8_seq_len(s, i, &cp);
    if (n == 0) { n = 1; cp = 0xFFFD; }  // invalid byte: not white space
    if (!is_space(cp)) {
      if (begin == std::string_view::npos) begin = i;
      end = i + n;
    }
    i += n;
  }
  // Still npos for empty or all-blank text, and substr(npos) would throw.
  if (begin == std::string_view::npos) return {};
  return std::string(s.substr(begin, end - begin));
}

QString trim(const QString& text) {
  const auto u = text.toUcs4();
  qsizetype b = 0, e = u.size();
  while (b < e && is_space(u[b])) ++b;
  while (e > b && is_space(u[e - 1])) --e;
  // toUcs4 gives uint code points; the char32_t overload is the current one.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(u.constData()) + b, e - b);
}

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Larger units need an exact multiple, so nothing is rounded: 2048 gives 2 КиБ, 1536 stays in
  // bytes.
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " МиБ";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " КиБ";
  return std::to_string(bytes) + " байт";
}

}  // namespace tavrix
