/*
 * Turns a server record and its cached probe result into what the servers table shows: cell texts,
 * state tags and the longer service details. A record passes through rowInput into buildServerRow,
 * which picks the connection state, gets the service column from serviceCell and asks needsUpdate
 * which update mark to show. stateColour later maps a tag to a colour. The three column arrays and
 * the row's cells are matched by position alone, so a column has to be added, moved or removed in
 * all four together.
 */
#include "gui/servers_table.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <cstdlib>

#include "remote/health.h"
#include "remote/probe.h"
#include "remote/module.h"
#include "package_lifecycle/workflows.h"
#include "remote/service_ops.h"

#include "platform/text.h"

namespace tavrix {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. An initialiser that is too short still compiles and leaves empty strings at the end.
const std::array<QString, kServerColumns>& serverColumnIds() {
  static const std::array<QString, kServerColumns> ids = {
      QStringLiteral("name"),     QStringLiteral("ip"),         QStringLiteral("port"),
      QStringLiteral("login"),    QStringLiteral("status"),     QStringLiteral("version"),
      QStringLiteral("service"),  QStringLiteral("lm_version"), QStringLiteral("inn"),      QStringLiteral("internet"),
      QStringLiteral("act_edit"), QStringLiteral("act_del"),    QStringLiteral("act_upd")};
  return ids;
}

// The last three headings reuse the constants that also fill the action cells.
const std::array<QString, kServerColumns>& serverColumnHeadings() {
  static const std::array<QString, kServerColumns> h = {
      QStringLiteral("Название"),      QStringLiteral("IP-адрес"),          QStringLiteral("Порт"),
      QStringLiteral("Логин"),         QStringLiteral("SSH"),               QStringLiteral("Версия модуля"),
      QStringLiteral("Служба"),        QStringLiteral("Актуальная версия"), QStringLiteral("ИНН"),           QStringLiteral("Интернет"),
      kCellEdit,                       kCellDelete,                         kCellUpdate};
  return h;
}

const std::array<int, kServerColumns>& serverColumnWidths() {
  static const std::array<int, kServerColumns> w = {120, 140, 60, 100, 80, 120, 110, 120, 100, 80, 50, 50, 60};
  return w;
}

ServerRowInput rowInput(const Server& server) {
  return {to_q(server.name()), to_q(server.ip()), server.port(), to_q(server.login())};
}

// Marked when the update workflow would offer the release to this server
// (a module missing, not fully installed or older in Debian's order): the
// same decision, so a newer module is never marked for an "update".
bool needsUpdate(const ProbeStatus& e, const QString& version, const QString& release_version) {
  // An unknown release arrives here as an empty string, so nothing is marked until a release is
  // known.
  if (!e.is_online() || version.isEmpty() || release_version.isEmpty() || version == release_version) return false;
  const UpdateDecision d = decide_update(e, to_std(release_version));
  // Every decision but these two marks the row, so a value added to UpdateDecision is marked
  // unless it is excluded here.
  return d != UpdateDecision::UpToDate && d != UpdateDecision::Newer;
}

ServerRowView buildServerRow(const ServerRowInput& s, const std::optional<ProbeStatus>& status,
                               const std::optional<ReleaseInfo>& release) {
  // Any entry counts as checked, one that holds only the INN the INN dialog
  // read included (it shows as not reached).
  const bool has_entry = status && *status != ProbeStatus{};
  // The empty status stands in for a missing one, so the code below can read e without testing the
  // optional again.
  const ProbeStatus e = has_entry ? *status : ProbeStatus{};
  const bool online = e.is_online();

  QString ssh, internet, tag;
  if (!has_entry) {
    tag = kTagPending;
    ssh = kDash;
    internet = kDash;
  } else if (online) {
    // A package that is there but not fully installed is no working module.
    tag = e.partial() ? kTagFail : kTagOk;
    ssh = kYes;
    internet = e.internet ? kYes : kNo;
  } else {
    // The whole row counts as failed even when the SSH cell says yes; the tag follows the probe,
    // the cell only the login.
    tag = kTagFail;
    // The login went through and a later step of the probe failed.
    ssh = e.logged_in ? kYes : kNo;
    internet = kDash;
  }

  const QString version = e.module == ModuleState::NotRead ? kNotProbed : to_q(version_text(e));
  const QString release_version = release ? to_q(release->version) : QString();

  ServerRowView row;
  row.ip = s.ip;
  row.state_tag = tag;
  // Takes the original optional, not e, because serviceCell handles a missing status itself.
  row.service = serviceCell(status);
  // Same order as serverColumnIds: the service text is at index 6 and the update mark at index 12,
  // the last.
  row.cells = {s.name,
               s.ip,
               QString::number(s.port),
               s.login,
               ssh,
               version,
               row.service.text,
               release_version,
               to_q(e.inn),
               internet,
               kCellEdit,
               kCellDelete,
               needsUpdate(e, version, release_version) ? kCellUpdateNeeded : kCellUpdate};
  return row;
}

namespace {

// The fixed Russian locale gives a decimal comma whatever the system settings are: 12.34 becomes
// "12,3".
QString oneDecimal(double v) { return QLocale(QLocale::Russian).toString(v, 'f', 1); }

// Counts in units of 1024³ bytes, so 1610612736 bytes read as "1,5 ГБ".
QString gigabytes(std::uint64_t bytes) {
  return oneDecimal(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0)) + QStringLiteral(" ГБ");
}

// The four values go in through one arg() call, so a percent sequence inside a mount name is not
// taken for a placeholder.
QString diskLine(const DiskFree& d) {
  return QStringLiteral("Свободно на %1: %2 из %3 (%4 %)")
      .arg(to_q(d.mount), gigabytes(d.free_bytes), gigabytes(d.size_bytes), oneDecimal(d.free_percent));
}

// "3 д 4 ч", "5 ч 12 мин", "7 мин".
QString durationText(long long s) {
  // Each remainder feeds the next smaller unit: 100000 s gives d = 1, h = 3, m = 46 and shows as
  // "1 д 3 ч". Less than a minute shows as "0 мин".
  const long long d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  if (d > 0) return QStringLiteral("%1 д %2 ч").arg(d).arg(h);
  if (h > 0) return QStringLiteral("%1 ч %2 мин").arg(h).arg(m);
  return QStringLiteral("%1 мин").arg(m);
}

QString signedSeconds(long long s) { return (s > 0 ? QStringLiteral("+") : QString()) + QString::number(s); }

}  // namespace

