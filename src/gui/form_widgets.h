// Small helpers shared by the program's forms: entry widths in characters,
// masked entries that show "*", and labels that name their entry for screen
// readers.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>

namespace tavrix {

// Width of `chars` digits of the entry's font, plus its frame.
int charsWidth(const QLineEdit* entry, int chars);

// Fixes the entry's width to `chars` digits of its font, plus its frame.
void setWidthChars(QLineEdit* entry, int chars);

// Lets the entry be `chars` digits wide where there is room and narrower in
// a window of fixed size whose font is wider than expected.
void setWidthCharsShrinkable(QLineEdit* entry, int chars);

// A new entry `chars` digits wide where there is room, and as narrow as
// `min_chars` digits in a narrow window.
QLineEdit* entryOfChars(int chars, int min_chars);

// A grey note whose lines wrap at `wrap_px` pixels; the label is as wide as
// its longest line, so the layout can neither squeeze nor stretch the wrap.
QLabel* noteLabel(const QString& text, int wrap_px);

// Masks the entry so that every character shows as "*".
void maskWithStars(QLineEdit* entry);

// A label for `buddy`; the buddy's accessible name is the label's text as
// shown.
QLabel* buddyLabel(const QString& text, QWidget* buddy);

// A plain-text label on one line that never asks for more width than it
// gets: a text too long for it is drawn elided with "…" (at `mode`), and
// its tooltip then holds the whole text. text() and the accessible name stay
// the whole text.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  // The text as drawn at the label's current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textRect() const;
  Qt::TextElideMode mode_;
};

}  // namespace tavrix
