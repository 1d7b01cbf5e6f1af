// An imported server list (the first byte picks JSON or CSV): parsing and
// checking never crash, every record that passes is one the add form would
// take (no forbidden character in its IP, login or admin name, a usable
// port, no secret), and exporting the passed records to CSV and importing
// them again gives the same records back.
#include <QString>
#include <cstdlib>

#include "core/fleet_files.h"
#include "core/server_form.h"
#include "fuzz_util.h"
#include "platform/text.h"

using namespace tavrix;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::vector<FleetRecord> checked(FleetFormat f, std::string_view bytes) {
  auto parsed = parse_fleet(f, bytes);
  if (std::holds_alternative<std::string>(parsed)) return {};
  FleetCheck c = check_fleet_records(f, std::get<std::vector<FleetRecord>>(std::move(parsed)));
  for (const FleetRecord& r : c.valid) {
    const Json& j = r.fields;
    for (const char* key : {"ip", "login", "lm_admin"}) require(!has_forbidden_chars(to_q(j[key].get<std::string>())));
    require(!has_forbidden_chars(to_q(j["name"].get<std::string>())));
    require(!j["ip"].get<std::string>().empty() && !j["login"].get<std::string>().empty());
    require(j["port"].get<int>() >= 1 && j["port"].get<int>() <= 65535);
    require(j["password"] == "" && j["lm_admin_password"] == "");
    for (auto it = j.begin(); it != j.end(); ++it)
      require(it.key() == "password" || it.key() == "lm_admin_password" || !is_secret_field_name(it.key()));
  }
  return std::move(c.valid);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const FleetFormat f = data[0] & 1 ? FleetFormat::Csv : FleetFormat::Json;
  const std::vector<FleetRecord> first = checked(f, fuzz::as_view(data + 1, size - 1));
  std::vector<Json> records;
  for (const FleetRecord& r : first) records.push_back(r.fields);
  const std::vector<FleetRecord> again = checked(FleetFormat::Csv, export_fleet(FleetFormat::Csv, records));
  require(again.size() == first.size());
  for (size_t i = 0; i < again.size(); ++i)
    for (const char* key : {"name", "ip", "port", "login", "comment", "last_check", "lm_admin"})
      require(again[i].fields[key] == first[i].fields[key]);
  return 0;
}
