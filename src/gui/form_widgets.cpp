#include "gui/form_widgets.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "gui/accessibility.h"

namespace tavrix {

int charsWidth(const QLineEdit* entry, int chars) {
  const QFontMetrics fm = entry->fontMetrics();
  const QMargins tm = entry->textMargins();
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  // QLineEdit keeps two pixels of its own on each side of the text.
  return fm.horizontalAdvance(QLatin1Char('0')) * chars + tm.left() + tm.right() + 2 * frame + 4;
}

void setWidthChars(QLineEdit* entry, int chars) { entry->setFixedWidth(charsWidth(entry, chars)); }

void setWidthCharsShrinkable(QLineEdit* entry, int chars) {
  const int w = charsWidth(entry, chars);
  entry->setMaximumWidth(w);
  entry->setMinimumWidth(std::min(w, charsWidth(entry, 12)));
  entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

namespace {

class EntryOfChars : public QLineEdit {
 public:
  explicit EntryOfChars(int chars) : chars_(chars) {}
  QSize sizeHint() const override {
    QSize s = QLineEdit::sizeHint();
    s.setWidth(charsWidth(this, chars_));
    return s;
  }

 private:
  int chars_;
};

}  // namespace

QLineEdit* entryOfChars(int chars, int min_chars) {
  auto* entry = new EntryOfChars(chars);
  entry->setMinimumWidth(charsWidth(entry, min_chars));
  entry->setMaximumWidth(charsWidth(entry, chars));
  return entry;
}

QLabel* noteLabel(const QString& text, int wrap_px) {
  auto* label = new QLabel(text);
  label->setStyleSheet(QStringLiteral("color: #666666;"));
  const QFontMetrics fm = label->fontMetrics();
  int longest = 0;
  for (const QString& line : text.split(u'\n')) longest = std::max(longest, fm.horizontalAdvance(line));
  if (longest > wrap_px) {
    label->setWordWrap(true);
    label->setFixedWidth(wrap_px);
  } else {
    label->setFixedWidth(longest + 2);
  }
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

void maskWithStars(QLineEdit* entry) {
  entry->setEchoMode(QLineEdit::Password);
  entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

QLabel* buddyLabel(const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text);
  label->setBuddy(buddy);
  buddy->setAccessibleName(spokenLabel(text));
  return label;
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Ignored lets a layout set the width without regard to the hint, so a long text cannot widen
  // the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QRect ElidedLabel::textRect() const {
  // Shared by shownText() and paintEvent(), so the text is cut to the very width it is drawn in.
  QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // As QLabel indents a framed text by half an "x".
  int ind = indent();
  if (ind < 0 && frameWidth()) ind = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  if (ind > 0) r.adjust(ind, 0, -ind, 0);
  return r;
}

QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(text(), mode_, textRect().width());
}

QSize ElidedLabel::sizeHint() const {
  // As tall as a line; as wide as the start of the text, never wider.
  QSize s = QLabel::minimumSizeHint();
  s.setWidth(std::min(s.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 8));
  return s;
}

QSize ElidedLabel::minimumSizeHint() const { return sizeHint(); }

void ElidedLabel::paintEvent(QPaintEvent* event) {
  // QFrame's painting, not QLabel's, which would draw the whole text beneath the elided one.
  QFrame::paintEvent(event);
  const QString shown = shownText();
  const QString tip = shown == text() ? QString() : text();
  // Set only on a change, since each setToolTip() call sends the widget an event and this runs at
  // every paint.
  if (toolTip() != tip) setToolTip(tip);
  QPainter p(this);
  style()->drawItemText(&p, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown, foregroundRole());
}

}  // namespace tavrix
