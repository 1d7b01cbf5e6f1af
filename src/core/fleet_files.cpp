// Longer than most on purpose: the server list's export and import, both
// sides of each format together (CSV's guarded cells and their reading, the
// bounded JSON reader, the inventory form), so a change to one side is made
// beside the other; the record checks shared with the add form end it.
#include "core/fleet_files.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "core/registry.h"
#include "core/server_form.h"
#include "platform/text.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

// The spreadsheet's columns: the record's fields that are not secrets.
const char* const kCsvColumns[] = {"name", "ip", "port", "login", "comment", "last_check", "lm_admin"};

Json without_secrets(const Json& record) {
  Json out = Json::object();
  if (!record.is_object()) return out;
  for (auto it = record.begin(); it != record.end(); ++it)
    if (!is_secret_field_name(it.key())) out[it.key()] = it.value();
  return out;
}

// Whether a spreadsheet would read the cell as a formula once the
// apostrophes in front are taken away (so that a value that begins with an
// apostrophe itself keeps it through a round trip).
bool formula_like(std::string_view v) {
  const size_t i = v.find_first_not_of('\'');
  return i != std::string_view::npos && std::string_view("=+-@\t\r").find(v[i]) != std::string_view::npos;
}

std::string csv_guarded(const std::string& v) { return formula_like(v) ? "'" + v : v; }

std::string csv_unguarded(std::string v) {
  if (!v.empty() && v[0] == '\'' && formula_like(std::string_view(v).substr(1))) v.erase(0, 1);
  return v;
}

// RFC 4180: a field with a separator, a quote or a line break is quoted,
// its quotes doubled.
std::string csv_field(const std::string& v) {
  // A semicolon is quoted too, because some spreadsheets split on it. For example, a"b;c becomes
  // "a""b;c".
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

// "20 000": thousands apart by a no-break space, as Russian writes them.
std::string grouped(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u00A0";
    out += digits[i];
  }
  return out;
}

std::string too_many_records() {
  return "в нём больше " + grouped(kMaxFleetRecords) + " записей, а импорт читает не больше " +
         grouped(kMaxFleetRecords) + " за раз — разделите список на части";
}

// Reports progress when the percentage moved.
class ProgressSteps {
 public:
  ProgressSteps(const FleetProgress& fn, int from, int to) : fn_(fn), from_(from), to_(to) {}
  void at(size_t done, size_t total) {
    if (!fn_ || total == 0) return;
    const int p = from_ + static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * (to_ - from_));
    if (p == last_) return;
    last_ = p;
    fn_(p);
  }

 private:
  const FleetProgress& fn_;
  int from_, to_;
  int last_ = -1;
};

constexpr size_t kProgressStride = 64 * 1024;

