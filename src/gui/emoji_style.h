// Colour pictographs on buttons and tab titles.
//
// Qt 6.4 resolves U+FE0F sequences such as "⬇️" or "⚙️" to the monochrome
// glyph of the general font, and putting the colour emoji font first in a
// widget's font list widens its spaces and digits. So the style draws a
// leading pictograph of a button or tab label as an icon rendered from the
// colour font, while the widget's text stays exactly as given (tests, screen
// readers and shortcuts see the real text).
#pragma once

#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QString>

namespace tavrix {

inline const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// Splits "⬇️ Установить" into the pictograph and the rest after one space;
// nullopt-like empty pictograph when the text does not start with one.
struct EmojiSplit {
  QString emoji;
  QString rest;
};
EmojiSplit splitLeadingEmoji(const QString& text);

// Whether the colour emoji font is installed and usable (never on Windows);
// without it pictographs come from the general fonts.
bool emojiFontPresent();

// `base` with the colour emoji font first, for cells that hold nothing but
// a pictograph (the font's wide spaces and digits do not matter there);
// `base` itself when that font is not installed.
QFont emojiCellFont(const QFont& base);

// The advance of `text` in `font`. Remembered for texts that hold a
// pictograph: measuring one makes the font engine decode the colour font's
// bitmap each time.
int textAdvance(const QFont& font, const QString& text);

// The pictograph drawn from the colour font, for icons of any size.
QIcon emojiIcon(const QString& emoji);

// A push button whose label may start with a pictograph. It measures its
// label as the style draws it (the pictograph's icon, then the rest of the
// text), so that laying it out never measures the pictograph in the colour
// font, which would decode the pictograph's bitmap.
class PictographButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QSize sizeHint() const override;

 private:
  mutable QSize hint_;
  mutable QString hintKey_;
};

// A push button with this property set to true gets narrow side padding.
inline constexpr const char* kCompactButtonProperty = "tavrix_compact";

// Installs the style on the application once (later calls do nothing).
void installEmojiStyle();

}  // namespace tavrix
