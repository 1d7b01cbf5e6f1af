// Writing the INN line of the module's configuration on a server.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix {

class SshConnection;

// The INN as the module's file must hold it, from a value already trimmed:
// every digit in Unicode's sense (numeric type Decimal or Digit: ASCII, the
// fullwidth and other scripts' decimal digits, superscripts …) becomes its
// ASCII digit, since the module reads ASCII digits only. nullopt when any
// character is not a digit.
std::optional<QString> inn_ascii_digits(const QString& trimmed);

// `value` escaped for the replacement part of a sed "s/…/…/" command: every
// backslash, ampersand and slash gets a backslash, so sed writes the value
// character for character.
std::string sed_replacement_escape(std::string_view value);

// The bash script that makes every inn line of `target` read "inn = " and
// the value, or appends that line (creating the file) when there is none.
// Its exit status is that of sed or of the append. The value reaches the
// script only single-quoted, so nothing in it is expanded or run. A value
// with a line break (LF, CR) or NUL is refused with std::invalid_argument:
// it could not stay one line of the file.
std::string inn_edit_script_for(std::string_view target, std::string_view new_inn);

// The same script for the module's own configuration file.
std::string inn_edit_script(std::string_view new_inn);

// Runs the script on an open connection (sudo by the login rule, 60 s per
// wait) and returns its exit status and untrimmed error output. Throws what
// run_remote_bash throws.
std::pair<int, std::string> write_remote_inn(SshConnection& client, const std::string& login,
                                            const std::string& password,
                                            const std::string& new_inn);

// The INN on the server as the status entry shows it, from the
// configuration record; sudo's refusal says so (kInnSudoRefused, and
// `refused` set) instead of passing for a file without an INN. Throws
// IncompleteAnswer when the read was cut short, and what run_remote_bash
// throws.
std::string read_remote_inn(SshConnection& client, const std::string& login, const std::string& password,
                            int timeout_s = 60, bool* refused = nullptr);

// How an INN change on a server ended: the step it stopped at, with that
// step's exit status and untrimmed error output.
struct InnChangeOutcome {
  enum Step { Changed, WriteFailed, NotWritten, RestartFailed } step = Changed;
  int status = 0;
  std::string err;
};

// The whole change on an open connection: the write script, the INN read
// back (it must be the new one), the service restart. The INN editor's
// change and the INN restored after an installation both go this way.
// Throws what run_remote_bash and read_remote_inn throw.
InnChangeOutcome change_inn(SshConnection& client, const std::string& login, const std::string& password,
                            const std::string& new_inn);

}  // namespace tavrix
