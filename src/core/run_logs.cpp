/*
 * Writes one masked, time-stamped text file for each operation on a server, and lists and reads
 * those files back. RunLogs::open picks the server's folder, claims a fresh name, trims the oldest
 * files and hands out a RunLog. Each entry then goes through masked and write_locked under the
 * log's own mutex. Answers the user types feed the same list of secrets, so what is learnt during
 * a run also hides later text. The process-wide mutex covers naming and rotation; writing lines
 * does not take it.
 */
#include "core/run_logs.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <system_error>

#include "core/console.h"
#include "platform/files.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

// Rotation and the choice of a free name, across every log of the process.
std::mutex g_rotation_mu;

// The platform's reentrant conversion is used because std::localtime returns a shared buffer, and
// logs may be written from several threads. The two platforms take the arguments in opposite
// order.
std::tm local_tm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string format_time(const char* pattern, std::time_t at) {
  const std::tm tm = local_tm(at);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

// "2026-12-21_01-46-05.123": sorts as it happened, fits every file system.
// Each call is at least a millisecond after the one before (under
// g_rotation_mu), so that names sort in the order the logs were opened.
std::string file_time() {
  static long long last_ms = 0;
  const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // If the clock has not moved, or was set back, the time runs on from the last one used: a last
  // value of 5000 with the clock at 4200 gives 5001. The static needs g_rotation_mu, since nothing
  // here locks it.
  last_ms = std::max(now_ms, last_ms + 1);
  const std::tm tm = local_tm(static_cast<std::time_t>(last_ms / 1000));
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(last_ms % 1000));
  return buf;
}

bool mentions_password(const std::string& text) {
  // Lowercasing goes through QString so that Cyrillic capitals are folded too. The third word is a
  // stem, which matches its different case endings.
  const QString low = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
  for (const char* w : {"password", "passphrase", "парол"})
    if (low.contains(QString::fromUtf8(w))) return true;
  return false;
}

bool is_log_file(const fs::directory_entry& e) {
  // An error while asking for the file type counts as "not a log", so such an entry is neither
  // listed nor rotated away.
  std::error_code ec;
  return e.is_regular_file(ec) && e.path().extension() == ".log";
}

}  // namespace

// ---- RunLog

RunLog::RunLog(fs::path path, std::vector<std::string> secrets) : path_(std::move(path)) {
  // Empty secrets are dropped because an empty string is found at every position, and the
  // replacement loop in masked would never end.
  for (auto& s : secrets)
    if (!s.empty()) secrets_.push_back(std::move(s));
}

std::string RunLog::masked(std::string text) const {
  // Longer secrets first, so that one inside another leaves nothing behind.
  std::vector<const std::string*> order;
  // Pointers avoid copying the secrets. They stay valid because the caller holds mu_, under which
  // answer appends to the vector.
  for (const auto& s : secrets_) order.push_back(&s);
  // With the secrets "abc" and "abcd", replacing "abc" first would turn "abcd" into "******d" and
  // give away its last letter.
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  for (const std::string* s : order) {
    // The search goes on after the inserted mask, not inside it. A secret such as "*" would
    // otherwise match its own replacement for ever.
    for (size_t at = text.find(*s); at != std::string::npos; at = text.find(*s, at + std::strlen(kRunLogMask)))
      text.replace(at, s->size(), kRunLogMask);
  }
  return text;
}

// The caller holds mu_ and has already masked the entry. The file is opened for appending and
// closed again for each entry, so no handle stays open between calls. An empty path marks a log
// whose folder could not be made, and its entries are dropped silently.
void RunLog::write_locked(const std::string& entry, std::time_t at) {
  if (failed_ || path_.empty()) return;
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  // Every line has its time, also those of an entry of several.
  const std::string stamp = format_time("%H:%M:%S", at) + "  ";
  size_t from = 0;
  // "a\nb" becomes two stamped lines. An entry that ends in a newline also gives a last line
  // holding only the stamp.
  for (size_t nl = entry.find('\n'); nl != std::string::npos; nl = entry.find('\n', from)) {
    out << stamp << std::string_view(entry).substr(from, nl - from) << '\n';
    from = nl + 1;
  }
  out << stamp << std::string_view(entry).substr(from) << '\n';
  out.flush();
  // The stream keeps its error state, so this one check after the flush covers the opening and all
  // the writes above.
  if (!out) {
    failed_ = true;
    safe_print("Внимание: не удалось записать журнал " + path_to_utf8(path_));
  }
}

void RunLog::line(const std::string& text) { line(text, std::time(nullptr)); }

