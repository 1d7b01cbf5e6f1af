// The servers table's model: one row per server record, in registry order,
// with the cells, colours and tooltips drawn from the record, its status
// entry and the release information; and the proxy that sorts and filters
// it for the view.
#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QCollator>
#include <QFont>
#include <QSortFilterProxyModel>
#include <optional>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "gui/servers_table.h"

namespace tavrix {

// The row's tags, on its first cell: the IP, then the state tag.
inline constexpr int kRowTagsRole = Qt::UserRole;
// What a column sorts by: the port as a number, every other cell its text.
inline constexpr int kSortRole = Qt::UserRole + 1;

class ServersModel : public QAbstractTableModel {
 public:
  ServersModel(Registry& servers, StatusCache& status, QObject* parent = nullptr);

  // Every row again from the registry (the view's selection goes).
  void reload(const std::optional<ReleaseInfo>& release);
  // The rows of records with this IP again, in place; false when no row
  // has it.
  bool reloadIp(const QString& ip, const std::optional<ReleaseInfo>& release);
  // The record of a row (a model row, not a view row).
  ServerPtr server(int row) const;
  // The model row of this record, or -1.
  int rowOf(const Server* server) const;
  // The font of the pictograph cells (the view's font in the colour emoji
  // family).
  void setPictographFont(const QFont& font) { pictograph_ = font; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    ServerPtr server;
    ServerRowView view;
    int port = 22;
    QString reason;  // why the last probe failed, over every cell
    QBrush colour;
    QBrush service_colour;  // the service cell's own colour (none: the row's)
  };
  Row makeRow(const ServerPtr& server, const std::optional<ReleaseInfo>& release) const;
  static bool isPictographColumn(int column);

  Registry& servers_;
  StatusCache& status_;
  std::vector<Row> rows_;
  QFont pictograph_;
};

// Sorts by the chosen column (none: registry order) and keeps the rows whose
// name, IP, version, service state or INN holds the filter text (letter case aside).
class ServersFilter : public QSortFilterProxyModel {
 public:
  explicit ServersFilter(QObject* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QString text_;
  QCollator collator_;
};

}  // namespace tavrix
