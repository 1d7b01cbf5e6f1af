// The servers table widget: a QTreeView laid out as a flat table that
// reports left-button releases and double clicks after its own handling (so
// the selection the click made is already in place and a handler may rebuild
// the rows safely), and the keys and context menus of its rows.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <vector>

namespace tavrix {

class ServersTree : public QTreeView {
 public:
  explicit ServersTree(QWidget* parent = nullptr);

  std::function<void(const QPoint& viewport_pos)> on_left_release;
  std::function<void(const QPoint& viewport_pos)> on_left_double_click;
  // A key pressed in the table; true when it was taken.
  std::function<bool(QKeyEvent* event)> on_key;
  // A context menu asked for at `global_pos` (right button, the Menu key,
  // Shift+F10), over the current row when from the keyboard.
  std::function<void(const QPoint& global_pos, bool from_keyboard)> on_context_menu;
  // The user has set a column's width (drag or double click on a separator).
  std::function<void()> on_user_widths;

  // Height of one row; every row has the same.
  int row_height() const;
  // Initial column widths. A wider table shares its extra width among the
  // columns in proportion to these, so that it leaves no blank band at its
  // right; a narrower one keeps them and scrolls sideways.
  // While the window is narrower than these widths the columns share what
  // there is, in the same proportion, down to their headings' widths; only
  // below that does the table scroll sideways.
  void set_base_widths(std::vector<int> widths);
  // Widths the user set (a drag, or the state of an earlier run): kept as
  // they are from then on, whatever the window's width.
  void set_user_widths(const std::vector<int>& widths);
  bool user_widths() const { return user_widths_; }
  std::vector<int> column_widths() const;

  // The tooltip of the cell at `index`: its row's failure reason (the
  // item's own tooltip), then the cell's whole text where the column is too
  // narrow to show it.
  QString cell_tool_tip(const QModelIndex& index) const;

  // Rows visible without scrolling in a window of its preferred size, and
  // at the least, in a window on a small screen.
  static constexpr int kVisibleRows = 12;
  static constexpr int kLeastRows = 4;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit_columns();
  // Each column's heading width, and the initial widths widened to them.
  std::vector<int> heading_widths() const;
  std::vector<int> least_widths() const;
  // Narrower than the columns' headings (or than the user's widths): the
  // table scrolls sideways.
  bool scrolls_sideways() const;
  void set_widths(const std::vector<int>& widths);
  std::vector<int> base_widths_;
  bool scrolled_sideways_ = false;
  bool user_widths_ = false;
  bool fitting_ = false;  // the widths being set are the table's own
  bool header_pressed_ = false;  // the user holds a heading or its separator
};

}  // namespace tavrix
