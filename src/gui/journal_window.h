// "📄 Журнал модуля": the last lines of the module's service journal read
// from one server, in a read-only window with a search field. The newest
// line is at the bottom, where the window opens.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace tavrix {

class JournalWindow : public QWidget {
 public:
  // A top-level, non-modal window that deletes itself when closed; it
  // shows "Чтение журнала…" until showText or showFailure.
  JournalWindow(const QString& name, const QString& ip, QWidget* parent = nullptr);

  // The journal's text, scrolled to its end; `note` (may be empty) above it.
  void showText(const QString& text, const QString& note = {});
  // Why it could not be read.
  void showFailure(const QString& reason);

  // The search field's text from the cursor on (or back); wraps around.
  // False when the text is nowhere.
  bool findNext();
  bool findPrevious();
  // "Копировать": the whole text to the clipboard.
  void copyAll();

  QPlainTextEdit* textArea() const { return text_; }
  QLineEdit* searchField() const { return search_; }
  QLabel* noteLabel() const { return note_; }
  QPushButton* copyButton() const { return copy_; }

 private:
  bool find(bool backward);
  // Every match of the search text marked.
  void highlightAll();

  QPlainTextEdit* text_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace tavrix
