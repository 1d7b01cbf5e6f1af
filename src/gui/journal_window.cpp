#include "gui/journal_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>


namespace tavrix {

JournalWindow::JournalWindow(const QString& name, const QString& ip, QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("journalWindow"));
  setWindowTitle(QStringLiteral("Журнал модуля: %1 (%2)").arg(name, ip));
  resize(900, 600);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(10, 10, 10, 10);

  auto* find_row = new QHBoxLayout;
  auto* find_label = new QLabel(QStringLiteral("Найти:"));
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("journalSearch"));
  search_->setPlaceholderText(QStringLiteral("текст в журнале (Enter — далее, Shift+Enter — назад)"));
  search_->setClearButtonEnabled(true);
  find_label->setBuddy(search_);
  auto* prev = new QPushButton(QStringLiteral("▲ Назад"));
  prev->setObjectName(QStringLiteral("journalPrevious"));
  auto* next = new QPushButton(QStringLiteral("▼ Далее"));
  next->setObjectName(QStringLiteral("journalNext"));
  find_row->addWidget(find_label);
  find_row->addWidget(search_, 1);
  find_row->addWidget(prev);
  find_row->addWidget(next);
  page->addLayout(find_row);

  note_ = new QLabel(QStringLiteral("Чтение журнала…"));
  note_->setObjectName(QStringLiteral("journalNote"));
  note_->setWordWrap(true);
  page->addWidget(note_);

  text_ = new QPlainTextEdit;
  text_->setObjectName(QStringLiteral("journalText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Selected matches stay visible while the search field has the keyboard.
  QPalette pal = text_->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  text_->setPalette(pal);
  page->addWidget(text_, 1);

  auto* buttons = new QHBoxLayout;
  copy_ = new QPushButton(QStringLiteral("Копировать"));
  copy_->setObjectName(QStringLiteral("journalCopy"));
  copy_->setEnabled(false);
  auto* close = new QPushButton(QStringLiteral("Закрыть"));
  close->setObjectName(QStringLiteral("journalClose"));
  buttons->addStretch();
  buttons->addWidget(copy_);
  buttons->addWidget(close);
  page->addLayout(buttons);

  connect(search_, &QLineEdit::textChanged, this, [this] { highlightAll(); });
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier) findPrevious();
    else findNext();
  });
  connect(next, &QPushButton::clicked, this, [this] { findNext(); });
  connect(prev, &QPushButton::clicked, this, [this] { findPrevious(); });
  connect(copy_, &QPushButton::clicked, this, [this] { copyAll(); });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  auto* find_key = new QShortcut(QKeySequence::Find, this);
  connect(find_key, &QShortcut::activated, this, [this] {
    search_->setFocus();
    search_->selectAll();
  });
  for (const auto& key : {std::pair{QKeySequence(QKeySequence::FindNext), false},
                           std::pair{QKeySequence(QKeySequence::FindPrevious), true}}) {
    const bool backwards = key.second;
    auto* s = new QShortcut(key.first, this);
    connect(s, &QShortcut::activated, this, [this, backwards] { find(backwards); });
  }
}

void JournalWindow::showText(const QString& text, const QString& note) {
  text_->setPlainText(text);
  note_->setText(note);
  note_->setVisible(!note.isEmpty());
  copy_->setEnabled(!text.isEmpty());
  // The newest lines are what one opens a journal for.
  text_->moveCursor(QTextCursor::End);
  text_->ensureCursorVisible();
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
  highlightAll();
}

void JournalWindow::showFailure(const QString& reason) {
  note_->setText(QStringLiteral("Не удалось прочитать журнал: %1").arg(reason));
  note_->setVisible(true);
}

bool JournalWindow::findNext() { return find(false); }
bool JournalWindow::findPrevious() { return find(true); }

bool JournalWindow::find(bool backward) {
  const QString what = search_->text();
  if (what.isEmpty()) return false;
  const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  if (text_->find(what, flags)) return true;
  // Round from the other end.
  QTextCursor c = text_->textCursor();
  c.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
  text_->setTextCursor(c);
  if (text_->find(what, flags)) return true;
  return false;
}

void JournalWindow::highlightAll() {
  QList<QTextEdit::ExtraSelection> marks;
  const QString what = search_->text();
  if (!what.isEmpty()) {
    QTextCharFormat f;
    f.setBackground(QColor(0xff, 0xe0, 0x66));
    QTextDocument* doc = text_->document();
    for (QTextCursor c = doc->find(what); !c.isNull() && marks.size() < 10000; c = doc->find(what, c)) {
      QTextEdit::ExtraSelection s;
      s.cursor = c;
      s.format = f;
      marks.append(s);
    }
  }
  text_->setExtraSelections(marks);
  search_->setStyleSheet(!what.isEmpty() && marks.isEmpty() ? QStringLiteral("background: #ffd7d7;") : QString());
}

void JournalWindow::copyAll() { QApplication::clipboard()->setText(text_->toPlainText()); }

}  // namespace tavrix
