#include "gui/emoji_style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>

namespace tavrix {

namespace {

bool is_joiner(char32_t c) { return c == 0xFE0F || c == 0x200D; }

// Symbols that the colour font draws: the emoji planes, and the blocks of
// miscellaneous symbols, dingbats and arrows that hold "⚙", "✏", "❓", "➕",
// "⬇". Other symbols ("№", "©") stay text.
bool is_pictograph(char32_t c) {
  if (QChar::category(c) != QChar::Symbol_Other) return false;
  return c >= 0x1F000 || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) ||
         (c >= 0x2B00 && c <= 0x2BFF);
}

}  // namespace

EmojiSplit split_leading_emoji(const QString& text) {
  const qsizetype space = text.indexOf(u' ');
  const QString head = space < 0 ? text : text.left(space);
  if (head.isEmpty()) return {{}, text};
  bool any = false;
  for (char32_t c : head.toUcs4()) {
    if (is_joiner(c)) continue;
    if (!is_pictograph(c)) return {{}, text};
    any = true;
  }
  if (!any) return {{}, text};
  return {head, space < 0 ? QString() : text.mid(space + 1)};
}

QFont emoji_cell_font(const QFont& base) {
  QFont f = base;
  QStringList fams{kEmojiFamily};
  fams += base.families().isEmpty() ? QStringList{base.family()} : base.families();
  f.setFamilies(fams);
  return f;
}

QIcon emoji_icon(const QString& emoji, int px) {
  // Never destroyed: pixmaps must not outlive the application object, and
  // static destructors run after it is gone.
  static auto* cache = new QHash<QString, QIcon>;
  const QString key = emoji + QChar(u'/') + QString::number(px);
  if (auto it = cache->constFind(key); it != cache->constEnd()) return *it;
  // Drawn large and scaled down by the icon engine: the colour font is a
  // bitmap font and looks best reduced, not enlarged.
  const int side = px * 4;
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    QFont f;
    f.setFamilies({kEmojiFamily});
    f.setPixelSize(side * 4 / 5);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, emoji);
  }
  // The glyph sits inside its em box with a margin; crop to the drawn
  // pixels (kept square) so that the pictograph fills the small icon.
  const QImage img = pm.toImage();
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
  if (!box.isEmpty()) {
    const int d = std::max(box.width(), box.height());
    const QRect square(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    pm = pm.copy(square);
  }
  QIcon icon(pm);
  cache->insert(key, icon);
  return icon;
}

namespace {

class EmojiStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement el, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    if (el == CE_PushButtonLabel && draw_with_pictograph_icon<QStyleOptionButton>(el, opt, p, w)) return;
    if (el == CE_TabBarTabLabel && draw_with_pictograph_icon<QStyleOptionTab>(el, opt, p, w)) return;
    QProxyStyle::drawControl(el, opt, p, w);
  }

  QSize sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& size,
                         const QWidget* w) const override {
    QSize s = size;
    if (ct == CT_PushButton) {
      if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt); b && b->icon.isNull())
        s.rwidth() += extra_width(b->text, b->fontMetrics, w);
    } else if (ct == CT_TabBarTab) {
      if (auto* t = qstyleoption_cast<const QStyleOptionTab*>(opt); t && t->icon.isNull())
        s.rwidth() += extra_width(t->text, t->fontMetrics, w);
    }
    return QProxyStyle::sizeFromContents(ct, opt, s, w);
  }

  int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
    // Narrower side padding for rows of buttons that must fit a window of
    // given width in the wide default font (the servers tab's button row).
    if (m == PM_ButtonMargin && w && w->property(kCompactButtonProperty).toBool()) return 3;
    return QProxyStyle::pixelMetric(m, opt, w);
  }

 private:
  // A label (of a button or a tab) whose text starts with a pictograph is
  // drawn with that pictograph as its icon; false when there is none.
  template <typename Option>
  bool draw_with_pictograph_icon(ControlElement el, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
    auto* o = qstyleoption_cast<const Option*>(opt);
    if (!o || !o->icon.isNull()) return false;
    const EmojiSplit s = split_leading_emoji(o->text);
    if (s.emoji.isEmpty()) return false;
    Option copy(*o);
    copy.text = s.rest;
    copy.iconSize = icon_size(o->fontMetrics);
    copy.icon = emoji_icon(s.emoji, copy.iconSize.height());
    QProxyStyle::drawControl(el, &copy, p, w);
    return true;
  }

  static QSize icon_size(const QFontMetrics& fm) {
    // About the text's height; the row of eight buttons on the servers tab
    // leaves no room for larger ones in a 1250-pixel window.
    const int h = fm.height() - 2;
    return {h, h};
  }

  // The label drawn as icon + spacing + rest is wider than the text that the
  // widget measured.
  //
  // Remembered per text and font: layouts ask for size hints again and
  // again, and measuring a pictograph makes the font engine decode the
  // colour font's bitmap each time.
  static int extra_width(const QString& text, const QFontMetrics& fm, const QWidget* w) {
    const EmojiSplit s = split_leading_emoji(text);
    if (s.emoji.isEmpty()) return 0;
    static auto* cache = new QHash<QString, int>;
    const QString key = w ? text + QChar(u'\n') + w->font().key() : QString();
    if (w && w->fontMetrics() == fm)
      if (auto it = cache->constFind(key); it != cache->constEnd()) return *it;
    const int drawn = icon_size(fm).width() + 4 + fm.horizontalAdvance(s.rest);
    const int extra = std::max(0, drawn - fm.horizontalAdvance(text));
    if (w && w->fontMetrics() == fm) cache->insert(key, extra);
    return extra;
  }
};

}  // namespace

void install_emoji_style() {
  if (dynamic_cast<EmojiStyle*>(QApplication::style())) return;
  QApplication::setStyle(new EmojiStyle(QApplication::style()->name()));
}

}  // namespace tavrix
