// The installer dialogue: what each chunk of the installer's terminal output
// makes the session log and send. sudo's prompt and the module installer's
// known questions are answered from the server's record, the rest waits for
// the user; the completion markers' exit codes are collected.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

// Marker text to exit code, in the order in which each marker was first found.
using CodesMap = std::vector<std::pair<std::string, int>>;

// A package maintainer script that failed: its kind as dpkg names it
// ("post-installation") and its exit status.
struct ScriptFailure {
  std::string script;
  int status = 0;
};

// The module installer's known questions (the table in the dialogue gives
// their texts and the order they are handled in).
enum class InstallerQuestion { AdminName, AdminPassword, RemoteUrl, ConfigFile };
inline constexpr size_t kInstallerQuestionCount = 4;

// Fixed shape of a session's terminal and the installer's markers.
inline constexpr int kInstallerTerminalColumns = 240;
inline constexpr int kInstallerTerminalRows = 60;
inline constexpr const char* kAptStatusMarker = "__APT_RC__";
inline constexpr const char* kFixStatusMarker = "__FIX_RC__";
inline constexpr const char* kConfigureStatusMarker = "__CFG_RC__";

// The decisions of a session, without the channel: what each chunk of output
// makes the session log and send, in order. Exposed for tests that need
// chunk boundaries a real terminal cannot be made to produce.
//
// Each chunk is searched once, together with the last few characters before
// it (as many as the longest pattern has), so a turn costs what it reads and
// a prompt split across reads is still found; nothing older is kept.
class InstallerDialogue {
 public:
  // `sudo_password` nothing: sudo's prompt is never answered.
  InstallerDialogue(std::optional<std::string> sudo_password, std::string admin_login,
                    std::string admin_password);

  struct Action {
    enum Kind { Log, Send } kind;
    std::string text;  // a log entry, or the exact bytes to send
  };
  // One turn with data: the chunk's bytes as read from the channel.
  std::vector<Action> on_chunk(std::string_view bytes);
  // A turn without data: a question that had to wait behind another one of
  // the same chunk is handled now, instead of waiting for more output that
  // may never come (the installer then waits for that very answer).
  std::vector<Action> on_idle();

  bool finished() const { return finished_; }
  const CodesMap& codes() const { return codes_; }
  // The output ends in a password question that the session did not answer
  // itself: the user's next answer is a secret.
  bool password_question() const;
  // A question waits for the user's answer: one the session logged with
  // "❓", a password question it did not answer, a prompt (a line ending in
  // ":", "?", "]", ")" or ">") after which the output stayed quiet for a
  // moment, or any output at all after which it stayed quiet for about two
  // seconds, whatever its last line ends with. Nothing waits once the
  // installer has finished, or before it said anything since the last answer.
  bool user_question() const;
  // The installer's last line as the terminal shows it: the line being
  // written, or the last one finished when that is blank.
  std::string last_output_line() const;
  // The user's answer to the waiting question was sent.
  void user_answered();
  // A secret answer the user sent: logged as "→ ******", and masked in all
  // output logged after it.
  std::string secret_sent(std::string secret);
  // Output as it may be logged: every password the session knows masked.
  std::string masked(std::string text) const;
  // A chunk of output as one log entry: masked, white space trimmed at its
  // end but a final carriage return kept (a progress line the next entry
  // writes over); nothing for a blank chunk, except "\n" when it ends such
  // a progress line.
  std::optional<std::string> log_entry(const std::string& text);
  // The line the session typed into the shell. The run's log has it once
  // already, so the terminal's echo of it (alone, or after the shell's
  // prompt), the shell's bare prompt lines and the shell's own "exit" once
  // the installer is done are not logged.
  void sent_line(const std::string& line);
  // The installer was ended from outside: the shell's "exit" that follows
  // is not logged either.
  void installer_ended() { installer_done_ = true; }
  // Output held back as the possible beginning of that echo, as a log
  // entry: for the end of the run.
  std::optional<std::string> held_entry();
  // sudo asked again after its answer: the password was refused. The
  // session then interrupts sudo (one try only) and ends.
  bool sudo_refused() const { return sudo_refused_; }
  // The output said that another process holds the dpkg lock.
  bool dpkg_locked() const { return dpkg_locked_; }
  // dpkg asked about a changed configuration file.
  bool config_file_asked() const { return asked_[static_cast<size_t>(InstallerQuestion::ConfigFile)]; }
  // A package maintainer script failed (the first one dpkg named).
  const std::optional<ScriptFailure>& script_failure() const { return script_failure_; }

 private:
  std::optional<std::string> sudo_password_;
  std::string admin_login_;
  std::string admin_password_;
  bool sudo_answered_;
  bool saw_sudo_word_ = false;
  bool saw_password_word_ = false;
  bool asked_[kInstallerQuestionCount] = {};
  bool handled_[kInstallerQuestionCount] = {};
  bool finished_ = false;
  bool sudo_refused_ = false;
  bool dpkg_locked_ = false;
  bool open_line_ = false;  // the last entry ended in a carriage return
  bool ask_pending_ = false;  // a "❓" question is not answered yet
  int quiet_turns_ = 0;       // turns without output since the last chunk
  bool said_since_answer_ = false;  // output beyond white space since the last answer
  std::string last_full_line_;      // the last finished line that was not blank
  std::optional<ScriptFailure> script_failure_;
  std::string scan_line_;  // the unfinished line, for the whole-line checks
  void scan_lines(const std::string& text);
  // Consecutive identical lines: the line, and how often it came.
  std::string repeat_line_;
  int repeat_count_ = 0;
  std::string collapse_repeats(const std::string& text);
  size_t sudo_answer_at_ = std::string::npos;  // received_ when sudo was answered
  void handle_question(std::vector<Action>& actions);
  void continue_marker(std::string_view text);

  std::string tail_;       // the end of what came before, for matches across reads
  std::string last_line_;  // the output after its last line feed
  size_t received_ = 0;    // bytes of text so far
  size_t answered_at_ = std::string::npos;  // received_ when the session last sent an answer
  std::vector<std::string> secrets_;
  std::string sent_line_;      // the command line typed, trimmed
  std::string prompt_;         // the shell's prompt, once its echo showed it
  bool installer_done_ = false;  // the last marker went by in the log
  bool after_dropped_ = false;   // the last line seen was left out
  // The command line's echo has not shown yet; a read's unfinished last
  // line (maybe the prompt, or part of the echo) is held back until the next
  // read completes it, or the output stays quiet.
  bool echo_pending_ = false;
  std::string held_;
  std::string without_shell_lines(const std::string& text);
  CodesMap codes_;
  // The marker whose digits ran to the end of the last read: more digits at
  // the start of the next read belong to its number.
  int open_marker_ = -1;
  long long open_value_ = 0;
};

// The log line when sudo refused the password.
inline constexpr const char* kLogSudoRefused =
    "❌ sudo отклонил пароль (сделана одна попытка, чтобы не заблокировать учётную запись). "
    "Проверьте пароль в настройках сервера.";

// Ctrl-C as the terminal sends it.
inline constexpr char kCtrlC = '\x03';

// The text with the program's white space removed at its end only.
std::string rtrim_space(std::string_view utf8);

}  // namespace tavrix
