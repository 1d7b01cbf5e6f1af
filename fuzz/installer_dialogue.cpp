// The installer's terminal output in reads of any size and content: the
// dialogue never crashes, answers each question at most once and keeps no
// more than a bounded part of what it read.
#include "fuzz_util.h"
#include "package_lifecycle/installer_session.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses what the session knows; 0xFF (never part of
  // UTF-8) ends each read, an empty read is a turn without data.
  const uint8_t mode = data[0];
  InstallerDialogue d(mode & 1 ? std::optional<std::string>("sudo-pw") : std::nullopt,
                      mode & 2 ? "admin" : "", mode & 4 ? "admin-pw" : "");
  size_t sends = 0;
  for (const std::string_view read : fuzz::split(fuzz::as_view(data + 1, size - 1), '\xFF')) {
    const auto actions = read.empty() ? d.on_idle() : d.on_chunk(read);
    for (const auto& a : actions)
      if (a.kind == InstallerDialogue::Action::Send) ++sends;
    (void)d.password_question();
  }
  // sudo once, four questions once each, and one Ctrl-C at most.
  if (sends > 6) std::abort();
  if (d.codes().size() > 3) std::abort();
  (void)d.finished();
  return 0;
}
