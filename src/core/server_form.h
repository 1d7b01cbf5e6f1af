// Validation shared by the add form and the server editor.
#pragma once

#include <QString>
#include <optional>
#include <variant>

namespace tavrix {

inline const QString kMsgRequired = QStringLiteral("IP, логин и пароль обязательны");
inline const QString kMsgPort = QStringLiteral("Порт должен быть числом от 1 до 65535");
inline const QString kMsgControlChars =
    QStringLiteral("IP и логин не могут содержать управляющие символы, переводы строк и знаки направления текста");

// The longest text a line edit of the form takes (Qt's own limit), in UTF-16
// units; an imported text is held to it too.
inline constexpr qsizetype kMaxFieldLength = 32767;

// The five connection values as typed.
struct ServerForm {
  QString name, ip, port, login, password;
};

// The values after trimming and checking.
struct ValidServerForm {
  QString name;  // the IP when left empty
  QString ip;
  int port = 22;
  QString login;
  QString password;
};

// Trims every value and checks them: IP, login and password required, the
// port empty (22) or a whole number with optional sign from 1 to 65535, no
// forbidden character in the IP or the login; the name loses its forbidden
// characters. Returns the error text on failure.
std::variant<ValidServerForm, QString> validate_server_form(const ServerForm& form);

// The port rule alone: nullopt when the trimmed text is not acceptable.
std::optional<int> parse_port(const QString& trimmed);

// Characters no IP or login may hold, as they change what a command line, a
// known_hosts line or an installer's answer means, or how a text reads: the
// control characters (NUL, tabs, line breaks, escapes, C1), the line and
// paragraph separators, and the marks, embeddings, overrides and isolates of
// bidirectional text (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
bool is_forbidden_char(char32_t c);
bool has_forbidden_chars(const QString& text);

// A name as it is kept: forbidden characters removed (a run of tabs and line
// breaks becomes one space), then trimmed.
QString clean_name(const QString& text);

// Why a trimmed, non-empty address can never be connected to, or nullopt
// when it is a host name (ASCII labels of letters, digits and hyphens), an
// IPv4 address (four numbers 0 to 255) or an IPv6 address (an optional
// zone after "%"). Brackets, a port after a colon and non-Latin host names
// are explained.
std::optional<QString> address_problem(const QString& trimmed);

}  // namespace tavrix
