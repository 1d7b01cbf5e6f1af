// The server list exported to JSON, CSV and an INI inventory, and JSON and
// CSV read back into a registry: bounded, checked like the add form, never
// taking a secret.
#include <gtest/gtest.h>

#include <fstream>

#include "core/fleet_files.h"
#include "core/registry.h"
#include "test_util.h"

namespace tavrix::test {
namespace {

// Two records picked for what they make each format do. The first has a comma, quotes and a line
// break inside its values and both secrets filled in. The second has a host name for its address,
// empty texts, a null last_check and a nested field that the CSV has no column for. The CSV and
// inventory tests compare against literal text built from these values, so a change here has to be
// made there too.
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
  // Works on its own copy, so the caller's record keeps its fields. Both sides of a comparison go
  // through here, because the original holds "pw1" where the imported record holds an empty text.
  r.erase("password");
  r.erase("lm_admin_password");
  if (csv) r.erase("extra");  // a spreadsheet has the known columns only
  return r;
}

// What the stages of an import left behind. When error is set, check and chosen are still empty,
// so a test looks at error first or prints it when the counts are wrong.
struct Imported {
  std::string error;  // the file's refusal, if any
  FleetCheck check;
  FleetImport chosen;
};

// Runs the stages in the order they depend on each other: bytes to records, records to valid and
// refused ones, valid ones to those whose IP is new. The known list stands for the IPs already in
// the registry; left out, only repeats within the file can be skipped.
Imported import_bytes(FleetFormat f, std::string_view bytes, const std::vector<std::string>& known = {}) {
  Imported out;
  auto parsed = parse_fleet(f, bytes);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    out.error = *why;
    return out;
  }
  // The refusal was ruled out above; on a variant holding the text, this std::get would throw. The
  // records are moved out, so parsed is not to be used after this.
  out.check = check_fleet_records(f, std::get<std::vector<FleetRecord>>(std::move(parsed)));
  out.chosen = select_new_servers(out.check.valid, known);
  return out;
}

// One "row: reason" line for each refused record, in the order the check gave them. Comparing this
// text with "" instead of counting makes a failing test print the reasons.
std::string refusals(const FleetCheck& c) {
  std::string out;
  for (const auto& r : c.refused) out += std::to_string(r.row) + ": " + r.reason + "\n";
  return out;
}

// Every field the registry keeps as a secret is left out of every format,
// by the registry's own list.
TEST(FleetFiles, TheRegistrysSecretFieldsNeverLeave) {
  Json rec = {{"ip", "10.0.0.9"}, {"name", "n"}};
  for (const char* field : kServerSecretFields) {
    EXPECT_TRUE(is_secret_field_name(field)) << field;
    // All the values share one prefix, so a single search finds a leak of any of them; password,
    // for instance, holds "value-of-password". A field added to kServerSecretFields is covered
    // without touching this test.
    rec[field] = std::string("value-of-") + field;
  }
  for (FleetFormat f : {FleetFormat::Json, FleetFormat::Csv, FleetFormat::Inventory}) {
    const std::string bytes = export_fleet(f, {rec});
    EXPECT_EQ(bytes.find("value-of-"), std::string::npos) << bytes;
  }
}

TEST(FleetFiles, JsonAndCsvRoundTripsWithoutSecrets) {
  for (FleetFormat f : {FleetFormat::Json, FleetFormat::Csv}) {
    const std::string bytes = export_fleet(f, fleet());
    for (const char* secret : {"pw1", "lmpw"}) EXPECT_EQ(bytes.find(secret), std::string::npos);
    const Imported in = import_bytes(f, bytes);
    ASSERT_EQ(in.error, "");
    EXPECT_EQ(in.chosen.skipped, 0u);
    EXPECT_EQ(refusals(in.check), "");
    ASSERT_EQ(in.chosen.added.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // The comparison is by JSON value and not by text: even after a CSV, which has only text,
      // port must be the number 2222 again and the second record's last_check must be null.
      Json want = comparable(fleet()[i], f == FleetFormat::Csv);
      Json got = in.chosen.added[i];
      // Completed like a record read at start-up: the secrets come back empty.
      EXPECT_EQ(got["password"], "");
      EXPECT_EQ(got["lm_admin_password"], "");
      EXPECT_EQ(comparable(got, f == FleetFormat::Csv), want) << i;
    }
  }
  // The JSON export is servers.json's layout.
  EXPECT_EQ(export_fleet(FleetFormat::Json, {Json{{"name", "с"}, {"ip", "1"}, {"password", "x"}, {"api_token", "t"}}}),
            "[\n  {\n    \"name\": \"с\",\n    \"ip\": \"1\"\n  }\n]");
}

