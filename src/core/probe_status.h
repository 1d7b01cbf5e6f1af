// What the last probe of a server found: whether it was reached, the
// module's package, the INN, the internet test and the server's health.
// Decisions read the typed state here; the texts the table and the reports
// show for it are made where they are shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// Free space of one filesystem, as df reports it.
struct DiskFree {
  std::string mount;         // where the filesystem is mounted ("/", "/var")
  std::uint64_t size_bytes = 0;
  std::uint64_t free_bytes = 0;  // available to ordinary users
  double free_percent = 0;       // free_bytes of used + available, as df counts
  bool operator==(const DiskFree&) const = default;
};

// The server's health as the probe reads it: the module's service, the
// free space of the filesystems holding /var and /, the server's clock
// against the desktop's, and its uptime.
struct ServiceHealth {
  enum class State { Running, Stopped, Failed, Restarting, NoUnit, NoSystemd, Unknown };
  State state = State::Unknown;
  // systemd's own words: ActiveState, SubState, Result ("exit-code",
  // "signal", …); empty when not read.
  std::string active_state, sub_state, result;
  std::optional<int> exit_status;       // ExecMainStatus (a signal's number when result is "signal")
  std::optional<int> restarts;          // NRestarts: automatic restarts since the unit was started
  std::optional<long long> since;       // when the unit entered its present state, Unix seconds of the server's clock
  std::optional<DiskFree> var_disk;     // the filesystem holding /var
  std::optional<DiskFree> root_disk;    // the filesystem holding /
  std::optional<long long> clock_offset_s;  // the server's clock minus the desktop's
  std::optional<double> uptime_s;
  // Reads that failed, one text each ("Свободное место: …"), for the user.
  std::vector<std::string> failures;
  bool operator==(const ServiceHealth&) const = default;
};

// What the probe found of the module's package.
enum class ModuleState {
  NotRead,      // no probe read it (an entry that holds only an INN the INN dialog read)
  Installed,    // the package is there; `version` is dpkg's, `package_state` says when it is not fully installed
  Absent,       // no package, or only its configuration files left
  ProbeFailed,  // the probe failed before it could tell
};

struct ProbeStatus {
  // Whether the probe reached the server (SSH login and every read); empty
  // while no probe has ended for it.
  std::optional<bool> online;
  ModuleState module = ModuleState::NotRead;
  std::string version;        // as dpkg prints it, epoch included ("" unless Installed)
  // dpkg's three status words of a package that is there but not fully
  // installed (a failed maintainer script); "" otherwise.
  std::string package_state;
  // The INN as the INN column shows it: the configured INN, "—" when none
  // is, the note of sudo's refusal; "" when it was not read.
  std::string inn;
  bool internet = false;      // the server reached the internet test host
  std::string error;          // why the probe failed, for the user; "" when it did not say
  bool logged_in = false;     // a failed probe got past the SSH login
  std::optional<ServiceHealth> health;  // nullopt when the probe read none

  bool operator==(const ProbeStatus&) const = default;

  // A probe ended for this server, reaching it or not.
  bool probed() const { return online.has_value(); }
  // The one answer to "is it online": the last probe reached it.
  bool is_online() const { return online.value_or(false); }
  // The one answer to "has the module": reached, and the package is there
  // (fully installed or not).
  bool has_module() const { return is_online() && module == ModuleState::Installed; }
  // The package is there but dpkg did not finish it.
  bool partial() const { return has_module() && !package_state.empty(); }
  // Reached, and the module is missing or not fully installed: it needs an
  // installation.
  bool needs_install() const { return is_online() && (module == ModuleState::Absent || partial()); }
};

// The entry of a probe that reached the server. `version` and
// `package_state` only count with ModuleState::Installed.
ProbeStatus probe_reached(ModuleState module, const std::string& version, const std::string& inn, bool internet,
                          const std::string& package_state = {});
// The entry of a failed probe; `reason` is kept in `error`.
ProbeStatus probe_failed(const std::string& reason = {}, bool logged_in = false);

// The entry's error text, "" when there is no entry or it has none.
std::string status_error(const std::optional<ProbeStatus>& status);

}  // namespace tavrix
