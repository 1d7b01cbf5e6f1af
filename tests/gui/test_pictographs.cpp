// Pictographs are drawn in colour on buttons, tab titles and action cells;
// the grey window itself has no saturated pixels, so any such pixel in a
// control's picture comes from the colour font.
#include <QTabBar>

#include "gui/emoji_style.h"

#include "gui/servers_table.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

int saturated_pixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.hsvSaturation() > 60 && c.value() > 60) ++n;
    }
  return n;
}

class Pictographs : public AppFixture {};

TEST_F(Pictographs, ButtonsTabsAndCellsShowColour) {
#ifdef _WIN32
  // Windows' own drawing (and Wine's) has no colour font: there the
  // pictographs come from the general fonts, in their colours.
  GTEST_SKIP() << "no colour pictograph font on Windows";
#endif
  // "➕" is a grey glyph in the colour font too, so it proves nothing here.
  root_->setFocus();
  QApplication::processEvents();
  for (const char* text : {"⬇️ Установить все", "✏️ Изменить ИНН", "🔄 Проверить все", "❓ Помощь",
                           "💾 Сохранить настройки", "🔍 Проверить обновление программы"}) {
    SCOPED_TRACE(text);
    QPushButton* b = button_by_text(root_, QString::fromUtf8(text));
    ASSERT_NE(b, nullptr);
    EXPECT_GT(saturated_pixels(b->grab().toImage()), 5);
  }

  QTabBar* bar = window_of(app()).tabs()->tabBar();
  for (int i = 0; i < bar->count(); ++i) {
    SCOPED_TRACE(bar->tabText(i).toStdString());
    const QImage img = bar->grab(bar->tabRect(i)).toImage();
    EXPECT_GT(saturated_pixels(img), 5);
  }

  add_record("Серый", "127.0.0.80");
  app().refreshStatus();
  QApplication::processEvents();
  ServersTree* t = table_of(app());
  const QRect row = row_rect(app(), 0);
  auto cell = [&](int column) {
    const int logical = column - 1;
    return QRect(t->header()->sectionViewportPosition(logical), row.top(), t->header()->sectionSize(logical),
                 row.height());
  };
  const QImage view = t->viewport()->grab().toImage();
  EXPECT_GT(saturated_pixels(view.copy(cell(kColEdit))), 5);
  EXPECT_GT(saturated_pixels(view.copy(cell(kColDelete))), 5);
  // The grey row's text cells: no colour, so the measure itself is sound.
  EXPECT_EQ(saturated_pixels(view.copy(cell(kColName))), 0);

  // The action columns' headings are pictographs too.
  QHeaderView* header = t->header();
  const QImage heading = header->grab().toImage();
  auto heading_cell = [&](int column) {
    const int logical = column - 1;
    return QRect(header->sectionViewportPosition(logical), 0, header->sectionSize(logical), header->height());
  };
  EXPECT_GT(saturated_pixels(heading.copy(heading_cell(kColEdit))), 5);
  EXPECT_GT(saturated_pixels(heading.copy(heading_cell(kColDelete))), 5);
  EXPECT_EQ(saturated_pixels(heading.copy(heading_cell(kColName))), 0);
}

// A button with a pictograph measures its label as drawn, without the
// colour font: as high as a plain button with the same text, and wide
// enough for the icon, its gap and the rest of the label (a label that is
// only a pictograph, and one without any, measure as plain buttons do).
TEST(PictographButtons, MeasureTheLabelAsDrawn) {
  installEmojiStyle();
  for (const char* text : {"⬇️ Установить все", "🔄 Обновить ЛМ на всех", "❓ Помощь", "💾 Сохранить настройки",
                           "✏️", "Сохранить", "&Сохранить"}) {
    SCOPED_TRACE(text);
    PictographButton ours(QString::fromUtf8(text));
    QPushButton plain(QString::fromUtf8(text));
    const QSize a = ours.sizeHint(), b = plain.sizeHint();
    EXPECT_EQ(a.height(), b.height());
    EXPECT_LE(std::abs(a.width() - b.width()), 4) << a.width() << " vs " << b.width();
    const EmojiSplit s = splitLeadingEmoji(ours.text());
    const QFontMetrics fm = ours.fontMetrics();
    if (!s.emoji.isEmpty() && !s.rest.isEmpty()) {
      EXPECT_GE(a.width(), fm.height() - 2 + 4 + fm.horizontalAdvance(s.rest));
    }
    EXPECT_EQ(ours.minimumSizeHint(), plain.minimumSizeHint() + (a - b));
  }
}

}  // namespace
