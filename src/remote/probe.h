// The server probe's pure pieces: reading the INN out of the module's
// configuration, the internet test command line, and the status entries the
// probe writes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/probe_status.h"

namespace tavrix {

// The version column's texts of a missing package and of a failed probe.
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

// A remote command's answer that the probe cannot take: cut short, without
// its exit status, or not the whole record. what(): the reason for the user.
class IncompleteAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The probe's reading of its three answers, each given with the exit status
// the server reported (-1: none). Each throws IncompleteAnswer unless the
// command ended normally and its whole record came:
// - the status query (lm::kPackageStatusCommand): exit 0 with one line of
//   status words, a tab and the version; or exit 1 with no output (no such
//   package);
// - the configuration record (lm::kReadConfigRecordCommand): exit 0 and the
//   end mark last; gives the file's text;
// - the internet test: exit 0 and "ok" or "fail".
PackageStatus package_status_answer(std::string_view out, int status);
std::string config_record_answer(std::string_view out, int status);
bool internet_answer(std::string_view out, int status);

// The three steps as their failures name them.
enum class ProbeStep { Package, Config, Internet };
// Throws the IncompleteAnswer of a step whose answer did not come whole: it
// ended with `status` (-1: none told; 0: ended, but its answer was cut).
[[noreturn]] void throw_cut_off(ProbeStep step, int status);

// Debian version order (epoch, upstream version, revision; digits compared
// as numbers, "~" before everything): <0, 0, >0.
int compare_debian_versions(std::string_view a, std::string_view b);
// Whether the installed version is the one named by a package file. A file
// name carries no epoch, so without one in `expected` the installed epoch
// does not count.
bool same_package_version(std::string_view expected, std::string_view installed);

// The INN as the status entry shows it: "—" when none is configured.
std::string inn_for_status(const std::string& parsed_inn);

// The status of a probe that reached the server, from its package query:
// the package's version and, when it is there but not fully installed,
// dpkg's status words.
ProbeStatus reached_status(const PackageStatus& package, const std::string& inn, bool internet);

// The version column's text of a status, as the table and the reports show
// it: the version (and the package's state when it is not fully installed,
// as PackageStatus::shown_version), "Не установлен", "Ошибка"; "" when no
// probe read it.
std::string version_text(const ProbeStatus& status);

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

}  // namespace tavrix
