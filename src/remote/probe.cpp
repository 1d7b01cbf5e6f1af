#include "remote/probe.h"

#include <QList>
#include <ctime>

#include "platform/text.h"
#include "remote/module.h"
#include "remote/shell_quote.h"

namespace tavrix {

namespace {

// Unicode line boundaries (CR LF counts as one; an empty line in between is
// harmless since empty lines never match).
bool is_line_break(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Decodes UTF-8 into code points, passing over bytes that are not part of a
// valid sequence (the text comes from lossy-decoded remote output anyway).
std::u32string decode(std::string_view s) {
  const QString q = to_q(utf8_lossy(s));
  const auto u = q.toUcs4();
  return std::u32string(u.begin(), u.end());
}

std::string encode(std::u32string_view s) {
  return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

std::u32string_view trim32(std::u32string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_quote(char32_t c) { return c == U'"' || c == U'\''; }

// Whole-line match of ^\s*inn\s*=\s*(.*?)\s*$ (caseless): the capture, with
// its surrounding white space already gone, or nothing when the line does
// not count.
bool match_inn_line(std::u32string_view line, std::u32string_view* value) {
  size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  static constexpr char32_t kKey[] = {U'i', U'n', U'n'};
  for (char32_t k : kKey) {
    if (i >= line.size()) return false;
    const char32_t c = line[i] >= U'A' && line[i] <= U'Z' ? line[i] + 32 : line[i];
    if (c != k) return false;
    ++i;
  }
  while (i < line.size() && is_space(line[i])) ++i;
  if (i >= line.size() || line[i] != U'=') return false;
  *value = trim32(line.substr(i + 1));
  return true;
}

std::u32string_view value_of(std::u32string_view v) {
  v = trim32(v);
  while (!v.empty() && is_quote(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_quote(v.back())) v.remove_suffix(1);
  if (auto p = v.find(U'#'); p != v.npos) v = v.substr(0, p);
  if (auto p = v.find(U';'); p != v.npos) v = v.substr(0, p);
  return trim32(v);
}

}  // namespace

std::string _parse_inn(std::string_view text) {
  const std::u32string all = decode(text);
  const std::u32string_view s(all);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = start;
    while (end < s.size() && !is_line_break(s[end])) ++end;
    std::u32string_view raw;
    if (match_inn_line(s.substr(start, end - start), &raw)) {
      const auto v = value_of(raw);
      if (!v.empty()) return encode(v);
    }
    start = end + 1;
  }
  return {};
}

std::string internet_test_command(const std::string& host) {
  return "ping -c 1 -W 2 " + shell_quote(host) + " >/dev/null 2>&1 && echo ok || echo fail";
}

std::string package_version_from(std::string_view query_output) {
  std::string v = trim(query_output);
  if (v.empty() || v == lm::PACKAGE_ABSENT_MARK) return VERSION_NOT_INSTALLED;
  return v;
}

std::string inn_for_status(const std::string& parsed_inn) {
  return parsed_inn.empty() ? std::string(INN_NONE) : parsed_inn;
}

StatusEntry success_entry(const std::string& version, const std::string& inn, bool internet) {
  StatusEntry e = StatusEntry::object();
  e["online"] = true;
  e["version"] = version;
  e["inn"] = inn;
  e["internet"] = internet;
  return e;
}

StatusEntry failure_entry(const std::string& reason) {
  StatusEntry e = StatusEntry::object();
  e["online"] = false;
  e["version"] = VERSION_PROBE_FAILED;
  e["inn"] = "";
  e["internet"] = false;
  if (!reason.empty()) e["error"] = reason;
  return e;
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tavrix
