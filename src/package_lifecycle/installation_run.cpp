// Longer than the others on purpose: one class, the run's worker, whose steps
// share the current server's connection and state, with its log texts at the
// top. Everything that stands alone lives beside it: the link's readings
// (package_link), the command lines (installer_commands), the stored log
// (stored_run_log), the session (installer_session, installer_dialogue).
#include "package_lifecycle/installation_run.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <random>
#include <cctype>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "core/ascii_url.h"
#include "core/run_logs.h"
#include "core/settings.h"
#include "core/status_cache.h"
#include "core/ui.h"
#include "package_lifecycle/package_link.h"
#include "package_lifecycle/release_discovery.h"
#include "package_lifecycle/stored_run_log.h"
#include "package_lifecycle/terminal_text.h"
#include "platform/ssh_client.h"
#include "platform/text.h"
#include "remote/inn.h"
#include "remote/module.h"
#include "remote/probe.h"
#include "remote/shell_quote.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

// The kMsg texts go through cannot_start, which shows them in a box and logs them with "❌ " in
// front, so they carry no mark of their own.
constexpr const char* kMsgNoUrl = "Не удалось определить URL для скачивания.";
constexpr const char* kMsgNoCurrentUrl =
    "Не удалось определить актуальную ссылку для скачивания.\n"
    "Укажите URL вручную: «Настройки» → «URL для скачивания ЛМ ЧЗ».";
constexpr const char* kLogNotDeb =
    "Сохранённая ссылка не похожа на .deb-файл — ищу актуальную на сайте...";
constexpr const char* kLogFoundUrl = "Найдена ссылка: ";
constexpr const char* kMsgInsecureUrl =
    "Ссылка для скачивания начинается с http://: пакет, скачанный без шифрования, могут подменить "
    "по дороге, а устанавливается он с правами root.\n"
    "Укажите ссылку https:// в «Настройки» → «URL для скачивания ЛМ ЧЗ».";
constexpr const char* kLogInsecureUrl =
    "❌ Новая ссылка начинается с http:// — такой пакет не устанавливается (нужна ссылка https://).\n";
constexpr const char* kLogNewUrl = "Новая ссылка: ";

// Texts with %1 to %3 are filled by fmt, the others are joined with + or logged as they are. A "❌"
// or "⚠" at the very start is more than decoration: OutcomeNotes picks the server's outcome by it,
// so adding, moving or indenting a mark changes the reported reason.
constexpr const char* kLogStart = "=== Начинаем установку на %1:%2 ===";
constexpr const char* kLogFile = "Файл: ";
constexpr const char* kLogFileVersion = " (версия %1)";
constexpr const char* kLogConnected = "✅ Подключено к %1:%2";
constexpr const char* kLogInnBefore = "ИНН до обновления: ";
constexpr const char* kLogInstallStart =
    "Запуск интерактивной установки (apt-get install, как в официальной инструкции).";
constexpr const char* kLogInstallAnswers =
    "Вопросы Regime admin name / Regime admin password будут отвечены автоматически из настроек "
    "сервера (если заданы).";
constexpr const char* kLogCodes = "Коды возврата: ";
constexpr const char* kLogInstalled = "Установленная версия после обновления: ";
constexpr const char* kLogInnLost = "⚠ ИНН сброшен при обновлении (было %1). Восстанавливаю...";
constexpr const char* kLogInnRestored = "✅ ИНН восстановлен: ";
constexpr const char* kLogInnRestoreFailed = "❌ Не удалось восстановить ИНН: ";
constexpr const char* kLogInnRestoreError = "❌ Ошибка восстановления ИНН: ";
constexpr const char* kReasonNotWritten =
    "ИНН не удалось записать в файл (проверьте права на /etc/regime/local.ini)";
constexpr const char* kReasonNoRestart = "не удалось перезапустить сервис: ";
constexpr const char* kLogInnUnchecked =
    "⚠ ИНН после обновления проверить не удалось: сервер не ответил на повторную проверку. "
    "ИНН не перезаписывается, сервис не перезапускается.";
constexpr const char* kLogPackageState = "  Состояние пакета по dpkg: %1";
constexpr const char* kLogDpkgLocked =
    "  ⚠ Причина: пакетный менеджер на сервере занят другим процессом — блокировка dpkg не "
    "освободилась за %1 с. Дождитесь окончания другой установки или обновления и повторите.";
constexpr const char* kLogStoppedState =
    "⚠ Установка на %1:%2 прервана. Пакет regime оставлен в состоянии: %3.";
constexpr const char* kLogStoppedBefore =
    "⚠ Установка на %1:%2 прервана до запуска установщика; пакет на сервере не менялся.";
