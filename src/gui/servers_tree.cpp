#include "gui/servers_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QMouseEvent>
#include <QPointer>

#include "gui/emoji_style.h"

namespace tavrix {

namespace {

// Fixed row height, tall enough for the colour pictographs of the action
// cells, so that twelve rows always fit the widget's height.
//
// A cell in the colour emoji font holds one pictograph; it is drawn from
// the pictograph's cached picture, since the colour font's glyphs are
// bitmaps that the font engine decodes again at every paint (a hundred rows
// would decode hundreds of them before the window first shows). The cell's
// text stays as set, for tests and screen readers.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(ServersTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    QSize s = QStyledItemDelegate::sizeHint(opt, idx);
    s.setHeight(tree_->row_height());
    return s;
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& idx) const override {
    const QVariant font = idx.data(Qt::FontRole);
    if (!font.isValid() || font.value<QFont>().families().value(0) != kEmojiFamily) {
      QStyledItemDelegate::paint(p, option, idx);
      return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, idx);
    const QString emoji = opt.text;
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
    if (emoji.isEmpty()) return;
    const int side = std::max(1, opt.rect.height() - 8);
    const QRect box(opt.rect.center().x() - side / 2 + 1, opt.rect.center().y() - side / 2 + 1, side, side);
    emoji_icon(emoji, side).paint(p, box);
  }

 private:
  ServersTree* tree_;
};

}  // namespace

ServersTree::ServersTree(QWidget* parent) : QTreeWidget(parent) {
  setItemDelegate(new RowDelegate(this));
}

int ServersTree::row_height() const {
  const int text = fontMetrics().height();
  const int emoji = QFontMetrics(emoji_cell_font(font())).height();
  return std::max(text, emoji) + 6;
}

QSize ServersTree::sizeHint() const {
  QSize s = QTreeWidget::sizeHint();
  s.setHeight(minimumSizeHint().height());
  return s;
}

QSize ServersTree::minimumSizeHint() const {
  QSize s = QTreeWidget::minimumSizeHint();
  // A table narrower than its columns scrolls sideways; its scroll bar
  // takes no row's room.
  const int bar = scrolls_sideways() ? horizontalScrollBar()->sizeHint().height() : 0;
  s.setHeight(header()->sizeHint().height() + kVisibleRows * row_height() + 2 * frameWidth() + bar);
  return s;
}

bool ServersTree::scrolls_sideways() const {
  int sum = 0;
  for (int w : base_widths_) sum += w;
  return width() - 2 * frameWidth() < sum;
}

void ServersTree::set_base_widths(std::vector<int> widths) {
  base_widths_ = std::move(widths);
  fit_columns();
}

void ServersTree::fit_columns() {
  int sum = 0;
  for (int w : base_widths_) sum += w;
  if (sum <= 0) return;
  const int avail = viewport()->width();
  const int n = static_cast<int>(base_widths_.size());
  if (avail <= sum) {
    for (int c = 0; c < n; ++c) setColumnWidth(c, base_widths_[c]);
    return;
  }
  int used = 0;
  for (int c = 0; c < n; ++c) {
    const int w = c + 1 == n ? avail - used : static_cast<int>(1.0 * base_widths_[c] * avail / sum);
    setColumnWidth(c, w);
    used += w;
  }
}

void ServersTree::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  fit_columns();
  const bool sideways = scrolls_sideways();
  if (sideways != scrolled_sideways_) {
    scrolled_sideways_ = sideways;
    updateGeometry();
  }
}

void ServersTree::mouseReleaseEvent(QMouseEvent* event) {
  const bool left = event->button() == Qt::LeftButton;
  const QPoint pos = event->position().toPoint();
  QPointer<ServersTree> alive(this);
  QTreeWidget::mouseReleaseEvent(event);
  if (alive && left && on_left_release) on_left_release(pos);
}

void ServersTree::mouseDoubleClickEvent(QMouseEvent* event) {
  const bool left = event->button() == Qt::LeftButton;
  const QPoint pos = event->position().toPoint();
  QPointer<ServersTree> alive(this);
  QTreeWidget::mouseDoubleClickEvent(event);
  if (alive && left && on_left_double_click) on_left_double_click(pos);
}

}  // namespace tavrix
