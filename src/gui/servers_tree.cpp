#include "gui/servers_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStaticText>
#include <QTextOption>
#include <cmath>
#include <QScrollBar>
#include <QToolTip>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMetaMethod>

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
    // A pictograph's cell is as wide as high: measuring the pictograph would
    // decode its bitmap.
    if (isPictographCell(idx)) return {tree_->rowHeight(), tree_->rowHeight()};
    QSize s = QStyledItemDelegate::sizeHint(opt, idx);
    s.setHeight(tree_->rowHeight());
    return s;
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& idx) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, idx);
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    if (isPictographCell(idx)) {
      const QString emoji = opt.text;
      opt.text.clear();
      style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
      if (emoji.isEmpty()) return;
      const int side = std::max(1, opt.rect.height() - 8);
      const QRect box(opt.rect.center().x() - side / 2 + 1, opt.rect.center().y() - side / 2 + 1, side, side);
      emojiIcon(emoji).paint(p, box);
      return;
    }
    if (!paintPlainText(p, opt, style)) QStyledItemDelegate::paint(p, option, idx);
  }

 private:
  // A cell of one line of text that fits: the style draws the cell without
  // its text, and the text is drawn from its remembered layout, where the
  // style lays the same text out twice at every paint (what painting a
  // fleet's rows costs most). The text sits where the style puts it:
  // inside the focus frame's margin, aligned as the cell asks. False, with
  // nothing drawn, for any other cell.
  bool paintPlainText(QPainter* p, QStyleOptionViewItem& opt, QStyle* style) const {
    constexpr auto kOther = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                            QStyleOptionViewItem::WrapText;
    if ((opt.features & kOther) || (opt.state & QStyle::State_Editing) || opt.text.isEmpty() ||
        opt.text.contains(QChar::LineFeed) || opt.text.contains(QChar::LineSeparator))
      return false;
    const QStaticText& text = textLayout(opt.text, opt.font);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    QStyleOptionViewItem bare = opt;
    bare.text.clear();
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &bare, opt.widget)
                           .adjusted(margin, 0, -margin, 0);
    const QSizeF size = text.size();
    if (size.width() > area.width()) return false;  // cut with "…" by the style
    style->drawControl(QStyle::CE_ItemViewItem, &bare, p, opt.widget);
    QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
    const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    // As the style's layout: a line as wide as the area, the text placed in
    // it by the horizontal alignment, the line placed by the vertical one.
    const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
    const int line_height = static_cast<int>(std::ceil(size.height()));
    const QRect line = QStyle::alignedRect(opt.direction, align & Qt::AlignVertical_Mask,
                                           QSize(area.width(), line_height), area);
    qreal x = line.left();
    if (align & Qt::AlignHCenter) x += (area.width() - size.width()) / 2;
    else if (align & Qt::AlignRight) x += area.width() - size.width();
    p->save();
    p->setClipRect(opt.rect);
    p->setPen(opt.palette.color(group, role));
    p->setFont(opt.font);
    p->drawStaticText(QPointF(x, line.top()), text);
    p->restore();
    return true;
  }

  // The laid-out text, remembered per text and font (a fleet's rows repeat
  // most of their texts: ports, logins, versions, states).
  static const QStaticText& textLayout(const QString& s, const QFont& font) {
    static auto* cache = new QHash<QString, QStaticText>;
    const QString key = s + QChar(u'\x1f') + font.key();
    if (auto it = cache->constFind(key); it != cache->constEnd()) return *it;
    // Bounded: a long run with many fleets starts again from empty.
    if (cache->size() >= 8192) cache->clear();
    QStaticText text(s);
    text.setTextFormat(Qt::PlainText);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    text.setTextOption(option);
    text.prepare(QTransform(), font);
    return *cache->insert(key, text);
  }

  static bool isPictographCell(const QModelIndex& idx) {
    const QVariant font = idx.data(Qt::FontRole);
    return font.isValid() && font.value<QFont>().families().value(0) == kEmojiFamily;
  }
  ServersTree* tree_;
};

}  // namespace

ServersTree::ServersTree(QWidget* parent) : QTreeView(parent) {
  setItemDelegate(new RowDelegate(this));
  // Only a width the user sets by hand counts as the user's: a drag of a
  // separator, or a double click on one.
  header()->viewport()->installEventFilter(this);
  connect(header(), &QHeaderView::sectionResized, this, [this](int, int, int) {
    if (fitting_ || !headerPressed_ || !model()) return;
    if (!userWidths_) {
      userWidths_ = true;
      updateGeometry();
    }
    emit userWidthsChanged();
  });
}

