// A little over the usual size: one class, the dialogue's state machine,
// kept whole so that its state and the rules that change it read together.
#include "package_lifecycle/installer_dialogue.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <climits>
#include <iterator>

#include "package_lifecycle/password_question.h"
#include "package_lifecycle/terminal_text.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "remote/module.h"

namespace tavrix {

namespace {

constexpr const char* kLogNameAuto = "→ Regime admin name: %1 (из настроек сервера)";
constexpr const char* kLogNameAsk =
    "❓ Вопрос «Regime admin name» — значение не задано в настройках сервера. Введите ответ в поле ниже.";
// The password itself never reaches the log.
constexpr const char* kLogPasswordAuto = "→ Regime admin password: ****** (из настроек сервера)";
constexpr const char* kLogPasswordAsk =
    "❓ Вопрос «Regime admin password» — значение не задано в настройках сервера. Введите ответ в поле ниже.";
constexpr const char* kLogUrlDefault = "→ Remote server URL: принято значение по умолчанию (Enter)";
constexpr const char* kLogConfigFileAsk =
    "❓ Вопрос о файле конфигурации — введите ответ в поле ниже (при обновлении обычно N = оставить существующий).";

const Regex& sudo_word() {
  static const Regex re(R"(\[sudo\])");
  return re;
}
const Regex& password_word() {
  static const Regex re("(password|пароль)");
  return re;
}
// sudo's own prompt: its tag and the password word on one line.
const Regex& sudo_prompt() {
  static const Regex re(R"(\[sudo\][^\r\n]*(password|пароль))");
  return re;
}
const Regex& completion() {
  static const Regex re(R"(__CFG_RC__:\d+)", Regex::kNone);
  return re;
}
struct MarkerPattern {
  const char* marker;
  Regex re;
};
const std::vector<MarkerPattern>& marker_patterns() {
  static const std::vector<MarkerPattern> all = [] {
    std::vector<MarkerPattern> v;
    for (const char* m : {kAptStatusMarker, kFixStatusMarker, kConfigureStatusMarker})
      v.push_back({m, Regex(std::string(m) + R"(:(\d+))", Regex::kNone)});
    return v;
  }();
  return all;
}

// The decimal value of a run of Unicode decimal digits, saturated at INT_MAX.
int digits_value(std::string_view digits) {
  long long v = 0;
  for (char32_t c : to_q(digits).toUcs4()) {
    const int d = QChar::digitValue(c);
    if (d < 0) continue;
    v = v * 10 + d;
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

std::string lower(std::string_view text) { return to_std(to_q(text).toLower()); }

// What apt and dpkg print when another process holds their lock (English
// and Russian messages, lower-cased).
constexpr const char* kDpkgLockTexts[] = {
    "could not get lock", "unable to acquire the dpkg frontend lock", "dpkg frontend lock was locked",
    "unable to lock the administration directory", "файл блокировки", "заблокирован другим процессом"};

bool says_dpkg_locked(const std::string& low) {
  for (const char* t : kDpkgLockTexts)
    if (low.find(t) != std::string::npos) return true;
  return false;
}

// A chunk as one log entry: trailing white space removed, except that a
// progress line ending in a carriage return keeps it, so that the log
// window writes the next progress over it.
std::string entry_of(const std::string& text) {
  std::string e = rtrim_space(text);
  const size_t last = text.find_last_not_of(' ');
  if (last != std::string::npos && text[last] == '\r' && !e.empty()) e += '\r';
  return e;
}

// The installer's known questions, in the order they are handled within one
// turn, each with its lower-case text.
struct QuestionRow {
  InstallerQuestion question;
  const char* text;
};
constexpr QuestionRow kQuestions[] = {
    {InstallerQuestion::AdminName, lm::kAdminNameQuestion},
    {InstallerQuestion::AdminPassword, lm::kAdminPasswordQuestion},
    {InstallerQuestion::RemoteUrl, lm::kRemoteUrlQuestion},
    {InstallerQuestion::ConfigFile, lm::kConfigFileQuestion},
};
static_assert(std::size(kQuestions) == kInstallerQuestionCount);

// How many characters of one read are kept for the next: enough for the
// longest fixed text a pattern can match to straddle the two.
size_t overlap_chars() {
  static const size_t n = [] {
    size_t longest = std::string_view("[sudo]").size();
    for (const char* w : {"password", "пароль"}) longest = std::max<size_t>(longest, to_q(w).size());
    for (const char* m : {kAptStatusMarker, kFixStatusMarker, kConfigureStatusMarker})
      longest = std::max(longest, std::string_view(m).size() + 2);  // ":" and one digit
    for (const QuestionRow& q : kQuestions) longest = std::max<size_t>(longest, to_q(q.text).size());
    for (const char* t : kDpkgLockTexts) longest = std::max<size_t>(longest, to_q(t).size());
    return longest;
  }();
  return n;
}

// The last `chars` code points of valid UTF-8.
std::string_view last_chars(std::string_view utf8, size_t chars) {
  size_t i = utf8.size();
  while (i > 0 && chars > 0) {
    --i;
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) --chars;
  }
  return utf8.substr(i);
}

long long saturated(long long v) { return std::min<long long>(v, INT_MAX); }

// The output's last line is kept for the password question; a line without
// end is cut to its last part.
constexpr size_t kLastLineKeep = 16 * 1024;

// Turns without output after which a prompt-like last line counts as a
// question that waits: output cut in mid-line is followed by more at once.
constexpr int kPromptQuietTurns = 3;
// Turns without output (each one at least kInstallerTurnPause) after which
// any last line counts as waiting: a question of any shape, "Press [ENTER]",
// one already followed by its line break.
constexpr int kAnyLineQuietTurns = 40;

// The line as the terminal shows it: no control sequences, carriage returns
// and backspaces applied, white space trimmed at its end.
std::string shown_line(const std::string& raw) {
  TerminalLine line(kInstallerTerminalColumns);
  const QStringList done = line.feed(to_q(strip_terminal_controls(raw)));
  return rtrim_space(to_std(done.isEmpty() ? line.current() : done.front()));
}

// dpkg's line for a failed maintainer script, in English or Russian:
// "... post-installation script subprocess returned error exit status 1",
// "... сценарий post-installation ... возвратил код ошибки 1".
const Regex& script_failure_line() {
  static const Regex re(
      R"(((?:pre|post)-(?:installation|removal)) script (?:subprocess )?returned error exit status (\d+))"
      R"(|сценарий ((?:pre|post)-(?:installation|removal)).*возвратил код ошибки (\d+))");
  return re;
}


}  // namespace

std::string rtrim_space(std::string_view utf8) {
  QString q = to_q(utf8);
  qsizetype n = q.size();
  // Every character of the white-space set lies in the BMP.
  while (n > 0 && !q.at(n - 1).isSurrogate() && is_space(q.at(n - 1).unicode())) --n;
  q.truncate(n);
  return to_std(q);
}

InstallerDialogue::InstallerDialogue(std::optional<std::string> sudo_password,
                                     std::string admin_login, std::string admin_password)
    : sudo_password_(std::move(sudo_password)), admin_login_(std::move(admin_login)),
      admin_password_(std::move(admin_password)), sudo_answered_(!sudo_password_) {
  // Neither password ever shows in the log, not even in an echo.
  for (const std::string* p : {sudo_password_ ? &*sudo_password_ : nullptr, &admin_password_})
    if (p && !p->empty()) secrets_.push_back(*p);
}

bool InstallerDialogue::password_question() const {
  return answered_at_ != received_ && is_password_question(last_line_);
}

bool InstallerDialogue::user_question() const {
  if (finished_) return false;
  if (ask_pending_) return true;
  if (answered_at_ == received_) return false;
  if (is_password_question(last_line_)) return true;
  if (quiet_turns_ < kPromptQuietTurns) return false;
  // Quiet long enough: whatever the installer said last may be its question.
  if (said_since_answer_ && quiet_turns_ >= kAnyLineQuietTurns && !last_output_line().empty())
    return true;
  if (!last_line_.empty() && last_line_.back() == '\r') return false;  // a progress line
  const std::string line = rtrim_space(strip_terminal_controls(last_line_));
  return !line.empty() &&
         std::string_view(":?])>").find(line.back()) != std::string_view::npos;
}

std::string InstallerDialogue::last_output_line() const {
  const std::string current = shown_line(last_line_);
  return masked(trim(current).empty() ? last_full_line_ : current);
}

void InstallerDialogue::user_answered() {
  ask_pending_ = false;
  answered_at_ = received_;
  said_since_answer_ = false;
}

void InstallerDialogue::scan_lines(const std::string& text) {
  scan_line_ += text;
  size_t from = 0;
  for (size_t nl; (nl = scan_line_.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string raw = scan_line_.substr(from, nl - from);
    const std::string line = shown_line(raw);
    if (trim(line).empty()) continue;
    last_full_line_ = line;
    if (!script_failure_) {
      if (const auto m = script_failure_line().first_match(line)) {
        const bool english = !m->text(line, 1).empty();
        script_failure_ = ScriptFailure{std::string(m->text(line, english ? 1 : 3)),
                                        digits_value(m->text(line, english ? 2 : 4))};
      }
    }
  }
  scan_line_.erase(0, from);
  // A line without end (a progress bar, a prompt) is kept in its last part only.
  if (scan_line_.size() > kLastLineKeep) scan_line_ = std::string(last_chars(scan_line_, kLastLineKeep / 4));
}

std::string InstallerDialogue::collapse_repeats(const std::string& text) {
  // A line that comes again and again (apt waiting for a lock, once a
  // second) is shown once with its count: "… (×240)". A later copy writes
  // over the line shown before, in this entry or, from its start, in the
  // entry before it.
  std::string out;
  size_t shown_at = std::string::npos;  // where repeat_line_ starts in `out`
  size_t from = 0;
  while (from < text.size()) {
    const size_t nl = text.find('\n', from);
    if (nl == std::string::npos) {
      const std::string rest = text.substr(from);
      if (!trim(strip_terminal_controls(rest)).empty()) {
        repeat_line_.clear();
        repeat_count_ = 0;
      }
      out += rest;
      break;
    }
    const std::string raw = text.substr(from, nl + 1 - from);
    from = nl + 1;
    const std::string line = shown_line(raw);
    if (!trim(line).empty() && line == repeat_line_) {
      ++repeat_count_;
      const std::string counted = line + " (×" + std::to_string(repeat_count_) + ")\n";
      if (shown_at != std::string::npos) {
        out.resize(shown_at);
        out += counted;
      } else if (out.empty()) {
        out = "\r" + counted;
        shown_at = 1;
      } else {
        shown_at = out.size();
        out += counted;
      }
      continue;
    }
    if (trim(line).empty()) {
      // A blank line between two copies separates them.
      repeat_line_.clear();
      repeat_count_ = 0;
      out += raw;
      shown_at = std::string::npos;
      continue;
    }
    repeat_line_ = line;
    repeat_count_ = 1;
    shown_at = out.size();
    out += raw;
  }
  return out;
}

std::string InstallerDialogue::secret_sent(std::string secret) {
  if (!secret.empty()) secrets_.push_back(std::move(secret));
  return std::string("→ ") + kSecretMask;
}

std::string InstallerDialogue::masked(std::string text) const {
  for (const std::string& s : secrets_) text = mask_secret(std::move(text), s);
  return text;
}

void InstallerDialogue::sent_line(const std::string& line) {
  sent_line_ = trim(line);
  echo_pending_ = !sent_line_.empty();
}

std::optional<std::string> InstallerDialogue::held_entry() {
  echo_pending_ = false;
  if (held_.empty()) return std::nullopt;
  return log_entry(std::string());
}

std::string InstallerDialogue::without_shell_lines(const std::string& raw) {
  if (sent_line_.empty()) return raw;
  const std::string text = held_ + raw;
  held_.clear();
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t nl = text.find('\n', from);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const std::string part = text.substr(from, end - from);
    from = end;
    // The line as the terminal shows it (a long echo wraps with " \r").
    TerminalLine line(kInstallerTerminalColumns);
    const QStringList done = line.feed(to_q(strip_terminal_controls(part)));
    const std::string shown = trim(to_std(done.isEmpty() ? line.current() : done.front()));
    // Before the echo, a read's unfinished last line may be its beginning
    // (the prompt, part of the line: reads cut anywhere).
    if (nl == std::string::npos && echo_pending_) {
      held_ = part;
      break;
    }
    bool drop = false;
    if (shown.size() >= sent_line_.size() &&
        shown.compare(shown.size() - sent_line_.size(), std::string::npos, sent_line_) == 0) {
      drop = true;
      echo_pending_ = false;
      const std::string prompt = trim(shown.substr(0, shown.size() - sent_line_.size()));
      if (!prompt.empty()) prompt_ = prompt;
    } else if (!prompt_.empty() && shown == prompt_) {
      drop = true;
    } else if ((installer_done_ || finished_) && (shown == "exit" || shown == "logout")) {
      drop = true;
    }
    if (completion().search(part)) installer_done_ = true;
    if (drop) {
      after_dropped_ = true;
    } else if (after_dropped_ && !part.empty()) {
      // A carriage return at its start would write over the line before
      // the one left out.
      std::string kept = strip_terminal_controls(part);
      kept.erase(0, kept.find_first_not_of('\r'));
      out += kept;
      after_dropped_ = kept.empty();
    } else {
      out += part;
    }
  }
  return out;
}

std::optional<std::string> InstallerDialogue::log_entry(const std::string& raw) {
  const std::string text = collapse_repeats(without_shell_lines(raw));
  if (trim(text).empty()) {
    // The line feed after a progress line that ended in a carriage return
    // may come alone; it ends that line, so the next one does not write
    // over it.
    if (open_line_ && text.find('\n') != std::string::npos) {
      open_line_ = false;
      return std::string("\n");
    }
    return std::nullopt;
  }
  std::string e = masked(entry_of(text));
  open_line_ = !e.empty() && e.back() == '\r';
  return e;
}

std::vector<InstallerDialogue::Action> InstallerDialogue::on_chunk(std::string_view bytes) {
  std::vector<Action> actions;
  if (bytes.empty()) return actions;
  quiet_turns_ = 0;
  const std::string text = utf8_lossy(bytes);
  if (auto e = log_entry(text)) actions.push_back({Action::Log, std::move(*e)});
  received_ += text.size();
  const std::string line_before = last_line_;
  if (!trim(strip_terminal_controls(text)).empty()) said_since_answer_ = true;
  scan_lines(text);
  const size_t nl = text.rfind('\n');
  last_line_ = nl == std::string::npos ? last_line_ + text : text.substr(nl + 1);
  if (last_line_.size() > kLastLineKeep)
    last_line_ = std::string(last_chars(last_line_, kLastLineKeep / 4));
  continue_marker(text);
  const std::string window = tail_ + text;

  if (!sudo_answered_) {
    saw_sudo_word_ = saw_sudo_word_ || sudo_word().search(window);
    saw_password_word_ = saw_password_word_ || password_word().search(window);
    if (saw_sudo_word_ && saw_password_word_) {
      actions.push_back({Action::Send, *sudo_password_ + "\n"});
      sudo_answered_ = true;
      answered_at_ = received_;
      said_since_answer_ = false;
      sudo_answer_at_ = received_;
    }
  } else if (sudo_answer_at_ != std::string::npos && !sudo_refused_ && codes_.empty()) {
    // A second prompt after the answer: the password was wrong. Answering
    // again would cost a second failed try, waiting would cost the deadline;
    // Ctrl-C ends sudo with this one try counted. Once the installer's first
    // marker came, sudo had let it run: nothing later is its prompt. The
    // prompt is one line, so the line this read continues is searched with
    // it, from the answer on.
    const std::string lines = line_before + text;
    const size_t lines_start = received_ - lines.size();
    std::string_view after = std::string_view(lines).substr(
        sudo_answer_at_ > lines_start ? sudo_answer_at_ - lines_start : 0);
    if (const auto m = marker_patterns().front().re.first_match(after)) after = after.substr(0, m->begin());
    if (sudo_prompt().search(after)) {
      sudo_refused_ = true;
      actions.push_back({Action::Send, std::string(1, kCtrlC)});
      actions.push_back({Action::Log, kLogSudoRefused});
      tail_ = std::string(last_chars(window, overlap_chars()));
      return actions;
    }
  }

  // The first occurrence of a marker counts; digits that arrive in a later
  // read complete its number.
  const auto& markers = marker_patterns();
  for (size_t i = 0; i < markers.size(); ++i) {
    const MarkerPattern& m = markers[i];
    if (std::any_of(codes_.begin(), codes_.end(), [&](const auto& e) { return e.first == m.marker; }))
      continue;
    const auto match = m.re.first_match(window);
    if (!match) continue;
    codes_.emplace_back(m.marker, digits_value(match->text(window, 1)));
    // The step that asked has ended: its question no longer waits.
    ask_pending_ = false;
    if (match->end() == window.size()) {
      open_marker_ = static_cast<int>(codes_.size() - 1);
      open_value_ = codes_.back().second;
    }
  }

  if (!finished_ && completion().search(window)) finished_ = true;

  const std::string low = lower(window);
  for (const QuestionRow& row : kQuestions) {
    bool& asked = asked_[static_cast<size_t>(row.question)];
    if (!asked && low.find(row.text) != std::string::npos) asked = true;
  }
  if (!dpkg_locked_) dpkg_locked_ = says_dpkg_locked(low);
  handle_question(actions);

  tail_ = std::string(last_chars(window, overlap_chars()));
  return actions;
}

void InstallerDialogue::continue_marker(std::string_view text) {
  if (open_marker_ < 0) return;
  const QList<uint> points = to_q(text).toUcs4();
  qsizetype n = 0;
  for (; n < points.size(); ++n) {
    const auto c = static_cast<char32_t>(points[n]);
    if (QChar::category(c) != QChar::Number_DecimalDigit) break;
    const int d = QChar::digitValue(c);
    open_value_ = saturated(open_value_ * 10 + d);
  }
  codes_[static_cast<size_t>(open_marker_)].second = static_cast<int>(open_value_);
  if (n < points.size()) open_marker_ = -1;
}

std::vector<InstallerDialogue::Action> InstallerDialogue::on_idle() {
  std::vector<Action> actions;
  if (quiet_turns_ < kAnyLineQuietTurns) ++quiet_turns_;
  // Held back as the possible beginning of the echo, and nothing came: it
  // was not the echo, or its end never comes.
  if (quiet_turns_ >= kPromptQuietTurns && !held_.empty())
    if (auto e = held_entry()) actions.push_back({Action::Log, std::move(*e)});
  handle_question(actions);
  return actions;
}

void InstallerDialogue::handle_question(std::vector<Action>& actions) {
  for (const QuestionRow& row : kQuestions) {
    const auto q = static_cast<size_t>(row.question);
    if (handled_[q] || !asked_[q]) continue;
    handled_[q] = true;
    const size_t sent_before = actions.size();
    switch (row.question) {
      case InstallerQuestion::AdminName:
        if (admin_login_.empty()) {
          actions.push_back({Action::Log, kLogNameAsk});
        } else {
          actions.push_back({Action::Send, admin_login_ + "\n"});
          actions.push_back({Action::Log, to_std(QString::fromUtf8(kLogNameAuto).arg(to_q(admin_login_)))});
        }
        break;
      case InstallerQuestion::AdminPassword:
        if (admin_password_.empty()) {
          actions.push_back({Action::Log, kLogPasswordAsk});
        } else {
          actions.push_back({Action::Send, admin_password_ + "\n"});
          actions.push_back({Action::Log, kLogPasswordAuto});
        }
        break;
      case InstallerQuestion::RemoteUrl:
        actions.push_back({Action::Send, "\n"});
        actions.push_back({Action::Log, kLogUrlDefault});
        break;
      case InstallerQuestion::ConfigFile:
        actions.push_back({Action::Log, kLogConfigFileAsk});
        break;
    }
    ask_pending_ = true;
    for (size_t i = sent_before; i < actions.size(); ++i)
      if (actions[i].kind == Action::Send) {
        answered_at_ = received_;
        said_since_answer_ = false;
        ask_pending_ = false;
      }
    break;  // at most one question per turn
  }
}

}  // namespace tavrix
