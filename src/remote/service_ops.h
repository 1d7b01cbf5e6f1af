// The module's service on one server, beyond the probe's reading of it:
// its journal, and a restart with its state read back. Everything here
// blocks: worker threads only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/registry.h"
#include "core/probe_status.h"
#include "platform/ssh_client.h"

namespace tavrix {

// The service's state as the servers table and the reports name it:
// "работает", "остановлена", "сбой (код N)" ("сбой" without a known code),
// "перезапускается", "нет службы" (no unit, no systemd), "неизвестно".
std::string service_state_text(const ServiceHealth& health);
// Whether the probe found the service there and not running: stopped,
// failed or restarting, or no unit although the module is installed.
bool service_down(const ServiceHealth& health, bool module_installed);

// The last lines of the service's journal, oldest first, at most this
// many bytes of them (the newest kept when more came).
inline constexpr int kJournalLines = 300;
inline constexpr std::size_t kJournalMaxBytes = 2 * 1024 * 1024;
inline constexpr const char* kJournalCommand = "journalctl -u regime.service --no-pager -o short-iso -n 300";
inline constexpr const char* kIsActiveCommand = "systemctl is-active regime.service";

struct JournalRead {
  std::string text;     // the journal's lines, newest at the end
  std::string failure;  // why it could not be read, for the user; "" when it could
  bool cut = false;     // only the newest kJournalMaxBytes came
};
// The script that prints the journal, bounded at the server.
std::string journal_script();
// Through sudo where the login needs it (a password sudo refused before is
// not offered again); `timeout_s` bounds each wait for data. Throws SshError
// when the connection breaks or a wait runs out.
JournalRead read_module_journal(SshConnection& c, const ConnParams& p, int timeout_s);

// The end of a restart.
struct RestartResult {
  bool restarted = false;   // systemctl restart ended with 0
  std::string failure;      // why the restart failed; "" when it did not
  std::string active;       // what systemctl is-active said last ("active", "failed", …); "" when unread
  bool running() const { return active == "active"; }
};
// Restarts the service through sudo, then reads is-active back after
// `settle`, again every second while the service is still starting or
// stopping, until `limit` from the restart's end.
RestartResult restart_module_service(SshConnection& c, const ConnParams& p, int timeout_s,
                                     std::chrono::milliseconds settle, std::chrono::milliseconds limit);

// The status's service state after is-active said `active` (the details
// the probe read of an earlier state go).
void apply_active_state(ProbeStatus& entry, const std::string& active);

// The line of one server in the restart's summary: "{name} ({ip}): …".
std::string restart_summary_line(const std::string& name, const std::string& ip, const RestartResult& r);

}  // namespace tavrix
