#include "package_lifecycle/installer_session.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <climits>
#include <thread>

#include "package_lifecycle/password_question.h"
#include "platform/regex.h"
#include "platform/ssh_client.h"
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
constexpr const char* kLogTimeout = "⚠ Процесс установки прерван по таймауту.";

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
bool says_dpkg_locked(const std::string& low) {
  for (const char* t : {"could not get lock", "unable to acquire the dpkg frontend lock",
                        "dpkg frontend lock was locked", "unable to lock the administration directory",
                        "файл блокировки", "заблокирован другим процессом"})
    if (low.find(t) != std::string::npos) return true;
  return false;
}

constexpr char kCtrlC = '\x03';

// A chunk as one log entry: trailing white space removed, except that a
// progress line ending in a carriage return keeps it, so that the log
// window writes the next progress over it.
std::string entry_of(const std::string& text) {
  std::string e = rtrim_space(text);
  const size_t last = text.find_last_not_of(' ');
  if (last != std::string::npos && text[last] == '\r' && !e.empty()) e += '\r';
  return e;
}

}  // namespace

void AnswerQueue::push(std::string answer, bool secret) {
  std::lock_guard lock(mu_);
  items_.push_back({std::move(answer), secret});
}

std::optional<Answer> AnswerQueue::pop() {
  std::function<void(const Answer&)> observer;
  Answer front;
  {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    front = std::move(items_.front());
    items_.pop_front();
    observer = observer_;
  }
  if (observer) observer(front);
  return front;
}

