// The local module of the marking system as the program meets it on every
// server: its package, configuration, service, installer and HTTP API.
#pragma once

namespace tavrix::lm {

inline constexpr const char* kPackage = "regime";
inline constexpr const char* kConfigPath = "/etc/regime/local.ini";
inline constexpr const char* kService = "regime.service";

// Remote commands.
inline constexpr const char* kPackageVersionCommand =
    "dpkg-query -W -f='${Version}' regime 2>/dev/null || echo 'not installed'";
// The package's dpkg status ("install ok installed") and version, a tab
// between them, as one line: a version alone is printed in every state,
// also after a maintainer script failed. The exit status is dpkg-query's
// own (1 with no output: no such package), so that a query cut short is
// told from an answer.
inline constexpr const char* kPackageStatusCommand =
    "dpkg-query -W -f='${Status}\\t${Version}\\n' regime 2>/dev/null";
// What the version query prints when the package is absent.
inline constexpr const char* kPackageAbsentMark = "not installed";
inline constexpr const char* kReadConfigCommand = "cat /etc/regime/local.ini 2>/dev/null || true";
// The configuration as a complete record: the file (nothing when it is
// absent or unreadable), then kConfigEndMark on a line of its own. A cat
// that is cut short (killed) ends the script with its status instead.
inline constexpr const char* kConfigEndMark = "__TAVRIX_CONFIG_END__";
inline constexpr const char* kReadConfigRecordCommand =
    "cat /etc/regime/local.ini 2>/dev/null; rc=$?; [ \"$rc\" -le 1 ] || exit \"$rc\"; "
    "printf '\\n%s\\n' __TAVRIX_CONFIG_END__";
inline constexpr const char* kRestartCommand = "systemctl restart regime.service";
inline constexpr const char* kQuietRestartCommand = "systemctl restart regime.service 2>/dev/null || true";

// The INN line of the configuration as the program writes it: the prefix,
// then the value unquoted.
inline constexpr const char* kInnLinePrefix = "inn = ";
// Extended regular expressions (grep -E / sed -E, applied ignoring case) for
// a line that sets the INN, and for such a line as a whole.
inline constexpr const char* kInnLinePattern = "^[[:space:]]*inn[[:space:]]*=";
inline constexpr const char* kInnWholeLinePattern = "^[[:space:]]*inn[[:space:]]*=.*$";

// The installer's questions (matched in any letter case).
inline constexpr const char* kAdminNameQuestion = "regime admin name";
inline constexpr const char* kAdminPasswordQuestion = "regime admin password";
inline constexpr const char* kRemoteUrlQuestion = "remote server url";
// dpkg's own question about a changed configuration file ends with its
// choices, which no translation changes ("*** local.ini (Y/I/N/O/D/Z)
// [default=N] ?"); the words "configuration file" alone also come in lines
// that ask nothing.
inline constexpr const char* kConfigFileQuestion = "(y/i/n/o/d/z)";

// The module's HTTP API on the server's own loopback.
inline constexpr const char* kOutCheckApiUrl = "http://127.0.0.1:5995/api/v2/cis/outCheck";

}  // namespace tavrix::lm