constexpr const char* kLogRunStopped = "=== Установка прервана ===";
constexpr const char* kLogNothingLeft = "✅ Процессов установщика на сервере не осталось (apt-get, dpkg, debconf).";
constexpr const char* kLogProcessesLeft = "❌ На сервере ещё работают процессы установщика: %1.";
constexpr const char* kLogLockFree = "✅ Блокировка dpkg свободна.";
constexpr const char* kLogLockHeld = "⚠ Блокировка dpkg занята: %1.";
constexpr const char* kLogLockUnknown =
    "⚠ Свободна ли блокировка dpkg, проверить не удалось (на сервере нет программы fuser).";
constexpr const char* kLogStateUnknown =
    "❌ Проверить, остались ли на сервере процессы установщика, не удалось: %1";
constexpr const char* kLogNotStopped =
    "❌ Установку на %1:%2 остановить не удалось: установщик на сервере ещё работает. Пакет regime "
    "сейчас в состоянии: %3.";
constexpr const char* kLogStopUnchecked =
    "⚠ Установка на %1:%2 остановлена с этой стороны, но работает ли ещё установщик на сервере, "
    "неизвестно. Пакет regime сейчас в состоянии: %3.";
constexpr const char* kLogRunNotStopped =
    "=== Установка остановлена не полностью: установщик на сервере может ещё работать ===";
constexpr const char* kReasonPeerLost = "сервер перестал отвечать";
constexpr const char* kLogNoFolder = "не удалось создать временную папку на сервере";
constexpr const char* kLogDone = "✅ Установка на %1:%2 завершена (версия %3)\n";
constexpr const char* kLogVersionWarning =
    "⚠ ВНИМАНИЕ: ожидалась версия %1, фактически установлена %2.";
constexpr const char* kLogInstallerCodes = "  Коды возврата установщика: ";
constexpr const char* kLogScriptFailed =
    "❌ Сценарий пакета завершился с ошибкой: %1 script, код %2 (сообщение dpkg — в логе выше).";
constexpr const char* kLogCausesHead = "  Проверьте лог установки выше. Возможные причины:\n";
constexpr const char* kLogCauseScript = "   • ошибка сценария пакета (%1 script, код %2);\n";
constexpr const char* kLogCausesRest =
    "   • не доустановились зависимости (нет доступа к apt-репозиториям);\n"
    "   • попытка установить ту же или более старую версию;\n"
    "   • несовпадение архитектуры пакета и сервера (amd64/arm64).\n";
constexpr const char* kLogServerError = "❌ Ошибка на %1:%2: %3\n";
constexpr const char* kLogAllDone = "=== Все установки завершены ===";

constexpr const char* kLogDownloadFailed = "⚠ Скачивание не удалось (код %1).";
constexpr const char* kLogTryPage = "Пробую определить актуальную ссылку на официальном сайте...";
constexpr const char* kLogDownloadGiveUp =
    "❌ Скачивание не удалось. Проверьте доступ сервера в интернет и URL в «Настройки» → «URL для "
    "скачивания ЛМ ЧЗ».\n";
constexpr const char* kLogNotAPackage =
    "❌ Скачанный файл не является .deb-пакетом (возможно, сервер отдал HTML-страницу вместо "
    "файла).\n";
constexpr const char* kLogArchMismatch = "⚠ Скачан пакет %1, но архитектура сервера — %2.";
constexpr const char* kLogTryArch = "Пробую найти пакет нужной архитектуры на сайте...";
constexpr const char* kLogArchGiveUp =
    "❌ Не удалось найти пакет нужной архитектуры автоматически.\n"
    "  Укажите правильный URL вручную: «Настройки» → «URL для скачивания ЛМ ЧЗ».\n";

// A .deb is an ar archive, and its first 8 bytes hold "!<arch>" and a newline. The command prints
// a word either way, so the caller reads the output and not the exit status.
constexpr const char* kCmdSignature = "head -c 8 %1 | grep -q '!<arch>' && echo OK || echo BAD";
// Without dpkg the answer comes from uname, which names machines differently (x86_64 where dpkg
// says amd64), so the raw output is not fit for a direct comparison with a package name.
constexpr const char* kCmdArch = "dpkg --print-architecture 2>/dev/null || uname -m";
// The version the package itself carries in its control file.
constexpr const char* kCmdPackageVersion = "dpkg-deb -f %1 Version";
constexpr const char* kLogNoPackageVersion =
    "⚠ Версию пакета прочитать не удалось (dpkg-deb); сравниваю с версией из имени файла.";
// A folder of the login user's own (mode 700), so that no other local user
// can replace the package before root installs it and two runs on one
// server never touch each other's file.
constexpr const char* kCmdMakeFolder = "mktemp -d /tmp/tavrix-regime.XXXXXXXXXX";
// Seconds allowed for a short query; end_installer adds it on top of the time its script itself
// may wait.
constexpr int kQueryWaitS = 60;

constexpr const char* kNoValue = "—";

