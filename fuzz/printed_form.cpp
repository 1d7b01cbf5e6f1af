// JSON answers of the module and of the CDN: parsing, the printed form shown
// to the user and the program's own writer never crash, and what is written
// reads back as the same value.
#include "code_check/offline_check.h"
#include "code_check/online_check.h"
#include "code_check/printed_form.h"
#include "fuzz_util.h"
#include "platform/json.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::as_view(data, size));
  (void)offline_result_from(text, "", 0, 5);
  try {
    const Json answer = parse_answer(text);
    (void)hosts_from_directory(answer);
    (void)online_result_text(answer);
  } catch (const std::runtime_error&) {
  }
  const auto v = parse_json(text);
  if (!v) return 0;
  (void)printed_form(*v);
  (void)element_form(*v);
  (void)json_text(*v);
  (void)json_truthy(*v);
  for (const std::string& written : {dump_json(*v), dump_file_json(*v)}) {
    const auto back = parse_json(written);
    if (!back || *back != *v) std::abort();
  }
  return 0;
}
