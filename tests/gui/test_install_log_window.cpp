// The run's log window as the user meets it: title, size, font, the answer
// row (Enter and the button send the text as typed), the note, and lines
// appended at the end.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTest>

#include "core/ui.h"
#include "gui/message_boxes.h"
#include "gui/install_log_window.h"
#include "package_lifecycle/installer_session.h"
#include "package_lifecycle/terminal_text.h"
#include "platform/text.h"
#include "pump.h"
#include "window_fakes.h"

using namespace tavrix;
using tavrix::test::pump_until;
using tavrix::test::RecordingPrompts;

namespace {

// The run's worker tells its question; the window hears of it at its next
// turn.
void ask(AnswerQueue& queue, Question question) {
  queue.set_question(std::move(question));
  QCoreApplication::sendPostedEvents();
}

}  // namespace

TEST(InstallLogWindow, LayoutAndTexts) {
  auto queue = std::make_shared<AnswerQueue>();
  auto* w = new InstallLogWindow(queue);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_TRUE(w->isWindow());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(w->windowTitle(), QString("Установка модуля"));
  EXPECT_EQ(w->size(), QSize(760, 580));
  // Monospaced as asked for; whether the machine's font of that name is
  // really fixed-pitch is the font's business.
  EXPECT_EQ(w->logArea()->font().styleHint(), QFont::Monospace);
  EXPECT_EQ(w->logArea()->font().family(), QFontDatabase::hasFamily("Courier New")
                                                ? QString("Courier New")
                                                : QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_EQ(w->logArea()->font().pointSize(), 10);
  EXPECT_TRUE(w->logArea()->isReadOnly());
  EXPECT_EQ(w->sendButton()->text(), QString("Отправить"));
  // The answer row is live only while a question waits, and takes the focus
  // then; once the run has ended it stays off.
  EXPECT_FALSE(w->entry()->isEnabled());
  EXPECT_FALSE(w->sendButton()->isEnabled());
  ask(*queue, {true, false, ""});
  w->appendLine("Regime admin name:");
  EXPECT_TRUE(w->entry()->isEnabled());
  EXPECT_TRUE(w->sendButton()->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), w->entry());
  w->setFinished();
  EXPECT_FALSE(w->entry()->isEnabled());
  EXPECT_FALSE(w->sendButton()->isEnabled());
  bool label = false;
  for (QLabel* l : w->findChildren<QLabel*>()) label = label || l->text() == QString("Ответ установщику:");
  EXPECT_TRUE(label);
  EXPECT_EQ(w->note()->text().split('\n').size(), 7);
  EXPECT_TRUE(w->note()->text().startsWith("Установщик задаёт вопросы (по данным официальной инструкции ЦРПТ):\n"
                                           "1) Regime admin name: — имя профиля для доступа к API ЛМ ЧЗ;"));
  EXPECT_TRUE(w->note()->text().endsWith("отвечайте вручную: введите ответ в поле выше и нажмите «Отправить»."));
  EXPECT_TRUE(w->note()->wordWrap());
  EXPECT_LE(w->note()->maximumWidth(), 720);
  // Geometry: the log above the answer row, the note below it.
  EXPECT_LT(w->logArea()->geometry().bottom(), w->entry()->geometry().top());
  EXPECT_LT(w->entry()->geometry().bottom(), w->note()->geometry().top());
  EXPECT_EQ(w->logArea()->geometry().left(), 10);
  EXPECT_EQ(w->logArea()->geometry().top(), 10);
  w->close();
}

