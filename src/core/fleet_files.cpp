#include "core/fleet_files.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <set>

#include "core/registry.h"
#include "core/server_form.h"
#include "platform/text.h"

namespace tavrix {

namespace {

const char* const kSecretFields[] = {"password", "lm_admin_password"};
// The spreadsheet's columns: the record's fields that are not secrets.
const char* const kCsvColumns[] = {"name", "ip", "port", "login", "comment", "last_check", "lm_admin"};

bool is_secret(const std::string& key) { return key == kSecretFields[0] || key == kSecretFields[1]; }

Json without_secrets(const Json& record) {
  Json out = Json::object();
  if (!record.is_object()) return out;
  for (auto it = record.begin(); it != record.end(); ++it)
    if (!is_secret(it.key())) out[it.key()] = it.value();
  return out;
}

// RFC 4180: a field with a separator, a quote or a line break is quoted,
// its quotes doubled.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\r\n;") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_value(const Json& record, const char* key) {
  if (!record.contains(key)) return {};
  return json_text(record[key]);
}

// Records of a CSV text: the first row names the columns. The separator is
// the comma, or the semicolon when the header has no comma (a spreadsheet
// saved in a Russian locale).
std::variant<std::vector<Json>, std::string> parse_csv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t header_end = text.find_first_of("\r\n");
  const std::string_view header = text.substr(0, header_end);
  const char sep = header.find(',') == std::string_view::npos && header.find(';') != std::string_view::npos ? ';' : ',';

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, field_started = false;
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
    field_started = false;
  };
  auto end_row = [&] {
    end_field();
    if (!(row.size() == 1 && row[0].empty())) rows.push_back(std::move(row));
    row.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"' && !field_started) {
      quoted = field_started = true;
    } else if (c == sep) {
      end_field();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      field += c;
      field_started = true;
    }
  }
  if (quoted) return std::string("незакрытые кавычки в конце файла");
  if (field_started || !row.empty()) end_row();
  if (rows.empty()) return std::string("файл пуст");

  std::vector<std::string> columns;
  for (const auto& h : rows[0]) columns.push_back(trim(h));
  if (std::find(columns.begin(), columns.end(), "ip") == columns.end())
    return std::string("в первой строке нет столбца «ip»");
  std::vector<Json> records;
  for (size_t r = 1; r < rows.size(); ++r) {
    Json rec = Json::object();
    for (size_t c = 0; c < columns.size() && c < rows[r].size(); ++c) {
      if (columns[c].empty() || is_secret(columns[c])) continue;
      rec[columns[c]] = rows[r][c];
    }
    records.push_back(std::move(rec));
  }
  return records;
}

// A word an INI inventory line reads back unchanged (its values are split
// like a shell's words).
std::string inventory_value(const std::string& v) {
  bool plain = !v.empty();
  for (unsigned char c : v)
    plain = plain && (std::isalnum(c) || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos);
  if (plain) return v;
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  return out + "'";
}

// A host name for the inventory: no white space or characters that the
// inventory reads as syntax (comments, groups, ranges, variables, ports).
std::string inventory_name(const std::string& name, const std::string& ip) {
  std::string out;
  const QString q = QString::fromUtf8(trim(name).c_str());
  for (QChar ch : q) {
    const char16_t c = ch.unicode();
    if (ch.isSpace() || c < 0x20 || c == 0x7F ||
        std::u16string_view(u"#[]=,\"'\\:;").find(c) != std::u16string_view::npos)
      out += '_';
    else
      out += QString(ch).toStdString();
  }
  if (out.empty()) return ip.empty() ? std::string("server") : inventory_name(ip, "server");
  return out;
}

}  // namespace

std::optional<FleetFormat> fleet_format_of(std::string_view file_name) {
  const std::string low = QString::fromUtf8(file_name.data(), static_cast<qsizetype>(file_name.size()))
                              .toLower()
                              .toStdString();
  auto ends = [&](const char* ext) {
    const std::string_view e(ext);
    return low.size() >= e.size() && low.compare(low.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".json")) return FleetFormat::Json;
  if (ends(".csv")) return FleetFormat::Csv;
  if (ends(".ini")) return FleetFormat::Inventory;
  return std::nullopt;
}