bool ServersTree::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header()->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        headerPressed_ = true;
        break;
      case QEvent::MouseButtonRelease:
        // The release itself may still end a drag.
        QTimer::singleShot(0, this, [this] { headerPressed_ = false; });
        break;
      default:
        break;
    }
  }
  return QTreeView::eventFilter(watched, event);
}

void ServersTree::setWidths(const std::vector<int>& widths) {
  fitting_ = true;
  for (int c = 0; c < static_cast<int>(widths.size()); ++c)
    if (header()->sectionSize(c) != widths[static_cast<size_t>(c)]) setColumnWidth(c, widths[static_cast<size_t>(c)]);
  fitting_ = false;
}

void ServersTree::setUserWidths(const std::vector<int>& widths) {
  userWidths_ = true;
  std::vector<int> w = widths;
  const std::vector<int> heads = headingWidths();
  // No column goes narrower than a few pixels: one that was dragged to
  // nothing stays findable.
  for (size_t c = 0; c < w.size() && c < heads.size(); ++c) w[c] = std::max(w[c], 20);
  setWidths(w);
  updateGeometry();
}

std::vector<int> ServersTree::columnWidths() const {
  std::vector<int> w;
  for (int c = 0; c < header()->count(); ++c) w.push_back(header()->sectionSize(c));
  return w;
}

void ServersTree::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 and the Menu key open the row's menu (once: the platform may
  // send its own context menu event for the Menu key too).
  if ((event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier)) || event->key() == Qt::Key_Menu) {
    if (QApplication::activePopupWidget()) return;
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    contextMenuEvent(&menu);
    return;
  }
  QPointer<ServersTree> alive(this);
  const bool accepted = event->isAccepted();
  event->ignore();
  emit keyPressed(event);
  if (!alive || event->isAccepted()) return;
  event->setAccepted(accepted);
  QTreeView::keyPressEvent(event);
}

void ServersTree::contextMenuEvent(QContextMenuEvent* event) {
  if (!isSignalConnected(QMetaMethod::fromSignal(&ServersTree::contextMenuRequested)) ||
      QApplication::activePopupWidget())
    return;
  if (event->reason() == QContextMenuEvent::Keyboard) {
    // Under the current row, near its start; the table's corner without one.
    const QModelIndex current = currentIndex();
    QRect r = current.isValid() ? visualRect(current.siblingAtColumn(0)) : QRect();
    QPoint at = r.isValid() && viewport()->rect().intersects(r) ? r.bottomLeft() + QPoint(r.width() / 4, 0)
                                                                 : QPoint(0, 0);
    emit contextMenuRequested(viewport()->mapToGlobal(at), true);
  } else {
    emit contextMenuRequested(event->globalPos(), false);
  }
  event->accept();
}

int ServersTree::rowHeight() const {
  const int text = fontMetrics().height();
  const int emoji = QFontMetrics(emojiCellFont(font())).height();
  return std::max(text, emoji) + 6;
}

QSize ServersTree::sizeHint() const {
  QSize s = QTreeView::sizeHint();
  // A table narrower than its columns scrolls sideways; its scroll bar
  // takes no row's room.
  const int bar = scrollsSideways() ? horizontalScrollBar()->sizeHint().height() : 0;
  s.setHeight(header()->sizeHint().height() + kVisibleRows * rowHeight() + 2 * frameWidth() + bar);
  return s;
}

QSize ServersTree::minimumSizeHint() const {
  QSize s = QTreeView::minimumSizeHint();
  const int bar = scrollsSideways() ? horizontalScrollBar()->sizeHint().height() : 0;
  s.setHeight(header()->sizeHint().height() + kLeastRows * rowHeight() + 2 * frameWidth() + bar);
  return s;
}

std::vector<int> ServersTree::headingWidths() const {
  std::vector<int> widths(baseWidths_.size(), 0);
  if (!model()) return widths;
  const int n = std::min(static_cast<int>(widths.size()), model()->columnCount());
  // The style's margin each side, and a little air.
  const int margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header()) + 8;
  for (int c = 0; c < n; ++c) {
    const QVariant font = model()->headerData(c, Qt::Horizontal, Qt::FontRole);
    const QString heading = model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    // The heading never draws a section narrower than its least size.
    widths[c] = std::max(textAdvance(font.isValid() ? font.value<QFont>() : header()->font(), heading) + margin,
                         header()->minimumSectionSize());
  }
  return widths;
}

std::vector<int> ServersTree::leastWidths() const {
  std::vector<int> widths = baseWidths_;
  const std::vector<int> heads = headingWidths();
  for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], heads[c]);
  return widths;
}

