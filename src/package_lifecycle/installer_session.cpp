#include "package_lifecycle/installer_session.h"

#include <QString>
#include <thread>

#include "platform/ssh_client.h"
#include "platform/text.h"

namespace tavrix {

namespace {

constexpr const char* kLogTimeout = "⚠ Процесс установки прерван по таймауту.";

}  // namespace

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
  bool shell_ended = false;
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
  // The installer is no child of the terminal's foreground: it gets its
  // signals on the server, each one harder than the last.
  auto end_on_server = [&] {
    dialogue.installer_ended();
    for (int step = 0; step < 3; ++step) {
      std::vector<std::string> left;
      try {
        left = ctl.end_installer(step);
      } catch (const std::exception& e) {
        log(to_std(QString::fromUtf8(kLogStopFailed).arg(to_q(e.what()))));
        break;
      }
      show_for(std::chrono::milliseconds(100));
      if (left.empty()) break;
      if (step < 2) {
        std::string names;
        for (const std::string& l : left) {
          const size_t sp = l.find(' ');
          if (!names.empty()) names += ", ";
          names += sp == std::string::npos ? l : l.substr(sp + 1);
        }
        log(to_std(QString::fromUtf8(step == 0 ? kLogStillRunningTerm : kLogStillRunningKill)
                       .arg(to_q(names))));
      }
    }
    // What the installer's end printed, until the shell closes.
    show_for(std::chrono::milliseconds(1000));
  };
  bool timed_out = false;
  try {
    // The shell ends with the command line, so that nothing typed after the
    // installer can reach a prompt. One line: an "exit" of its own would sit
    // in the terminal's input, where the command could read it.
    dialogue.sent_line(command + "; exit");
    ch.write(command + "; exit\n");
    const auto deadline = Clock::now() + deadline_after;
    auto last_heard = Clock::now();
    while (Clock::now() < deadline && !dialogue.finished() && !dialogue.sudo_refused()) {
      if (ctl.stop && ctl.stop->requested()) {
        ctl.stopped = true;
        log(kLogStopping);
        if (!ctl.end_installer) {
          // As the user would on the terminal: Ctrl-C, a moment for the
          // installer to end, once more for a step that ignored the first.
          ch.write(std::string(1, kCtrlC));
          show_for(std::chrono::milliseconds(2000));
          ch.write(std::string(1, kCtrlC));
          show_for(std::chrono::milliseconds(1000));
          break;
        }
        end_on_server();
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
      } else if (ch.at_eof()) {
        log(kLogShellEnded);
        shell_ended = true;
        break;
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
      const bool waiting = dialogue.user_question();
      answers.set_question({waiting, dialogue.password_question(),
                            waiting ? dialogue.last_output_line() : std::string()});
      for (InstallerDialogue::Action& a : actions) {
        if (a.kind == InstallerDialogue::Action::Send) ch.write(a.text);
        else log(std::move(a.text));
      }
      // One answer per waiting question; one typed ahead (or a second
      // Enter) would be read by whatever asks next.
      while (auto answer = answers.pop()) {
        if (!dialogue.user_question()) {
          log(kLogAnswerRefused);
          continue;
        }
        ch.write(answer->text + "\n");
        dialogue.user_answered();
        answers.set_question({});
        answers.sent(*answer);
        if (answer->secret) log(dialogue.secret_sent(std::move(answer->text)));
      }
      std::this_thread::sleep_for(kInstallerTurnPause);
    }
    if (dialogue.sudo_refused()) show_for(std::chrono::milliseconds(1000));
    timed_out = !dialogue.finished() && !dialogue.sudo_refused() && !ctl.stopped && !ctl.peer_lost &&
                !shell_ended;
    if (timed_out && ctl.end_installer) {
      // Nobody answered in time: the installer must not wait on, holding
      // dpkg's lock, once nobody can answer it any more.
      log(kLogTimeout);
      end_on_server();
    }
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
    if (auto e = dialogue.held_entry()) log(std::move(*e));
  } catch (...) {
    answers.set_question({});
    ch.close();
    throw;
  }
  ch.close();
  answers.set_question({});
  // Typed while the session wound down: never written.
  while (answers.pop()) log(kLogAnswerRefused);
  ctl.sudo_refused = dialogue.sudo_refused();
  ctl.dpkg_locked = dialogue.dpkg_locked();
  ctl.script_failure = dialogue.script_failure();
  if (timed_out && !ctl.end_installer) log(kLogTimeout);
  return dialogue.codes();
}

}  // namespace tavrix
