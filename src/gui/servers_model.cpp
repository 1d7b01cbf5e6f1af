/*
 * Keeps a snapshot of the registry as prepared table rows, and sorts and filters it through a
 * proxy. makeRow combines a record with its cached status and the release; data() mostly reads
 * that result, so a changed record or status shows after reload or reloadIp. The proxy gets cell
 * texts and sort keys through the model's roles. Column constants count from 1 and Qt's sections
 * from 0, hence the `- 1` throughout.
 */
#include "gui/servers_model.h"

#include "platform/text.h"

namespace tavrix {

ServersModel::ServersModel(Registry& servers, StatusCache& status, QObject* parent)
    : QAbstractTableModel(parent), servers_(servers), status_(status) {}

ServersModel::Row ServersModel::makeRow(const ServerPtr& s, const std::optional<ReleaseInfo>& release) const {
  const ServerRowInput in = rowInput(*s);
  const std::optional<ProbeStatus> entry = status_.get(to_std(in.ip));
  Row row;
  row.server = s;
  row.view = buildServerRow(in, entry, release);
  row.port = in.port;
  row.reason = to_q(status_error(entry));
  // A marked row says why where a failed probe says why it failed.
  if (!row.view.service.warning.isEmpty())
    row.reason = row.reason.isEmpty() ? row.view.service.warning
                                      : row.reason + QLatin1Char('\n') + row.view.service.warning;
  // With no tag the brush keeps its default style, Qt::NoBrush, which data() reads as "use the
  // row's colour".
  if (!row.view.service.tag.isEmpty()) row.service_colour = QBrush(stateColour(row.view.service.tag));
  row.colour = QBrush(stateColour(row.view.state_tag));
  return row;
}

void ServersModel::reload(const std::optional<ReleaseInfo>& release) {
  // Rows out and in, not a reset: a reset would give the heading back its
  // default section widths.
  if (!rows_.empty()) {
    // The last row is inclusive: three rows are 0 to 2. An empty table would give -1, so it skips
    // the call.
    beginRemoveRows({}, 0, static_cast<int>(rows_.size()) - 1);
    rows_.clear();
    endRemoveRows();
  }
  // Built aside, so that rows_ changes only between beginInsertRows and endInsertRows, as Qt
  // requires.
  std::vector<Row> rows;
  const std::vector<ServerPtr> list = servers_.list();
  rows.reserve(list.size());
  for (const ServerPtr& s : list) rows.push_back(makeRow(s, release));
  if (rows.empty()) return;
  beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
  rows_ = std::move(rows);
  endInsertRows();
}

bool ServersModel::reloadIp(const QString& ip, const std::optional<ReleaseInfo>& release) {
  bool found = false;
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (to_q(rows_[r].server->ip()) != ip) continue;
    // The row keeps its record and gets new contents. The loop goes on, because several records
    // may share an IP.
    rows_[r] = makeRow(rows_[r].server, release);
    found = true;
    const int row = static_cast<int>(r);
    // Announces the whole row as changed, which lets the proxy sort and filter it again while the
    // view keeps its selection.
    emit dataChanged(index(row, 0), index(row, kServerColumns - 1));
  }
  return found;
}

ServerPtr ServersModel::server(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<size_t>(row)].server;
}

int ServersModel::rowOf(const Server* server) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].server.get() == server) return static_cast<int>(r);
  return -1;
}

int ServersModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent has no children, which tells a tree view that rows do not
  // nest.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ServersModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kServerColumns; }

bool ServersModel::isPictographColumn(int column) { return column == kColEdit - 1 || column == kColDelete - 1; }

QVariant ServersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return row.view.cells.value(c);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::ForegroundRole:
      if (c == kColService - 1 && row.service_colour.style() != Qt::NoBrush) return row.service_colour;
      return row.colour;
    case Qt::ToolTipRole:
      if (c == kColService - 1) {
        // The health's details below whatever the row's tooltip says,
        // without saying a warning twice.
        const QString& details = row.view.service.details;
        // With warning W and details D, a reason "E\nW" gives "E\nW\nD", while a reason of W alone
        // gives just D.
        if (row.reason.isEmpty() || row.reason == row.view.service.warning) return details.isEmpty() ? row.reason : details;
        return details.isEmpty() ? row.reason : row.reason + QLatin1Char('\n') + details;
      }
      return row.reason;
    case Qt::FontRole:
      if (isPictographColumn(c)) return pictograph_;
      return {};
    case kRowTagsRole:
      if (c == 0) return QStringList{row.view.ip, row.view.state_tag};
      return {};
    case kSortRole:
      // Returned as an int, so lessThan compares ports as numbers: 2222 comes before 10022.
      if (c == kColPort - 1) return row.port;
      return row.view.cells.value(c);
    default:
      return {};
  }
}

QVariant ServersModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The headings and ids below are indexed directly, so a section out of range must stop here.
  if (orientation != Qt::Horizontal || section < 0 || section >= kServerColumns) return {};
  switch (role) {
    case Qt::DisplayRole:
      return serverColumnHeadings()[static_cast<size_t>(section)];
    case kColumnIdRole:
      return serverColumnIds()[static_cast<size_t>(section)];
    case Qt::FontRole:
      if (isPictographColumn(section)) return pictograph_;
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
      return {};
  }
}

ServersFilter::ServersFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(kSortRole);
  setDynamicSortFilter(true);
  collator_.setNumericMode(true);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

void ServersFilter::setText(const QString& text) {
  const QString t = text.trimmed();
  // Typing only spaces around the text leaves the filter as it was and saves a pass over the rows.
  if (t == text_) return;
  text_ = t;
  invalidateFilter();
}

bool ServersFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  if (text_.isEmpty()) return true;
  // One matching cell is enough to keep the row; the other columns, such as the port, are not
  // searched.
  for (int c : {kColName, kColIp, kColVersion, kColService, kColInn}) {
    const QString cell = sourceModel()->index(row, c - 1, parent).data(Qt::DisplayRole).toString();
    if (cell.contains(text_, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool ServersFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(kSortRole), b = right.data(kSortRole);
  // Both keys must be ints for the numeric comparison; other pairs are compared as text by the
  // collator.
  if (a.typeId() == QMetaType::Int && b.typeId() == QMetaType::Int) return a.toInt() < b.toInt();
  return collator_.compare(a.toString(), b.toString()) < 0;
}

}  // namespace tavrix
