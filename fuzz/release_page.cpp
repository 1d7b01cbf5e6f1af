// The release page as a server may send it: decoding, link collection,
// ranking and the version read never crash; a bad link is a LinkResolveError.
#include "fuzz_util.h"
#include "package_lifecycle/release_page.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::as_view(data, size);
  // A link that cannot be resolved fails the page with LinkResolveError,
  // which the reader's caller reports.
  try {
    (void)read_release_page(body, "https://example.org/downloads/regime/");
  } catch (const LinkResolveError&) {
  }
  const std::string text = decode_page(body);
  (void)is_blocked_page(text);
  (void)version_in_page_text(text);
  for (const std::string& link : collect_link_texts(text)) {
    (void)version_in_link(link);
    (void)link_priority(link);
    try {
      (void)resolve_reference("https://example.org/a/b", link);
    } catch (const LinkResolveError&) {
    }
  }
  return 0;
}
