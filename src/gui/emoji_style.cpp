#include "gui/emoji_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QRawFont>
#include <QStyleOption>

namespace tavrix {

namespace {

bool isJoiner(char32_t c) { return c == 0xFE0F || c == 0x200D; }

// Symbols that the colour font draws: the emoji planes, and the blocks of
// miscellaneous symbols, dingbats and arrows that hold "⚙", "✏", "❓", "➕",
// "⬇". Other symbols ("№", "©") stay text.
bool isPictograph(char32_t c) {
  if (QChar::category(c) != QChar::Symbol_Other) return false;
  return c >= 0x1F000 || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) ||
         (c >= 0x2B00 && c <= 0x2BFF);
}

bool hasPictograph(const QString& text) {
  for (char32_t c : text.toUcs4())
    if (isPictograph(c)) return true;
  return false;
}

}  // namespace

EmojiSplit splitLeadingEmoji(const QString& text) {
  const qsizetype space = text.indexOf(u' ');
  const QString head = space < 0 ? text : text.left(space);
  if (head.isEmpty()) return {{}, text};
  bool any = false;
  for (char32_t c : head.toUcs4()) {
    if (isJoiner(c)) continue;
    if (!isPictograph(c)) return {{}, text};
    any = true;
  }
  if (!any) return {{}, text};
  return {head, space < 0 ? QString() : text.mid(space + 1)};
}

bool emojiFontPresent() {
#ifdef _WIN32
  // Qt 6.4 draws text on Windows through GDI, which cannot draw the colour
  // font's bitmaps and, asked for its outline metrics, crashes the program
  // (Wine hands the host's fonts to Windows programs, this one among them).
  return false;
#else
  // Asked once: the installed fonts do not change during a run.
  static const bool present = QFontDatabase::hasFamily(kEmojiFamily);
  return present;
#endif
}

QFont emojiCellFont(const QFont& base) {
  // Without the colour font (Windows, Wine) the general fonts' fallback
  // draws the pictograph; naming a family that is not installed would only
  // make the font engine look for it at every drawing.
  if (!emojiFontPresent()) return base;
  QFont f = base;
  QStringList fams{kEmojiFamily};
  fams += base.families().isEmpty() ? QStringList{base.family()} : base.families();
  f.setFamilies(fams);
  return f;
}

namespace {

// The pictograph's picture, cropped square to its drawn pixels (the glyph
// sits inside its em box with a margin, so that the pictograph fills a
// small icon). Drawn at the colour font's own size, pictures 128 pixels
// high: the font is a bitmap font, and its pictures look best reduced, not
// enlarged (nor scaled twice); icons of every size are reduced from this
// one picture.
//
// The colour font's glyphs are compressed bitmaps that the font engine
// decodes again at every shaping and drawing of text; taking the glyph's
// image straight from the font decodes it once.
QPixmap pictographPicture(const QString& emoji) {
  constexpr int px = 128;
  QFont f;
  if (emojiFontPresent()) f.setFamilies({kEmojiFamily});
  f.setPixelSize(px);
  QImage img;
  // Only the colour font's own glyph is taken as a picture; where it is not
  // to be used, the font is never opened.
  const QRawFont raw = emojiFontPresent() ? QRawFont::fromFont(f) : QRawFont();
  if (raw.isValid() && raw.familyName() == kEmojiFamily) {
    // One glyph per pictograph; the variation selector after it has none.
    const QList<quint32> glyphs = raw.glyphIndexesForString(emoji);
    const quint32 glyph = glyphs.isEmpty() ? 0 : glyphs.first();
    if (glyph != 0) img = raw.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing);
    if (img.format() != QImage::Format_ARGB32_Premultiplied && img.format() != QImage::Format_ARGB32)
      img = QImage();
  }
  if (img.isNull()) {
    // No colour font: the text as the general fonts draw it.
    const int side = px * 5 / 4;
    img = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, emoji);
  }
  if (img.format() != QImage::Format_ARGB32_Premultiplied) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QRect box;
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(line[x]) > 0) {
        if (first < 0) first = x;
        last = x;
      }
    if (first >= 0) box |= QRect(first, y, last - first + 1, 1);
  }
  if (box.isEmpty()) return QPixmap::fromImage(img);
  const int d = std::max(box.width(), box.height());
  QImage square(d, d, QImage::Format_ARGB32_Premultiplied);
  square.fill(Qt::transparent);
  {
    QPainter p(&square);
    p.drawImage(QPoint((d - box.width()) / 2, (d - box.height()) / 2), img, box);
  }
  return QPixmap::fromImage(square);
}

}  // namespace

