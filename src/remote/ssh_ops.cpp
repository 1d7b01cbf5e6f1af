#include "remote/ssh_ops.h"

#include <QCryptographicHash>
#include <map>
#include <mutex>
#include <random>

#include "platform/text.h"
#include "remote/known_hosts.h"
#include "remote/shell_quote.h"

namespace tavrix {

namespace {

// Reads standard input line by line up to the marker line given as $1 and
// only then runs the rest of the input as the script. sudo -S consumes the
// password line only when it prompts; when it does not (password-less sudo
// rights, a cached ticket), the password line reaches this loop and is
// thrown away unread by any shell, so it is never run or echoed.
// Constant text: no secret and nothing variable ever goes into it.
// It first says that sudo let it run, so that the script is sent only then.
constexpr const char* kSudoWrapper =
    "printf '%s-ready\\n' \"$1\"; "
    "while IFS= read -r l; do if [ \"$l\" = \"$1\" ]; then exec bash -s; fi; done; exit 1";

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void erase_all(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
}

// The refused passwords: by server and login, the password's digest (the
// password itself is kept nowhere else for this).
std::mutex refusals_mu;
std::map<std::string, QByteArray>& refusals() {
  static std::map<std::string, QByteArray> all;
  return all;
}

std::string refusal_key(const SshConnection& c, const std::string& login) {
  return c.peer() + "\n" + login;
}

QByteArray digest_of(const std::string& password) {
  return QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha256);
}

}  // namespace

void note_sudo_refused(const SshConnection& c, const std::string& login, const std::string& password) {
  std::lock_guard lock(refusals_mu);
  refusals()[refusal_key(c, login)] = digest_of(password);
}

bool sudo_refused_before(const SshConnection& c, const std::string& login, const std::string& password) {
  std::lock_guard lock(refusals_mu);
  auto it = refusals().find(refusal_key(c, login));
  return it != refusals().end() && it->second == digest_of(password);
}

std::unique_ptr<SshConnection> connect_to_server(const ConnParams& p, int connect_timeout_s,
                                            const std::filesystem::path& known_hosts_file) {
  return SshConnection::connect(p.ip, p.port, p.login, p.password, connect_timeout_s,
                                [&](const SshHostKey& key) {
                                  check_known_host(known_hosts_file, p.ip, p.port, key);
                                });
}

std::variant<SshHostKey, std::string> fetch_offered_host_key(const std::string& ip, int port,
                                                             int connect_timeout_s) {
  std::optional<SshHostKey> offered;
  try {
    // No user name or password of the record: nothing but the handshake runs.
    SshConnection::connect(ip, port, "tavrix", "", connect_timeout_s, [&](const SshHostKey& key) {
      offered = key;
      throw SshError("host key read");  // ends the handshake here
    });
  } catch (const SshError& e) {
    if (offered) return *offered;
    return std::string(e.what());
  }
  if (offered) return *offered;
  return std::string("сервер не предъявил ключ");
}

CommandOutput run_remote_command(SshConnection& c, const std::string& command, int timeout_s) {
  SshExecChannel ch = c.exec(command, timeout_s);
  // Queries that answer in moments: a server that keeps trickling output
  // does not hold the worker for the general deadline.
  ch.set_limits(kSshMaxCommandOutput, std::chrono::seconds(kRemoteCommandDeadlineS));
  // Nothing is ever written; end the input so a command that reads it
  // cannot wait forever on a call without a timeout.
  try {
    ch.close_stdin();
  } catch (const SshError&) {
  }
  CommandOutput r;
  ch.read_to_end(r.out, r.err);
  r.status = ch.exit_status();
  if (!is_valid_utf8(r.out) || !is_valid_utf8(r.err))
    throw SshError("Ответ сервера на команду не является текстом в кодировке UTF-8");
  return r;
}

bool uses_sudo(const std::string& login, const std::string& password) {
  return login != "root" && !password.empty();
}

BashInvocation bash_invocation(const std::string& login, const std::string& password,
                               const std::string& script, const std::string& marker) {
  if (!uses_sudo(login, password)) return {"bash -s", script};
  // A prompt of our own: counted to see a refusal, then cut out of the error
  // output, which callers show as the reason of a failure.
  return {"sudo -S -p " + shell_quote(kSudoPromptMark) + " bash -c " + shell_quote(kSudoWrapper) +
              " tavrix " + shell_quote(marker),
          password + "\n" + marker + "\n" + script};
}

std::string fresh_marker(const std::string& password) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  for (;;) {
    std::string m = "tavrix-end-of-password-";
    for (int i = 0; i < 8; ++i) {
      unsigned v = rd();
      for (int j = 0; j < 4; ++j) {
        m += kHex[v & 0xF];
        m += kHex[(v >> 4) & 0xF];
        v >>= 8;
      }
    }
    if (m != password) return m;
  }
}

BashResult run_with_stdin(SshConnection& c, const std::string& command, const std::string& input,
                          int timeout_s) {
  SshExecChannel ch = c.exec(command, timeout_s);
  // A command that stops reading early is its own business: its exit
  // status and error output tell the caller.
  try {
    if (!input.empty()) ch.write(input);
    ch.close_stdin();
  } catch (const SshError&) {
  }
  std::string out, err;
  ch.read_to_end(out, err);
  int status = ch.exit_status();
  return {status, utf8_lossy(out), utf8_lossy(err)};
}

std::string sudo_refused_message(const std::string& login) {
  return "sudo отклонил пароль пользователя " + login +
         " (сделана одна попытка, чтобы не заблокировать учётную запись). Проверьте пароль в "
         "настройках сервера.";
}

BashResult run_remote_bash(SshConnection& c, const std::string& login, const std::string& password,
                        const std::string& script, int timeout_s) {
  const std::string marker = fresh_marker(password);
  BashInvocation inv = bash_invocation(login, password, script, marker);
  if (!uses_sudo(login, password)) return run_with_stdin(c, inv.command, inv.input, timeout_s);
  if (sudo_refused_before(c, login, password)) return {1, "", sudo_refused_message(login), true};

  // sudo reads one line per try from this same input. Only the password goes
  // first; the rest follows once the wrapper says sudo let it run. A second
  // prompt means the password was refused: end of input then ends sudo after
  // that one try (with everything sent at once, the marker and the script's
  // first line would be tried as passwords too, three failures in all).
  SshExecChannel ch = c.exec(inv.command, timeout_s);
  const std::string ready = marker + "-ready\n";
  std::string out, err;
  try {
    ch.write(password + "\n");
  } catch (const SshError&) {
  }
  bool refused = false;
  const bool reached = ch.read_until(out, err, [&](const std::string& o, const std::string& e) {
    if (o.find(ready) != std::string::npos) return true;
    refused = count_of(e, kSudoPromptMark) >= 2;
    return refused;
  });
  const bool running = reached && !refused;
  try {
    if (running) ch.write(marker + "\n" + script);
    ch.close_stdin();
  } catch (const SshError&) {
  }
  ch.read_to_end(out, err);
  if (auto at = out.find(ready); at != std::string::npos) out.erase(at, ready.size());
  erase_all(err, kSudoPromptMark);
  BashResult r{ch.exit_status(), utf8_lossy(out), utf8_lossy(err)};
  if (refused) {
    note_sudo_refused(c, login, password);
    r.sudo_refused = true;
    r.err = sudo_refused_message(login);
    if (r.status == 0) r.status = 1;
  }
  return r;
}

}  // namespace tavrix
