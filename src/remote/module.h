// The local module of the marking system as the program meets it on every
// server: its package, configuration, service, installer and HTTP API.
#pragma once

namespace tavrix::lm {

inline constexpr const char* PACKAGE = "regime";
inline constexpr const char* CONFIG_PATH = "/etc/regime/local.ini";
inline constexpr const char* SERVICE = "regime.service";

// Remote commands.
inline constexpr const char* CMD_PACKAGE_VERSION =
    "dpkg-query -W -f='${Version}' regime 2>/dev/null || echo 'not installed'";
// The package's dpkg status ("install ok installed") and version, a tab
// between them: a version alone is printed in every state, also after a
// maintainer script failed.
inline constexpr const char* CMD_PACKAGE_STATUS =
    "dpkg-query -W -f='${Status}\\t${Version}' regime 2>/dev/null || echo 'not installed'";
// What the version query prints when the package is absent.
inline constexpr const char* PACKAGE_ABSENT_MARK = "not installed";
inline constexpr const char* CMD_READ_CONFIG = "cat /etc/regime/local.ini 2>/dev/null || true";
inline constexpr const char* CMD_RESTART = "systemctl restart regime.service";
inline constexpr const char* CMD_RESTART_QUIET = "systemctl restart regime.service 2>/dev/null || true";

// The INN line of the configuration as the program writes it: the prefix,
// then the value unquoted.
inline constexpr const char* INN_LINE_PREFIX = "inn = ";
// Extended regular expressions (grep -E / sed -E, applied ignoring case) for
// a line that sets the INN, and for such a line as a whole.
inline constexpr const char* INN_LINE_ERE = "^[[:space:]]*inn[[:space:]]*=";
inline constexpr const char* INN_LINE_WHOLE_ERE = "^[[:space:]]*inn[[:space:]]*=.*$";

// The installer's questions (matched in any letter case).
inline constexpr const char* Q_ADMIN_NAME = "regime admin name";
inline constexpr const char* Q_ADMIN_PASSWORD = "regime admin password";
inline constexpr const char* Q_REMOTE_URL = "remote server url";
inline constexpr const char* Q_CONFIG_FILE = "configuration file";

// The module's HTTP API on the server's own loopback.
inline constexpr const char* API_OUT_CHECK_URL = "http://127.0.0.1:5995/api/v2/cis/outCheck";

}  // namespace tavrix::lm