// Records of a CSV text: the first row names the columns. The separator is
// the comma, or the semicolon when the header has no comma (a spreadsheet
// saved in a Russian locale). Only the known columns are read; the rows are
// numbered as a spreadsheet shows them, empty ones included.
std::variant<std::vector<FleetRecord>, std::string> parse_csv(std::string_view text, const FleetProgress& progress) {
  constexpr size_t kMaxColumns = 1000;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t header_start = std::min(text.find_first_not_of("\r\n"), text.size());
  const std::string_view header = text.substr(header_start, text.find_first_of("\r\n", header_start) - header_start);
  const char sep = header.find(',') == std::string_view::npos && header.find(';') != std::string_view::npos ? ';' : ',';
  ProgressSteps steps(progress, 0, 90);

  std::vector<std::string> columns;  // of the header; "" for a column not read
  bool in_header = true;
  size_t row_number = 1, column = 0;
  bool row_empty = true;
  Json record = Json::object();
  std::vector<FleetRecord> records;
  std::string field;
  std::string fault;
  bool quoted = false, field_started = false;
  auto end_field = [&] {
    if (field_started) row_empty = false;  // a row of empty cells is an empty row
    if (in_header) {
      if (columns.size() >= kMaxColumns) {
        fault = "в первой строке больше " + grouped(kMaxColumns) + " столбцов";
        return;
      }
      const std::string name = trim(field);
      const bool known = std::find(std::begin(kCsvColumns), std::end(kCsvColumns), name) != std::end(kCsvColumns);
      columns.push_back(known ? name : std::string());
    } else if (column < columns.size() && !columns[column].empty()) {
      record[columns[column]] = csv_unguarded(std::move(field));
    }
    ++column;
    field.clear();
    field_started = false;
  };
  auto end_row = [&] {
    end_field();
    if (in_header) {
      if (row_empty) {
        columns.clear();  // blank lines before the header
      } else {
        in_header = false;
        if (std::find(columns.begin(), columns.end(), "ip") == columns.end()) fault = "в первой строке нет столбца «ip»";
      }
    } else if (!row_empty) {
      if (records.size() >= kMaxFleetRecords) fault = too_many_records();
      else records.push_back({row_number, std::move(record)});
    }
    record = Json::object();
    column = 0;
    row_empty = true;
    ++row_number;
  };
  size_t next_report = 0;
  for (size_t i = 0; i < text.size() && fault.empty(); ++i) {
    if (i >= next_report) {
      steps.at(i, text.size());
      next_report = i + kProgressStride;
    }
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
  if (!fault.empty()) return fault;
  if (quoted) return std::string("незакрытые кавычки в конце файла");
  if (field_started || column > 0) end_row();
  if (!fault.empty()) return fault;
  if (in_header) return std::string("файл пуст");
  steps.at(1, 1);
  return records;
}

// A number's text without a fraction or an exponent: an integer that
// nlohmann hands over as a double only because it does not fit 64 bits.
bool integral_text(const std::string& s) { return !s.empty() && s.find_first_of(".eE") == std::string::npos; }

// Builds the array of records while it counts them, drops the fields named
// like secrets (at any depth) as they come and stops at the first bound passed.
class FleetSax {
 public:
  explicit FleetSax(Json& result) : dom_(result, true) {}

  bool null() { return value() && (skipping() || dom_.null()); }
  bool boolean(bool v) { return value() && (skipping() || dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return value() && (skipping() || dom_.number_integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value() && (skipping() || dom_.number_unsigned(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    if (!value()) return false;
    if (skipping()) return true;
    if (!integral_text(text)) return dom_.number_float(v, text);
    Json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kBigIntegerSubtype);
    return dom_.binary(digits);
  }
  bool string(Json::string_t& v) { return value() && (skipping() || dom_.string(v)); }
  bool binary(Json::binary_t& v) { return value() && (skipping() || dom_.binary(v)); }
  bool start_object(std::size_t n) { return open(true) && (skip_from_ >= 0 || dom_.start_object(n)); }
  bool start_array(std::size_t n) { return open(false) && (skip_from_ >= 0 || dom_.start_array(n)); }
  bool end_object() { return close() || dom_.end_object(); }
  bool end_array() { return close() || dom_.end_array(); }
  bool key(Json::string_t& k) {
    if (skip_from_ >= 0) return true;
    if (is_secret_field_name(k)) {  // in a record or anywhere inside one
      skip_from_ = depth_;
      return true;
    }
    return dom_.key(k);
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_at = position;
    error_text = ex.what();
    return false;
  }

  std::string fault;  // a bound passed, or not an array
  size_t error_at = 0;
  std::string error_text;

 private:
  // Counts a value that begins here; false when a bound is passed.
  bool value() {
    if (depth_ == 0 && !opening_array_) {
      fault = "ожидался JSON-массив серверов";
      return false;
    }
    if (depth_ == 1 && ++records_ > kMaxFleetRecords) {
      fault = too_many_records();
      return false;
    }
    if (++values_ > kMaxFleetJsonValues) {
      fault = "в нём больше " + grouped(kMaxFleetJsonValues) + " значений — это не список серверов";
      return false;
    }
    return true;
  }
  // A scalar inside a dropped secret ends the drop when it is the secret itself.
  bool skipping() {
    if (skip_from_ < 0) return false;
    if (depth_ == skip_from_) skip_from_ = -1;
    return true;
  }
  bool open(bool object) {
    opening_array_ = !object;
    const bool ok = value();
    opening_array_ = false;
    ++depth_;
    return ok;
  }
  // True when the closing bracket belonged to a dropped secret.
  bool close() {
    --depth_;
    if (skip_from_ < 0) return false;
    if (depth_ == skip_from_) skip_from_ = -1;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  int skip_from_ = -1;  // the depth of the secret being dropped, -1 when none
  bool opening_array_ = false;
  size_t records_ = 0, values_ = 0;
};

// Walks the bytes for the parser and reports how far it got.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* begin, ProgressSteps* steps, size_t total)
      : p_(p), begin_(begin), steps_(steps), total_(total) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    const size_t done = static_cast<size_t>(p_ - begin_);
    if (steps_ && done % kProgressStride == 0) steps_->at(done, total_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* begin_;
  ProgressSteps* steps_;
  size_t total_;
};

// nlohmann's words for a syntax error, after a Russian sentence that says
// where it is.
std::string json_syntax_error(std::string_view text, size_t at, const std::string& what) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      column++;
    }
  }
  std::string detail = what;
  const size_t colon = detail.find(": ");
  if (detail.rfind("[json.exception.", 0) == 0 && colon != std::string::npos) detail.erase(0, colon + 2);
  std::string sentence = "это не JSON, ошибка в строке " + std::to_string(line) + ", позиции " +
                         std::to_string(column);
  if (detail.find("unexpected end of input") != std::string::npos) sentence += " — файл кончается раньше конца списка";
  return sentence + " (" + detail + ")";
}

std::variant<std::vector<FleetRecord>, std::string> parse_json_list(std::string_view text,
                                                                    const FleetProgress& progress) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return std::string("в начале файла метка порядка байтов (BOM), которой в JSON быть не должно");
  if (!json_depth_within(text))
    return "это не JSON-список серверов: вложенность глубже " + std::to_string(kMaxJsonDepth) + " уровней";
  ProgressSteps steps(progress, 0, 90);
  Json all;
  FleetSax sax(all);
  bool ok = false;
  try {
    ok = Json::sax_parse(CountingIterator(text.data(), text.data(), &steps, text.size()),
                         CountingIterator(text.data() + text.size(), text.data(), &steps, text.size()), &sax);
  } catch (const std::exception& e) {
    return json_syntax_error(text, text.size(), e.what());
  }
  if (!sax.fault.empty()) return sax.fault;
  if (!ok) return json_syntax_error(text, sax.error_at, sax.error_text);
  if (!all.is_array()) return std::string("ожидался JSON-массив серверов");
  std::vector<FleetRecord> records;
  records.reserve(all.size());
  size_t n = 0;
  for (auto& r : all) records.push_back({++n, std::move(r)});
  steps.at(1, 1);
  return records;
}

// The C library's reason for a failed read as a Russian fragment, its own
// words kept in parentheses.
std::string read_error_text(int code) {
  const std::string words = std::strerror(code);
  switch (code) {
    case EACCES:
    case EPERM: return "нет прав на чтение (" + words + ")";
    case ENOENT: return "файл не найден (" + words + ")";
    case EISDIR: return "это папка, а не файл (" + words + ")";
    case EIO: return "ошибка ввода-вывода диска (" + words + ")";
    default: return "ошибка чтения (" + words + ")";
  }
}

std::string mib_text(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " МиБ";
}

std::string too_large(std::uint64_t size) {
  return "в нём " + mib_text(size) + ", а импорт читает файлы не больше " + byte_size_text(kMaxFleetFileBytes) +
         " — разделите список на части";
}

// At most kMaxFleetFileBytes + 1 bytes of a regular file: the one byte more
// tells a file that grew past the bound since its size was asked.
std::variant<std::string, std::string> read_bounded(const fs::path& path) {
  using Result = std::variant<std::string, std::string>;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Result(std::in_place_index<1>, read_error_text(ec.value()));
  if (!fs::exists(st)) return Result(std::in_place_index<1>, "файл не найден");
  if (fs::is_directory(st)) return Result(std::in_place_index<1>, "это папка, а не файл");
  if (!fs::is_regular_file(st)) return Result(std::in_place_index<1>, "это не обычный файл");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxFleetFileBytes) return Result(std::in_place_index<1>, too_large(size));
  std::ifstream in(path, std::ios::binary);
  if (!in) return Result(std::in_place_index<1>, read_error_text(errno));
  std::string bytes;
  bytes.reserve(static_cast<size_t>(std::min<std::uintmax_t>(ec ? 0 : size, kMaxFleetFileBytes) + 1));
  char chunk[64 * 1024];
  while (in && bytes.size() <= kMaxFleetFileBytes) {
    in.read(chunk, static_cast<std::streamsize>(std::min<size_t>(sizeof chunk, kMaxFleetFileBytes + 1 - bytes.size())));
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Result(std::in_place_index<1>, read_error_text(EIO));
  if (bytes.size() > kMaxFleetFileBytes) return Result(std::in_place_index<1>, too_large(bytes.size()));
  return Result(std::in_place_index<0>, std::move(bytes));
}

// A word an INI inventory line reads back unchanged (its values are split
// like a shell's words).
std::string inventory_value(const std::string& v) {
  // An empty value does not count as plain, so it is written as '' and still forms a word.
  bool plain = !v.empty();
  for (unsigned char c : v)
    plain = plain && (std::isalnum(c) || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos);
  if (plain) return v;
  std::string out = "'";
  for (char c : v) {
    // A single quote cannot occur inside single quotes, so they are closed, the quote is added in
    // double quotes, and they are reopened: it's becomes 'it'"'"'s'.
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  return out + "'";
}

// A host name for the inventory: no white space or characters that the
// inventory reads as syntax (comments, groups, ranges, variables, ports).
std::string inventory_name(const std::string& name, const std::string& ip) {
  // Unsuitable characters become underscores rather than vanish: "web 1:a" gives "web_1_a".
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
  // A blank name falls back to the IP, and a blank IP to "server". The recursion ends because
  // "server" never comes out empty.
  if (out.empty()) return ip.empty() ? std::string("server") : inventory_name(ip, "server");
  return out;
}

}  // namespace

std::optional<FleetFormat> fleet_format_of(std::string_view file_name) {
  // Lower-cased first, so "Fleet.JSON" is recognised too.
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
          out += (first ? "" : ",") + csv_field(csv_guarded(csv_value(r, c)));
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

std::variant<std::vector<FleetRecord>, std::string> parse_fleet(FleetFormat format, std::string_view bytes,
                                                                const FleetProgress& progress) {
  if (!is_valid_utf8(bytes)) return std::string("он не в кодировке UTF-8");
  if (format == FleetFormat::Csv) return parse_csv(bytes, progress);
  if (format == FleetFormat::Json) return parse_json_list(bytes, progress);
  return std::string("этот формат не читается");
}

std::variant<std::vector<FleetRecord>, std::string> read_fleet_file(const fs::path& path, FleetFormat format,
                                                                    const FleetProgress& progress) {
  auto read = read_bounded(path);
  if (read.index() == 1) return std::get<1>(std::move(read));
  return parse_fleet(format, std::get<0>(read), progress);
}

bool is_secret_field_name(std::string_view key) {
  // The registry's own list first: a secret field added there is dropped
  // here too, whatever its name.
  for (const char* field : kServerSecretFields)
    if (key == field) return true;
  std::string low(key);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"password", "passwd", "passphrase", "secret", "token"})
    if (low.find(word) != std::string::npos) return true;
  return false;
}