// One pass over the pattern, so that a "%2" inside a value stays as it is.
std::string fmt(const char* pattern, std::initializer_list<std::string> args) {
  const QString s = QString::fromUtf8(pattern);
  std::vector<QString> a;
  for (const std::string& x : args) a.push_back(to_q(x));
  // Takes one to three values. An empty list would index past the end, and a fourth value would be
  // dropped, so a longer pattern needs a case of its own.
  switch (a.size()) {
    case 1: return to_std(s.arg(a[0]));
    case 2: return to_std(s.arg(a[0], a[1]));
    default: return to_std(s.arg(a[0], a[1], a[2]));
  }
}

// What wget's exit status says, for the download's log line: "8: сайт
// загрузки ответил ошибкой"; a status with no meaning of its own stays a
// bare number.
std::string wget_status_text(int code) {
  const char* why = nullptr;
  switch (code) {
    case 3: why = "не удалось записать файл на сервере"; break;
    case 4: why = "ошибка сети: сервер не связался с сайтом загрузки"; break;
    case 5: why = "сертификат сайта загрузки не признан доверенным"; break;
    case 6: why = "сайт загрузки отклонил логин или пароль"; break;
    case 7: why = "ошибка протокола при загрузке"; break;
    case 8: why = "сайт загрузки ответил ошибкой"; break;
    // Not a status of wget: the shell gives 127 when it cannot find the command. A failed "rm"
    // ahead of wget in the same command line also ends up here, and its 1 stays a bare number.
    case 127: why = "на сервере нет программы wget"; break;
    default: break;
  }
  return why ? std::to_string(code) + ": " + why : std::to_string(code);
}

}  // namespace

// log_ is copied from the member run_log_, since `log` has been moved from by then; this needs
// run_log_ to be declared before log_ in the class.
InstallationRun::InstallationRun(InstallationDeps deps, std::vector<ServerPtr> servers,
                                 LogSink log, std::shared_ptr<AnswerQueue> answers)
    : deps_(std::move(deps)), servers_(std::move(servers)), run_log_(std::move(log)), log_(run_log_),
      answers_(std::move(answers)) {}

// Changes the link and the three values derived from it together, so that the file name, the
// expected version and the remote path cannot disagree. The path uses the folder_ of the moment,
// which is why install_on works it out again once a server's own folder exists.
void InstallationRun::use_link(const std::string& url) {
  download_url_ = url;
  basename_ = deb_basename(url);
  expected_version_ = expected_version_from_name(basename_);
  remote_deb_ = remote_deb_path(basename_, folder_);
}

void InstallationRun::show_error(const std::string& text) {
  if (!deps_.on_cannot_start) return;
  QString t = to_q(text);
  if (deps_.name_servers_in_boxes) {
    QStringList names;
    for (const ServerPtr& s : servers_) {
      const ConnParams p = conn_params(*s);
      const std::string name = s->name();
      // A server without a name, or named by its own address, is listed by the address alone;
      // otherwise the address follows the name in brackets.
      names << to_q(name.empty() || name == p.ip ? p.ip : name + " (" + p.ip + ")");
    }
    t = QStringLiteral("Установка на %1 не началась.\n").arg(names.join(QStringLiteral(", "))) + t;
  }
  deps_.on_cannot_start(t);
}

// Asks the site for the current link and returns nothing when it gives none. The link returned may
// be the very one that has just failed, so callers in a retry compare it with download_url_ before
// trying again.
std::optional<std::string> InstallationRun::refetch_download_url() {
  bool from_link = false;
  const auto info = deps_.release.read_page(&from_link);
  if (!info || info->download_url.empty()) return std::nullopt;
  // A version found in the page text alone comes back with the stored link;
  // writing that back would only risk undoing a change saved meanwhile.
  if (from_link) deps_.settings.set("lm_download_url", info->download_url);
  return info->download_url;
}

// Runs a command to its end and cannot be interrupted by the user's stop, so it suits short
// commands. The command goes to the log word for word and must not contain a password. Error
// output is only logged; the caller gets the status and standard output.
std::pair<int, std::string> InstallationRun::run_remote(const std::string& command,
                                                        int timeout_s) {
  log_("$ " + command);
  const BashResult r = run_with_stdin(*conn_, command, "", timeout_s);
  if (!trim(r.out).empty()) log_(r.out);
  if (!trim(r.err).empty()) log_(r.err);
  return {r.status, r.out};
}

// The variant for long commands such as the download: the stop request is looked at while output
// is read. An empty result means stopped, which differs from a command that ran and failed with
// its own status.
std::optional<std::pair<int, std::string>> InstallationRun::run_remote_stoppable(
    const std::string& command, int timeout_s) {
  log_("$ " + command);
  SshExecChannel ch = conn_->exec(command, timeout_s);
  try {
    // Gives the command end-of-file on its input, so that it cannot sit waiting for typing.
    // Failing to do so does not end the step; the output is read all the same.
    ch.close_stdin();
  } catch (const SshError&) {
  }
  std::string out, err;
  const bool stopped =
      ch.read_until(out, err, [this](const std::string&, const std::string&) { return stop_requested(); });
  // After a stop the command may not have ended, so its exit status is not asked for; the -1 never
  // reaches the caller, who gets an empty result.
  const int status = stopped ? -1 : ch.exit_status();
  ch.close();
  // Converted once the whole output is in, so a multi-byte character split between two reads is
  // not damaged.
  const std::string text_out = utf8_lossy(out), text_err = utf8_lossy(err);
  if (!trim(text_out).empty()) log_(text_out);
  if (!trim(text_err).empty()) log_(text_err);
  if (stopped) return std::nullopt;
  return std::make_pair(status, text_out);
}

