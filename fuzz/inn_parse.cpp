// local.ini as a server holds it: reading the INN never crashes; what it
// reads, turned into ASCII digits, makes a script, or is refused cleanly.
#include <stdexcept>

#include "fuzz_util.h"
#include "platform/text.h"
#include "remote/inn.h"
#include "remote/probe.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_view(data, size);
  const std::string inn = parse_inn(text);
  (void)inn_for_status(inn);
  for (const std::string_view value : {std::string_view(inn), text}) {
    const auto digits = inn_ascii_digits(trim(to_q(value)));
    if (digits)
      for (QChar ch : *digits)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) std::abort();
    try {
      (void)inn_edit_script_for("/etc/regime/local.ini", value);
    } catch (const std::invalid_argument&) {
    }
  }
  (void)sed_replacement_escape(text);
  return 0;
}