TEST(InstallLogWindow, AnswersGoToTheQueueAsTyped) {
  auto queue = std::make_shared<AnswerQueue>();
  auto* w = new InstallLogWindow(queue);
  w->show();
  // Nothing waits: what is typed goes nowhere.
  QTest::keyClicks(w->entry(), "early");
  QTest::keyClick(w->entry(), Qt::Key_Return);
  w->sendAnswer();
  EXPECT_FALSE(queue->pop());
  ask(*queue, {true, false, ""});
  w->appendLine("Accept? [Y/n]");
  QTest::keyClicks(w->entry(), " y ");
  QTest::keyClick(w->entry(), Qt::Key_Return);
  EXPECT_TRUE(w->entry()->text().isEmpty());
  w->entry()->setText(QString("да"));
  QTest::mouseClick(w->sendButton(), Qt::LeftButton);
  QTest::mouseClick(w->sendButton(), Qt::LeftButton);  // empty: a bare line feed later
  EXPECT_EQ(queue->pop(), std::optional<Answer>(Answer{" y "}));
  EXPECT_EQ(queue->pop(), std::optional<Answer>(Answer{"да"}));
  EXPECT_EQ(queue->pop(), std::optional<Answer>(Answer{""}));
  EXPECT_FALSE(queue->pop());

  // While the installer waits for a password the entry masks, and the
  // answer goes out as a secret; the next question shows typing again.
  ask(*queue, {true, true, ""});
  w->appendLine("[sudo] password for admin:");
  EXPECT_EQ(w->entry()->echoMode(), QLineEdit::Password);
  QTest::keyClicks(w->entry(), "s3cret");
  EXPECT_EQ(w->entry()->displayText(), QString(6, QChar(w->entry()->style()->styleHint(
                                                    QStyle::SH_LineEdit_PasswordCharacter))));
  QTest::keyClick(w->entry(), Qt::Key_Return);
  EXPECT_EQ(queue->pop(), std::optional<Answer>(Answer{"s3cret", true}));
  ask(*queue, {true, false, ""});
  w->appendLine("Regime admin name:");
  EXPECT_EQ(w->entry()->echoMode(), QLineEdit::Normal);

  // The installer's last line shows beside the row while its question waits,
  // and "⏎ Enter" answers it with an empty line.
  ask(*queue, {true, false, "Press [ENTER] to continue…"});
  EXPECT_TRUE(w->questionLabel()->isVisibleTo(w));
  EXPECT_EQ(w->questionLabel()->text(), QStringLiteral("Press [ENTER] to continue…"));
  ASSERT_TRUE(w->enterButton()->isEnabled());
  QTest::mouseClick(w->enterButton(), Qt::LeftButton);
  EXPECT_EQ(queue->pop(), std::optional<Answer>(Answer{""}));
  ask(*queue, {true, false, std::string(200, 'x') + "Введите значение"});
  EXPECT_TRUE(w->questionLabel()->text().startsWith(QStringLiteral("…")));
  EXPECT_TRUE(w->questionLabel()->text().endsWith(QStringLiteral("Введите значение")));
  // Nothing waits: the row, the button and the line are off.
  ask(*queue, {});
  EXPECT_FALSE(w->enterButton()->isEnabled());
  EXPECT_FALSE(w->questionLabel()->isVisibleTo(w));
  QTest::mouseClick(w->enterButton(), Qt::LeftButton);
  EXPECT_FALSE(queue->pop());
  w->close();
}

TEST(InstallLogWindow, LinesAppendAtTheEndAndScroll) {
  auto* w = new InstallLogWindow(std::make_shared<AnswerQueue>());
  w->show();
  w->appendLine("first");
  w->appendLine("second\n");
  EXPECT_EQ(w->logArea()->toPlainText(), QString("first\nsecond\n\n"));
  for (int i = 0; i < 200; ++i) w->appendLine(QString("line %1").arg(i));
  QApplication::processEvents();
  auto* bar = w->logArea()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  w->close();
}

// Terminal control sequences never reach the log; a carriage-return
// progress line is one line that updates, also across entries; the echo
// of a command wider than the terminal (readline's " \r" at the edge) stays
// one whole line, and a long line of our own is never cut.
TEST(InstallLogWindow, TerminalOutputIsCleanedAndProgressUpdatesInPlace) {
  auto* w = new InstallLogWindow(std::make_shared<AnswerQueue>());
  w->appendLine("\x1b]0;admin@standin: ~\x07\x1b[?2004hadmin@standin:~$ \x1b[4mRegime admin name:\x1b[24m\x1b[K");
  w->appendLine("Reading database ... 5%\rReading database ... 50%\r");
  w->appendLine("Reading database ... 100%");
  w->appendLine("\rProgress: [ 90%]");
  w->appendLine("done");
  EXPECT_EQ(w->logArea()->toPlainText().toStdString(),
            "admin@standin:~$ Regime admin name:\n"
            "Progress: [ 90%] ... 100%\n"
            "done\n");
  w->logArea()->clear();
  // The line feed that ends a progress line may come as an entry of its own.
  w->appendLine("Reading database ... 100%\r");
  w->appendLine("\n");
  w->appendLine("Unpacking");
  EXPECT_EQ(w->logArea()->toPlainText().toStdString(), "Reading database ... 100%\nUnpacking\n");
  w->logArea()->clear();
  const QString wide = QString(240, QLatin1Char('a'));
  w->appendLine(wide + " \rbbb");
  EXPECT_EQ(w->logArea()->toPlainText().toStdString(), (wide + "bbb\n").toStdString());
  w->logArea()->clear();
  w->appendLine(wide + "ccc");
  w->appendLine("ddd");
  EXPECT_EQ(w->logArea()->toPlainText().toStdString(), (wide + "ccc\nddd\n").toStdString());
  w->close();
}