// Downloads the package and checks it, in at most two passes. The second pass happens only when
// the first failed to download or brought the wrong architecture and the site offers a different
// link. For example, wget ends with 8, the site gives a new https link, use_link takes it over,
// and pass 2 starts from the download. False covers both failure and stop; install_on tells them
// apart by stop_requested.
bool InstallationRun::fetch_deb() {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Worked out anew in each pass, because use_link may have changed remote_deb_. The link is
    // first turned into ASCII and only then quoted for the shell.
    const std::string path = shell_word(remote_deb_);
    const auto got = run_remote_stoppable("rm -f " + path + " && wget --timeout=60 --tries=2 -O " +
                                          path + " " + shell_word(to_ascii_url(download_url_)));
    if (!got) return false;  // stopped by the user
    const int code = got->first;
    if (code != 0) {
      log_(fmt(kLogDownloadFailed, {wget_status_text(code)}));
      if (attempt == 1) {
        log_(kLogTryPage);
        const auto found = refetch_download_url();
        // The same link again would fail the same way, so this case falls through to giving up.
        if (found && *found != download_url_) {
          // A link from the site must pass the same test as the one install_thread started with,
          // because the package is installed as root.
          if (!secure_download_link(*found)) {
            log_(kLogInsecureUrl);
            return false;
          }
          use_link(*found);
          log_(kLogNewUrl + *found);
          continue;
        }
      }
      log_(kLogDownloadGiveUp);
      return false;
    }
    // wget can succeed and still have saved a web page. This is not retried with another link: the
    // run gives up on this server at once.
    const auto sig = run_remote(fmt(kCmdSignature, {path}));
    if (sig.second.find("OK") == std::string::npos) {
      log_(kLogNotAPackage);
      return false;
    }
    const auto arch = run_remote(kCmdArch);
    // Compares the server's answer with the package's file name; the package itself is not opened
    // for this.
    if (arch_mismatch(arch.second, basename_)) {
      log_(fmt(kLogArchMismatch, {basename_, server_architecture(arch.second)}));
      if (attempt == 1) {
        log_(kLogTryArch);
        const auto found = refetch_download_url();
        if (found && *found != download_url_) {
          if (!secure_download_link(*found)) {
            log_(kLogInsecureUrl);
            return false;
          }
          use_link(*found);
          log_(kLogNewUrl + *found);
          continue;
        }
      }
      log_(kLogArchGiveUp);
      return false;
    }
    return true;
  }
  // Not reached in practice: both `continue` statements need attempt == 1, so the second pass
  // returns from inside the loop.
  return false;
}

// Writes back the INN that was read before the installation. Failures become log lines and are not
// thrown, so install_with_package still goes on to compare the package version, and a lost INN
// does not by itself turn an installed package into a failed one.
void InstallationRun::restore_inn(const ServerPtr& server, const ConnParams& p,
                                  const std::string& inn_before) {
  log_(fmt(kLogInnLost, {inn_before}));
  try {
    // As the INN change does: write, read the value back, then restart, and
    // count all three; only then is the INN restored.
    const InnChangeOutcome r = change_inn(*conn_, p.login, p.password, inn_before);
    const std::string reason = trim(r.err);
    // The command's own error text is preferred; when it is blank the status stands in for it, as
    // in "код 1".
    const std::string why = reason.empty() ? "код " + std::to_string(r.status) : reason;
    if (r.step == InnChangeOutcome::WriteFailed) {
      log_(kLogInnRestoreFailed + why);
      return;
    }
    if (r.step == InnChangeOutcome::NotWritten) {
      log_(std::string(kLogInnRestoreFailed) + kReasonNotWritten);
      return;
    }
    if (r.step == InnChangeOutcome::RestartFailed) {
      log_(std::string(kLogInnRestoreFailed) + kReasonNoRestart + why);
      return;
    }
    // The probe made after the installation saw the server without its INN, so the server is
    // probed again before success is logged.
    deps_.check_server(server);
    log_(kLogInnRestored + inn_before);
  } catch (const std::exception& e) {
    log_(kLogInnRestoreError + std::string(e.what()));
  } catch (...) {
    log_(std::string(kLogInnRestoreError) + "неизвестная ошибка");
  }
}

namespace {

// Remembers the server's first failure line ("❌"), else its last warning
// ("⚠"), from what the run logs for it.
class OutcomeNotes {
 public:
  OutcomeNotes() = default;
  // The sinks made by tee hold a pointer to this object, so a copy would not receive what they
  // note.
  OutcomeNotes(const OutcomeNotes&) = delete;
  OutcomeNotes& operator=(const OutcomeNotes&) = delete;

