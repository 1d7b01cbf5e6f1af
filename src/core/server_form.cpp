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
    if (v > 1000000) return std::nullopt;
  }
  if (t[0] == u'-') v = -v;
  if (v < 1 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

bool is_forbidden_char(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x061C: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
      return true;
    default:
      return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  }
}

bool has_forbidden_chars(const QString& text) {
  for (char32_t c : text.toUcs4())
    if (is_forbidden_char(c)) return true;
  return false;
}

QString clean_name(const QString& text) {
  QList<char32_t> out;
  bool gap = false;
  for (char32_t c : text.toUcs4()) {
    if (!is_forbidden_char(c)) {
      if (gap && !is_space(c) && !out.isEmpty() && !is_space(out.back())) out.push_back(U' ');
      gap = false;
      out.push_back(c);
    } else if (is_space(c)) {
      gap = true;
    }
  }
  return trim(QString::fromUcs4(out.constData(), out.size()));
}

std::variant<ValidServerForm, QString> validate_server_form(const ServerForm& f) {
  ValidServerForm v;
  v.name = clean_name(f.name);
  v.ip = trim(f.ip);
  const QString port = trim(f.port);
  v.login = trim(f.login);
  v.password = trim(f.password);
  if (v.ip.isEmpty() || v.login.isEmpty() || v.password.isEmpty()) return kMsgRequired;
  if (has_forbidden_chars(v.ip) || has_forbidden_chars(v.login)) return kMsgControlChars;
  const auto p = parse_port(port);
  if (!p) return kMsgPort;
  v.port = *p;
  if (v.name.isEmpty()) v.name = v.ip;
  return v;
}

}  // namespace tavrix
