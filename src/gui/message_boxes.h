// Message boxes, each over a parent window the GUI chooses, and the
// program's implementation of them: real QMessageBox windows.
#pragma once

#include <QString>

class QWidget;

namespace tavrix {

// The titles the boxes share.
inline const QString kBoxError = QStringLiteral("Ошибка");
inline const QString kBoxAttention = QStringLiteral("Внимание");
inline const QString kBoxInfo = QStringLiteral("Информация");

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
  // An error box with one more button, `action`, beside "OK"; true when the
  // user pressed it. Where no such box can be shown, a plain error.
  virtual bool errorWithAction(QWidget* parent, const QString& title, const QString& text,
                                 const QString& action) {
    error(parent, title, text);
    return false;
  }
};

Prompts& qtPrompts();

}  // namespace tavrix
