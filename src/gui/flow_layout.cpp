/*
 * Wraps a row of items into as many lines as the width needs. arrange() does both the measuring
 * for heightForWidth() and the placing for setGeometry(), so the height that a parent reserves
 * matches the lines laid out.
 */
#include "gui/flow_layout.h"

#include <QWidget>

namespace tavrix {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. Deleting a widget's item does not delete the widget, which belongs to
// its parent.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}
int FlowLayout::spacing() const { return spacing_; }

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
  int width = 0, height = 0, shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    width += s.width() + (shown++ ? spacing_ : 0);
    height = std::max(height, s.height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  // Size hints count too, because arrange() gives items their hint and never shrinks them.
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize()).expandedTo(item->sizeHint());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), line_height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    // QRect::right() is x + width - 1, hence the + 1. In an area 100 wide with spacing 5, items of
    // 50 and 45 share a line (55 + 45 = 100), while 50 and 46 do not. The first test keeps an item
    // wider than the area from leaving an empty line before it.
    if (x > area.x() && x + s.width() > area.right() + 1) {
      x = area.x();
      y += line_height + spacing_;
      line_height = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), s));
    x += s.width() + spacing_;
    line_height = std::max(line_height, s.height());
  }
  const QMargins m = contentsMargins();
  return y + line_height - rect.y() + m.bottom();
}

}  // namespace tavrix
