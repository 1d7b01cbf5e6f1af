#include "gui/message_boxes.h"

#include <QMessageBox>

namespace tavrix {

namespace {

// Texts in boxes often carry what a server or a file said: they are shown
// as plain text, never interpreted as markup.
int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(def);
  return box.exec();
}

class QtPrompts final : public Prompts {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  void info(QWidget* parent, const QString& title, const QString& text) override {
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
  }
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::Yes) == QMessageBox::Yes;
  }
};

}  // namespace

Prompts& qt_prompts() {
  static QtPrompts p;
  return p;
}

}  // namespace tavrix