int textAdvance(const QFont& font, const QString& text) {
  if (!hasPictograph(text)) return QFontMetrics(font).horizontalAdvance(text);
  static auto* cache = new QHash<QString, int>;
  const QString key = text + QChar(u'\n') + font.key();
  if (auto it = cache->constFind(key); it != cache->constEnd()) return *it;
  const int w = QFontMetrics(font).horizontalAdvance(text);
  cache->insert(key, w);
  return w;
}

QIcon emojiIcon(const QString& emoji) {
  // Never destroyed: pixmaps must not outlive the application object, and
  // static destructors run after it is gone. The icon engine reduces the
  // picture to the size it is painted at.
  static auto* cache = new QHash<QString, QIcon>;
  if (auto it = cache->constFind(emoji); it != cache->constEnd()) return *it;
  QIcon icon(pictographPicture(emoji));
  cache->insert(emoji, icon);
  return icon;
}

namespace {

// The side of a pictograph's icon on a label: about the text's height; the
// row of eight buttons on the servers tab leaves no room for larger ones in
// a 1250-pixel window.
int labelIconSide(const QFontMetrics& fm) { return fm.height() - 2; }

class EmojiStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement el, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    if (el == CE_PushButtonLabel && drawWithPictographIcon<QStyleOptionButton>(el, opt, p, w)) return;
    if (el == CE_TabBarTabLabel && drawWithPictographIcon<QStyleOptionTab>(el, opt, p, w)) return;
    if (el == CE_HeaderLabel && drawPictographHeading(opt, p, w)) return;
    QProxyStyle::drawControl(el, opt, p, w);
  }

  QSize sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& size,
                         const QWidget* w) const override {
    QSize s = size;
    if (ct == CT_PushButton) {
      if (auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt); b && b->icon.isNull())
        s.rwidth() += extraWidth(b->text, b->fontMetrics, w);
    } else if (ct == CT_TabBarTab) {
      if (auto* t = qstyleoption_cast<const QStyleOptionTab*>(opt); t && t->icon.isNull())
        s.rwidth() += extraWidth(t->text, t->fontMetrics, w);
    } else if (ct == CT_HeaderSection) {
      if (auto* h = qstyleoption_cast<const QStyleOptionHeader*>(opt); h && !splitLeadingEmoji(h->text).emoji.isEmpty())
        return headingSize(h, s, w);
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
  bool drawWithPictographIcon(ControlElement el, const QStyleOption* opt, QPainter* p, const QWidget* w) const {
    auto* o = qstyleoption_cast<const Option*>(opt);
    if (!o || !o->icon.isNull()) return false;
    const EmojiSplit s = splitLeadingEmoji(o->text);
    if (s.emoji.isEmpty()) return false;
    Option copy(*o);
    copy.text = s.rest;
    copy.iconSize = iconSize(o->fontMetrics);
    copy.icon = emojiIcon(s.emoji);
    QProxyStyle::drawControl(el, &copy, p, w);
    return true;
  }

  // A heading that is a lone pictograph (the table's action columns) is
  // drawn from the pictograph's picture, as high as the cells' ones.
  bool drawPictographHeading(const QStyleOption* opt, QPainter* p, const QWidget* w) const {
    auto* h = qstyleoption_cast<const QStyleOptionHeader*>(opt);
    if (!h) return false;
    const EmojiSplit s = splitLeadingEmoji(h->text);
    if (s.emoji.isEmpty() || !s.rest.isEmpty()) return false;
    QStyleOptionHeader copy(*h);
    copy.text.clear();
    QProxyStyle::drawControl(CE_HeaderLabel, &copy, p, w);
    // The glyph that the font would draw is about an eighth taller than
    // the font's pixel size.
    const int side = std::max(1, std::min(h->rect.height(), QFontInfo(p->font()).pixelSize() * 9 / 8));
    const QRect box(h->rect.center().x() - side / 2 + 1, h->rect.center().y() - side / 2 + 1, side, side);
    emojiIcon(s.emoji).paint(p, box);
    return true;
  }

  // The size of a heading with a pictograph, as the style measures it;
  // remembered, since the header measures every heading at each layout.
  QSize headingSize(const QStyleOptionHeader* h, const QSize& s, const QWidget* w) const {
    const QFontMetrics& fm = h->fontMetrics;
    const QString key = h->text + QChar(u'\n') +
                        QString::asprintf("%d/%d/%d/%d/%d/%d/%d/%d/%d", fm.height(), fm.ascent(), fm.descent(),
                                          fm.leading(), fm.averageCharWidth(), int(h->icon.isNull()),
                                          int(h->sortIndicator), s.width(), s.height());
    static auto* cache = new QHash<QString, QSize>;
    if (auto it = cache->constFind(key); it != cache->constEnd()) return *it;
    const QSize size = QProxyStyle::sizeFromContents(CT_HeaderSection, h, s, w);
    cache->insert(key, size);
    return size;
  }

  static QSize iconSize(const QFontMetrics& fm) { return {labelIconSide(fm), labelIconSide(fm)}; }

  // The label drawn as icon + spacing + rest is wider than the text that the
  // widget measured. Layouts ask for size hints again and again: with the
  // widget's own metrics, the whole label is measured through textAdvance,
  // which remembers texts with a pictograph.
  static int extraWidth(const QString& text, const QFontMetrics& fm, const QWidget* w) {
    const EmojiSplit s = splitLeadingEmoji(text);
    if (s.emoji.isEmpty()) return 0;
    const int whole = w && w->fontMetrics() == fm ? textAdvance(w->font(), text) : fm.horizontalAdvance(text);
    const int drawn = iconSize(fm).width() + 4 + fm.horizontalAdvance(s.rest);
    return std::max(0, drawn - whole);
  }
};

}  // namespace

