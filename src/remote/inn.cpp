/*
 * Reads and changes the INN setting in a remote configuration file by composing bash text here and
 * running it over an open SSH connection. The new value passes through two layers of protection,
 * first escaped for sed and then quoted for the shell. A change runs as write, read back, restart
 * and stops at the first step that does not succeed, so the service is restarted after the file
 * has been seen to hold the new value.
 */
#include "remote/inn.h"

#include <QList>
#include <stdexcept>

#include "remote/module.h"
#include "remote/probe.h"
#include "remote/shell_quote.h"
#include "remote/ssh_ops.h"

namespace tavrix {

std::optional<QString> inn_ascii_digits(const QString& trimmed) {
  QString ascii;
  // Walking code points rather than UTF-16 units keeps a digit outside the Basic Multilingual
  // Plane whole; its two surrogates would each fail the digit test.
  for (char32_t c : trimmed.toUcs4()) {
    const int d = QChar::digitValue(c);
    if (d < 0 || d > 9) return std::nullopt;
    ascii += QChar(u'0' + d);
  }
  return ascii;
}

std::string sed_replacement_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '&' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string inn_edit_script_for(std::string_view target, std::string_view new_inn) {
  // The length 3 is given because the set contains NUL, where a plain C string would end.
  if (new_inn.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    throw std::invalid_argument("в значении ИНН есть перевод строки");
  const std::string line = std::string(lm::kInnLinePrefix) + std::string(new_inn);
  // The sed program is built here and handed to the shell as one quoted word;
  // the "I" flag makes the whole-line pattern ignore case like the grep test.
  const std::string sed_program = std::string("s/") + lm::kInnWholeLinePattern + "/" +
                                  sed_replacement_escape(line) + "/I";
  std::string s;
  s += "target=" + shell_quote(target) + "\n";
  // A missing file makes grep fail as well, so control reaches the append branch, whose >> creates
  // the file.
  s += "if grep -qiE " + shell_quote(lm::kInnLinePattern) + " \"$target\" 2>/dev/null; then\n";
  s += "  sed -i -E " + shell_quote(sed_program) + " \"$target\"\n";
  s += "else\n";
  // A last line without its line break must not swallow the new line.
  s += "  if [ -s \"$target\" ] && [ -n \"$(tail -c 1 \"$target\")\" ]; then "
       "printf '\\n' >> \"$target\"; fi\n";
  s += "  printf '%s\\n' " + shell_quote(line) + " >> \"$target\"\n";
  s += "fi\n";
  return s;
}

std::string inn_edit_script(std::string_view new_inn) {
  return inn_edit_script_for(lm::kConfigPath, new_inn);
}

std::pair<int, std::string> write_remote_inn(SshConnection& client, const std::string& login,
                                            const std::string& password,
                                            const std::string& new_inn) {
  BashResult r = run_remote_bash(client, login, password, inn_edit_script(new_inn));
  return {r.status, std::move(r.err)};
}

std::string read_remote_inn(SshConnection& client, const std::string& login, const std::string& password,
                            int timeout_s, bool* refused) {
  const BashResult r = run_remote_bash(client, login, password, lm::kReadConfigRecordCommand, timeout_s);
  if (refused) *refused = r.sudo_refused;
  if (r.sudo_refused) return kInnSudoRefused;
  return inn_for_status(parse_inn(config_record_answer(r.out, r.status)));
}

InnChangeOutcome change_inn(SshConnection& client, const std::string& login, const std::string& password,
                            const std::string& new_inn) {
  if (auto [status, err] = write_remote_inn(client, login, password, new_inn); status != 0)
    return {InnChangeOutcome::WriteFailed, status, std::move(err)};
  // Both sides go through inn_for_status, so an empty new value matches a file with no value. A
  // refused sudo returns its own text, which differs from the number and ends here as NotWritten.
  if (read_remote_inn(client, login, password) != inn_for_status(new_inn)) return {InnChangeOutcome::NotWritten, 0, {}};
  BashResult r = run_remote_bash(client, login, password, lm::kRestartCommand);
  if (r.status != 0) return {InnChangeOutcome::RestartFailed, r.status, std::move(r.err)};
  return {};
}

}  // namespace tavrix