  // A sink that notes each entry, then hands it to `to`. It must not
  // outlive the notes.
  LogSink tee(LogSink to) {
    // The note is taken first, because the text is moved away into the next sink.
    return [this, to = std::move(to)](std::string text) {
      note(text);
      to(std::move(text));
    };
  }

  std::string failure() const {
    std::lock_guard lock(mu_);
    return !failed_.empty() ? failed_ : warned_;
  }

 private:
  void note(const std::string& text) {
    static const std::string kFail = "❌", kWarn = "⚠";
    // Drops the mark, cuts at the first line break and strips leading spaces: "❌ Ошибка\nещё"
    // becomes "Ошибка".
    const auto first_line = [](std::string t, size_t skip) {
      t.erase(0, skip);
      if (auto nl = t.find('\n'); nl != std::string::npos) t.erase(nl);
      const auto start = t.find_first_not_of(' ');
      return start == std::string::npos ? std::string() : t.substr(start);
    };
    std::lock_guard lock(mu_);
    // Only a mark at the very start counts. The indented "  ⚠ Причина..." line about dpkg's lock
    // is therefore passed over and the version warning logged before it stays. With "⚠ A", "⚠ B",
    // "❌ C", "❌ D" in this order the result is "C"; without the last two it is "B".
    if (failed_.empty() && text.rfind(kFail, 0) == 0) failed_ = first_line(text, kFail.size());
    else if (text.rfind(kWarn, 0) == 0) warned_ = first_line(text, kWarn.size());
  }

  mutable std::mutex mu_;
  std::string failed_, warned_;
};

constexpr const char* kOutcomeUnknown = "установка не завершена (подробности в журнале)";

}  // namespace

// Takes one server from connection to clean-up. Errors of the work on the server are caught and
// logged here, so that the run can go on to the next one. The order of the locals matters: they
// are destroyed in reverse, so the outcome is reported first, then log_ goes back to the run's
// sink, and only then do the notes and the stored log vanish, to which log_ was still pointing.
void InstallationRun::install_on(const ServerPtr& server) {
  // The server's part of the run goes to the window (the run's own sink),
  // to the server's stored log and past the outcome's notes; the run's
  // sink itself is never changed.
  StoredRunLog stored_log(deps_.data_dir, server, *answers_);
  OutcomeNotes outcome_log;
  log_ = outcome_log.tee(stored_log.tee(run_log_));
  struct BackToRunLog {
    InstallationRun& run;
    ~BackToRunLog() { run.log_ = run.run_log_; }
  } back_to_run_log{*this};
  // Otherwise a success on the previous server would be reported for this one.
  verified_version_.reset();
  struct Report {
    InstallationRun& run;
    const ServerPtr& server;
    OutcomeNotes& log;
    ~Report() {
      if (!run.deps_.on_outcome) return;
      const ConnParams p = conn_params(*server);
      // Success means that install_with_package has set verified_version_. The text is then that
      // version; if not, it is the noted failure or warning, or the general phrase when nothing
      // was noted.
      InstallOutcome o{server->name(), p.ip, p.port, run.verified_version_.has_value(), {}};
      o.text = o.ok ? *run.verified_version_ : log.failure();
      if (o.text.empty()) o.text = kOutcomeUnknown;
      // An exception leaving this destructor would terminate the program, hence the callback is
      // not called directly.
      run_contained("install outcome", [&] { run.deps_.on_outcome(o); });
    }
  } report{*this, server, outcome_log};
  const ConnParams p = conn_params(*server);
  const std::string where_ip = p.ip;
  const std::string where_port = std::to_string(p.port);
  if (deps_.on_server) deps_.on_server(server->name(), p.ip);
  log_(fmt(kLogStart, {where_ip, where_port}));
  std::string file_line = kLogFile + basename_;
  if (!expected_version_.empty()) file_line += fmt(kLogFileVersion, {expected_version_});
  log_(file_line);

  // Declared outside the try block because the clean-up below needs both, whichever way the work
  // ended.
  std::unique_ptr<SshConnection> c;
  std::string folder;
  bool dead = false;  // a server that stopped answering gets no clean-up wait
  peer_lost_ = false;
  try {
    c = connect_to_server(p, kConnectTimeoutS, deps_.known_hosts_file);
    conn_ = c.get();
    log_(fmt(kLogConnected, {where_ip, where_port}));
    // sudo refused this password before: nothing is fetched for an
    // installer that could not run, and sudo is not asked again.
    if (uses_sudo(p.login, p.password) && sudo_refused_before(*c, p.login, p.password))
      throw std::runtime_error(sudo_refused_message(p.login));

    const auto made = run_remote(kCmdMakeFolder);
    folder = made.first == 0 ? private_folder_from(made.second) : std::string();
    if (folder.empty()) throw std::runtime_error(kLogNoFolder);
    folder_ = folder;
    // use_link built the path before this folder existed, and each server gets a folder with
    // another name.
    remote_deb_ = remote_deb_path(basename_, folder_);

    // fetch_deb returns false after a stop as well as after a failure it has already logged, so
    // the stop is asked about again before deciding what to say.
    const bool fetched = !stop_requested() && fetch_deb();
    // Stopped before the installer ran: the package on the server is as it was.
    if (stop_requested()) log_(fmt(kLogStoppedBefore, {where_ip, where_port}));
    else if (fetched) install_with_package(server, p);
  } catch (const SshTimeout& e) {
    dead = true;
    log_(fmt(kLogServerError, {where_ip, where_port, e.what()}));
  } catch (const std::exception& e) {
    log_(fmt(kLogServerError, {where_ip, where_port, e.what()}));
  } catch (...) {
    log_(fmt(kLogServerError, {where_ip, where_port, "неизвестная ошибка"}));
  }
  // Needs a connection that still works and a folder that was really made. While the installer may
  // still be running, the folder stays, since the package in it may be in use.
  if (c && !folder.empty() && !dead && !peer_lost_ && !installer_alive_) {
    // The package goes with the run; a broken connection leaves it to the
    // server's own clean-up of /tmp.
    try {
      run_with_stdin(*c, "rm -rf -- " + shell_word(folder), "", kQueryWaitS);
    } catch (...) {
    }
  }
  // Remembered in the run, because install_thread looks at it for leaving the loop and for
  // choosing the last line.
  if (stop_requested()) stopped_ = true;
  // conn_ does not own the connection, so it is cleared before `c` is closed and destroyed.
  // folder_ stops naming this server's folder for the same reason.
  conn_ = nullptr;
  folder_ = "/tmp";
  if (c) c->close();
}

