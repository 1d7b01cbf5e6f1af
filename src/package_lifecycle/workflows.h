// What the user's ways into an installation run decide and say: whether a
// server needs an installation or an update, the questions, the fleet
// update's plan and summary, and the manual release check's report. The
// controller that asks and opens the runs is the servers tab's
// (gui/install_controller.h).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "package_lifecycle/installation_run.h"

namespace tavrix {

// What the update confirmation does, the first rule that holds.
enum class UpdateDecision {
  Unreachable,   // error "Сервер {name} недоступен", and why (unreachable_text)
  NotInstalled,  // information "Сначала выполните установку."
  NoRelease,     // error: the no-release message, variant A
  UpToDate,      // information "Обновление не требуется"
  Newer,         // the installed version is newer: asked as a downgrade, never as an update
  Offer,         // question "Обновление ЛМ ЧЗ"
};
// Versions compare in Debian's order: the same version (also written with
// another epoch-less spelling) needs no update, an older one is offered the
// release, a newer one is not offered it as an update. A package that is
// there but not fully installed is offered the release whatever its
// version. No status: never probed, so unreachable.
UpdateDecision decide_update(const std::optional<ProbeStatus>& status, const std::string& latest);

// How many installations of a fleet update run at once: the setting
// "parallel_installs", a whole number clamped to 1..16; absent or of another
// kind it is 4.
inline constexpr int kParallelInstallsMin = 1;
inline constexpr int kParallelInstallsMax = 16;
inline constexpr int kParallelInstallsDefault = 4;
int parallel_installs_from(const Json& value);

// A server as long lists name it: "{name} ({ip})"; the IP alone when the
// name is empty or is the IP.
std::string server_label(const std::string& name, const std::string& ip);
std::string server_label(const Server& server);

// One server of a fleet update after its fresh probe.
struct FleetLine {
  ServerPtr server;
  std::string label;      // server_label
  UpdateDecision kind = UpdateDecision::Unreachable;  // never NoRelease
  std::string installed;  // the probe's version, as the version column shows it
  std::string reason;     // why the probe failed ("" when it did not say)
};
// The one question of a fleet update: the release and every server.
struct FleetPlan {
  std::string latest;
  std::vector<FleetLine> lines;  // in registry order
};
// `latest` is not empty.
FleetLine fleet_line(const ServerPtr& server, const std::optional<ProbeStatus>& entry, const std::string& latest);

// The question of "⬇️ Установить все": how many servers, which already run
// which version (they get the module installed again), which were
// unreachable or never probed, which lack the module.
struct FleetEntry {
  std::string label;
  std::optional<ProbeStatus> entry;
};
QString install_all_question(const std::vector<FleetEntry>& servers);

// The one report at the end of a fleet update, over the chosen servers in
// their order; a server without an outcome never had its run start.
struct FleetResult {
  std::string label;
  std::optional<InstallOutcome> outcome;
};
QString fleet_summary(const std::vector<FleetResult>& results, bool halted);

// Whether the manual release check lists a server with this status (a
// reached one that has the package, and it differs from the release or is
// not fully installed).
bool listed_for_update(const ProbeStatus& status, const std::string& latest);

// What the no-release message stands in front of; only its last line
// differs. An update (or an installation) needs the version and where to
// download it, so both settings are named; the manual release check only
// reports a version, so the version setting alone is.
enum class NoReleaseFor { Update, ReleaseCheck };
// `site_url` is the operator's site; its host is named in Unicode form.
QString no_release_message(NoReleaseFor what, std::string_view site_url);

// One server as the manual report sees it: the record's name (its IP when
// it has none) and its status (nullopt: never probed).
struct ServerVersion {
  std::string label;
  std::optional<ProbeStatus> status;
  // The service's state when the probe found it there and not running
  // ("остановлена", "сбой (код 3)" …); "" otherwise.
  std::string service_down;
};
ServerVersion server_version_of(std::string label, const std::optional<ProbeStatus>& entry);
// The manual release check's report for a known release (version not
// empty). Servers that need an update, cannot be reached, lack the module
// or were never probed each get a heading, and so do those whose service
// does not run; "all up to date" only when every
// server was checked and is.
QString release_report(const ReleaseInfo& release, const std::vector<ServerVersion>& servers);

// `shown_version`: the version column of a package that is there but not
// fully installed ("2.6.0-900 (не настроен)"); empty when it is missing.
QString ask_install_text(const QString& ip, const QString& shown_version = {});
// "Сервер {name} недоступен", then, when the probe left one, a colon, a line
// break and its reason.
QString unreachable_text(const QString& name, const QString& reason);
QString confirm_update_text(const QString& name, const QString& current, const QString& latest);
// The single server's question when its version is newer than the release.
QString confirm_downgrade_text(const QString& name, const QString& current, const QString& latest);

}  // namespace tavrix
