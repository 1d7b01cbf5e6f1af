/*
 * Sizes, masks and labels widgets that the caller has already created.
 */
#include "app/gui/form_widgets.h"

#include <QStyle>
#include <QStyleOptionFrame>

namespace tavrix {

// With 8-pixel digits, no text margins and a 2-pixel frame, 10 characters give 80 + 4 + 4 = 88
// pixels.
void set_width_chars(QLineEdit* entry, int chars) {
  const QFontMetrics fm = entry->fontMetrics();
  const QMargins tm = entry->textMargins();
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  // QLineEdit keeps two pixels of its own on each side of the text.
  const int w = fm.horizontalAdvance(QLatin1Char('0')) * chars + tm.left() + tm.right() + 2 * frame + 4;
  entry->setFixedWidth(w);
}

void mask_with_stars(QLineEdit* entry) {
  entry->setEchoMode(QLineEdit::Password);
  // 42 is the character code of "*".
  entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

QLabel* buddy_label(const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text);
  label->setBuddy(buddy);
  QString name = text.trimmed();
  // Trimming comes first, so a colon followed by spaces is still found.
  if (name.endsWith(u':')) name.chop(1);
  buddy->setAccessibleName(name);
  return label;
}

}  // namespace tavrix