ServiceCell serviceCell(const std::optional<ProbeStatus>& status) {
  ServiceCell cell;
  // Without health data the cell keeps its defaults, with no warning and no details.
  if (!status || !status->health) return cell;
  const ServiceHealth& h = *status->health;
  using State = ServiceHealth::State;
  cell.text = to_q(service_state_text(h));
  switch (h.state) {
    case State::Running: cell.tag = kTagOk; break;
    case State::Stopped:
    case State::Failed:
    case State::Restarting: cell.tag = kTagFail; break;
    case State::NoUnit:
    case State::NoSystemd:
    case State::Unknown: cell.tag = kTagPending; break;
  }

  QStringList warnings;
  // Either limit is enough, the percentage or the absolute amount. A disk of size zero is passed
  // over, as its figures mean nothing.
  if (const auto& d = h.var_disk; d && d->size_bytes > 0 &&
                                  (d->free_percent < kLowDiskPercent || d->free_bytes < kLowDiskBytes))
    warnings << QStringLiteral("Мало места на диске %1: свободно %2 (%3 %)")
                    .arg(to_q(d->mount), gigabytes(d->free_bytes), oneDecimal(d->free_percent));
  // The offset may have either sign, hence the absolute value; one exactly at the limit does not
  // warn.
  if (h.clock_offset_s && std::llabs(*h.clock_offset_s) > kClockOffLimitS)
    warnings << QStringLiteral("Часы сервера расходятся с часами компьютера на %1 с")
                    .arg(signedSeconds(*h.clock_offset_s));
  cell.warning = warnings.join(QLatin1Char('\n'));
  if (!cell.warning.isEmpty()) cell.text += kWarningMark;

  QStringList lines;
  if (h.state == State::NoSystemd)
    lines << QStringLiteral("На сервере нет systemd");
  else if (h.state == State::NoUnit)
    lines << QStringLiteral("Служба %1 не установлена").arg(QString::fromUtf8(lm::kService));
  else if (!h.active_state.empty())
    lines << QStringLiteral("Служба %1: %2 (%3)")
                 .arg(QString::fromUtf8(lm::kService), to_q(h.active_state), to_q(h.sub_state));
  if (h.since) {
    // The server's clock, put on the desktop's.
    const long long at = *h.since - h.clock_offset_s.value_or(0);
    // A positive offset means the server's clock is ahead: a start at 1000 with an offset of 40
    // becomes 960. The result is shown in the desktop's time zone.
    lines << QStringLiteral("В этом состоянии с %1")
                 .arg(QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  if (h.restarts) lines << QStringLiteral("Перезапусков: %1").arg(*h.restarts);
  // A running service with exit code 0 gets no line, since that says nothing new; a nonzero code
  // is shown in any state.
  if (h.exit_status && (h.state != State::Running || *h.exit_status != 0)) {
    QString line = QStringLiteral("Код завершения: %1").arg(*h.exit_status);
    if (!h.result.empty() && h.result != "success") line += QStringLiteral(" (%1)").arg(to_q(h.result));
    lines << line;
  }
  if (h.var_disk) lines << diskLine(*h.var_disk);
  // Skipped when both entries name the same mount, which would repeat the line above.
  if (h.root_disk && (!h.var_disk || h.root_disk->mount != h.var_disk->mount)) lines << diskLine(*h.root_disk);
  if (h.clock_offset_s)
    lines << QStringLiteral("Часы сервера: %1 с от часов компьютера").arg(signedSeconds(*h.clock_offset_s));
  if (h.uptime_s)
    lines << QStringLiteral("Сервер работает без перезагрузки %1")
                 .arg(durationText(static_cast<long long>(*h.uptime_s)));
  for (const std::string& f : h.failures) lines << to_q(f);
  // The separator carries the sign too, so each warning starts its own line with it.
  if (!cell.warning.isEmpty()) lines << QStringLiteral("⚠ ") + warnings.join(QStringLiteral("\n⚠ "));
  cell.details = lines.join(QLatin1Char('\n'));
  return cell;
}

// An unknown tag gives an invalid QColor, which callers can tell apart with isValid().
QColor stateColour(const QString& tag) {
  if (tag == kTagOk) return QColor(0x1a, 0x7f, 0x37);
  if (tag == kTagFail) return QColor(0xcf, 0x22, 0x2e);
  if (tag == kTagPending) return QColor(0x6e, 0x77, 0x81);
  return {};
}

}  // namespace tavrix
