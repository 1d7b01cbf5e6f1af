#include "gui/install_log_window.h"
#include "gui/message_boxes.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <QCloseEvent>

#include "core/job.h"
#include "gui/gui_host.h"
#include "gui/accessibility.h"
#include "gui/form_widgets.h"
#include "package_lifecycle/install_ops.h"
#include "package_lifecycle/terminal_text.h"
#include "platform/text.h"

namespace tavrix {

namespace {

constexpr const char* kTitle = "Установка модуля";
constexpr const char* kAnswerLabel = "Ответ установщику:";
constexpr const char* kSend = "Отправить";
constexpr const char* kEnter = "⏎ Enter";
constexpr const char* kEnterTip = "Отправить пустой ответ (нажать Enter на терминале сервера)";
constexpr int kQuestionShownChars = 60;
constexpr const char* kLogName = "Журнал установки";
constexpr const char* kStop = "Прервать";
constexpr const char* kTitleWithServer = "Установка модуля — %1 (%2)";
constexpr const char* kAskStop =
    "Установка ещё идёт. Прервать её?\n\n"
    "Установщик на сервере получит Ctrl-C; окно покажет, в каком состоянии остался пакет.";
constexpr const char* kLogStopRequested = "⚠ Запрошена остановка установки.";
// The run's lines that tell its outcome: one per server that got the
// module, and the last line of a stopped run.
constexpr const char* kLogInstalledPrefix = "✅ Установка на ";
constexpr const char* kLogRunStoppedLine = "=== Установка прервана ===";
constexpr const char* kOutcomeDone = "Установка завершена: успешно на %1 из %2";
constexpr const char* kOutcomeStopped = "Установка прервана: успешно на %1 из %2";
constexpr const char* kNoteLines[] = {
    "Установщик задаёт вопросы (по данным официальной инструкции ЦРПТ):",
    "1) Regime admin name: — имя профиля для доступа к API ЛМ ЧЗ;",
    "2) Regime admin password: — пароль профиля;",
    "3) Remote server URL — адрес сервера конфигурации (принимается по умолчанию).",
    "Пункты 1 и 2 отвечаются автоматически из настроек сервера, если заданы.",
    "Иные вопросы (например, о замене файла конфигурации при обновлении) —",
    "отвечайте вручную: введите ответ в поле выше и нажмите «Отправить».",
};
constexpr int kEntryChars = 50;

// "Courier New" where it is installed; else the system's fixed-pitch font.
QFont logFont() {
  const QString family = QStringLiteral("Courier New");
  QFont f;
  if (QFontDatabase::families().contains(family)) {
    f = QFont(family);
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  }
  f.setStyleHint(QFont::Monospace);
  f.setPointSize(10);
  return f;
}

}  // namespace

QString InstallLogWindow::noteText() {
  QStringList lines;
  for (const char* l : kNoteLines) lines << QString::fromUtf8(l);
  return lines.join(QLatin1Char('\n'));
}

QString InstallLogWindow::titleFor(const QString& name, const QString& ip) {
  return QString::fromUtf8(kTitleWithServer).arg(name, ip);
}

InstallLogWindow::InstallLogWindow(std::shared_ptr<AnswerQueue> answers,
                                   std::shared_ptr<StopRequest> stop, Prompts* prompts)
    : QWidget(nullptr, Qt::Window), answers_(std::move(answers)), stop_(std::move(stop)),
      prompts_(prompts) {
  setAttribute(Qt::WA_DeleteOnClose);
  // A plain widget would reach screen readers as a nameless pane.
  setAccessibleRole(this, QAccessible::Window);
  setWindowTitle(QString::fromUtf8(kTitle));
  resize(760, 580);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* log_box = new QVBoxLayout;
  log_box->setContentsMargins(10, 10, 10, 0);
  log_ = new QPlainTextEdit(this);
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  log_->setFont(logFont());
  log_->setAccessibleName(QString::fromUtf8(kLogName));
  log_box->addWidget(log_);
  outer->addLayout(log_box, 1);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 5, 10, 5);
  row->setSpacing(0);
  entry_ = new QLineEdit(this);
  row->addWidget(buddyLabel(QString::fromUtf8(kAnswerLabel), entry_));
  row->addSpacing(5);
  question_ = new QLabel(this);
  question_->setTextFormat(Qt::PlainText);
  question_->setFont(logFont());
  question_->hide();
  row->addWidget(question_);
  row->addSpacing(5);
  entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * kEntryChars);
  row->addWidget(entry_, 1);
  row->addSpacing(5);
  send_ = new QPushButton(QString::fromUtf8(kSend), this);
  row->addWidget(send_);
  row->addSpacing(5);
  enter_ = new QPushButton(QString::fromUtf8(kEnter), this);
  enter_->setToolTip(QString::fromUtf8(kEnterTip));
  row->addWidget(enter_);
  row->addSpacing(5);
  stopButton_ = new QPushButton(QString::fromUtf8(kStop), this);
  stopButton_->setEnabled(stop_ != nullptr);
  row->addWidget(stopButton_);
  outer->addLayout(row);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  auto* note_box = new QVBoxLayout;
  note_box->setContentsMargins(10, 2, 10, 8);
  note_ = new QLabel(noteText(), this);
  note_->setStyleSheet(QStringLiteral("color: #555555;"));
  note_->setWordWrap(true);
  note_->setMaximumWidth(720);
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note_box->addWidget(note_);
  outer->addLayout(note_box);

  // "Закрыть" and Escape close the window as its frame's button does
  // (asking first while the installer session runs), on a line of its own
  // at the foot so that the answer row keeps the window's width.
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(10, 0, 10, 8);
  foot->addStretch(1);
  closeButton_ = new QPushButton(QStringLiteral("Закрыть"), this);
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  closeButton_->setAutoDefault(false);
  foot->addWidget(closeButton_);
  outer->addLayout(foot);
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);

  connect(send_, &QPushButton::clicked, this, [this] { sendAnswer(); });
  connect(enter_, &QPushButton::clicked, this, [this] { sendEnter(); });
  connect(entry_, &QLineEdit::returnPressed, this, [this] { sendAnswer(); });
  connect(stopButton_, &QPushButton::clicked, this, [this] { requestStop(); });
  // The run's worker tells each change of its question; it comes here as a
  // queued call, in order with the run's lines (a prompt counts as waiting
  // only after the output went quiet, which no new line announces).
  std::shared_ptr<ContextLink> link = ContextLink::to(this);
  answers_->set_question_observer([link, this](const Question& q) {
    link->post("install_question", [this, q] { showQuestion(q); });
  });
  showQuestion(answers_->question());
}