std::string export_fleet(FleetFormat format, const std::vector<Json>& records) {
  switch (format) {
    case FleetFormat::Json: {
      Json all = Json::array();
      for (const auto& r : records) all.push_back(without_secrets(r));
      return dump_file_json(all);
    }
    case FleetFormat::Csv: {
      // A byte-order mark, so that a spreadsheet reads the Cyrillic as UTF-8.
      std::string out = "\xEF\xBB\xBF";
      bool first = true;
      for (const char* c : kCsvColumns) {
        out += (first ? "" : ",") + std::string(c);
        first = false;
      }
      out += "\r\n";
      for (const auto& r : records) {
        first = true;
        for (const char* c : kCsvColumns) {
          out += (first ? "" : ",") + csv_field(csv_value(r, c));
          first = false;
        }
        out += "\r\n";
      }
      return out;
    }
    case FleetFormat::Inventory: {
      std::string out;
      std::set<std::string> used;
      for (const auto& r : records) {
        const std::string ip = trim(csv_value(r, "ip"));
        std::string name = inventory_name(csv_value(r, "name"), ip);
        for (int n = 2; used.count(name); ++n) name = inventory_name(csv_value(r, "name"), ip) + "_" + std::to_string(n);
        used.insert(name);
        out += name + " ansible_host=" + inventory_value(ip) +
               " ansible_port=" + std::to_string(Server(r).port());
        const std::string login = csv_value(r, "login");
        if (!login.empty()) out += " ansible_user=" + inventory_value(login);
        out += "\n";
      }
      return out;
    }
  }
  return {};
}

std::variant<std::vector<Json>, std::string> parse_fleet(FleetFormat format, std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::string("файл не в кодировке UTF-8");
  if (format == FleetFormat::Csv) return parse_csv(bytes);
  if (format != FleetFormat::Json) return std::string("этот формат не читается");
  std::string error;
  auto parsed = parse_file_json(bytes, &error);
  if (!parsed) return "не JSON: " + error;
  if (!parsed->is_array()) return std::string("ожидался JSON-массив серверов");
  std::vector<Json> records;
  for (auto& r : *parsed) records.push_back(std::move(r));
  return records;
}

FleetImport select_new_servers(const std::vector<Json>& records,
                               const std::vector<std::string>& known_ips) {
  FleetImport result;
  std::set<std::string> ips(known_ips.begin(), known_ips.end());
  for (const Json& in : records) {
    if (!in.is_object() || !in.contains("ip") || !in["ip"].is_string()) {
      ++result.skipped;
      continue;
    }
    Json rec = in;
    const std::string ip = trim(in["ip"].get<std::string>());
    std::optional<int> port = 22;
    if (in.contains("port") && !in["port"].is_null()) {
      const Json& p = in["port"];
      if (p.is_number_integer() && p.get<long long>() >= 1 && p.get<long long>() <= 65535)
        port = p.get<int>();
      else if (p.is_string())
        port = parse_port(trim(QString::fromStdString(p.get<std::string>())));
      else
        port = std::nullopt;
    }
    if (ip.empty() || !port || ips.count(ip)) {
      ++result.skipped;
      if (!ip.empty() && ips.count(ip) &&
          std::find(result.taken_ips.begin(), result.taken_ips.end(), ip) == result.taken_ips.end())
        result.taken_ips.push_back(ip);
      continue;
    }
    ips.insert(ip);
    rec["ip"] = ip;
    rec["port"] = *port;
    const std::string name = rec.contains("name") ? trim(json_text(rec["name"])) : std::string();
    rec["name"] = name.empty() ? ip : name;
    // A spreadsheet has no null: an empty cell is "never checked".
    if (rec.contains("last_check") && rec["last_check"].is_string() &&
        trim(rec["last_check"].get<std::string>()).empty())
      rec["last_check"] = nullptr;
    result.added.push_back(std::move(rec));
  }
  Json all(result.added);
  migrate_db(all);
  result.added.assign(all.begin(), all.end());
  return result;
}

}  // namespace tavrix
