#include "platform/codecs.h"

#include <cerrno>
#include <iconv.h>

#include "platform/text.h"

namespace tavrix {

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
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
