/*
 * Turns the output and exit status of remote commands into values the program can show and
 * compare. The answer functions judge first whether a result is complete and throw
 * IncompleteAnswer, naming the step, when it is not, so a command that was cut short does not pass
 * for an empty answer. Parsing of the INN and the package status works on plain text, and version
 * comparison follows dpkg's ordering. reached_status packs the parsed results into a ProbeStatus,
 * from which version_text later derives the wording for display.
 */
#include "remote/probe.h"

#include <QList>
#include <vector>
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

// The result is a view into the caller's text, which must outlive it.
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
    // Folds ASCII capitals only, so "INN" matches while fullwidth letters do not.
    const char32_t c = line[i] >= U'A' && line[i] <= U'Z' ? line[i] + 32 : line[i];
    if (c != k) return false;
    ++i;
  }
  while (i < line.size() && is_space(line[i])) ++i;
  // Demanding "=" right after the key and optional space rejects longer keys: "innings = 5" stops
  // here at the second "i".
  if (i >= line.size() || line[i] != U'=') return false;
  *value = trim32(line.substr(i + 1));
  return true;
}

// The comment goes first: stripping quotes first would leave the closing
// quote of `"123" # note` on the value, and a restore would write it back.
std::u32string_view value_of(std::u32string_view v) {
  // The cut is made even inside quotes: "12#3" in double quotes leaves 12.
  if (auto p = v.find(U'#'); p != v.npos) v = v.substr(0, p);
  if (auto p = v.find(U';'); p != v.npos) v = v.substr(0, p);
  v = trim32(v);
  while (!v.empty() && is_quote(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_quote(v.back())) v.remove_suffix(1);
  // The second trim removes white space that stood inside the quotes, so " 77 " in quotes gives
  // 77.
  return trim32(v);
}

// The status of a query output without dpkg's status words.
constexpr const char* kStatusUnknown = "?";

std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) w.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

// dpkg's order of one character in a non-digit part: "~" first, then the
// end of the part, then letters, then everything else.
int debian_order(char c) {
  // A digit ranks like the end of the part, because the non-digit part ends where a number begins.
  // With "~" below both, "1.0~rc1" sorts before "1.0".
  if (c >= '0' && c <= '9') return 0;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return c;
  if (c == '~') return -1;
  if (c) return static_cast<unsigned char>(c) + 256;
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares by turns a run of non-digits and a run of digits; the sign of the result gives the
// order. For "1.10" and "1.9" the digits 1 and 9 differ first, but the left number has another
// digit, so the result is 1 and "1.10" is the newer.
int verrevcmp(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    int first_diff = 0;
    while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
      const int ac = debian_order(i < a.size() ? a[i] : '\0');
      const int bc = debian_order(j < b.size() ? b[j] : '\0');
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // Leading zeros are gone by now, so the longer run is the larger number, and between equal
    // lengths the first differing digit decides. Nothing is converted to an integer, so long
    // numbers cannot overflow.
    while (i < a.size() && is_digit(a[i]) && j < b.size() && is_digit(b[j])) {
      if (!first_diff) first_diff = a[i] - b[j];
      ++i;
      ++j;
    }
    if (i < a.size() && is_digit(a[i])) return 1;
    if (j < b.size() && is_digit(b[j])) return -1;
    if (first_diff) return first_diff;
  }
  return 0;
}

struct DebVersion {
  long long epoch = 0;
  bool has_epoch = false;
  // Both are views into the string given to split_version. An empty revision compares equal to
  // "0", so "1.2" and "1.2-0" are the same version.
  std::string_view upstream, revision;
};

DebVersion split_version(std::string_view v) {
  DebVersion d;
  if (auto colon = v.find(':'); colon != v.npos) {
    d.has_epoch = true;
    // Characters other than digits are passed over, and digits stop being added once the value
    // reaches 1000000, which keeps it far from overflow.
    for (char c : v.substr(0, colon))
      if (is_digit(c) && d.epoch < 1000000) d.epoch = d.epoch * 10 + (c - '0');
    v.remove_prefix(colon + 1);
  }
  // The last dash separates the revision: "1.2-beta-3" splits into "1.2-beta" and "3".
  if (auto dash = v.rfind('-'); dash != v.npos) {
    d.upstream = v.substr(0, dash);
    d.revision = v.substr(dash + 1);
  } else {
    d.upstream = v;
  }
  return d;
}

}  // namespace

