/*
 * Checks the text fields of a server form and turns them into typed values, or into one Russian
 * message for the user. validate_server_form trims the fields and runs the checks in order,
 * stopping at the first problem. The address is tried as IPv6, IPv4 or a host name according to
 * the characters it holds, and a refusal tries to say how to write it properly. Nothing here
 * resolves names or touches the network.
 */
#include "core/server_form.h"

#include <QUrl>

#include "platform/text.h"

namespace tavrix {

// Empty text means port 22. One leading sign is allowed, so "+022" gives 22, while "-5" parses as
// a number and then fails the range check. Spaces are refused; the caller trims first.
std::optional<int> parse_port(const QString& t) {
  if (t.isEmpty()) return 22;
  qsizetype i = 0;
  if (t[0] == u'+' || t[0] == u'-') i = 1;
  if (i >= t.size()) return std::nullopt;
  long long v = 0;
  for (; i < t.size(); ++i) {
    // Decimal digits of any script count, as a number parser of Unicode text does.
    const int d = t[i].digitValue();
    // Both tests are needed: a character can carry a digit value without being a decimal digit, as
    // a superscript two does.
    if (d < 0 || t[i].category() != QChar::Number_DecimalDigit) return std::nullopt;
    v = v * 10 + d;
    // Stopping here keeps long input from overflowing: the value was at most 1000000 before the
    // step, so it cannot pass 10000009. Leading zeros are harmless, however many there are.
    if (v > 1000000) return std::nullopt;
  }
  if (t[0] == u'-') v = -v;
  if (v < 1 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

// Covers control characters, the Unicode line and paragraph separators, and the invisible marks
// that change text direction, which could make a name or address look different from what it
// holds.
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

// Removes forbidden characters, but keeps words apart where one of them also counts as a space. If
// is_space takes tab and newline, "a\t\nb" becomes "a b" with one space.
QString clean_name(const QString& text) {
  QList<char32_t> out;
  bool gap = false;
  for (char32_t c : text.toUcs4()) {
    if (!is_forbidden_char(c)) {
      // The space is added only between two characters that are not spaces, so "a \tb" gets no
      // second one and nothing is put at the start.
      if (gap && !is_space(c) && !out.isEmpty() && !is_space(out.back())) out.push_back(U' ');
      gap = false;
      out.push_back(c);
    } else if (is_space(c)) {
      gap = true;
    }
  }
  return trim(QString::fromUcs4(out.constData(), out.size()));
}

namespace {

bool is_ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool is_hex_digit(QChar c) {
  return is_ascii_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool is_ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Only ASCII digits count here, unlike in parse_port. Empty text is false, so the empty part in
// "1..2.3" is refused.
bool all_digits(const QString& t) {
  if (t.isEmpty()) return false;
  for (QChar c : t)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Four decimal numbers 0 to 255, no leading zeros (which some resolvers read
// as octal).
bool valid_ipv4(const QString& t) {
  const QStringList parts = t.split(u'.');
  if (parts.size() != 4) return false;
  for (const QString& p : parts) {
    // The length test comes before toInt, so the conversion sees at most three digits and cannot
    // overflow. "0" passes, "01" and "256" do not.
    if (!all_digits(p) || p.size() > 3 || (p.size() > 1 && p[0] == u'0') || p.toInt() > 255) return false;
  }
  return true;
}

bool valid_ipv6(QString t) {
  // A zone such as "%eth0" is checked for its characters and cut off, so that only the address
  // itself is counted below.
  if (const auto zone = t.indexOf(u'%'); zone >= 0) {
    const QString z = t.mid(zone + 1);
    if (z.isEmpty()) return false;
    for (QChar c : z)
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != u'_' && c != u'.' && c != u'-') return false;
    t.truncate(zone);
  }
  int groups = 0;
  const auto gap = t.indexOf(QStringLiteral("::"));
  // The second search starts one character on, so it also refuses ":::", where two pairs overlap.
  if (gap >= 0 && t.indexOf(QStringLiteral("::"), gap + 1) >= 0) return false;
  // Each side of "::" (or the whole) is groups of 1 to 4 hex digits; the
  // last one may be an IPv4 address, which counts as two groups.
  auto side = [&groups](const QString& part) {
    // An empty side is fine because "::" may stand at either end. Text with no "::" still needs
    // eight groups, so emptiness alone does not pass.
    if (part.isEmpty()) return true;
    const QStringList gs = part.split(u':');
    for (qsizetype i = 0; i < gs.size(); ++i) {
      const QString& g = gs[i];
      if (i == gs.size() - 1 && g.contains(u'.')) {
        if (!valid_ipv4(g)) return false;
        groups += 2;
        continue;
      }
      // An empty group here comes from a stray single colon, as in "1:2:".
      if (g.isEmpty() || g.size() > 4) return false;
      for (QChar c : g)
        if (!is_hex_digit(c)) return false;
      ++groups;
    }
    return true;
  };
  if (gap >= 0) {
    const QString left = t.left(gap), right = t.mid(gap + 2);
    // A dotted IPv4 part may only end the whole address, while side would accept it at the end of
    // the left half too.
    if (left.contains(u'.')) return false;
    if (!side(left) || !side(right)) return false;
    return groups < 8;
  }
  return side(t) && groups == 8;
}

bool valid_host_name(QString t) {
  // One final dot, which marks a fully qualified name, is allowed and not counted in the length. A
  // second one leaves an empty label and fails.
  if (t.endsWith(u'.')) t.chop(1);
  if (t.isEmpty() || t.size() > 253) return false;
  for (const QString& label : t.split(u'.')) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-')) return false;
    for (QChar c : label)
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != u'-') return false;
  }
  return true;
}

}  // namespace

// Returns nothing when the address can be used, else the full message. The order of the tests
// matters: brackets come first, so "[::1]" is answered with a hint about brackets and not as a bad
// IPv6 address. Expects trimmed text that is not empty.
std::optional<QString> address_problem(const QString& t) {
  const QString head = QStringLiteral("Адрес «%1» не подходит: ").arg(t);
  if (t.startsWith(u'[') && t.endsWith(u']')) {
    const QString inner = t.mid(1, t.size() - 2);
    return head + QStringLiteral(
                      "адрес пишется без квадратных скобок — укажите «%1». Скобки нужны только в ссылках, "
                      "где за адресом IPv6 идёт порт; порт здесь указывается в поле «Порт».")
                      .arg(inner);
  }
  // Catches forms such as "[::1]:22", where the closing bracket is not the last character.
  if (t.startsWith(u'[') || t.contains(u']'))
    return head + QStringLiteral("квадратные скобки в адресе не нужны, а порт указывается в поле «Порт».");
  // A host name or IPv4 address cannot hold a colon, so from here the text is either IPv6 or
  // wrong.
  if (t.contains(u':')) {
    if (valid_ipv6(t)) return std::nullopt;
    // One colon and digits after it: a port typed into the address.
    const auto colon = t.indexOf(u':');
    if (t.count(u':') == 1 && all_digits(t.mid(colon + 1)))
      return head + QStringLiteral("порт указывается в поле «Порт», а в поле адреса — только «%1».")
                        .arg(t.left(colon));
    return head + QStringLiteral("это не IPv6-адрес (восемь групп шестнадцатеричных цифр через двоеточие, "
                                 "повторы нулей можно сократить до «::»).");
  }
  // Only digits and dots: meant as an IPv4 address (no host name is all digits).
  bool numeric = true;
  for (QChar c : t)
    if (!is_ascii_digit(c) && c != u'.') numeric = false;
  if (numeric) {
    if (valid_ipv4(t)) return std::nullopt;
    return head + QStringLiteral("это не IPv4-адрес — нужно четыре числа от 0 до 255 через точку, "
                                 "без ведущих нулей (например, 192.168.1.10).");
  }
  if (valid_host_name(t)) return std::nullopt;
  for (QChar c : t) {
    if (c.unicode() > 0x7f) {
      // The connection does not convert international names itself.
      const QString ace = QString::fromLatin1(QUrl::toAce(t));
      // The converted name is suggested only if it passes the same host name rules; otherwise the
      // message names the alphabet alone.
      if (!ace.isEmpty() && valid_host_name(ace))
        return head + QStringLiteral("имя хоста на кириллице (или другом алфавите) нужно записать "
                                     "латиницей, в виде «%1».")
                          .arg(ace);
      return head + QStringLiteral("имя хоста должно быть записано латиницей.");
    }
  }
  return head + QStringLiteral("это не имя хоста, не IPv4- и не IPv6-адрес. В имени хоста допустимы "
                               "латинские буквы, цифры и дефисы, части разделяются точками; пробелы "
                               "и другие знаки недопустимы.");
}

// The order of the checks decides which message the user sees when several fields are wrong. The
// name is never a reason for refusal: it is cleaned, and the address stands in when nothing is
// left. The password is trimmed and must not be empty, but its characters are not checked.
std::variant<ValidServerForm, QString> validate_server_form(const ServerForm& f) {
  ValidServerForm v;
  v.name = clean_name(f.name);
  v.ip = trim(f.ip);
  const QString port = trim(f.port);
  v.login = trim(f.login);
  v.password = trim(f.password);
  if (v.ip.isEmpty() || v.login.isEmpty() || v.password.isEmpty()) return kMsgRequired;
  if (has_forbidden_chars(v.ip) || has_forbidden_chars(v.login)) return kMsgControlChars;
  if (auto problem = address_problem(v.ip)) return *problem;
  // An empty port field is not an error, since parse_port turns it into 22.
  const auto p = parse_port(port);
  if (!p) return kMsgPort;
  v.port = *p;
  if (v.name.isEmpty()) v.name = v.ip;
  return v;
}

}  // namespace tavrix