QSize PictographButton::sizeHint() const {
  const EmojiSplit s = splitLeadingEmoji(text());
  if (s.emoji.isEmpty() || s.rest.isEmpty() || !icon().isNull()
#if QT_CONFIG(menu)
      || menu()
#endif
  )
    return QPushButton::sizeHint();
  ensurePolished();
  const QString key = text() + QChar(u'\n') + font().key() + QChar(u'\n') + style()->name() +
                      QString::asprintf("/%d/%d", int(autoDefault()), int(isDefault()));
  if (hint_.isValid() && key == hintKey_) return hint_;
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // The style sees the rest of the label: it adds nothing for a pictograph.
  opt.text = s.rest;
  const QFontMetrics fm = fontMetrics();
  const QSize rest = fm.size(Qt::TextShowMnemonic, s.rest);
  const int side = labelIconSide(fm);
  const QSize contents(side + 4 + rest.width(), std::max(side, rest.height()));
  opt.rect.setSize(contents);
  hint_ = style()->sizeFromContents(QStyle::CT_PushButton, &opt, contents, this);
  hintKey_ = key;
  return hint_;
}

void installEmojiStyle() {
  if (dynamic_cast<EmojiStyle*>(QApplication::style())) return;
  QApplication::setStyle(new EmojiStyle(QApplication::style()->name()));
}

}  // namespace tavrix
