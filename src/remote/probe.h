// The server probe's pure pieces: reading the INN out of the module's
// configuration, the internet test command line, and the status entries the
// probe writes.
#pragma once

#include <string>
#include <string_view>

#include "core/status_cache.h"

namespace tavrix {

// Texts of a status entry as the probe writes them.
inline constexpr const char* kVersionNotInstalled = "Не установлен";
inline constexpr const char* kVersionProbeFailed = "Ошибка";
inline constexpr const char* kInnNone = "—";
// The INN column when sudo refused the login's password for the read.
inline constexpr const char* kInnSudoRefused = "нет доступа (sudo отклонил пароль)";

// The INN configured in the text of local.ini, or "" when no inn line gives
// a value. Lines break at every Unicode line boundary; the first inn line
// with a non-empty value wins.
std::string parse_inn(std::string_view text);

// One ping to `host` with its output discarded, then "ok" or "fail".
std::string internet_test_command(const std::string& host);

// "Не установлен" for an absent package (the query's marker or nothing),
// else the trimmed query output unchanged.
std::string package_version_from(std::string_view query_output);

// What the status query (lm::kPackageStatusCommand) says about the package.
struct PackageStatus {
  std::string status;   // dpkg's three words, "install ok installed"; "" when absent
  std::string version;  // as dpkg prints it, epoch included
  // Unpacked and configured without error: the only state in which the
  // module is really there.
  bool fully_installed() const;
  // No package, or only its configuration files left.
  bool absent() const;
  // The state word in Russian ("не настроен"); "" when fully installed or absent.
  std::string state_text() const;
  // The version column: the version, "Не установлен", or the version and
  // its state ("2.6.0-900 (не настроен)").
  std::string shown_version() const;
};
PackageStatus parse_package_status(std::string_view query_output);

// Debian version order (epoch, upstream version, revision; digits compared
// as numbers, "~" before everything): <0, 0, >0.
int compare_debian_versions(std::string_view a, std::string_view b);
// Whether the installed version is the one named by a package file. A file
// name carries no epoch, so without one in `expected` the installed epoch
// does not count.
bool same_package_version(std::string_view expected, std::string_view installed);

// The INN as the status entry shows it: "—" when none is configured.
std::string inn_for_status(const std::string& parsed_inn);

// `package_state`: dpkg's status words of a package that is there but not
// fully installed (the row then shows as failed); "" otherwise.
StatusEntry success_entry(const std::string& version, const std::string& inn, bool internet,
                          const std::string& package_state = "");
// The failure entry; a `reason` (the failure's text for the user) is kept in
// its member "error".
StatusEntry failure_entry(const std::string& reason = {});

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

}  // namespace tavrix