TEST(FleetFiles, ImportNeverTakesASecretFromTheFile) {
  // Secrets in each shape the import has to catch: a plain text, an object and arrays under a
  // secret's name, names the registry does not list, written in another case or with another
  // prefix, and one nested in a harmless field.
  const std::string json = R"([{"ip": "10.0.0.1", "login": "u", "password": "pw1", "lm_admin_password": {"a": ["pw2"]},
    "Api_Token": "pw3", "ssh_passphrase": ["pw4", {"x": "pw5"}], "note": {"password": "kept-nested"}, "lm_admin": "lm"}])";
  const Imported j = import_bytes(FleetFormat::Json, json);
  ASSERT_EQ(j.chosen.added.size(), 1u) << j.error << refusals(j.check);
  const Json& r = j.chosen.added[0];
  EXPECT_EQ(r["password"], "");
  EXPECT_EQ(r["lm_admin_password"], "");
  // The two kinds of secret end differently: the registry's own fields come back as empty texts,
  // while an unknown field with a secret's name is removed altogether.
  EXPECT_FALSE(r.contains("Api_Token"));
  EXPECT_FALSE(r.contains("ssh_passphrase"));
  EXPECT_EQ(r["lm_admin"], "lm");
  EXPECT_EQ(r["note"], Json::object());  // a secret's name counts at any depth
  for (const char* secret : {"pw1", "pw2", "pw3", "pw4", "pw5"}) EXPECT_EQ(dump_json(r).find(secret), std::string::npos);

  const Imported c = import_bytes(FleetFormat::Csv, "ip,login,password,lm_admin_password\r\n10.0.0.1,u,pw1,pw2\r\n");
  ASSERT_EQ(c.chosen.added.size(), 1u);
  EXPECT_EQ(c.chosen.added[0]["password"], "");
  EXPECT_EQ(c.chosen.added[0]["lm_admin_password"], "");
}

TEST(FleetFiles, CsvIsWhatASpreadsheetWrites) {
  const std::string csv = export_fleet(FleetFormat::Csv, fleet());
  // The UTF-8 byte order mark, by which spreadsheets recognise the encoding. The CSV import
  // accepts it, as the round trip shows; the JSON import refuses a file that starts with it.
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.find("name,ip,port,login,comment,last_check,lm_admin\r\n"), std::string::npos);
  // The name is quoted for its comma and the comment for its quotes, which are doubled. The line
  // break inside the comment stays a bare LF, while rows end in CRLF.
  EXPECT_NE(csv.find("\"Магазин «Север», касса 1\",10.0.0.1,22,admin,\"он сказал \"\"да\"\"\nи ушёл\","),
            std::string::npos)
      << csv;
  // A Russian-locale spreadsheet: semicolons, CRLF, columns in another order,
  // a column the program does not know, a row of empty cells, no mark.
  const Imported in = import_bytes(FleetFormat::Csv,
                                   "\r\nip;Name;port;login;Город\r\n10.0.0.9;\"Точка; 5\";;u;Казань\r\n;;;;\r\n;no ip;;u;\r\n");
  ASSERT_EQ(in.error, "");
  ASSERT_EQ(in.chosen.added.size(), 1u);
  const Json& r = in.chosen.added[0];
  EXPECT_EQ(r["ip"], "10.0.0.9");
  // The cell was empty, so the default port is filled in; an empty cell is not the same as a wrong
  // port, which is refused.
  EXPECT_EQ(r["port"], 22);
  EXPECT_EQ(r["name"], "10.0.0.9");  // "Name" is not a known column
  EXPECT_FALSE(r.contains("Name"));
  EXPECT_FALSE(r.contains("Город"));
  EXPECT_EQ(refusals(in.check), "5: нет IP\n");  // the spreadsheet's row number; rows 1 and 4 are empty

  // Faults that refuse the file as a whole, before any row is checked. A file with only the byte
  // order mark and blank lines counts as empty, like one of no bytes at all.
  const struct {
    const char* bytes;
    const char* reason;
  } bad[] = {
      {"name,port\n1,2\n", "в первой строке нет столбца «ip»"},
      {"ip\n\"open", "незакрытые кавычки в конце файла"},
      {"", "файл пуст"},
      {"\xEF\xBB\xBF\r\n\r\n", "файл пуст"},
      {"ip\n\xff\n", "он не в кодировке UTF-8"},
  };
  for (const auto& b : bad) EXPECT_EQ(import_bytes(FleetFormat::Csv, b.bytes).error, b.reason) << b.bytes;
}

