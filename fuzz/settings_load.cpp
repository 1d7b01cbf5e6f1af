// settings.json as found on disk: loading it (defaults, migration, the
// secrets moved to the store, the save that follows) never crashes, and what
// it keeps reads back the same after the save.
#include <memory>

#include "core/settings.h"
#include "fuzz_util.h"
#include "memory_credentials.h"

using namespace tavrix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clear_scratch();
  const auto file = fuzz::scratch() / "settings.json";
  fuzz::write_bytes(file, fuzz::as_view(data, size));
  Json first;
  {
    Settings s(file, &fuzz::memory_credentials());
    s.wait_secrets();
    first = s.snapshot();
    for (const auto& [key, value] : first.items()) {
      (void)s.get_text(key);
      (void)s.get_truthy(key, false);
    }
  }
  Settings again(file, &fuzz::memory_credentials());
  again.wait_secrets();
  if (again.snapshot() != first) std::abort();
  return 0;
}
