// What one row of the servers table shows, decided without any widget: the
// cell texts, the state tag that colours the row and the IP tag that names it.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/registry.h"
#include "core/probe_status.h"
#include "core/status_cache.h"

namespace tavrix {

inline constexpr int kServerColumns = 13;

// Display columns counted from 1, as the click dispatch speaks of them.
enum ServerColumn : int {
  kColName = 1,
  kColIp = 2,
  kColPort = 3,
  kColLogin = 4,
  kColSsh = 5,
  kColVersion = 6,
  kColService = 7,
  kColLmVersion = 8,
  kColInn = 9,
  kColInternet = 10,
  kColEdit = 11,
  kColDelete = 12,
  kColUpdate = 13,
};

inline const QString kTagOk = QStringLiteral("ok");
inline const QString kTagFail = QStringLiteral("fail");
inline const QString kTagPending = QStringLiteral("pending");

inline const QString kCellEdit = QStringLiteral("\u270F\uFE0F");
inline const QString kCellDelete = QStringLiteral("\U0001F5D1\uFE0F");
inline const QString kCellUpdate = QStringLiteral("\u21BB");
inline const QString kCellUpdateNeeded = QStringLiteral("\u21BB \u26A0");
inline const QString kNotProbed = QStringLiteral("Не проверено");
inline const QString kDash = QStringLiteral("\u2014");
inline const QString kYes = QStringLiteral("Да");
inline const QString kNo = QStringLiteral("Нет");

// Column ids (`name`, `ip`, … `act_upd`), headings and initial widths
// (pixels), in display order. The table keeps each id in its heading's data
// under kColumnIdRole.
inline constexpr int kColumnIdRole = Qt::UserRole;
const std::array<QString, kServerColumns>& serverColumnIds();
const std::array<QString, kServerColumns>& serverColumnHeadings();
const std::array<int, kServerColumns>& serverColumnWidths();

// The service column of a row, from the health the last probe read.
struct ServiceCell {
  QString text;     // "работает", "остановлена", …; "" while unprobed
  QString tag;      // its colour: kTagOk, kTagFail, kTagPending (grey); "" with no text
  QString details;  // the cell's tooltip: since when, restarts, exit status, disk, clock, uptime
  QString warning;  // why the row is marked (little disk space, a clock that is off); "" when not
};
inline const QString kServiceRunning = QStringLiteral("работает");
inline const QString kServiceStopped = QStringLiteral("остановлена");
inline const QString kServiceRestarting = QStringLiteral("перезапускается");
inline const QString kServiceNone = QStringLiteral("нет службы");
inline const QString kServiceUnknown = QStringLiteral("неизвестно");
// The warning mark after the service text.
inline const QString kWarningMark = QStringLiteral(" \u26A0");
// The marks' bounds: the filesystem holding /var with less free space, a
// clock off by more.
inline constexpr double kLowDiskPercent = 10.0;
inline constexpr unsigned long long kLowDiskBytes = 2ULL * 1024 * 1024 * 1024;
inline constexpr long long kClockOffLimitS = 60;

// The cell of a status (nullopt or no health read: empty).
ServiceCell serviceCell(const std::optional<ProbeStatus>& status);

struct ServerRowView {
  QStringList cells;  // kServerColumns texts, in display order
  QString ip;         // the row's IP tag
  QString state_tag;  // kTagOk, kTagFail or kTagPending
  ServiceCell service;
};

// The record's fields as read once for this row.
struct ServerRowInput {
  QString name;
  QString ip;
  int port = 22;
  QString login;
};
ServerRowInput rowInput(const Server& server);

// One row from the record, its status (nullopt: never probed) and the
// release information (nullopt: not known yet).
ServerRowView buildServerRow(const ServerRowInput& server, const std::optional<ProbeStatus>& status,
                               const std::optional<ReleaseInfo>& release);

// Whether the row's ↻ cell is marked: the version column's text differs
// from the release and the update workflow would offer the release.
bool needsUpdate(const ProbeStatus& status, const QString& version, const QString& release_version);

// Text colour of a row by its state tag; invalid for an unknown tag.
QColor stateColour(const QString& tag);

}  // namespace tavrix
