// The server list in files that other tools read: JSON in the layout of
// servers.json, CSV for a spreadsheet, and an automation tool's INI
// inventory. JSON and CSV files can be read back: the servers whose IP the
// registry does not have yet are added. Secrets never leave the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"

namespace tavrix {

class Registry;

enum class FleetFormat { Json, Csv, Inventory };

// The format a file name asks for by its extension (.json, .csv, .ini or
// none of them: nullopt).
std::optional<FleetFormat> fleet_format_of(std::string_view file_name);

// Records are the registry's snapshots, in its order; their passwords are
// left out whatever the format.
std::string export_fleet(FleetFormat format, const std::vector<Json>& records);

// The records of a JSON or CSV file, not yet checked; or the reason the file
// cannot be read as that format.
std::variant<std::vector<Json>, std::string> parse_fleet(FleetFormat format, std::string_view bytes);

struct FleetImport {
  std::vector<Json> added;  // complete records, in file order
  size_t skipped = 0;       // an IP already there (or twice in the file), no IP, a bad port
  // The skipped records' IPs that the registry (or the file, earlier) has
  // already, each once, in file order.
  std::vector<std::string> taken_ips;
};
// Which of `records` join a registry that holds `known_ips`: the IP trimmed
// and required, the port empty (22) or 1..65535, the name the IP when empty,
// every other field kept; records are completed like those read at start-up.
FleetImport select_new_servers(const std::vector<Json>& records,
                               const std::vector<std::string>& known_ips);

}  // namespace tavrix