void RunLog::line(const std::string& text, std::time_t at) {
  std::lock_guard lock(mu_);
  std::string m = masked(text);
  // The last line the installer printed decides whether an answer is a secret.
  const size_t end = m.find_last_not_of(" \t\r\n");
  // Trailing blanks and line ends are skipped, so "Password: \n" still counts as a question. An
  // entry of only white space leaves the flag as it was, and a carriage return also starts a new
  // line.
  if (end != std::string::npos) {
    const size_t nl = m.find_last_of("\r\n", end);
    const size_t begin = nl == std::string::npos ? 0 : nl + 1;
    asked_for_password_ = mentions_password(m.substr(begin, end + 1 - begin));
  }
  write_locked(m, at);
}

void RunLog::answer(const std::string& text, bool secret) {
  std::lock_guard lock(mu_);
  // The flag holds for one answer only: it is read and cleared here, and the next output has to
  // set it again.
  const bool masked_answer = secret || asked_for_password_;
  asked_for_password_ = false;
  // The answer joins the secrets before the entry is written, so masked already hides it in the
  // line below.
  if (masked_answer && !text.empty()) secrets_.push_back(text);
  if (secret) return;  // the session's own line "→ ******" stands for it
  write_locked("→ (ответ пользователя) " + masked(text), std::time(nullptr));
}

// ---- RunLogs

RunLogs::RunLogs(fs::path data_dir) : root_(std::move(data_dir) / "logs") {}

// A colon becomes "%3A", so "::1" gives "%3A%3A1", and ".." gives "%2E%2E". A percent sign is
// itself escaped as "%25", which keeps the mapping reversible. Empty text gives a lone "%", which
// no other input can produce, since an escape has two hex digits after it.
std::string RunLogs::folder_name(const std::string& ip) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const bool all_dots = !ip.empty() && ip.find_first_not_of('.') == std::string::npos;
  for (unsigned char c : ip) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && !all_dots);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out.empty() ? "%" : out;
}

std::shared_ptr<RunLog> RunLogs::open(const std::string& ip, const std::string& what,
                                      std::vector<std::string> secrets) {
  const fs::path dir = root_ / folder_name(ip);
  fs::path path;
  {
    // Choosing the name, creating the file and trimming the folder form one step, so two threads
    // opening logs cannot take the same name or rotate at the same time.
    std::lock_guard lock(g_rotation_mu);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      safe_print("Внимание: не удалось создать папку журналов " + path_to_utf8(dir) + ": " + ec.message());
      return std::make_shared<RunLog>(fs::path(), std::move(secrets));
    }
    const std::string stamp = file_time();
    path = dir / (stamp + "-" + what + ".log");
    // Stamps do not repeat within the process, but a file with the name may already lie on disk,
    // for instance after the clock was set back. Suffixes then start at "-2".
    for (int n = 2; fs::exists(path, ec); ++n)
      path = dir / (stamp + "-" + what + "-" + std::to_string(n) + ".log");
    // Create it now, so that the rotation below counts it.
    std::ofstream(path, std::ios::binary | std::ios::app).flush();

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (is_log_file(e)) files.push_back(e.path());
    // The names begin with their time, so sorting the paths puts the oldest first. With 52 files
    // the loop below visits indexes 0 and 1 and leaves 50.
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i + kRunLogsPerServer < files.size(); ++i) {
      // The new file can sort among the oldest when the clock was set back; it must survive its
      // own rotation.
      if (files[i] == path) continue;
      fs::remove(files[i], ec);
    }
  }
  return std::make_shared<RunLog>(path, std::move(secrets));
}

void RunLogs::write(const std::string& ip, const std::string& what,
                    const std::vector<std::string>& lines, std::vector<std::string> secrets) {
  auto log = open(ip, what, std::move(secrets));
  for (const auto& l : lines) log->line(l);
}

std::vector<RunLogs::Entry> RunLogs::list(const std::string& ip) const {
  std::vector<Entry> out;
  std::error_code ec;
  // A folder that cannot be opened, such as that of a server with no logs yet, sets `ec` and gives
  // an empty list.
  for (const auto& e : fs::directory_iterator(root_ / folder_name(ip), ec))
    if (is_log_file(e)) out.push_back({path_to_utf8(e.path().filename()), e.path()});
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name > b.name; });
  return out;
}

std::optional<std::string> RunLogs::read(const fs::path& path) const {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(root_, ec);
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec || p.parent_path().parent_path() != root) return std::nullopt;
  ReadResult r = read_file(p);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  return r.bytes;
}

}  // namespace tavrix
