// version.json as an update server may send it: the reading, the decision
// and the download limit never crash, and the limit stays within its bounds.
#include "fuzz_util.h"
#include "selfupdate/manifest.h"
#include "selfupdate/replacement.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::as_view(data, size);
  for (bool https : {true, false}) {
    const UpdateCheck check = parse_manifest_body(body, https);
    (void)offers_newer_version(check);
    const UpdateOffer offer = decide_app_update(check);
    (void)offer;
    if (!check.failed) {
      const std::uint64_t limit = download_limit(check.manifest);
      if (limit < kMinUpdateBytes || limit > kUpdateMaxBytes + kUpdateSizeMargin) std::abort();
      for (const char* key : {"version", "download_url", "sha256", "notes"})
        (void)manifest_text(check.manifest, key);
    }
  }
  return 0;
}
