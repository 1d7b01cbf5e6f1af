#include "gui/message_boxes.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace tavrix {

namespace {

// QMessageBox wraps every text wider than about 500 pixels at that width,
// so lines of a text laid out by line (the help, a list of servers) break in
// the middle and lose their indent. The text's label is given room for its
// widest line instead, as far as the box may grow on its screen (the limit
// QMessageBox itself keeps: the whole screen up to 1024 pixels, else 480
// pixels less, at most 1000); only a longer line still wraps.
void widenForLines(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label || !box.layout()) return;
  const QScreen* screen = box.screen();
  if (!screen) return;
  const int screen_width = screen->availableGeometry().width();
  const int box_limit = screen_width <= 1024 ? screen_width : qMin(screen_width - 480, 1000);
  label->setWordWrap(false);
  box.layout()->activate();
  const int natural = label->sizeHint().width();
  const int around = box.layout()->totalMinimumSize().width() - label->minimumSizeHint().width();
  const int room = box_limit - around;
  // A line wider than the box may grow wraps within it.
  if (natural > room) label->setWordWrap(true);
  label->setMinimumWidth(qMax(0, qMin(natural, room)));
}

// A text taller than the screen leaves room for (a long report, a list of a
// hundred servers) goes into a scrolled area, so that the box never grows
// past the screen and its buttons stay in reach.
void scrollWhenTall(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  const QScreen* screen = box.screen();
  if (!label || !grid || !screen) return;
  const QRect avail = screen->availableGeometry();
  grid->activate();
  const int width = qMax(label->minimumWidth(), label->sizeHint().width());
  const int text_h = label->hasHeightForWidth() ? label->heightForWidth(width) : label->sizeHint().height();
  const int around_h = grid->totalMinimumSize().height() - label->minimumSizeHint().height();
  // The window's title bar and borders take their share of the screen too.
  constexpr int kFrame = 60;
  const int room = avail.height() - kFrame - around_h;
  if (text_h <= room) return;
  auto* scroll = new QScrollArea(&box);
  scroll->setObjectName(QStringLiteral("messageScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  delete grid->replaceWidget(label, scroll);
  scroll->setWidget(label);
  label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
  const int bar = scroll->verticalScrollBar()->sizeHint().width();
  scroll->setMinimumSize(width + bar + 4, qMax(80, room));
  scroll->setMaximumHeight(qMax(80, room));
}

// Texts in boxes often carry what a server or a file said: they are shown
// as plain text, never interpreted as markup.
int showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(def);
  widenForLines(box);
  scrollWhenTall(box);
  return box.exec();
}

class QtPrompts final : public Prompts {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override {
    showBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    showBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  void info(QWidget* parent, const QString& title, const QString& text) override {
    showBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  bool errorWithAction(QWidget* parent, const QString& title, const QString& text,
                         const QString& action) override {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* extra = box.addButton(action, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    widenForLines(box);
    scrollWhenTall(box);
    box.exec();
    return box.clickedButton() == extra;
  }
  bool askYesNo(QWidget* parent, const QString& title, const QString& text) override {
    // Every question of the program installs, deletes, forgets or stops
    // something: a stray Enter answers no.
    return showBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) == QMessageBox::Yes;
  }
};

}  // namespace

Prompts& qtPrompts() {
  static QtPrompts p;
  return p;
}

}  // namespace tavrix