namespace {
// A Debian version as dpkg writes one: a single word of its characters.
bool plausible_version(const std::string& v) {
  // Guards against taking an error message for a version. "2.6.0-848ubuntu1" begins with a digit
  // and passes, while a text beginning with "dpkg-deb:" does not.
  if (v.empty() || v.size() > 256) return false;
  for (char c : v)
    if (!shell_plain_char(c) && c != '~') return false;
  // The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can be.
  return std::isdigit(static_cast<unsigned char>(v[0])) != 0;
}
}  // namespace

// Falls back to the version from the file name when the command fails, prints something
// implausible or meets an ordinary SSH error. A timeout is passed on instead, so that install_on
// treats the server as dead.
std::string InstallationRun::read_package_version() {
  try {
    const auto [status, out] = run_remote(fmt(kCmdPackageVersion, {shell_word(remote_deb_)}), kQueryWaitS);
    const std::string v = trim(out);
    if (status == 0 && plausible_version(v)) return v;
  } catch (const SshTimeout&) {
    throw;
  } catch (const SshError&) {
  }
  log_(kLogNoPackageVersion);
  return expected_version_;
}

// Runs the installer on a package that fetch_deb has accepted and judges the result. The INN is
// read first, since the installation may wipe it; then come the interactive session, a new probe,
// the INN's restoration if needed, and last dpkg's own record, which decides about success.
void InstallationRun::install_with_package(const ServerPtr& server, const ConnParams& p) {
  const std::string where_ip = p.ip;
  const std::string where_port = std::to_string(p.port);
  SshConnection& c = *conn_;
  // What the installed version must be: the package's own, which the file
  // name need not spell out ("2.6.0-848ubuntu1", an epoch "1:").
  const std::string expected = read_package_version();

  std::string inn_before;
  try {
    const BashResult r = run_remote_bash(c, p.login, p.password, lm::kReadConfigCommand);
    // A refused password must not be tried a second time by the installer.
    if (r.sudo_refused) {
      log_(fmt(kLogServerError, {where_ip, where_port, r.err}));
      return;
    }
    inn_before = parse_inn(r.out);
  } catch (...) {
    // An unreadable INN counts as unknown. With inn_before empty, the checks after the
    // installation neither warn about the INN nor rewrite it.
    inn_before.clear();
  }
  if (!inn_before.empty()) log_(kLogInnBefore + inn_before);
  // Stopped while the package came: the installer is not started at all.
  if (stop_requested()) {
    log_(fmt(kLogStoppedBefore, {where_ip, where_port}));
    return;
  }

  const bool need_sudo = uses_sudo(p.login, p.password);
  // The same token goes into the installer's command line, the signal script and the state script,
  // which ties the last two to this run's installer. All three must get the same value.
  const std::string token = fresh_run_token();
  const std::string command =
      installer_command(remote_deb_, need_sudo, deps_.dpkg_lock_wait_s, token);
  log_(kLogInstallStart);
  log_(kLogInstallAnswers);
  // The command is logged in full; the sudo password is not part of it and goes to the session
  // separately.
  log_("$ " + command);

  SessionControl session;
  session.stop = deps_.stop.get();
  session.keepalive_after = deps_.keepalive_after;
  // Half the keepalive interval in whole seconds, but at least one: 15000 ms gives 7, and 1500 ms
  // gives 0, which is raised to 1.
  session.keepalive_reply_s =
      std::max<int>(1, static_cast<int>(deps_.keepalive_after.count() / 2000));
  // Sends one signal to the installer and returns what the script still lists afterwards. Each
  // step is harsher than the one before, and `step` must be 0, 1 or 2, as it indexes the array
  // directly. `p` and `token` are captured by reference, so the function must not be kept beyond
  // this call.
  session.end_installer = [this, &p, &token](int step) {
    static constexpr const char* kSignals[] = {"INT", "TERM", "KILL"};
    const int wait_s = std::max(1, deps_.dpkg_release_wait_s);
    // The channel must wait longer than the script does: with a release wait of 20 s the limit is
    // 80 s.
    const BashResult r = root_script(p, installer_signal_script(token, kSignals[step], wait_s),
                                     wait_s + kQueryWaitS);
    std::vector<std::string> left;
    for (size_t from = 0; from < r.out.size();) {
      // The last line may have no line break; min then turns "not found" into the end of the text.
      // "a\n\nb" gives "a" and "b", the blank line being skipped.
      const size_t nl = std::min(r.out.find('\n', from), r.out.size());
      const std::string l = trim(std::string_view(r.out).substr(from, nl - from));
      if (!l.empty()) left.push_back(l);
      from = nl + 1;
    }
    return left;
  };
  // Lives outside the block below, so that the callback has already been told false when the codes
  // are looked at.
  CodesMap codes;
  {
    // Told on every path, a failure of the session included.
    struct InstallerTold {
      const std::function<void(bool)>& tell;
      explicit InstallerTold(const std::function<void(bool)>& t) : tell(t) {
        if (tell) tell(true);
      }
      ~InstallerTold() {
        if (tell) tell(false);
      }
    } told(deps_.on_installer);
    codes = run_interactive_shell(
        c, command, need_sudo ? std::optional<std::string>(p.password) : std::nullopt,
        server->lm_admin(), server->lm_admin_password(), log_, *answers_,
        deps_.installer_deadline, &session);
  }
  log_(kLogCodes + format_codes(codes));
  // These three endings come before the probe and the version check, because after them there is
  // no finished installation to judge. The refusal is noted so that install_on's early check can
  // find it another time.
  if (session.sudo_refused) {
    note_sudo_refused(c, p.login, p.password);
    log_(fmt(kLogServerError, {where_ip, where_port, sudo_refused_message(p.login)}));
    return;
  }
  if (session.peer_lost) {
    // The exception thrown here is not the timeout type, so `dead` stays false in install_on; this
    // flag is what keeps the clean-up from using the lost connection.
    peer_lost_ = true;
    throw SshError(kReasonPeerLost);
  }
  if (session.stopped) {
    report_stopped(server, p, token);
    return;
  }

  // Must come before the cache is read, or the entry would describe the server as it was before
  // the installation.
  deps_.check_server(server);
  const ProbeStatus entry = deps_.status_cache.get(p.ip).value_or(ProbeStatus{});
  const bool probed = entry.is_online();
  log_(kLogInstalled + version_text(entry));

  // A probe that failed says nothing about the INN: rewriting it and
  // restarting the service then could only do harm.
  const std::string inn_after = entry.inn;
  if (!inn_before.empty() && !probed) log_(kLogInnUnchecked);
  else if (!inn_before.empty() && (inn_after.empty() || inn_after == kInnNone))
    restore_inn(server, p, inn_before);

  // dpkg's own word on this connection: the state and the exact version.
  const PackageStatus st = parse_package_status(run_remote_command(c, lm::kPackageStatusCommand, kQueryWaitS).out);
  // Success rests on dpkg's state and version, not on the installer's exit codes; those are only
  // logged to help explain a failure.
  if (installation_verified(expected, st.status, st.version)) {
    verified_version_ = st.version;
    log_(fmt(kLogDone, {where_ip, where_port, st.version}));
    return;
  }
  const std::string installed = st.shown_version();
  log_(fmt(kLogVersionWarning, {expected.empty() ? kNoValue : expected,
                                installed.empty() ? kNoValue : installed}));
  // Said only of a package that is present but not completely installed; for an absent one the
  // warning above already shows a dash or what shown_version gives.
  if (!st.absent() && !st.fully_installed()) log_(fmt(kLogPackageState, {st.status}));
  log_(kLogInstallerCodes + format_codes(codes));
  if (session.dpkg_locked) log_(fmt(kLogDpkgLocked, {std::to_string(deps_.dpkg_lock_wait_s)}));
  if (const auto& f = session.script_failure) {
    // The package's own script said no: that is the cause, named first.
    const std::string code = std::to_string(f->status);
    log_(fmt(kLogScriptFailed, {f->script, code}));
    log_(std::string(kLogCausesHead) + fmt(kLogCauseScript, {f->script, code}) + kLogCausesRest);
  } else {
    log_(std::string(kLogCausesHead) + kLogCausesRest);
  }
}

