#include "remote/ssh_ops.h"

#include <random>

#include "platform/text.h"
#include "remote/known_hosts.h"

namespace tavrix {

namespace {

// Reads standard input line by line up to the marker line given as $1 and
// only then runs the rest of the input as the script. sudo -S consumes the
// password line only when it prompts; when it does not (password-less sudo
// rights, a cached ticket), the password line reaches this loop and is
// thrown away unread by any shell, so it is never run or echoed.
// Constant text: no secret and nothing variable ever goes into it.
constexpr const char* kSudoWrapper =
    "while IFS= read -r l; do if [ \"$l\" = \"$1\" ]; then exec bash -s; fi; done; exit 1";

std::string single_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  q += "'";
  return q;
}

}  // namespace

std::unique_ptr<SshConnection> _ssh_connect(const ConnParams& p, int connect_timeout_s,
                                            const std::filesystem::path& known_hosts_file) {
  return SshConnection::connect(p.ip, p.port, p.login, p.password, connect_timeout_s,
                                [&](const SshHostKey& key) {
                                  check_known_host(known_hosts_file, p.ip, p.port, key);
                                });
}

CommandOutput _remote_command(SshConnection& c, const std::string& command) {
  SshExecChannel ch = c.exec(command, -1);
  // Nothing is ever written; end the input so a command that reads it
  // cannot wait forever on a call without a timeout.
  try {
    ch.close_stdin();
  } catch (const SshError&) {
  }
  CommandOutput r;
  ch.read_to_end(r.out, r.err);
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
  // An empty prompt keeps sudo's own words out of the script's error output,
  // which callers show as the reason of a failure.
  return {"sudo -S -p '' bash -c " + single_quoted(kSudoWrapper) + " tavrix " + single_quoted(marker),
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

BashResult _remote_bash(SshConnection& c, const std::string& login, const std::string& password,
                        const std::string& script, int timeout_s) {
  BashInvocation inv = bash_invocation(login, password, script, fresh_marker(password));
  return run_with_stdin(c, inv.command, inv.input, timeout_s);
}

}  // namespace tavrix
