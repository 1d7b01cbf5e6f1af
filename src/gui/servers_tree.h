// The servers table widget: a QTreeWidget laid out as a flat table that
// reports left-button releases and double clicks after its own handling (so
// the selection the click made is already in place and a handler may rebuild
// the rows safely).
#pragma once

#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <functional>
#include <vector>

namespace tavrix {

class ServersTree : public QTreeWidget {
 public:
  explicit ServersTree(QWidget* parent = nullptr);

  std::function<void(const QPoint& viewport_pos)> on_left_release;
  std::function<void(const QPoint& viewport_pos)> on_left_double_click;

  // Height of one row; every row has the same.
  int row_height() const;
  // Initial column widths. A wider table shares its extra width among the
  // columns in proportion to these, so that it leaves no blank band at its
  // right; a narrower one keeps them and scrolls sideways.
  void set_base_widths(std::vector<int> widths);

  // The tooltip of the cell at `index`: its row's failure reason (the
  // item's own tooltip), then the cell's whole text where the column is too
  // narrow to show it.
  QString cell_tool_tip(const QModelIndex& index) const;

  // Rows visible without scrolling.
  static constexpr int kVisibleRows = 12;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void fit_columns();
  // The initial widths, each widened to its heading where that is wider.
  std::vector<int> least_widths() const;
  // Narrower than the initial column widths: the columns keep them and the
  // table scrolls sideways.
  bool scrolls_sideways() const;
  std::vector<int> base_widths_;
  bool scrolled_sideways_ = false;
};

}  // namespace tavrix