// Runs a script with root rights while the installer's channel may still be open. A refused
// password and a timeout go straight to the caller; other SSH errors lead to one more try over a
// new connection. The script may thus be sent twice and has to tolerate that.
BashResult InstallationRun::root_script(const ConnParams& p, const std::string& script,
                                       int timeout_s) {
  auto checked = [&](BashResult r) {
    if (r.sudo_refused) throw std::runtime_error(r.err);
    return r;
  };
  try {
    return checked(run_remote_bash(*conn_, p.login, p.password, script, timeout_s));
  } catch (const SshTimeout&) {
    throw;
  } catch (const SshError&) {
    // A server that allows no second channel beside the installer's: a
    // connection of its own.
    auto c = connect_to_server(p, kConnectTimeoutS, deps_.known_hosts_file);
    BashResult r = run_remote_bash(*c, p.login, p.password, script, timeout_s);
    c->close();
    return checked(std::move(r));
  }
}

// Called after a session the user stopped. The installer's processes, the package's state and the
// probe are handled one after another, and a failure to read either of the first two does not keep
// the rest from being reported.
void InstallationRun::report_stopped(const ServerPtr& server, const ConnParams& p,
                                     const std::string& token) {
  // Read back, not assumed: what of the installer still runs, and whether
  // dpkg's lock is free for the next installation.
  std::optional<InstallerState> st;
  try {
    st = parse_installer_state(root_script(p, installer_state_script(token), kQueryWaitS).out);
  } catch (const std::exception& e) {
    log_(fmt(kLogStateUnknown, {e.what()}));
  }
  if (st) {
    if (st->left.empty()) log_(kLogNothingLeft);
    else log_(fmt(kLogProcessesLeft, {process_list_text(st->left)}));
    if (!st->lock_known) log_(kLogLockUnknown);
    else if (st->lock_holders.empty()) log_(kLogLockFree);
    else log_(fmt(kLogLockHeld, {process_list_text(st->lock_holders)}));
  }
  // Stays a dash if the query below fails. Otherwise it holds the version, followed by dpkg's
  // status unless the package is absent.
  std::string state = "—";
  try {
    const PackageStatus ps =
        parse_package_status(run_remote_command(*conn_, lm::kPackageStatusCommand, kQueryWaitS).out);
    state = ps.shown_version();
    if (!ps.absent()) state += " — " + ps.status;
  } catch (...) {
  }
  const std::string port = std::to_string(p.port);
  // Only a state that was read and shows no processes counts as stopped. Processes still there and
  // a state that could not be read both set installer_alive_, which keeps the package folder and
  // changes the run's last line; the two differ only in the text logged.
  if (st && st->left.empty()) {
    log_(fmt(kLogStoppedState, {p.ip, port, state}));
  } else {
    installer_alive_ = true;
    log_(fmt(st ? kLogNotStopped : kLogStopUnchecked, {p.ip, port, state}));
  }
  deps_.check_server(server);
}