namespace {

// One text field of an imported record: absent and null are empty; any
// other value that is not a string is refused, as is a text longer than
// the form's line edits take.
struct TextField {
  QString text;
  std::string fault;  // empty when the value is acceptable
};

TextField text_field(const Json& rec, const char* key, const char* what) {
  TextField f;
  if (!rec.contains(key) || rec[key].is_null()) return f;
  if (!rec[key].is_string()) {
    f.fault = std::string(what) + " — не текст";
    return f;
  }
  f.text = to_q(rec[key].get_ref<const std::string&>());
  if (f.text.size() > kMaxFieldLength) f.fault = std::string(what) + " длиннее " + grouped(kMaxFieldLength) + " знаков";
  return f;
}

const char kForbiddenIn[] = " есть управляющие символы, переводы строк или знаки направления текста";

// The record as the registry keeps it, or the first reason to refuse it.
std::string check_record(Json& rec, bool& name_cleaned) {
  if (!rec.is_object()) return "запись — не объект JSON";
  for (auto it = rec.begin(); it != rec.end();) {
    if (is_secret_field_name(it.key())) it = rec.erase(it);
    else ++it;
  }
  TextField ip = text_field(rec, "ip", "IP");
  if (!ip.fault.empty()) return ip.fault;
  ip.text = trim(ip.text);
  if (ip.text.isEmpty()) return "нет IP";
  if (has_forbidden_chars(ip.text)) return std::string("в IP") + kForbiddenIn;

  std::optional<int> port = 22;
  if (rec.contains("port") && !rec["port"].is_null()) {
    const Json& p = rec["port"];
    if (p.is_number_integer() && p.get<long long>() >= 1 && p.get<long long>() <= 65535)
      port = p.get<int>();
    else if (p.is_string())
      port = parse_port(trim(to_q(p.get_ref<const std::string&>())));
    else
      port = std::nullopt;
  }
  if (!port) return "порт должен быть числом от 1 до 65535";

  TextField login = text_field(rec, "login", "логин");
  if (!login.fault.empty()) return login.fault;
  login.text = trim(login.text);
  if (login.text.isEmpty()) return "нет логина";
  if (has_forbidden_chars(login.text)) return std::string("в логине") + kForbiddenIn;

  TextField name = text_field(rec, "name", "имя");
  if (!name.fault.empty()) return name.fault;
  const QString clean = clean_name(name.text);
  name_cleaned = clean != trim(name.text);

  TextField admin = text_field(rec, "lm_admin", "имя администратора Regime (lm_admin)");
  if (!admin.fault.empty()) return admin.fault;
  admin.text = trim(admin.text);
  if (has_forbidden_chars(admin.text)) return std::string("в имени администратора Regime (lm_admin)") + kForbiddenIn;

  TextField comment = text_field(rec, "comment", "комментарий");
  if (!comment.fault.empty()) return comment.fault;
  TextField checked = text_field(rec, "last_check", "время проверки (last_check)");
  if (!checked.fault.empty()) return checked.fault;
  const QString when = clean_name(checked.text);

  rec["ip"] = to_std(ip.text);
  rec["port"] = *port;
  rec["login"] = to_std(login.text);
  rec["name"] = to_std(clean.isEmpty() ? ip.text : clean);
  rec["lm_admin"] = to_std(admin.text);
  rec["comment"] = to_std(comment.text);
  // A spreadsheet has no null: an empty cell is "never checked".
  rec["last_check"] = when.isEmpty() ? Json() : Json(to_std(when));
  // Fields the program does not know are kept, so they are bounded as a
  // whole: servers.json carries them at every save.
  constexpr size_t kMaxRecordBytes = 256 * 1024;
  if (dump_json(rec).size() > kMaxRecordBytes) return "запись больше " + byte_size_text(kMaxRecordBytes);
  return {};
}

}  // namespace

