// The server's health as the probe reads it: whether the module's service
// runs, the free space of the filesystems holding /var and /, the server's
// clock against the desktop's, and its uptime. Parsed from the answers of
// systemctl, df, date and /proc/uptime; kept in the status entry as its
// member "health".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_cache.h"

namespace tavrix {

// Free space of one filesystem, as df reports it.
struct DiskFree {
  std::string mount;         // where the filesystem is mounted ("/", "/var")
  std::uint64_t size_bytes = 0;
  std::uint64_t free_bytes = 0;  // available to ordinary users
  double free_percent = 0;       // free_bytes of used + available, as df counts
  bool operator==(const DiskFree&) const = default;
};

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

// "running", "stopped", "failed", "restarting", "no_unit", "no_systemd",
// "unknown": the state's name in the status entry.
const char* service_state_name(ServiceHealth::State state);
std::optional<ServiceHealth::State> service_state_from_name(std::string_view name);

// Why a health read failed, for the user: the first line it printed (its
// error), or its exit status.
std::string command_failure_text(std::string_view output, int status);

// The properties the probe asks systemctl show for.
inline constexpr const char* kServiceProperties =
    "LoadState,ActiveState,SubState,Result,ExecMainStatus,NRestarts,"
    "ActiveEnterTimestampMonotonic,StateChangeTimestampMonotonic";
// What the probe's shell prints instead of systemctl's answer when there
// is no systemctl at all.
inline constexpr const char* kNoSystemctlLine = "NoSystemctl=yes";

// The service's part of the health from systemctl show's answer (its
// output and error output together) and exit status. `uptime_s` and
// `server_now_s` turn systemd's monotonic timestamps into `since`.
void read_service_state(ServiceHealth& h, std::string_view show_output, int status,
                        std::optional<double> uptime_s, std::optional<long long> server_now_s);

// The filesystems of `df -Pk /var /`: the first line after the header
// holds /var, the second /. nullopt members when df said nothing usable.
struct DiskReadings {
  std::optional<DiskFree> var_disk, root_disk;
};
DiskReadings parse_df(std::string_view output);

// `date +%s`: the seconds, or nullopt.
std::optional<long long> parse_epoch(std::string_view output);
// /proc/uptime's first number, or nullopt.
std::optional<double> parse_uptime(std::string_view output);

// The health as the status entry's member, and back (nullopt when the
// entry has none, as entries from before the health was read).
Json health_json(const ServiceHealth& h);
std::optional<ServiceHealth> service_health_of(const StatusEntry& entry);
inline constexpr const char* kHealthMember = "health";

}  // namespace tavrix
