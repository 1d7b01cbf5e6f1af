// The server's health as the probe reads it: whether the module's service
// runs, the free space of the filesystems holding /var and /, the server's
// clock against the desktop's, and its uptime. Parsed from the answers of
// systemctl, df, date and /proc/uptime; kept in the probe's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/probe_status.h"
#include "platform/json.h"

namespace tavrix {

// "running", "stopped", "failed", "restarting", "no_unit", "no_systemd",
// "unknown": the state's name in the health's JSON form.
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

// The health as a JSON object, and back (nullopt when it is no object; a
// member of another kind, or a state this program does not know, reads as
// not there).
Json health_json(const ServiceHealth& h);
std::optional<ServiceHealth> health_from_json(const Json& j);

}  // namespace tavrix
