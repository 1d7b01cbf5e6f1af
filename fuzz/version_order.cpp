// Version keys of any text: never a crash, and the order they give is a
// total order (antisymmetric and transitive over three texts).
#include <compare>

#include "core/version_key.h"
#include "fuzz_util.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::as_view(data, size), '\n');
  while (parts.size() < 3) parts.push_back({});
  const VersionKey a = version_key(parts[0]), b = version_key(parts[1]), c = version_key(parts[2]);
  if ((a <=> a) != 0) std::abort();
  const auto ab = a <=> b, ba = b <=> a;
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  if (a <= b && b <= c && !(a <= c)) std::abort();
  for (const auto& p : a) (void)p.value(), (void)p.text();
  return 0;
}
