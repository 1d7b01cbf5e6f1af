#include "platform/codecs.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>


namespace tavrix {

namespace {

// The same rule as is_valid_utf8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), with a fast path over runs of ASCII: pages are megabytes
// of mostly ASCII markup.
bool valid_utf8_fast(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k < n; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += n;
  }
  return true;
}

}  // namespace

bool utf8_valid(std::string_view bytes) { return valid_utf8_fast(bytes); }

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
  if (!valid_utf8_fast(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> decode_strict(std::string_view bytes, const char* charset) {
  // A descriptor per call: iconv_t carries shift state and must not be
  // shared between threads.
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t used = 0;
  bool ok = true;
  // A null input at the end flushes any shift state of stateful sets.
  for (bool flushing = false;;) {
    char* op = out.data() + used;
    size_t out_left = out.size() - used;
    const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &op, &out_left)
                               : iconv(cd, &in, &in_left, &op, &out_left);
    used = out.size() - out_left;
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      ok = false;  // EILSEQ (no character) or EINVAL (truncated sequence)
      break;
    }
    if (flushing) break;
    if (in_left == 0) flushing = true;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

std::optional<std::string> decode_windows1251(std::string_view bytes) {
  return decode_strict(bytes, "CP1251");
}

}  // namespace tavrix