// The stored log is made of the lines the window shows: the same entries
// give the same lines, each final once no later entry can change it.
TEST(InstallLogWindow, StoredLogLinesAreTheWindowsLines) {
  const QString wide = QString(240, QLatin1Char('w'));
  const std::vector<std::vector<QString>> cases = {
      {"\x1b[?2004hadmin@standin:~$ \x1b[4mRegime admin name:\x1b[24m", "one\r\ntwo\r\n", "three"},
      {"Reading ... 5%\rReading ... 50%\r", "Reading ... 100%", "\rProgress: [ 90%]", "done"},
      {"Reading ... 100%\r", "\n", "Unpacking", "\r", "x\r\n"},
      {"\rfirst", "a\rb", "\rc\r", "\rd", wide + " \rbbb", "tail\r"},
  };
  for (const auto& entries : cases) {
    auto* w = new InstallLogWindow(std::make_shared<AnswerQueue>());
    LogLines lines(kInstallerTerminalColumns);
    QStringList got;
    qint64 at = 0;
    for (const QString& e : entries) {
      w->appendLine(e);
      for (const auto& l : lines.feed(to_q(strip_terminal_controls(to_std(e))), ++at)) got << l.text;
    }
    if (auto l = lines.finish()) got << l->text;
    for (const QString& l : got) EXPECT_FALSE(l.contains(QLatin1Char('\r'))) << l.toStdString();
    QString shown = w->logArea()->toPlainText();
    if (!shown.endsWith(QLatin1Char('\n'))) shown += QLatin1Char('\n');  // an open last line
    EXPECT_EQ((got.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString(), shown.toStdString())
        << entries.front().toStdString();
    w->close();
  }
}

TEST(InstallLogWindow, StopButtonAndTheServerInTheTitle) {
  auto stop = std::make_shared<StopRequest>();
  auto* w = new InstallLogWindow(std::make_shared<AnswerQueue>(), stop);
  w->showServer("Склад", "10.0.0.5");
  EXPECT_EQ(w->windowTitle(), QString("Установка модуля — Склад (10.0.0.5)"));
  EXPECT_EQ(w->stopButton()->text(), QString("Прервать"));
  ASSERT_TRUE(w->stopButton()->isEnabled());
  QTest::mouseClick(w->stopButton(), Qt::LeftButton);
  EXPECT_TRUE(stop->requested());
  EXPECT_FALSE(w->stopButton()->isEnabled());
  EXPECT_NE(w->logArea()->toPlainText().indexOf("⚠ Запрошена остановка установки."), -1);
  w->setFinished();
  EXPECT_FALSE(w->running());
  w->close();
}

// An installer that never stops talking: the log keeps its last part only.
TEST(InstallLogWindow, LogKeepsTheLastPartOfEndlessOutput) {
  auto* w = new InstallLogWindow(std::make_shared<AnswerQueue>());
  const QString chunk(64 * 1024 - 16, QLatin1Char('z'));
  const int lines = InstallLogWindow::kLogKeepChars / chunk.size() * 2;
  for (int i = 0; i < lines; ++i) w->appendLine(QString("%1 ").arg(i, 6) + chunk);
  QTextDocument* doc = w->logArea()->document();
  EXPECT_LE(doc->characterCount(), InstallLogWindow::kLogKeepChars + chunk.size() + 16);
  EXPECT_GE(doc->characterCount(), InstallLogWindow::kLogKeepChars / 2);
  const QString text = w->logArea()->toPlainText();
  EXPECT_TRUE(text.endsWith(chunk + "\n"));
  EXPECT_TRUE(text.startsWith(QString("%1 ").arg(lines - doc->blockCount() + 1, 6))) << text.left(20).toStdString();
  EXPECT_FALSE(text.contains(QString("%1 ").arg(0, 6)));
  delete w;
}

// "Закрыть" and Escape close the window as its frame's button does: while
// the installer session runs they ask whether to stop it first, and "Нет"
// keeps it open.
TEST(InstallLogWindow, CloseButtonAndEscapeAskWhileTheRunLasts) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Закрыть");
    auto stop = std::make_shared<StopRequest>();
    RecordingPrompts prompts;
    prompts.answers = {false, true};  // the user's answers to the stop question
    QPointer<InstallLogWindow> w = new InstallLogWindow(std::make_shared<AnswerQueue>(), stop, &prompts);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->activateWindow();
    ASSERT_EQ(w->closeButton()->text(), QString("Закрыть"));
    w->setInstallerRunning(true);
    auto close_it = [&] {
      if (escape) QTest::keyClick(w->entry()->isEnabled() ? static_cast<QWidget*>(w->entry()) : w.data(), Qt::Key_Escape);
      else QTest::mouseClick(w->closeButton(), Qt::LeftButton);
      QApplication::processEvents();
    };
    close_it();
    ASSERT_EQ(prompts.questions().size(), 1u);
    EXPECT_TRUE(w && w->isVisible()) << "«Нет»: the run and its window go on";
    EXPECT_FALSE(stop->requested());
    close_it();
    ASSERT_EQ(prompts.questions().size(), 2u);
    EXPECT_TRUE(stop->requested()) << "«Да»: the run is asked to stop";
    // Once the run has ended, the window closes without a question.
    w->setFinished();
    close_it();
    EXPECT_EQ(prompts.questions().size(), 2u);
    pump_until([&] { return !w || !w->isVisible(); }, 5000);
    EXPECT_TRUE(!w || !w->isVisible());
  }
}