FleetCheck check_fleet_records(FleetFormat format, std::vector<FleetRecord> records, const FleetProgress& progress) {
  FleetCheck out;
  out.format = format;
  ProgressSteps steps(progress, 90, 100);
  for (size_t i = 0; i < records.size(); ++i) {
    if (i % 256 == 0) steps.at(i, records.size());
    FleetRecord& r = records[i];
    bool cleaned = false;
    std::string why = check_record(r.fields, cleaned);
    if (!why.empty()) {
      out.refused.push_back({r.row, std::move(why)});
      continue;
    }
    if (cleaned) ++out.names_cleaned;
    out.valid.push_back(std::move(r));
  }
  Json all = Json::array();
  for (auto& r : out.valid) all.push_back(std::move(r.fields));
  migrate_db(all);
  for (size_t i = 0; i < out.valid.size(); ++i) out.valid[i].fields = std::move(all[i]);
  steps.at(1, 1);
  return out;
}

FleetImport select_new_servers(const std::vector<FleetRecord>& valid, const std::vector<std::string>& known_ips) {
  FleetImport result;
  std::set<std::string> ips(known_ips.begin(), known_ips.end());
  for (const FleetRecord& r : valid) {
    const std::string& ip = r.fields["ip"].get_ref<const std::string&>();
    if (!ips.insert(ip).second) {
      ++result.skipped;
      if (std::find(result.taken_ips.begin(), result.taken_ips.end(), ip) == result.taken_ips.end())
        result.taken_ips.push_back(ip);
      continue;
    }
    result.added.push_back(r.fields);
  }
  return result;
}

