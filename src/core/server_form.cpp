/*
 * Checks typed connection values: validate_server_form trims them, reports the first problem as a
 * text and otherwise returns the cleaned values, leaving the port to parse_port.
 */
#include "core/server_form.h"

#include "platform/text.h"

namespace tavrix {

std::optional<int> parse_port(const QString& t) {
  if (t.isEmpty()) return 22;
  qsizetype i = 0;
  if (t[0] == u'+' || t[0] == u'-') i = 1;
  if (i >= t.size()) return std::nullopt;
  long long v = 0;
  for (; i < t.size(); ++i) {
    // Decimal digits of any script count, as a number parser of Unicode text does.
    const int d = t[i].digitValue();
    if (d < 0 || t[i].category() != QChar::Number_DecimalDigit) return std::nullopt;
    v = v * 10 + d;
    // Stops long digit strings before v can overflow, while leading zeros still pass: 00022 gives
    // 22.
    if (v > 1000000) return std::nullopt;
  }
  // A minus sign parses but then fails the range, -0 included.
  if (t[0] == u'-') v = -v;
  if (v < 1 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

std::variant<ValidServerForm, QString> validate_server_form(const ServerForm& f) {
  ValidServerForm v;
  v.name = trim(f.name);
  v.ip = trim(f.ip);
  const QString port = trim(f.port);
  v.login = trim(f.login);
  v.password = trim(f.password);
  if (v.ip.isEmpty() || v.login.isEmpty() || v.password.isEmpty()) return kMsgRequired;
  const auto p = parse_port(port);
  if (!p) return kMsgPort;
  v.port = *p;
  if (v.name.isEmpty()) v.name = v.ip;
  return v;
}

}  // namespace tavrix