TEST(FleetFiles, CsvCellsThatLookLikeFormulasKeepAnApostropheOnlyInTheFile) {
  // A value starting with =, +, -, @, a tab or a carriage return gets one apostrophe in front. So
  // does a value where such a character follows leading apostrophes; otherwise the import could
  // not tell the user's own apostrophe from the added one. '=x is written as ''=x, and taking one
  // away gives '=x back. An apostrophe before anything else is left alone in both directions.
  const struct {
    const char* value;
    const char* cell;  // as the CSV holds it
  } cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"-5", "'-5"},
      {"+7 999", "'+7 999"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tтаб", "'\tтаб"},
      {"\rвозврат", "\"'\rвозврат\""},
      {"'already quoted", "'already quoted"},
      {"'=already guarded", "''=already guarded"},
      {"''-", "'''-"},
      {"a=b", "a=b"},
      {"'", "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string csv = export_fleet(FleetFormat::Csv, {Json{{"name", c.value}, {"ip", "10.0.0.1"}, {"port", 22}, {"login", "u"},
                                                                 {"comment", c.value}}});
    // The line break before the name and the commas around both cells pin them from end to end, so
    // one apostrophe too many or too few fails here.
    EXPECT_NE(csv.find(std::string("\r\n") + c.cell + ",10.0.0.1,22,u," + c.cell + ","), std::string::npos) << csv;
    const Imported in = import_bytes(FleetFormat::Csv, csv);
    ASSERT_EQ(in.chosen.added.size(), 1u) << refusals(in.check);
    EXPECT_EQ(in.chosen.added[0]["comment"], c.value);
    // A name is kept without its control characters and its outer blanks.
    if (std::string_view(c.value).find_first_of("\t\r") == std::string_view::npos) {
      EXPECT_EQ(in.chosen.added[0]["name"], c.value);
    }
  }
}

