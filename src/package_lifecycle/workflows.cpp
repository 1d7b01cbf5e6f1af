/*
 * Turns probe results and the known release into decisions and into the Russian texts the user
 * reads. decide_update sorts one server's status into a single case, and fleet_line and
 * release_report build on that answer. The question, summary and report builders walk their list
 * once, put servers into groups, then append the groups that are not empty under headings in a
 * fixed order. Nothing here probes, installs or keeps state between calls: results depend on the
 * arguments and the constant templates below.
 */
#include "package_lifecycle/workflows.h"

#include <QByteArray>
#include <QUrl>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/ascii_url.h"
#include "remote/health.h"
#include "remote/probe.h"
#include "remote/service_ops.h"
#include "platform/text.h"

namespace tavrix {
namespace {

// The templates are filled by QString::arg, so the numbers of the placeholders, not their order in
// the sentence, must match the argument order of the functions below. A placeholder may occur
// twice: %3 in the downgrade question is replaced in both places.
constexpr const char* kMsgUnreachable = "Сервер %1 недоступен";
constexpr const char* kMsgAskInstall = "На сервере %1 модуль не установлен.\n\nУстановить сейчас?";
// The module is there but dpkg did not finish it (a failed maintainer script).
constexpr const char* kMsgAskReinstall =
    "На сервере %1 модуль установлен не полностью: %2.\n\nУстановить сейчас?";
constexpr const char* kMsgConfirmUpdate = "На сервере %1 версия %2.\nДоступна %3.\n\nОбновить?";
constexpr const char* kMsgConfirmDowngrade =
    "На сервере %1 версия %2.\nДоступна %3 — она старее установленной.\n\n"
    "Это не обновление, а откат на более старую версию.\nВсё равно установить %3?";

constexpr const char* kInstallAllHead =
    "Будет запущена установка модуля ЛМ ЧЗ на всех серверах (%1), по очереди, в одном окне журнала.";
// These headings take the number of their lines as %1, which append_section supplies. The report
// headings further down have no placeholder and go through release_report's own section helper, so
// the two sets are not interchangeable.
constexpr const char* kInstallAllInstalled =
    "Модуль уже установлен — будет установлен заново, служба модуля перезапустится (%1):";
constexpr const char* kInstallAllUnreachable = "Недоступны при последней проверке (%1):";
constexpr const char* kInstallAllUnprobed = "Не проверялись (%1):";
constexpr const char* kInstallAllAbsent = "Модуль не установлен (%1):";
constexpr const char* kInstallAllAsk = "Установить на все серверы (%1)?";

constexpr const char* kSummaryHead = "Обновление ЛМ ЧЗ завершено: успешно %1 из %2.";
constexpr const char* kSummaryOk = "Обновлены (%1):";
constexpr const char* kSummaryFailed = "Не обновлены (%1):";
constexpr const char* kSummaryNotRun = "Не запускались (%1):";
constexpr const char* kSummaryHalted =
    "Очередь остановлена: установка не смогла начаться (причина — в окне журнала).";
constexpr const char* kSummaryLine = "• %1: %2";

constexpr const char* kNoReleaseHead =
    "Не удалось определить актуальную версию ЛМ ЧЗ.\n"
    "\n"
    "Возможные причины:\n"
    "• нет доступа к сайту %1 (VPN/зарубеж);\n"
    "• изменилась структура страницы.\n"
    "\n";
constexpr const char* kNoReleaseTailUpdate =
    "Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ» и «URL для скачивания ЛМ ЧЗ».";
constexpr const char* kNoReleaseTailReleaseCheck = "Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ».";

constexpr const char* kReportVersion = "Актуальная версия ЛМ ЧЗ: %1";
constexpr const char* kReportFile = "Файл: %1";
constexpr const char* kReportOutdated = "Требуют обновления:";
constexpr const char* kReportServer = "• %1: установлена %2";
constexpr const char* kReportNewer = "Установлена версия новее актуальной (обновление не нужно):";
constexpr const char* kReportUnreachable = "Недоступны:";
constexpr const char* kReportNotInstalled = "Модуль не установлен:";
constexpr const char* kReportNotProbed = "Не проверялись:";
constexpr const char* kReportListedServer = "• %1";
constexpr const char* kReportServiceDown = "Служба не работает:";
constexpr const char* kReportServiceState = "• %1: %2";
constexpr const char* kReportAllCurrent = "Все серверы проверены, версии актуальны.";
constexpr const char* kReportNoServers = "В списке нет серверов.";

// The templates hold Cyrillic text as UTF-8 bytes, so they are decoded explicitly here before arg
// is applied.
QString u(const char* s) { return QString::fromUtf8(s); }

// The host of a URL as people read it: an "xn--" label in its letters.
QString unicode_host(std::string_view site_url) {
  std::string netloc;
  try {
    netloc = split_url(site_url).netloc;
  } catch (const std::invalid_argument&) {
    // An address that cannot be split is shown whole, so the message still names something.
    return to_q(site_url);
  }
  // User information goes first, since it may contain a colon of its own that the port search must
  // not meet. For example, "user:pw@host:8080" becomes "host:8080" here and "host" below.
  if (auto at = netloc.rfind('@'); at != std::string::npos) netloc.erase(0, at + 1);
  // A bracketed IPv6 address is full of colons, so it is cut at its closing bracket instead:
  // "[::1]:8080" gives "[::1]".
  if (!netloc.empty() && netloc.front() == '[') {
    if (auto close = netloc.find(']'); close != std::string::npos) return to_q(netloc.substr(0, close + 1));
  } else if (auto colon = netloc.rfind(':'); colon != std::string::npos) {
    netloc.erase(colon);
  }
  const QString decoded = QUrl::fromAce(QByteArray::fromStdString(netloc));
  // An empty result means the host could not be converted; the spelling from the address is used
  // then.
  return decoded.isEmpty() ? to_q(netloc) : decoded;
}

}  // namespace

ServerVersion server_version_of(std::string label, const std::optional<ProbeStatus>& entry) {
  ServerVersion v;
  v.label = std::move(label);
  v.status = entry;
  // Only a probe that reached the server read its service.
  if (entry && entry->is_online() && entry->health && service_down(*entry->health, entry->has_module()))
    v.service_down = service_state_text(*entry->health);
  return v;
}

// The order of the tests matters. Reachability and presence come before the release check, so a
// missing release never hides an unreachable server or an absent module. The partial test precedes
// the version tests, so an unfinished package is offered the release even when its version equals
// or exceeds it.
UpdateDecision decide_update(const std::optional<ProbeStatus>& status, const std::string& latest) {
  if (!status || !status->is_online()) return UpdateDecision::Unreachable;
  if (!status->has_module()) return UpdateDecision::NotInstalled;
  if (latest.empty()) return UpdateDecision::NoRelease;
  if (status->partial()) return UpdateDecision::Offer;
  const std::string& current = status->version;
  // Equality is settled before order, so another spelling of the same version counts as up to date
  // and never reaches the newer-or-older test.
  if (current == latest || same_package_version(latest, current)) return UpdateDecision::UpToDate;
  if (compare_debian_versions(current, latest) > 0) return UpdateDecision::Newer;
  return UpdateDecision::Offer;
}

int parallel_installs_from(const Json& value) {
  if (!value.is_number()) return kParallelInstallsDefault;
  const double v = value.get<double>();
  // A float with a whole value passes: 8.0 gives 8, while 2.5 falls back to the default of 4 and
  // is not rounded.
  if (value.is_number_float() && v != std::floor(v)) return kParallelInstallsDefault;
  // Clamping happens on the double, before the cast, because converting a double outside int's
  // range is undefined. Thus 0 gives 1 and 1e12 gives 16.
  if (v < kParallelInstallsMin) return kParallelInstallsMin;
  if (v > kParallelInstallsMax) return kParallelInstallsMax;
  return static_cast<int>(v);
}

std::string server_label(const std::string& name, const std::string& ip) {
  if (name.empty() || name == ip) return ip;
  return name + " (" + ip + ")";
}

std::string server_label(const Server& server) { return server_label(server.name(), server.ip()); }

// The server pointer is dereferenced, so it must not be null. Without a status the installed
// version stays empty and the kind is Unreachable.
FleetLine fleet_line(const ServerPtr& server, const std::optional<ProbeStatus>& entry, const std::string& latest) {
  FleetLine line;
  line.server = server;
  line.label = server_label(*server);
  line.installed = entry ? version_text(*entry) : std::string();
  line.reason = status_error(entry);
  line.kind = decide_update(entry, latest);
  // Keeps the promise that a line is never NoRelease, so code handling a plan needs no case for
  // it.
  if (line.kind == UpdateDecision::NoRelease) line.kind = UpdateDecision::Offer;
  return line;
}

namespace {

// Adds nothing for an empty group, so callers can pass every group unconditionally. The blank line
// comes before the heading, which leaves no trailing gap after the last section.
void append_section(QString& text, const char* heading, const QStringList& lines) {
  if (lines.isEmpty()) return;
  text += "\n\n" + u(heading).arg(lines.size()) + "\n" + lines.join('\n');
}

}  // namespace

QString install_all_question(const std::vector<FleetEntry>& servers) {
  QStringList installed, unreachable, unprobed, absent;
  for (const FleetEntry& s : servers) {
    const QString label = to_q(s.label);
    // The tests run from least known to most known, and the first match wins. Each server
    // therefore lands in exactly one group, and the counts in the headings add up to the total in
    // the first and last lines.
    if (!s.entry || !s.entry->probed()) unprobed << u(kReportListedServer).arg(label);
    else if (!s.entry->is_online()) unreachable << u(kReportListedServer).arg(label);
    else if (!s.entry->has_module()) absent << u(kReportListedServer).arg(label);
    else installed << u(kSummaryLine).arg(label, to_q(version_text(*s.entry)));
  }
  QString text = u(kInstallAllHead).arg(servers.size());
  append_section(text, kInstallAllInstalled, installed);
  append_section(text, kInstallAllUnreachable, unreachable);
  append_section(text, kInstallAllUnprobed, unprobed);
  append_section(text, kInstallAllAbsent, absent);
  return text + "\n\n" + u(kInstallAllAsk).arg(servers.size());
}

QString fleet_summary(const std::vector<FleetResult>& results, bool halted) {
  QStringList ok, failed, not_run;
  for (const FleetResult& r : results) {
    const QString label = to_q(r.label);
    // The missing outcome has to be tested first, as the other branches dereference it.
    if (!r.outcome) not_run << u(kReportListedServer).arg(label);
    else if (r.outcome->ok) ok << u(kSummaryLine).arg(label, to_q(r.outcome->text));
    else failed << u(kSummaryLine).arg(label, to_q(r.outcome->text));
  }
  // The total includes servers that never started: three successes, one failure and one not run
  // read as 3 of 5.
  QString text = u(kSummaryHead).arg(ok.size()).arg(results.size());
  if (halted) text += "\n" + u(kSummaryHalted);
  append_section(text, kSummaryOk, ok);
  append_section(text, kSummaryFailed, failed);
  append_section(text, kSummaryNotRun, not_run);
  return text;
}

bool listed_for_update(const ProbeStatus& status, const std::string& latest) {
  if (!status.has_module()) return false;
  // A package dpkg did not finish is never the release as it should be.
  if (status.partial()) return true;
  // A package whose version is empty is not listed, as there is nothing to compare.
  return !status.version.empty() && status.version != latest;
}

QString no_release_message(NoReleaseFor what, std::string_view site_url) {
  return u(kNoReleaseHead).arg(unicode_host(site_url)) +
         u(what == NoReleaseFor::Update ? kNoReleaseTailUpdate : kNoReleaseTailReleaseCheck);
}

QString release_report(const ReleaseInfo& release, const std::vector<ServerVersion>& servers) {
  QString report = u(kReportVersion).arg(to_q(release.version));
  if (!release.download_url.empty()) {
    // The file line is left out when no file name can be taken from the download address.
    if (auto file = release_file_name(release.download_url)) report += "\n" + u(kReportFile).arg(to_q(*file));
  }
  QStringList outdated, newer, unreachable, absent, unprobed, down;
  for (const ServerVersion& s : servers) {
    // Collected apart from the version groups, so one server can appear both here and under a
    // version heading.
    if (!s.service_down.empty()) down << u(kReportServiceState).arg(to_q(s.label), to_q(s.service_down));
    const QString label = u(kReportListedServer).arg(to_q(s.label));
    if (!s.status || !s.status->probed()) unprobed << label;
    else if (!s.status->is_online()) unreachable << label;
    else if (!s.status->has_module()) absent << label;
    else if (listed_for_update(*s.status, release.version)) {
      const QString installed = to_q(version_text(*s.status));
      // A newer version than the release needs no update (it would be a downgrade).
      if (decide_update(s.status, release.version) == UpdateDecision::Newer)
        newer << u(kReportServer).arg(to_q(s.label), installed);
      else
        outdated << u(kReportServer).arg(to_q(s.label), installed);
    }
  }
  auto section = [&](const char* heading, const QStringList& lines) {
    if (!lines.isEmpty()) report += "\n\n" + u(heading) + "\n" + lines.join('\n');
  };
  section(kReportOutdated, outdated);
  section(kReportNewer, newer);
  section(kReportUnreachable, unreachable);
  section(kReportNotInstalled, absent);
  section(kReportNotProbed, unprobed);
  // The empty list is handled first; otherwise all groups would be empty and the report would
  // claim that every server was checked.
  if (servers.empty()) report += "\n\n" + u(kReportNoServers);
  else if (outdated.isEmpty() && newer.isEmpty() && unreachable.isEmpty() && absent.isEmpty() && unprobed.isEmpty())
    report += "\n\n" + u(kReportAllCurrent);
  // Versions aside, a module whose service does not run sells nothing.
  section(kReportServiceDown, down);
  // Stopped services do not take part in the test above, so the report can say that all versions
  // are current and still list them here.
  return report;
}

QString ask_install_text(const QString& ip, const QString& shown_version) {
  if (shown_version.isEmpty()) return u(kMsgAskInstall).arg(ip);
  // Both values go into one arg call, which replaces them in a single pass, so a percent sign
  // inside the first value is not taken for a placeholder.
  return u(kMsgAskReinstall).arg(ip, shown_version);
}

QString unreachable_text(const QString& name, const QString& reason) {
  const QString text = u(kMsgUnreachable).arg(name);
  // The colon is added only with a reason, so the sentence never ends in a dangling one.
  return reason.isEmpty() ? text : text + ":\n" + reason;
}

QString confirm_update_text(const QString& name, const QString& current, const QString& latest) {
  return u(kMsgConfirmUpdate).arg(name, current, latest);
}

QString confirm_downgrade_text(const QString& name, const QString& current, const QString& latest) {
  return u(kMsgConfirmDowngrade).arg(name, current, latest);
}

}  // namespace tavrix