std::string parse_inn(std::string_view text) {
  const std::u32string all = decode(text);
  const std::u32string_view s(all);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = start;
    while (end < s.size() && !is_line_break(s[end])) ++end;
    std::u32string_view raw;
    if (match_inn_line(s.substr(start, end - start), &raw)) {
      const auto v = value_of(raw);
      // A line with the key but no value does not end the search: after "inn =" a later "inn = 77"
      // still gives 77.
      if (!v.empty()) return encode(v);
    }
    start = end + 1;
  }
  return {};
}

std::string internet_test_command(const std::string& host) {
  // A failed ping still ends in a successful echo, so an unreachable host gives "fail" with status
  // 0. That lets internet_answer treat any other status as a broken-off command.
  return "ping -c 1 -W 2 " + shell_quote(host) + " >/dev/null 2>&1 && echo ok || echo fail";
}

std::string package_version_from(std::string_view query_output) {
  std::string v = trim(query_output);
  if (v.empty() || v == lm::kPackageAbsentMark) return kVersionNotInstalled;
  return v;
}

bool PackageStatus::fully_installed() const {
  if (status == kStatusUnknown) return false;
  const auto w = words_of(status);
  // The first word, the wanted action, is not examined, so a package on hold ("hold ok installed")
  // counts as installed too.
  return w.size() == 3 && w[1] == "ok" && w[2] == "installed";
}

bool PackageStatus::absent() const {
  const auto w = words_of(status);
  // A removed package whose configuration files remain counts as absent. The "?" status is a
  // single word and so is neither absent nor installed.
  return status.empty() || (w.size() == 3 && (w[2] == "not-installed" || w[2] == "config-files"));
}

std::string PackageStatus::state_text() const {
  if (fully_installed() || absent()) return {};
  if (status == kStatusUnknown) return "состояние неизвестно";
  const auto w = words_of(status);
  if (w.size() != 3) return status;
  // Tested before the state word so that it wins: "install reinstreq half-installed" is reported
  // as needing reinstallation.
  if (w[1] == "reinstreq") return "требует переустановки";
  if (w[2] == "half-configured") return "не настроен";
  if (w[2] == "unpacked") return "распакован, не настроен";
  if (w[2] == "half-installed") return "установлен не полностью";
  if (w[2] == "triggers-awaited" || w[2] == "triggers-pending") return "ожидает триггеров";
  return w[2];
}

std::string PackageStatus::shown_version() const {
  if (absent()) return kVersionNotInstalled;
  if (fully_installed()) return version;
  return version + " (" + state_text() + ")";
}

PackageStatus parse_package_status(std::string_view query_output) {
  const std::string out = trim(query_output);
  PackageStatus p;
  if (out.empty() || out == lm::kPackageAbsentMark) return p;
  // The tab before an empty version is white space that trimming took.
  const auto tab = query_output.find('\t');
  if (tab != std::string_view::npos) {
    p.status = trim(query_output.substr(0, tab));
    p.version = trim(query_output.substr(tab + 1));
  } else {
    // No status words: whatever printed this, it does not say that the
    // package is installed.
    p.status = kStatusUnknown;
    p.version = out;
  }
  return p;
}

namespace {

constexpr const char* kStepPackage = "Запрос версии пакета";
constexpr const char* kStepConfig = "Чтение настроек модуля";
constexpr const char* kStepInternet = "Проверка интернета";

[[noreturn]] void incomplete(const char* step, const std::string& what) {
  throw IncompleteAnswer(std::string(step) + ": " + what);
}

// A shell reports a command ended by a signal as 128 and the signal's number.
[[noreturn]] void bad_status(const char* step, int status) {
  if (status < 0) incomplete(step, "команда прервана, сервер не сообщил код её завершения");
  // A killed command, 137 for signal 9, is reported as interrupted, while 127 is given as a plain
  // exit code.
  if (status > 128) incomplete(step, "команда прервана (код " + std::to_string(status) + ")");
  incomplete(step, "команда завершилась с кодом " + std::to_string(status));
}

constexpr const char* kCutShort = "ответ сервера неполный";

}  // namespace

