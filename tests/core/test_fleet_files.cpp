// The server list exported to JSON, CSV and an INI inventory, and JSON and
// CSV read back into a registry.
#include <gtest/gtest.h>

#include "core/fleet_files.h"
#include "core/registry.h"

namespace tavrix::test {
namespace {

std::vector<Json> fleet() {
  return {
      Json{{"name", "Магазин «Север», касса 1"}, {"ip", "10.0.0.1"}, {"port", 22},
           {"login", "admin"}, {"password", "pw1"}, {"comment", "он сказал \"да\"\nи ушёл"},
           {"last_check", "2026-12-20 10:00:00"}, {"lm_admin", "lm"}, {"lm_admin_password", "lmpw"}},
      Json{{"name", "склад"}, {"ip", "shop2.example"}, {"port", 2222}, {"login", "root"},
           {"password", ""}, {"comment", ""}, {"last_check", nullptr}, {"lm_admin", ""},
           {"lm_admin_password", ""}, {"extra", Json{{"k", 1}}}},
  };
}

// What a round trip keeps: every field but the secrets.
Json comparable(Json r, bool csv) {
  r.erase("password");
  r.erase("lm_admin_password");
  if (csv) r.erase("extra");  // a spreadsheet has the known columns only
  return r;
}

TEST(FleetFiles, JsonAndCsvRoundTripsWithoutSecrets) {
  for (FleetFormat f : {FleetFormat::Json, FleetFormat::Csv}) {
    const std::string bytes = export_fleet(f, fleet());
    for (const char* secret : {"pw1", "lmpw"}) EXPECT_EQ(bytes.find(secret), std::string::npos);
    auto parsed = parse_fleet(f, bytes);
    ASSERT_TRUE(std::holds_alternative<std::vector<Json>>(parsed)) << std::get<std::string>(parsed);
    const FleetImport in = select_new_servers(std::get<std::vector<Json>>(parsed), {});
    EXPECT_EQ(in.skipped, 0u);
    ASSERT_EQ(in.added.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      Json want = comparable(fleet()[i], f == FleetFormat::Csv);
      Json got = in.added[i];
      // Completed like a record read at start-up: the secrets come back empty.
      EXPECT_EQ(got["password"], "");
      EXPECT_EQ(got["lm_admin_password"], "");
      EXPECT_EQ(comparable(got, f == FleetFormat::Csv), want) << i;
    }
  }
  // The JSON export is servers.json's layout.
  EXPECT_EQ(export_fleet(FleetFormat::Json, {Json{{"name", "с"}, {"ip", "1"}, {"password", "x"}}}),
            "[\n  {\n    \"name\": \"с\",\n    \"ip\": \"1\"\n  }\n]");
}

TEST(FleetFiles, CsvIsWhatASpreadsheetWrites) {
  const std::string csv = export_fleet(FleetFormat::Csv, fleet());
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.find("name,ip,port,login,comment,last_check,lm_admin\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\"Магазин «Север», касса 1\",10.0.0.1,22,admin,\"он сказал \"\"да\"\"\nи ушёл\","),
            std::string::npos)
      << csv;
  // A Russian-locale spreadsheet: semicolons, CRLF, columns in another order, no mark.
  auto parsed = parse_fleet(FleetFormat::Csv, "ip;Name;port\r\n10.0.0.9;\"Точка; 5\";\r\n;no ip;\r\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<Json>>(parsed));
  const FleetImport in = select_new_servers(std::get<std::vector<Json>>(parsed), {});
  ASSERT_EQ(in.added.size(), 1u);
  EXPECT_EQ(in.added[0]["ip"], "10.0.0.9");
  EXPECT_EQ(in.added[0]["port"], 22);
  EXPECT_EQ(in.added[0]["name"], "10.0.0.9");  // "Name" is not a known column
  EXPECT_EQ(in.skipped, 1u);

  for (const char* bad : {"name,port\n1,2\n", "ip\n\"open", ""})
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_fleet(FleetFormat::Csv, bad))) << bad;
}

TEST(FleetFiles, ImportAddsOnlyNewServers) {
  const std::vector<Json> records = {
      Json{{"ip", " 10.0.0.1 "}},                    // there already (after trimming)
      Json{{"ip", "10.0.0.2"}, {"port", "2200"}},    // new
      Json{{"ip", "10.0.0.2"}},                      // twice in the file
      Json{{"ip", "10.0.0.3"}, {"port", 0}},         // bad port
      Json{{"ip", "10.0.0.4"}, {"port", "22a"}},     // bad port
      Json{{"name", "no ip"}},                       // no IP
      Json("not a record"),
      Json{{"ip", "10.0.0.5"}, {"name", "  "}, {"port", nullptr}},  // new, name = IP
  };
  const FleetImport in = select_new_servers(records, {"10.0.0.1"});
  ASSERT_EQ(in.added.size(), 2u);
  EXPECT_EQ(in.skipped, 6u);
  EXPECT_EQ(in.taken_ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(in.added[0]["port"], 2200);
  EXPECT_EQ(in.added[1]["name"], "10.0.0.5");
  EXPECT_EQ(in.added[1]["port"], 22);
  EXPECT_TRUE(in.added[1]["last_check"].is_null());

  for (const char* bad : {"{\"ip\": \"1\"}", "[1, 2", "\xEF\xBB\xBF[]", "\xff"})
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_fleet(FleetFormat::Json, bad))) << bad;
}

TEST(FleetFiles, InventoryLinesForAnAutomationTool) {
  std::vector<Json> records = fleet();
  records.push_back(Json{{"name", "склад"}, {"ip", "10.0.0.3"}, {"login", "o'neil"}});
  EXPECT_EQ(export_fleet(FleetFormat::Inventory, records),
            "Магазин_«Север»__касса_1 ansible_host=10.0.0.1 ansible_port=22 ansible_user=admin\n"
            "склад ansible_host=shop2.example ansible_port=2222 ansible_user=root\n"
            "склад_2 ansible_host=10.0.0.3 ansible_port=22 ansible_user='o'\"'\"'neil'\n");
  EXPECT_EQ(fleet_format_of("fleet.CSV"), FleetFormat::Csv);
  EXPECT_EQ(fleet_format_of("hosts.ini"), FleetFormat::Inventory);
  EXPECT_EQ(fleet_format_of("a.json"), FleetFormat::Json);
  EXPECT_FALSE(fleet_format_of("a.txt"));
}

}  // namespace
}  // namespace tavrix::test
