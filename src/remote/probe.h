// The server probe's pure pieces: reading the INN out of the module's
// configuration, the internet test command line, and the status entries the
// probe writes.
#pragma once

#include <string>
#include <string_view>

#include "core/status_cache.h"

namespace tavrix {

// Texts of a status entry as the probe writes them.
inline constexpr const char* VERSION_NOT_INSTALLED = "Не установлен";
inline constexpr const char* VERSION_PROBE_FAILED = "Ошибка";
inline constexpr const char* INN_NONE = "—";

// The INN configured in the text of local.ini, or "" when no inn line gives
// a value. Lines break at every Unicode line boundary; the first inn line
// with a non-empty value wins.
std::string _parse_inn(std::string_view text);

// One ping to `host` with its output discarded, then "ok" or "fail".
std::string internet_test_command(const std::string& host);

// "Не установлен" for an absent package (the query's marker or nothing),
// else the trimmed query output unchanged.
std::string package_version_from(std::string_view query_output);

// The INN as the status entry shows it: "—" when none is configured.
std::string inn_for_status(const std::string& parsed_inn);

StatusEntry success_entry(const std::string& version, const std::string& inn, bool internet);
// The failure entry; a `reason` (the failure's text for the user) is kept in
// its member "error".
StatusEntry failure_entry(const std::string& reason = {});

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

}  // namespace tavrix