std::string fleet_import_summary(const FleetCheck& check, const FleetImport& chosen, size_t listed) {
  std::string out = "Добавлено серверов: " + std::to_string(chosen.added.size()) +
                    "\nПропущено: " + std::to_string(chosen.skipped) + " (такой IP уже есть)";
  // One server, one record: each IP that is there already, in the add
  // form's words.
  for (size_t i = 0; i < chosen.taken_ips.size() && i < listed; ++i)
    out += "\n  Сервер с IP " + chosen.taken_ips[i] + " уже добавлен";
  if (chosen.taken_ips.size() > listed)
    out += "\n  … и ещё " + std::to_string(chosen.taken_ips.size() - listed);
  if (!check.refused.empty()) {
    out += "\nОтклонено: " + std::to_string(check.refused.size());
    const char* unit = check.format == FleetFormat::Csv ? "строка " : "запись ";
    for (size_t i = 0; i < check.refused.size() && i < listed; ++i)
      out += "\n  " + std::string(unit) + std::to_string(check.refused[i].row) + ": " + check.refused[i].reason;
    if (check.refused.size() > listed) out += "\n  … и ещё " + std::to_string(check.refused.size() - listed);
  }
  if (check.names_cleaned > 0)
    out += "\nИз имён убраны управляющие символы и знаки направления текста: " + std::to_string(check.names_cleaned);
  return out;
}

}  // namespace tavrix