PackageStatus package_status_answer(std::string_view out, int status) {
  // Must come before the status test, which would throw for 1. Status 1 together with some output
  // is not accepted as absence and falls through to that test.
  if (status == 1 && trim(out).empty()) return {};
  if (status != 0) bad_status(kStepPackage, status);
  // One line, ended: status words (three of them), a tab, the version.
  const size_t end = out.find('\n');
  const size_t tab = out.find('\t');
  // The line break has to be the last character: without it the version itself may have been cut,
  // and text after it means more than one line came.
  if (end == std::string_view::npos || end + 1 != out.size() || tab == std::string_view::npos || tab > end ||
      words_of(out.substr(0, tab)).size() != 3)
    incomplete(kStepPackage, kCutShort);
  return parse_package_status(out);
}

std::string config_record_answer(std::string_view out, int status) {
  if (status != 0) bad_status(kStepConfig, status);
  // The leading line break is the one printf adds before the mark, so cutting off this ending
  // gives back the file's text exactly, with its own last line break if it had one.
  const std::string end = std::string("\n") + lm::kConfigEndMark + "\n";
  if (out.size() < end.size() || out.substr(out.size() - end.size()) != end) incomplete(kStepConfig, kCutShort);
  return std::string(out.substr(0, out.size() - end.size()));
}

void throw_cut_off(ProbeStep step, int status) {
  const char* name = step == ProbeStep::Package ? kStepPackage : step == ProbeStep::Config ? kStepConfig : kStepInternet;
  // Both paths throw. Status 0 means that the command itself ended normally and the answer is what
  // did not arrive whole.
  if (status != 0) bad_status(name, status);
  incomplete(name, kCutShort);
}

bool internet_answer(std::string_view out, int status) {
  if (status != 0) bad_status(kStepInternet, status);
  const std::string word = trim(out);
  // "fail" is a full answer and gives false; anything but the two words, including no output,
  // throws.
  if (word != "ok" && word != "fail") incomplete(kStepInternet, kCutShort);
  return word == "ok";
}

int compare_debian_versions(std::string_view a, std::string_view b) {
  // The trimmed strings need names of their own, because the split versions hold views into them.
  const std::string ta = trim(a), tb = trim(b);
  const DebVersion x = split_version(ta), y = split_version(tb);
  // The epoch outweighs everything after it, and a missing one counts as 0: "1:0.5" is newer than
  // "2.0".
  if (x.epoch != y.epoch) return x.epoch < y.epoch ? -1 : 1;
  if (int c = verrevcmp(x.upstream, y.upstream)) return c;
  return verrevcmp(x.revision, y.revision);
}

bool same_package_version(std::string_view expected, std::string_view installed) {
  // An unknown version equals nothing, not even another unknown one.
  if (trim(expected).empty() || trim(installed).empty()) return false;
  std::string inst = trim(installed);
  // When the expected version names no epoch, the installed one's is ignored: "1.5" matches
  // "1:1.5", but "0:1.5" does not.
  if (expected.find(':') == std::string_view::npos) {
    if (auto colon = inst.find(':'); colon != std::string::npos) inst.erase(0, colon + 1);
  }
  return compare_debian_versions(expected, inst) == 0;
}

std::string inn_for_status(const std::string& parsed_inn) {
  return parsed_inn.empty() ? std::string(kInnNone) : parsed_inn;
}

ProbeStatus reached_status(const PackageStatus& package, const std::string& inn, bool internet) {
  if (package.absent()) return probe_reached(ModuleState::Absent, {}, inn, internet);
  // The package state is left empty for a proper installation; version_text takes that as the sign
  // to show the version alone.
  return probe_reached(ModuleState::Installed, package.version, inn, internet,
                       package.fully_installed() ? std::string() : package.status);
}

std::string version_text(const ProbeStatus& status) {
  switch (status.module) {
    case ModuleState::NotRead: return {};
    case ModuleState::Absent: return kVersionNotInstalled;
    case ModuleState::ProbeFailed: return kVersionProbeFailed;
    case ModuleState::Installed: break;
  }
  if (status.package_state.empty()) return status.version;
  // Rebuilds a PackageStatus from the stored words so that the wording comes from shown_version.
  return PackageStatus{status.package_state, status.version}.shown_version();
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The two platform functions take their arguments in opposite order. Both fill the caller's tm
  // rather than a shared static one, so threads do not disturb each other.
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tavrix
