// The server list in files that other tools read: JSON in the layout of
// servers.json, CSV for a spreadsheet, and an automation tool's INI
// inventory. JSON and CSV files can be read back: the servers whose IP the
// registry does not have yet are added. Secrets never leave the program and
// are never read from these files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"

namespace tavrix {

class Registry;

enum class FleetFormat { Json, Csv, Inventory };

// What an import reads at most: a bigger file, more records, or (JSON) more
// values in all are refused whole, before they can take the memory.
inline constexpr std::uint64_t kMaxFleetFileBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxFleetRecords = 20000;
inline constexpr size_t kMaxFleetJsonValues = 500000;

// The format a file name asks for by its extension (.json, .csv, .ini or
// none of them: nullopt).
std::optional<FleetFormat> fleet_format_of(std::string_view file_name);

// Whether a field's name is that of a secret (the two secret fields, or a
// name holding "password", "passwd", "passphrase", "secret" or "token"):
// such fields are never written to these files nor read from them.
bool is_secret_field_name(std::string_view key);

// Records are the registry's snapshots, in its order; their secrets are
// left out whatever the format. A CSV cell that a spreadsheet would take for
// a formula (it begins with = + - @, a tab or a carriage return, after any
// apostrophes) gets an apostrophe in front, which the import removes again.
std::string export_fleet(FleetFormat format, const std::vector<Json>& records);

// One record of a file, not yet checked. `row` is how the user finds it:
// the CSV row as a spreadsheet numbers it (the header is row 1), or the
// JSON record's place in the array (from 1).
struct FleetRecord {
  size_t row = 0;
  Json fields;
};

// Called now and then with how much of the work is done, 0..100.
using FleetProgress = std::function<void(int percent)>;

// The records of a JSON or CSV file, not yet checked, secret fields left
// out; or the reason the file cannot be read as that format (a Russian
// fragment: "в первой строке нет столбца «ip»"). CSV reads the known
// columns only. Parsing reports 0..90 % to `progress`.
std::variant<std::vector<FleetRecord>, std::string> parse_fleet(FleetFormat format, std::string_view bytes,
                                                                const FleetProgress& progress = {});

// The file read (never more than kMaxFleetFileBytes of it) and parsed, or
// the reason it cannot be imported.
std::variant<std::vector<FleetRecord>, std::string> read_fleet_file(const std::filesystem::path& path,
                                                                    FleetFormat format,
                                                                    const FleetProgress& progress = {});

struct FleetRefusal {
  size_t row = 0;
  std::string reason;
};

// Records held to the add form's rules: the IP and the login required and
// texts, without forbidden characters (server_form.h), the port empty (22)
// or 1..65535, every text at most a line edit's length; the name cleaned of
// forbidden characters and the IP when empty. Fields the program does not
// know are kept, the whole record at most 256 KiB as compact JSON. Reports
// 90..100 % to `progress`.
struct FleetCheck {
  FleetFormat format = FleetFormat::Json;
  std::vector<FleetRecord> valid;  // completed like those read at start-up, in file order
  std::vector<FleetRefusal> refused;
  size_t names_cleaned = 0;  // names that lost forbidden characters
};
FleetCheck check_fleet_records(FleetFormat format, std::vector<FleetRecord> records,
                               const FleetProgress& progress = {});

struct FleetImport {
  std::vector<Json> added;  // in file order
  size_t skipped = 0;       // an IP already there, or twice in the file
  // The skipped records' IPs that the registry (or the file, earlier) has
  // already, each once, in file order.
  std::vector<std::string> taken_ips;
};
// Which checked records join a registry that holds `known_ips`.
FleetImport select_new_servers(const std::vector<FleetRecord>& valid, const std::vector<std::string>& known_ips);

// What the import box says: how many were added, skipped and refused, and
// the refused rows with their reasons (the first `listed` of them).
std::string fleet_import_summary(const FleetCheck& check, const FleetImport& chosen, size_t listed = 15);

}  // namespace tavrix