void AnswerQueue::set_observer(std::function<void(const Answer&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

bool AnswerQueue::empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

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
  return answered_at_ != buffer_.size() && is_password_question(buffer_);
}

std::string InstallerDialogue::secret_sent(std::string secret) {
  if (!secret.empty()) secrets_.push_back(std::move(secret));
  return std::string("→ ") + kSecretMask;
}

std::string InstallerDialogue::masked(std::string text) const {
  for (const std::string& s : secrets_) text = mask_secret(std::move(text), s);
  return text;
}

std::optional<std::string> InstallerDialogue::log_entry(const std::string& text) {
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
  const std::string text = utf8_lossy(bytes);
  buffer_ += text;
  if (auto e = log_entry(text)) actions.push_back({Action::Log, std::move(*e)});

  if (!sudo_answered_ && sudo_word().search(buffer_) && password_word().search(buffer_)) {
    actions.push_back({Action::Send, *sudo_password_ + "\n"});
    sudo_answered_ = true;
    answered_at_ = buffer_.size();
    sudo_answer_at_ = buffer_.size();
  } else if (sudo_answer_at_ != std::string::npos && !sudo_refused_ && codes_.empty()) {
    // A second prompt after the answer: the password was wrong. Answering
    // again would cost a second failed try, waiting would cost the deadline;
    // Ctrl-C ends sudo with this one try counted. Once the installer's first
    // marker came, sudo had let it run: nothing later is its prompt.
    std::string_view after = std::string_view(buffer_).substr(sudo_answer_at_);
    if (const auto m = marker_patterns().front().re.first_match(after)) after = after.substr(0, m->begin());
    if (sudo_prompt().search(after)) {
      sudo_refused_ = true;
      actions.push_back({Action::Send, std::string(1, kCtrlC)});
      actions.push_back({Action::Log, kLogSudoRefused});
      return actions;
    }
  }

  // The first occurrence of a marker counts; it is read again on every turn
  // so that digits arriving in a later chunk complete its number.
  for (const MarkerPattern& m : marker_patterns()) {
    const auto match = m.re.first_match(buffer_);
    if (!match) continue;
    const int code = digits_value(match->text(buffer_, 1));
    auto it = std::find_if(codes_.begin(), codes_.end(),
                           [&](const auto& e) { return e.first == m.marker; });
    if (it == codes_.end()) codes_.emplace_back(m.marker, code);
    else it->second = code;
  }

  if (completion().search(buffer_)) finished_ = true;

  lower_buffer_ = lower(buffer_);
  if (!dpkg_locked_) dpkg_locked_ = says_dpkg_locked(lower_buffer_);
  handle_question(actions);
  return actions;
}

std::vector<InstallerDialogue::Action> InstallerDialogue::on_idle() {
  std::vector<Action> actions;
  handle_question(actions);
  return actions;
}

void InstallerDialogue::handle_question(std::vector<Action>& actions) {
  const std::string& low = lower_buffer_;
  const char* questions[4] = {lm::kAdminNameQuestion, lm::kAdminPasswordQuestion, lm::kRemoteUrlQuestion,
                              lm::kConfigFileQuestion};
  for (int q = 0; q < 4; ++q) {
    if (handled_[q] || low.find(questions[q]) == std::string::npos) continue;
    handled_[q] = true;
    const size_t sent_before = actions.size();
    switch (q) {
      case 0:
        if (admin_login_.empty()) {
          actions.push_back({Action::Log, kLogNameAsk});
        } else {
          actions.push_back({Action::Send, admin_login_ + "\n"});
          actions.push_back({Action::Log, to_std(QString::fromUtf8(kLogNameAuto).arg(to_q(admin_login_)))});
        }
        break;
      case 1:
        if (admin_password_.empty()) {
          actions.push_back({Action::Log, kLogPasswordAsk});
        } else {
          actions.push_back({Action::Send, admin_password_ + "\n"});
          actions.push_back({Action::Log, kLogPasswordAuto});
        }
        break;
      case 2:
        actions.push_back({Action::Send, "\n"});
        actions.push_back({Action::Log, kLogUrlDefault});
        break;
      default:
        actions.push_back({Action::Log, kLogConfigFileAsk});
        break;
    }
    for (size_t i = sent_before; i < actions.size(); ++i)
      if (actions[i].kind == Action::Send) answered_at_ = buffer_.size();
    break;  // at most one question per turn
  }
}

CodesMap run_interactive_shell(SshConnection& connection, const std::string& command,
                               const std::optional<std::string>& sudo_password,
                               const std::string& admin_login, const std::string& admin_password,
                               const LogSink& log, AnswerQueue& answers,
                               std::chrono::seconds deadline_after, SessionControl* control) {
  using Clock = std::chrono::steady_clock;
  SessionControl defaults;
  SessionControl& ctl = control ? *control : defaults;
  SshShellChannel ch = connection.shell(kInstallerTerminalColumns, kInstallerTerminalRows);
  InstallerDialogue dialogue(sudo_password, admin_login, admin_password);
  // Shows what arrives while the session winds down, for at most `span`.
  auto show_for = [&](std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
      std::string more;
      try {
        if (ch.wait_readable(50)) more = ch.read_some(kInstallerReadMax);
      } catch (...) {
        return;
      }
      if (more.empty()) {
        if (ch.at_eof()) return;
        continue;
      }
      const std::string text = utf8_lossy(more);
      if (auto e = dialogue.log_entry(text)) log(std::move(*e));
    }
  };
  try {
    ch.write(command + "\n");
    const auto deadline = Clock::now() + deadline_after;
    auto last_heard = Clock::now();
    while (Clock::now() < deadline && !dialogue.finished() && !dialogue.sudo_refused()) {
      if (ctl.stop && ctl.stop->requested()) {
        // As the user would on the terminal: Ctrl-C, a moment for the
        // installer to end, once more for a step that ignored the first.
        ctl.stopped = true;
        log(kLogStopping);
        ch.write(std::string(1, kCtrlC));
        show_for(std::chrono::milliseconds(2000));
        ch.write(std::string(1, kCtrlC));
        show_for(std::chrono::milliseconds(1000));
        break;
      }
      std::string chunk;
      try {
        // Only a look: the turn never blocks on a read, so queued answers go
        // out within one turn.
        if (ch.wait_readable(0)) chunk = ch.read_some(kInstallerReadMax);
      } catch (...) {
        chunk.clear();
      }
      if (!chunk.empty()) {
        last_heard = Clock::now();
      } else if (Clock::now() - last_heard >= ctl.keepalive_after) {
        // A question may wait for the user for long; a server that froze or
        // vanished must not hold the window until the deadline.
        if (!ch.peer_alive(ctl.keepalive_reply_s)) {
          ctl.peer_lost = true;
          log(kLogPeerLost);
          break;
        }
        last_heard = Clock::now();
      }
      std::vector<InstallerDialogue::Action> actions =
          chunk.empty() ? dialogue.on_idle() : dialogue.on_chunk(chunk);
      // Before the chunk reaches the log: the window switches its entry
      // when it shows the question.
      answers.set_password_question(dialogue.password_question());
      for (InstallerDialogue::Action& a : actions) {
        if (a.kind == InstallerDialogue::Action::Send) ch.write(a.text);
        else log(std::move(a.text));
      }
      while (auto answer = answers.pop()) {
        ch.write(answer->text + "\n");
        if (answer->secret) log(dialogue.secret_sent(std::move(answer->text)));
      }
      std::this_thread::sleep_for(kInstallerTurnPause);
    }
    if (dialogue.sudo_refused()) show_for(std::chrono::milliseconds(1000));
    // What is already there after the end: shown, but it no longer counts.
    try {
      while (ch.wait_readable(0)) {
        const std::string more = ch.read_some(kInstallerReadMax);
        if (more.empty()) break;
        const std::string text = utf8_lossy(more);
        if (auto e = dialogue.log_entry(text)) log(std::move(*e));
      }
    } catch (...) {
    }
  } catch (...) {
    answers.set_password_question(false);
    ch.close();
    throw;
  }
  ch.close();
  answers.set_password_question(false);
  ctl.sudo_refused = dialogue.sudo_refused();
  ctl.dpkg_locked = dialogue.dpkg_locked();
  if (!dialogue.finished() && !ctl.sudo_refused && !ctl.stopped && !ctl.peer_lost) log(kLogTimeout);
  return dialogue.codes();
}

}  // namespace tavrix
