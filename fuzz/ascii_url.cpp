// to_ascii_url on any text: never a crash; a URL it changes has a host
// without control characters, and converting again changes nothing.
#include "core/ascii_url.h"
#include "fuzz_util.h"

using namespace tavrix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url = fuzz::as_view(data, size);
  (void)url_is_absolute(url);
  const std::string out = to_ascii_url(url);
  if (out == url) return 0;
  // A converted host has no control character left (a NUL once cut it).
  const std::string netloc = split_url(out).netloc;
  const size_t at = netloc.rfind('@');
  for (char c : std::string_view(netloc).substr(at == std::string::npos ? 0 : at + 1))
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  if (to_ascii_url(out) != out) std::abort();
  return 0;
}