bool ServersTree::scrollsSideways() const {
  int sum = 0;
  if (userWidths_)
    for (int w : columnWidths()) sum += w;
  else
    for (int w : headingWidths()) sum += w;
  return width() - 2 * frameWidth() < sum;
}

QString ServersTree::cellToolTip(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const QString reason = index.data(Qt::ToolTipRole).toString();
  const QString text = index.data(Qt::DisplayRole).toString();
  const QVariant font = index.data(Qt::FontRole);
  const QFontMetrics fm(font.isValid() ? font.value<QFont>() : this->font());
  // The delegate keeps a focus frame's margin, plus one pixel, each side.
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
  const bool cut = fm.horizontalAdvance(text) > columnWidth(index.column()) - margin;
  if (!cut) return reason;
  return reason.isEmpty() ? text : reason + QLatin1Char('\n') + text;
}

bool ServersTree::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString tip = cellToolTip(index);
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
    return true;
  }
  return QTreeView::viewportEvent(event);
}

void ServersTree::setBaseWidths(std::vector<int> widths) {
  baseWidths_ = std::move(widths);
  fitColumns();
}

void ServersTree::fitColumns() {
  if (userWidths_ || !model()) return;
  // No column is narrower than its heading.
  const std::vector<int> least = leastWidths();
  int sum = 0;
  for (int w : least) sum += w;
  if (sum <= 0) return;
  const int avail = viewport()->width();
  const int n = static_cast<int>(least.size());
  if (avail <= sum) {
    // Narrower than the initial widths: each column gives up the same share
    // of what it has beyond its heading, so that every column, the action
    // ones too, stays in view for as long as the headings fit.
    const std::vector<int> heads = headingWidths();
    int head_sum = 0;
    for (int w : heads) head_sum += w;
    // The first column (the names, what a row is found by) gives up its
    // width last.
    std::vector<int> widths = heads;
    if (avail > head_sum && sum > head_sum) {
      const int others_least = sum - least[0];
      const int others_heads = head_sum - heads[0];
      int first = least[0];
      double share = 0;
      if (avail - least[0] >= others_heads) {
        share = others_least > others_heads ? double(avail - least[0] - others_heads) / (others_least - others_heads) : 1.0;
      } else {
        first = std::max(heads[0], avail - others_heads);
      }
      int used = first;
      widths[0] = first;
      for (int c = 1; c < n; ++c) {
        widths[c] = heads[c] + static_cast<int>((least[c] - heads[c]) * std::min(share, 1.0));
        used += widths[c];
      }
      widths[n - 1] += std::max(0, avail - used);
    }
    setWidths(widths);
    return;
  }
  // The room is shared in proportion to the initial widths; a column whose
  // share would be narrower than its heading keeps its heading's width and
  // the others share the rest.
  std::vector<bool> held(n, false);
  std::vector<int> widths(n, 0);
  for (int round = 0; round < n; ++round) {
    int room = avail;
    double free_base = 0;
    for (int c = 0; c < n; ++c) {
      if (held[c]) room -= least[c];
      else free_base += baseWidths_[c];
    }
    bool changed = false;
    for (int c = 0; c < n; ++c) {
      if (held[c]) {
        widths[c] = least[c];
        continue;
      }
      widths[c] = free_base > 0 ? static_cast<int>(baseWidths_[c] * room / free_base) : least[c];
      if (widths[c] < least[c]) held[c] = changed = true;
    }
    if (!changed) break;
  }
  int used = 0;
  for (int c = 0; c + 1 < n; ++c) used += widths[c];
  widths[n - 1] = std::max(least[n - 1], avail - used);
  setWidths(widths);
}

void ServersTree::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  fitColumns();
  const bool sideways = scrollsSideways();
  if (sideways != scrolledSideways_) {
    scrolledSideways_ = sideways;
    updateGeometry();
  }
}

void ServersTree::mouseReleaseEvent(QMouseEvent* event) {
  const bool left = event->button() == Qt::LeftButton;
  const QPoint pos = event->position().toPoint();
  QPointer<ServersTree> alive(this);
  QTreeView::mouseReleaseEvent(event);
  if (alive && left) emit leftReleased(pos);
}

void ServersTree::mouseDoubleClickEvent(QMouseEvent* event) {
  const bool left = event->button() == Qt::LeftButton;
  const QPoint pos = event->position().toPoint();
  QPointer<ServersTree> alive(this);
  QTreeView::mouseDoubleClickEvent(event);
  if (alive && left) emit leftDoubleClicked(pos);
}

}  // namespace tavrix