TEST(FleetFiles, HostileRowsAreRefusedOneByOneWithTheirReason) {
  const std::string bad_chars = " есть управляющие символы, переводы строк или знаки направления текста";
  // One character over the limit of 32 767.
  const std::string long_name(32768, 'n');
  // A row's place in this table is its record number in the expected text, so a row put in the
  // middle shifts the numbers after it. An empty reason means only "not refused": the last two
  // rows are valid but skipped as duplicates. The address with a zero byte is given its length of
  // 10, since it would otherwise end at that byte and pass as a good one.
  const struct {
    Json record;
    std::string reason;  // empty: added
  } rows[] = {
      {Json{{"ip", " 10.0.0.2 "}, {"login", " u "}, {"port", "2200"}}, ""},
      {Json{{"ip", "10.0.0.3\n10.0.0.4"}, {"login", "u"}}, "в IP" + bad_chars},
      {Json{{"ip", std::string("10.0.0.5\0x", 10)}, {"login", "u"}}, "в IP" + bad_chars},
      {Json{{"ip", "10.0.0.6\u202E"}, {"login", "u"}}, "в IP" + bad_chars},
      {Json{{"ip", "\u200F10.0.0.7"}, {"login", "u"}}, "в IP" + bad_chars},
      {Json{{"ip", "10.0.0.8"}, {"login", "ro\x1b[2Jot"}}, "в логине" + bad_chars},
      {Json{{"ip", "10.0.0.9"}, {"login", "u\u2066"}}, "в логине" + bad_chars},
      {Json{{"ip", "10.0.0.10"}, {"login", Json{{"user", "root"}}}}, "логин — не текст"},
      {Json{{"ip", "10.0.0.11"}, {"login", "  "}}, "нет логина"},
      {Json{{"ip", "10.0.0.12"}}, "нет логина"},
      {Json{{"ip", "10.0.0.13"}, {"login", "u"}, {"port", 0}}, "порт должен быть числом от 1 до 65535"},
      {Json{{"ip", "10.0.0.14"}, {"login", "u"}, {"port", "22a"}}, "порт должен быть числом от 1 до 65535"},
      {Json{{"ip", "10.0.0.15"}, {"login", "u"}, {"port", 22.5}}, "порт должен быть числом от 1 до 65535"},
      {Json{{"name", "no ip"}, {"login", "u"}}, "нет IP"},
      {Json{{"ip", 17}, {"login", "u"}}, "IP — не текст"},
      {Json("not a record"), "запись — не объект JSON"},
      {Json{{"ip", "10.0.0.18"}, {"login", "u"}, {"name", long_name}}, "имя длиннее 32\u00A0767 знаков"},
      {Json{{"ip", "10.0.0.19"}, {"login", "u"}, {"lm_admin", "adm\nyes"}},
       "в имени администратора Regime (lm_admin)" + bad_chars},
      {Json{{"ip", "10.0.0.20"}, {"login", "u"}, {"comment", Json::array()}}, "комментарий — не текст"},
      {Json{{"ip", "10.0.0.23"}, {"login", "u"}, {"other", std::string(256 * 1024, 'x')}}, "запись больше 256 КиБ"},
      // Names lose their forbidden characters instead.
      {Json{{"ip", "10.0.0.21"}, {"login", "u"}, {"name", "\u202EКасса\r\n\t1\x07\u2069 "}}, ""},
      {Json{{"ip", "10.0.0.22"}, {"login", "u"}, {"name", "\u200E\n"}}, ""},
      {Json{{"ip", "10.0.0.1"}, {"login", "u"}}, ""},   // there already: skipped
      {Json{{"ip", "10.0.0.2"}, {"login", "u"}}, ""},   // twice in the file: skipped
  };
  Json all = Json::array();
  for (const auto& r : rows) all.push_back(r.record);
  // The table goes through real JSON text, so the parser sees the escapes and wrong types as it
  // would in a file. The known address makes the last but one row a duplicate of the registry.
  const Imported in = import_bytes(FleetFormat::Json, dump_json(all), {"10.0.0.1"});
  ASSERT_EQ(in.error, "");
  std::string want;
  for (size_t i = 0; i < std::size(rows); ++i)
    if (!rows[i].reason.empty()) want += std::to_string(i + 1) + ": " + rows[i].reason + "\n";
  EXPECT_EQ(refusals(in.check), want);
  // The 24 rows split into 3 added, 2 skipped and 19 refused. A new row has to change one of these
  // counts.
  ASSERT_EQ(in.chosen.added.size(), 3u);
  EXPECT_EQ(in.chosen.skipped, 2u);
  EXPECT_EQ(in.chosen.taken_ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  // The blanks around the address were cut before duplicates were looked for, which is why the
  // last row, written without them, counts as the same server.
  EXPECT_EQ(in.chosen.added[0]["ip"], "10.0.0.2");
  EXPECT_EQ(in.chosen.added[0]["login"], "u");
  EXPECT_EQ(in.chosen.added[0]["port"], 2200);
  EXPECT_EQ(in.chosen.added[0]["name"], "10.0.0.2");
  EXPECT_TRUE(in.chosen.added[0]["last_check"].is_null());
  // The run of CR, LF and tab became a single space, while the direction marks and the bell
  // character vanished without one. The next name had nothing left after cleaning, so its IP took
  // its place.
  EXPECT_EQ(in.chosen.added[1]["name"], "Касса 1");
  EXPECT_EQ(in.chosen.added[2]["name"], "10.0.0.22");
  EXPECT_EQ(in.check.names_cleaned, 2u);

  // The 3 limits how many refusals are spelled out; with 19 refused, the other 16 appear only as a
  // number.
  const std::string summary = fleet_import_summary(in.check, in.chosen, 3);
  EXPECT_EQ(summary,
            "Добавлено серверов: 3\nПропущено: 2 (такой IP уже есть)"
            "\n  Сервер с IP 10.0.0.1 уже добавлен\n  Сервер с IP 10.0.0.2 уже добавлен\nОтклонено: " + std::to_string(in.check.refused.size()) +
                "\n  запись 2: в IP" + bad_chars + "\n  запись 3: в IP" + bad_chars + "\n  запись 4: в IP" + bad_chars +
                "\n  … и ещё " + std::to_string(in.check.refused.size() - 3) +
                "\nИз имён убраны управляющие символы и знаки направления текста: 2");
}

TEST(FleetFiles, BrokenJsonIsToldInRussianFirst) {
  // Only the beginning of each message is fixed; a case ending in "(" leaves the detail after it
  // open. Positions count from 1: in "[] x" the stray x is at 4, and "[1, 2" fails at 6, just past
  // its five characters.
  const struct {
    const char* bytes;
    const char* starts;
  } bad[] = {
      {"{\"ip\": \"1\"}", "ожидался JSON-массив серверов"},
      {"\"text\"", "ожидался JSON-массив серверов"},
      {"[1, 2", "это не JSON, ошибка в строке 1, позиции 6 — файл кончается раньше конца списка ("},
      {"[\n  {\"name\": «x»}]", "это не JSON, ошибка в строке 2, позиции 12 ("},
      {"[] x", "это не JSON, ошибка в строке 1, позиции 4 ("},
      {"\xEF\xBB\xBF[]", "в начале файла метка порядка байтов (BOM)"},
      {"\xff", "он не в кодировке UTF-8"},
  };
  for (const auto& b : bad) {
    const std::string why = import_bytes(FleetFormat::Json, b.bytes).error;
    EXPECT_EQ(why.rfind(b.starts, 0), 0u) << why;
    EXPECT_EQ(why.find("[json.exception"), std::string::npos) << why;
  }
}

// The largest peak of this process's resident memory (VmHWM), in bytes,
// after the peak was set back to what is resident now where the kernel
// allows it.
std::uint64_t peak_rss(bool reset = false) {
  // Writing 5 here is how Linux is asked to reset the peak. The temporary stream closes at the end
  // of this statement, so the request has reached the kernel before the status is read below.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  // Without a VmHWM line there is nothing to measure; the caller asserts a value above 0, so the
  // memory check cannot pass on a missing figure.
  return 0;
}

TEST(FleetFiles, FilesAndRecordsBeyondTheBoundsAreRefusedWhole) {
  TempDir dir;
  // 100 MB of rows, written a megabyte at a time.
  const auto huge = dir.path() / "huge.csv";
  {
    std::ofstream out(huge, std::ios::binary);
    out << "name,ip,login\r\n";
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i) block += "Касса,10.0." + std::to_string(i % 250) + ".1,u\r\n";
    for (std::uint64_t written = 0; written < 100ull << 20; written += block.size()) out << block;
  }
  // The blocks run slightly over a megabyte each, so the file is cut to exactly 100 MiB for the
  // "100,0" in the message. The stream was closed by the end of its scope; data still in its
  // buffer would otherwise be written after the cut. A row cut in half does no harm, as the size
  // alone refuses the file.
  std::filesystem::resize_file(huge, 100ull << 20);
  const std::uint64_t before = peak_rss(true);
  ASSERT_GT(before, 0u);
  auto read = read_fleet_file(huge, FleetFormat::Csv);
  const std::uint64_t peak = peak_rss();
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read),
            "в нём 100,0 МиБ, а импорт читает файлы не больше 16 МиБ — разделите список на части");
  EXPECT_LT(peak, before + 8 * 1024 * 1024) << "the file was read although its size was known";

  // At the bound the file is read; one byte more is refused.
  const auto at_bound = dir.path() / "bound.json";
  const std::string head = "[{\"ip\": \"10.0.0.1\", \"login\": \"u\", \"comment\": \"";
  const std::string tail = "\"}]";
  // The filler makes the file exactly kMaxFleetFileBytes long. The record check would refuse a
  // record this big, but read_fleet_file only reads and parses, so the size of the file is all
  // that counts here.
  spit(at_bound, head + std::string(kMaxFleetFileBytes - head.size() - tail.size(), 'c') + tail);
  std::vector<int> seen;
  auto ok = read_fleet_file(at_bound, FleetFormat::Json, [&](int p) { seen.push_back(p); });
  ASSERT_TRUE(std::holds_alternative<std::vector<FleetRecord>>(ok)) << std::get<std::string>(ok);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Reading ends its progress at 90, so nothing that follows this callback may wait for 100.
  EXPECT_EQ(seen.back(), 90);
  EXPECT_GT(seen.size(), 10u) << "a large file shows its progress on the way";
  // A trailing space is still valid JSON, so only the size can be the reason for the refusal. One
  // byte over still shows as 16,0 in the message.
  spit(at_bound, slurp(at_bound) + " ");
  EXPECT_EQ(std::get<std::string>(read_fleet_file(at_bound, FleetFormat::Json)),
            "в нём 16,0 МиБ, а импорт читает файлы не больше 16 МиБ — разделите список на части");

  EXPECT_EQ(std::get<std::string>(read_fleet_file(dir.path() / "missing.csv", FleetFormat::Csv)), "файл не найден");
  EXPECT_EQ(std::get<std::string>(read_fleet_file(dir.path(), FleetFormat::Csv)), "это папка, а не файл");

  // 20 000 records are read, one more is refused, in either format.
  const std::string too_many =
      "в нём больше 20\u00A0000 записей, а импорт читает не больше 20\u00A0000 за раз — разделите список на части";
  for (size_t n : {kMaxFleetRecords, kMaxFleetRecords + 1}) {
    std::string csv = "ip,login\n", json = "[";
    for (size_t i = 0; i < n; ++i) {
      csv += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ",u\n";
      json += std::string(i ? "," : "") + "{}";
    }
    json += "]";
    const Imported c = import_bytes(FleetFormat::Csv, csv), j = import_bytes(FleetFormat::Json, json);
    if (n == kMaxFleetRecords) {
      EXPECT_EQ(c.chosen.added.size(), n) << c.error;
      EXPECT_EQ(j.check.refused.size(), n) << j.error;
    } else {
      EXPECT_EQ(c.error, too_many);
      EXPECT_EQ(j.error, too_many);
    }
  }
  // Values that would fill the memory although the records are few.
  std::string values = "[[";
  // Runs to the limit inclusive, one zero more than allowed. They all sit inside a single record,
  // so the limit on records is not what stops them.
  for (size_t i = 0; i <= kMaxFleetJsonValues; ++i) values += i ? ",0" : "0";
  EXPECT_EQ(import_bytes(FleetFormat::Json, values + "]]").error,
            "в нём больше 500\u00A0000 значений — это не список серверов");
  EXPECT_EQ(import_bytes(FleetFormat::Csv, "ip" + std::string(1000, ',') + "\n").error,
            "в первой строке больше 1\u00A0000 столбцов");
}