// The worker's body. It settles on one link for the whole run, with any failure to get one treated
// like an empty link, and then takes the servers one by one.
void InstallationRun::install_thread() {
  std::string url;
  try {
    url = deps_.release.get_latest_lm_info(true).download_url;
  } catch (...) {
    url.clear();
  }
  // A run that cannot start says why in its window as well, and ends there.
  auto cannot_start = [this](const char* why) {
    show_error(why);
    log_(std::string("❌ ") + why);
    log_(kLogAllDone);
  };
  if (url.empty()) {
    cannot_start(kMsgNoUrl);
    return;
  }
  if (!link_ends_with_deb(url)) {
    log_(kLogNotDeb);
    const auto found = refetch_download_url();
    if (!found) {
      cannot_start(kMsgNoCurrentUrl);
      return;
    }
    // The replacement goes on to the https check below, which is why that check comes after this
    // block.
    url = *found;
    log_(kLogFoundUrl + url);
  }
  if (!secure_download_link(url)) {
    cannot_start(kMsgInsecureUrl);
    return;
  }
  use_link(url);

  // A failed server does not end the loop; only a stop does. If fetch_deb switched to another
  // link, the servers after it start with that link.
  for (const ServerPtr& server : servers_) {
    install_on(server);
    if (stopped_ || stop_requested()) break;
  }

  // The order of the cases matters: an installer that may still run also belongs to a stopped run,
  // and the plain "прервана" line would hide it.
  log_(installer_alive_                ? kLogRunNotStopped
       : stopped_ || stop_requested() ? kLogRunStopped
                                      : kLogAllDone);
  // The posted function may run after this object is gone, so it takes the host's address and not
  // `this`.
  UiHost* ui = &deps_.ui;
  post_to_ui([ui] { ui->refresh_status_text(); });
}

}  // namespace tavrix
