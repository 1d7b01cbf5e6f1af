// The servers table widget: a QTreeView laid out as a flat table that
// reports left-button releases and double clicks after its own handling (so
// the selection the click made is already in place and a handler may rebuild
// the rows safely), and the keys and context menus of its rows.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>
#include <vector>

namespace tavrix {

class ServersTree : public QTreeView {
  Q_OBJECT
 public:
  explicit ServersTree(QWidget* parent = nullptr);

  // Height of one row; every row has the same.
  int rowHeight() const;
  // Initial column widths. A wider table shares its extra width among the
  // columns in proportion to these, so that it leaves no blank band at its
  // right; a narrower one keeps them and scrolls sideways.
  // While the window is narrower than these widths the columns share what
  // there is, in the same proportion, down to their headings' widths; only
  // below that does the table scroll sideways.
  void setBaseWidths(std::vector<int> widths);
  // Widths the user set (a drag, or the state of an earlier run): kept as
  // they are from then on, whatever the window's width.
  void setUserWidths(const std::vector<int>& widths);
  bool hasUserWidths() const { return userWidths_; }
  std::vector<int> columnWidths() const;

  // The tooltip of the cell at `index`: its row's failure reason (the
  // item's own tooltip), then the cell's whole text where the column is too
  // narrow to show it.
  QString cellToolTip(const QModelIndex& index) const;

  // Rows visible without scrolling in a window of its preferred size, and
  // at the least, in a window on a small screen.
  static constexpr int kVisibleRows = 12;
  static constexpr int kLeastRows = 4;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void leftReleased(const QPoint& viewportPos);
  void leftDoubleClicked(const QPoint& viewportPos);
  // A key pressed in the table, before the table's own handling; a receiver
  // that takes it accepts the event (it arrives ignored).
  void keyPressed(QKeyEvent* event);
  // A context menu asked for at `globalPos` (right button, the Menu key,
  // Shift+F10), over the current row when from the keyboard.
  void contextMenuRequested(const QPoint& globalPos, bool fromKeyboard);
  // The user has set a column's width (drag or double click on a separator).
  void userWidthsChanged();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitColumns();
  // Each column's heading width, and the initial widths widened to them.
  std::vector<int> headingWidths() const;
  std::vector<int> leastWidths() const;
  // Narrower than the columns' headings (or than the user's widths): the
  // table scrolls sideways.
  bool scrollsSideways() const;
  void setWidths(const std::vector<int>& widths);
  std::vector<int> baseWidths_;
  bool scrolledSideways_ = false;
  bool userWidths_ = false;
  bool fitting_ = false;  // the widths being set are the table's own
  bool headerPressed_ = false;  // the user holds a heading or its separator
};

}  // namespace tavrix