void InstallLogWindow::showQuestion(const Question& question) {
  asked_ = question;
  followQuestion();
  bringBackIfAsked();
}

void InstallLogWindow::bringBackIfAsked() {
  // Closed while the run went on: a question for the user brings it back.
  if (dismissed_ && running_ && asked_.waiting) {
    dismissed_ = false;
    show();
    raise();
    activateWindow();
  }
}

void InstallLogWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (entry_->isEnabled()) entry_->setFocus();
}

void InstallLogWindow::appendLine(const QString& raw) {
  if (raw.startsWith(QString::fromUtf8(kLogInstalledPrefix))) ++installed_;
  if (raw.trimmed() == QString::fromUtf8(kLogRunStoppedLine)) stopped_ = true;
  const QString text = to_q(strip_terminal_controls(to_std(raw)));
  QTextDocument* doc = log_->document();
  // A log emptied from outside starts its lines afresh.
  if (doc->isEmpty() && shownTail_ > 0) {
    lines_ = LogLines(kInstallerTerminalColumns);
    shownTail_ = 0;
  }
  // The line shown last stays as it is shown (with its line feed) unless
  // this entry writes over it.
  const bool kept = lines_.tail() && !lines_.open() && !text.startsWith(QLatin1Char('\r'));
  const std::vector<LogLines::Line> done = lines_.feed(text, 0);
  // Otherwise it goes, and the lines made final come in its place; then the
  // one that may still change (an open one without its line feed yet).
  QTextCursor cursor(doc);
  const int end = doc->characterCount() - 1;
  cursor.setPosition(kept ? end : std::max(0, end - shownTail_));
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  QString out;
  for (size_t i = kept ? 1 : 0; i < done.size(); ++i) out += done[i].text + QLatin1Char('\n');
  QString tail;
  if (const auto& t = lines_.tail()) tail = t->text + (lines_.open() ? QString() : QStringLiteral("\n"));
  cursor.insertText(out + tail);
  shownTail_ = static_cast<int>(tail.size());
  // An installer that never stops talking must not fill the memory: the
  // oldest quarter goes, cut at a line start (or inside a line that long).
  if (doc->characterCount() > kLogKeepChars) {
    const int keep_at = doc->characterCount() - kLogKeepChars * 3 / 4;
    const QTextBlock keep_from = doc->findBlock(keep_at);
    QTextCursor cut(doc);
    cut.movePosition(QTextCursor::Start);
    cut.setPosition(keep_from.isValid() && keep_from.position() > 0 ? keep_from.position() : keep_at,
                    QTextCursor::KeepAnchor);
    cut.removeSelectedText();
  }
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void InstallLogWindow::followQuestion() {
  // The row takes an answer only while a question waits for one: typed at
  // any other time it would be read by whatever asks next.
  const bool waiting = running_ && asked_.waiting;
  if (entry_->isEnabled() != waiting) {
    entry_->setEnabled(waiting);
    send_->setEnabled(waiting);
    enter_->setEnabled(waiting);
    if (waiting && isActiveWindow()) entry_->setFocus();
  }
  // What the installer said last, so that the user sees what is asked.
  const QString line = waiting ? trim(to_q(asked_.line)) : QString();
  if (line != question_->toolTip()) {
    question_->setToolTip(line);
    question_->setText(line.size() > kQuestionShownChars
                           ? QStringLiteral("…") + line.right(kQuestionShownChars - 1)
                           : line);
    question_->setVisible(!line.isEmpty());
  }
  const QLineEdit::EchoMode mode = asked_.password ? QLineEdit::Password : QLineEdit::Normal;
  if (entry_->echoMode() != mode) entry_->setEchoMode(mode);
}

void InstallLogWindow::requestStop() {
  if (!stop_ || !running_ || stop_->requested()) return;
  stop_->request();
  stopButton_->setEnabled(false);
  appendLine(QString::fromUtf8(kLogStopRequested));
}

void InstallLogWindow::showServer(const QString& name, const QString& ip) {
  setWindowTitle(titleFor(name, ip));
}

void InstallLogWindow::setFinished() {
  running_ = false;
  stopButton_->setEnabled(false);
  followQuestion();
}

void InstallLogWindow::setInstallerRunning(bool running) { installerRunning_ = running; }

namespace {

// "1 сервера", "2 серверов", "21 сервера" (after "из").
QString ofServers(int n) {
  const bool one = n % 10 == 1 && n % 100 != 11;
  return QString::number(n) + (one ? QStringLiteral(" сервера") : QStringLiteral(" серверов"));
}

}  // namespace

QString InstallLogWindow::outcomeText(int servers) const {
  return QString::fromUtf8(stopped_ ? kOutcomeStopped : kOutcomeDone)
      .arg(QString::number(installed_), ofServers(servers));
}

void InstallLogWindow::closeEvent(QCloseEvent* event) {
  if (running_ && stop_) {
    event->ignore();
    // Closing the window must not leave a question on the server unanswered
    // for the session's whole deadline: the user decides to stop or to stay.
    if (installerRunning_ && !stop_->requested() && prompts_) {
      if (prompts_->askYesNo(this, QString::fromUtf8(kTitle), QString::fromUtf8(kAskStop)))
        requestStop();
      return;
    }
    // Anywhere else the run goes on without its window, which keeps its
    // lines and tells the outcome at the end.
    dismissed_ = true;
    hide();
    // A question that waits already brings it back at once.
    QTimer::singleShot(0, this, [this] { bringBackIfAsked(); });
    return;
  }
  QWidget::closeEvent(event);
}

void InstallLogWindow::sendEnter() {
  if (!enter_->isEnabled()) return;
  answers_->push(std::string(), false);
}

void InstallLogWindow::sendAnswer() {
  if (!entry_->isEnabled()) return;
  const QString text = entry_->text();
  const bool secret = entry_->echoMode() != QLineEdit::Normal;
  entry_->clear();
  answers_->push(to_std(text), secret);
}

bool notifyDesktop(QObject* owner, const QString& title, const QString& text) {
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return false;
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
  auto* tray = new QSystemTrayIcon(icon, owner);
  tray->setToolTip(title);
  tray->show();
  tray->showMessage(title, text, QSystemTrayIcon::Information, 10000);
  // The icon stays as long as the message may show.
  QTimer::singleShot(15000, tray, &QObject::deleteLater);
  return true;
}

InstallLogWindow* openInstallation(InstallOps& ops, std::vector<ServerPtr> servers, Prompts* prompts,
                                   GuiHost* ui, RunAmong among) {
  const int total = static_cast<int>(servers.size());
  auto answers = std::make_shared<AnswerQueue>();
  auto stop = std::make_shared<StopRequest>();
  auto* window = new InstallLogWindow(answers, stop, prompts);
  if (!servers.empty())
    window->showServer(to_q(servers.front()->name()), to_q(servers.front()->ip()));
  window->show();
  window->raise();
  window->activateWindow();

  // What the run tells its window, posted to it from the run's worker (in
  // order with the question's changes); dropped once the window is gone.
  std::shared_ptr<ContextLink> to_window = ContextLink::to(window);
  LogSink log = [to_window, window](std::string text) {
    to_window->post("install_log", [window, text = std::move(text)] { window->appendLine(to_q(text)); });
  };
  RunControl control;
  control.stop = std::move(stop);
  control.on_server = [to_window, window](const std::string& name, const std::string& ip) {
    to_window->post("install_server", [window, name = to_q(name), ip = to_q(ip)] { window->showServer(name, ip); });
  };
  control.on_installer = [to_window, window](bool running) {
    to_window->post("install_session", [window, running] { window->setInstallerRunning(running); });
  };
  // Filled on the run's worker, read once the run has ended.
  auto outcomes = std::make_shared<std::vector<InstallOutcome>>();
  control.on_outcome = [outcomes](const InstallOutcome& o) { outcomes->push_back(o); };
  control.name_servers_in_boxes = among == RunAmong::Fleet;
  // The box of a run that cannot start stands over the main window.
  control.on_cannot_start = [prompts, ui](const QString& text) {
    post_to_ui([prompts, ui, text] {
      const QString title = kBoxError;
      if (ui) ui->prompts().error(ui->main_window(), title, text);
      else if (prompts) prompts->error(nullptr, title, text);
    });
  };
  control.on_finished = [to_window, window, ui, total, outcomes] {
    to_window->post("install_finished", [window, ui, total, outcomes] {
      QPointer<InstallLogWindow> target(window);
      emit window->runEnded(*outcomes);
      if (!target) return;  // closed by a receiver of runEnded
      target->setFinished();
      if (!target->dismissed()) return;
      // Its window was closed: the outcome is told where the user is.
      const QString text = target->outcomeText(total);
      if (ui) {
        ui->set_status(text);
        notifyDesktop(ui->main_window(), QString::fromUtf8(kTitle), text);
      }
      target->close();
    });
  };
  ops.run_installation(std::move(servers), std::move(log), std::move(answers), std::move(control));
  return window;
}

}  // namespace tavrix