TEST(FleetFiles, InventoryLinesForAnAutomationTool) {
  // Host names must be one word and unique: the comma and the blank after it each become an
  // underscore, and the second "склад" gets "_2". A missing port is written as 22. The quote in
  // o'neil closes the quoted text, stands in double quotes and opens it again, as in a shell.
  std::vector<Json> records = fleet();
  records.push_back(Json{{"name", "склад"}, {"ip", "10.0.0.3"}, {"login", "o'neil"}});
  EXPECT_EQ(export_fleet(FleetFormat::Inventory, records),
            "Магазин_«Север»__касса_1 ansible_host=10.0.0.1 ansible_port=22 ansible_user=admin\n"
            "склад ansible_host=shop2.example ansible_port=2222 ansible_user=root\n"
            "склад_2 ansible_host=10.0.0.3 ansible_port=22 ansible_user='o'\"'\"'neil'\n");
  // The format comes from the extension in any case of letters; an unknown one gives no format
  // instead of a default.
  EXPECT_EQ(fleet_format_of("fleet.CSV"), FleetFormat::Csv);
  EXPECT_EQ(fleet_format_of("hosts.ini"), FleetFormat::Inventory);
  EXPECT_EQ(fleet_format_of("a.json"), FleetFormat::Json);
  EXPECT_FALSE(fleet_format_of("a.txt"));
}

}  // namespace
}  // namespace tavrix::test
