// Validation shared by the add form and the server editor.
#pragma once

#include <QString>
#include <optional>
#include <variant>

namespace tavrix {

inline const QString kMsgRequired = QStringLiteral("IP, логин и пароль обязательны");
inline const QString kMsgPort = QStringLiteral("Порт должен быть числом от 1 до 65535");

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
// port empty (22) or a whole number with optional sign from 1 to 65535.
// Returns the error text on failure.
std::variant<ValidServerForm, QString> validate_server_form(const ServerForm& form);

// The port rule alone: nullopt when the trimmed text is not acceptable.
std::optional<int> parse_port(const QString& trimmed);

// Why a trimmed, non-empty address can never be connected to, or nullopt
// when it is a host name (ASCII labels of letters, digits and hyphens), an
// IPv4 address (four numbers 0 to 255) or an IPv6 address (an optional
// zone after "%"). Brackets, a port after a colon and non-Latin host names
// are explained.
std::optional<QString> address_problem(const QString& trimmed);

}  // namespace tavrix
