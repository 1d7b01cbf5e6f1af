// Opening SSH connections to servers and running commands and scripts on them.
// Everything here blocks: worker threads only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "core/registry.h"
#include "platform/ssh_client.h"

namespace tavrix {

// Opens and authenticates; throws SshError with a text on any failure. Host key checked
// against `known_hosts_file` (known_hosts in the data directory).
std::unique_ptr<SshConnection> connect_to_server(const ConnParams& p, int connect_timeout_s,
                                            const std::filesystem::path& known_hosts_file);

// The host key the server at ip:port presents now, read in the handshake
// (the connection ends there: no login is sent, nothing is recorded); or why
// it could not be read.
std::variant<SshHostKey, std::string> fetch_offered_host_key(const std::string& ip, int port,
                                                             int connect_timeout_s);

// The whole of a plain command, however steadily its output keeps coming.
inline constexpr int kRemoteCommandDeadlineS = 120;

struct CommandOutput {
  std::string out;
  std::string err;
  int status = -1;  // as the server reported it; -1 when it reported none
};
// Plain command, nothing written to stdin (which is closed at once), stdout then stderr read to
// their ends, strict UTF-8 (invalid bytes -> SshError). `timeout_s` bounds opening the channel and
// each wait for data (SshTimeout); negative: no bound. However steadily data comes, at most
// kSshMaxCommandOutput bytes within kRemoteCommandDeadlineS.
CommandOutput run_remote_command(SshConnection& c, const std::string& command, int timeout_s = -1);

struct BashResult {
  int status;
  std::string out;
  std::string err;
  // sudo turned the password down. It was tried exactly once: its second
  // prompt gets end of input instead of another line. `err` then holds
  // sudo_refused_message() and nothing of the script ran.
  bool sudo_refused = false;
};

// What a refused sudo password reads as, for every caller.
std::string sudo_refused_message(const std::string& login);

// Passwords that sudo refused, kept for the program's run per server (its
// address, port and host key) and login: each refused try counts towards a
// lock-out, so a password refused once is never offered to sudo there again
// until it changes. run_remote_bash records and honours them itself; an
// operation that answers sudo on its own (the installer's terminal) records
// what it saw with note_sudo_refused.
void note_sudo_refused(const SshConnection& c, const std::string& login, const std::string& password);
bool sudo_refused_before(const SshConnection& c, const std::string& login, const std::string& password);
// bash script, sudo by the rule (login != "root" exactly and password non-empty); password only on
// stdin; timeout per wait (read without data for timeout_s -> SshError timeout); -1 when no exit
// status; invalid UTF-8 dropped; texts not trimmed. A password that sudo refused before on this
// server and login is not sent again: the result is the refusal at once, nothing run.
BashResult run_remote_bash(SshConnection& c, const std::string& login, const std::string& password,
                        const std::string& script, int timeout_s = 60);

// Runs `command` with `input` written to its standard input (then closed);
// timeout per wait as for run_remote_bash (a negative timeout waits without
// bound); output decoded as UTF-8 with invalid bytes dropped; status -1 when
// the server reported none. Throws SshError when the channel cannot be
// opened or a read times out or breaks; write errors are ignored.
BashResult run_with_stdin(SshConnection& c, const std::string& command, const std::string& input,
                          int timeout_s);

// --- pure parts, exposed for tests -----------------------------------------

// Whether run_remote_bash goes through sudo for this login and password.
bool uses_sudo(const std::string& login, const std::string& password);

// The command line and input of run_remote_bash. With sudo the password reaches
// sudo on standard input; a fixed wrapper then says "<marker>-ready" on its
// output, throws away everything up to `marker` (the password too, when sudo
// did not ask for it) and only then runs the rest as the script. The marker
// must differ from the password. sudo prompts with kSudoPromptMark, so a
// second prompt (a refused password) is seen before anything more is sent.
struct BashInvocation {
  std::string command;
  std::string input;
};
inline constexpr const char* kSudoPromptMark = "[tavrix-sudo-password]";
BashInvocation bash_invocation(const std::string& login, const std::string& password,
                               const std::string& script, const std::string& marker);

// A fresh random marker line for bash_invocation, never equal to `password`.
std::string fresh_marker(const std::string& password);

}  // namespace tavrix
