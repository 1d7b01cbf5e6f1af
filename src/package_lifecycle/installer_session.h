// The interactive installer session: one command line typed into a shell on
// a pseudo-terminal, its output copied to the run's log, sudo's prompt and
// the module installer's known questions answered (the dialogue of
// installer_dialogue.h decides), the user's answers forwarded, and the exit
// codes behind the completion markers collected.
//
// The session knows nothing of windows: it gets a log sink and an answer
// queue from the installation run.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package_lifecycle/installer_dialogue.h"
#include "package_lifecycle/run_mailbox.h"

namespace tavrix {

class SshConnection;

// Takes one log entry; callable from the worker thread.
using LogSink = std::function<void(std::string)>;

// Fixed shape of a session.
inline constexpr size_t kInstallerReadMax = 65536;
inline constexpr std::chrono::milliseconds kInstallerTurnPause{50};

// What a run tells its session beyond the command, and what the session
// reports back besides the codes.
struct SessionControl {
  const StopRequest* stop = nullptr;
  // Quiet time after which the session asks the server for a reply, and how
  // long it waits for one: a frozen or vanished server ends the session.
  std::chrono::milliseconds keepalive_after{30000};
  int keepalive_reply_s = 15;
  // Ends the installer on the server through a channel of its own, one
  // step a call (0: SIGINT, 1: SIGTERM, 2: SIGKILL), each with a bounded
  // wait there; returns those of its processes still running ("PID NAME"
  // lines; none: it has ended). May throw. Null: Ctrl-C on the terminal.
  std::function<std::vector<std::string>(int step)> end_installer;

  bool sudo_refused = false;  // sudo turned the password down (once)
  bool dpkg_locked = false;   // apt or dpkg said another process holds the lock
  std::optional<ScriptFailure> script_failure;  // dpkg said a maintainer script failed
  bool stopped = false;       // ended by the stop request
  bool peer_lost = false;     // the server stopped answering
};

// Runs `command` in a shell on a 240x60 pty over `connection` until the last
// marker with its code arrives, the shell ends or `deadline` passes, then
// drains, closes the channel and returns the codes found. The shell exits
// with the command, so nothing typed can reach a prompt after it. A queued
// answer goes out only while a question waits for the user; any other is
// refused with a log line.
// Throws SshError when the shell cannot be opened or a send fails; the
// timeout is a log line, not an error.
// `control` (optional) brings the stop request and the keep-alive timing,
// and receives how the session ended.
CodesMap run_interactive_shell(SshConnection& connection, const std::string& command,
                               const std::optional<std::string>& sudo_password,
                               const std::string& admin_login, const std::string& admin_password,
                               const LogSink& log, AnswerQueue& answers,
                               std::chrono::seconds deadline = std::chrono::seconds(1800),
                               SessionControl* control = nullptr);

// The log lines a session writes when it ends early.
inline constexpr const char* kLogPeerLost =
    "❌ Сервер перестал отвечать (нет ответа на проверку связи). Сеанс установки закрыт.";
inline constexpr const char* kLogStopping = "⚠ Прерываю установку (Ctrl-C)...";
inline constexpr const char* kLogStillRunningTerm =
    "⚠ Установщик ещё работает (%1) — завершаю его (SIGTERM)...";
inline constexpr const char* kLogStillRunningKill =
    "⚠ Установщик ещё работает (%1) — снимаю его (SIGKILL)...";
inline constexpr const char* kLogStopFailed = "⚠ Остановить установщик на сервере не удалось: %1";
inline constexpr const char* kLogAnswerRefused =
    "⚠ Ответ не отправлен: установщик сейчас не задаёт вопроса.";
inline constexpr const char* kLogShellEnded = "⚠ Сеанс установки завершился раньше установщика.";

}  // namespace tavrix
