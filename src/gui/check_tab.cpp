#include "gui/check_tab.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui/form_widgets.h"
#include "gui/mark_font.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// A group separator typed as a key (Ctrl+], or a scanner's GS) would be
// dropped by a plain line edit, which takes control characters for
// commands; here it is kept, and shown as a visible mark that code() turns
// back into the separator.
const QChar kGroupSeparator(0x1d);
const QChar kGroupSeparatorMark(0x241d);  // ␝

class CodeEntry : public QLineEdit {
 public:
  // `chars` digits wide where there is room, as narrow as `min_chars`.
  CodeEntry(int chars, int min_chars) : chars_(chars) {
    // Few installed fonts draw the mark; the program's own font does.
    setFont(withMarkFont(font()));
    setMinimumWidth(charsWidth(this, min_chars));
    setMaximumWidth(charsWidth(this, chars));
    // Pasted or set texts show their separators as the mark too; the
    // replacement keeps the length, so the cursor stays where it was.
    QObject::connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (!text.contains(kGroupSeparator)) return;
      const int at = cursorPosition();
      QString shown = text;
      shown.replace(kGroupSeparator, kGroupSeparatorMark);
      setText(shown);
      setCursorPosition(at);
    });
  }
  QSize sizeHint() const override {
    QSize s = QLineEdit::sizeHint();
    s.setWidth(charsWidth(this, chars_));
    return s;
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (isGroupSeparator(e)) {
      insert(QString(kGroupSeparatorMark));
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  bool event(QEvent* e) override {
    // Ctrl+] must reach keyPressEvent, not a shortcut.
    if (e->type() == QEvent::ShortcutOverride && isGroupSeparator(static_cast<QKeyEvent*>(e))) {
      e->accept();
      return true;
    }
    return QLineEdit::event(e);
  }

 private:
  static bool isGroupSeparator(const QKeyEvent* e) {
    if (e->text().contains(kGroupSeparator)) return true;
    return e->key() == Qt::Key_BracketRight && (e->modifiers() & Qt::ControlModifier) &&
           !(e->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
  }

  int chars_;
};

// The result area asks for 80 columns and 12 lines of its font; the layout
// gives it all the room there is beyond that.
class ResultArea : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    const int frame = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
    return {fm.horizontalAdvance(QLatin1Char('0')) * 80 + frame +
                verticalScrollBar()->sizeHint().width(),
            fm.lineSpacing() * 12 + frame};
  }
};

QFont resultFont() {
  QFont f;
  if (QFontDatabase::hasFamily(QStringLiteral("Courier New"))) {
    f = QFont(QStringLiteral("Courier New"));
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  }
  f.setStyleHint(QFont::Monospace);
  f.setPointSize(10);
  return f;
}

// A cell of a grid with outer space around its widget (left, top, right, bottom).
QHBoxLayout* padded(QWidget* w, int l, int t, int r, int b) {
  auto* cell = new QHBoxLayout;
  cell->setContentsMargins(l, t, r, b);
  cell->addWidget(w);
  cell->addStretch();
  return cell;
}

// A labelled frame inside a holder that gives it 10 pixels above and below;
// the holder is hidden with the frame, so a hidden frame takes no room.
QWidget* framedRow(QGroupBox* frame) {
  auto* holder = new QWidget;
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, 10, 0, 10);
  box->addWidget(frame);
  return holder;
}

void setFrameShown(QGroupBox* frame, bool shown) {
  frame->parentWidget()->setVisible(shown);
  frame->setVisible(shown);
}

}  // namespace

CheckTab::CheckTab(Settings& settings, Registry& servers, GuiHost& ui, QWidget* parent)
    : QWidget(parent), settings_(settings), servers_(servers), ui_(ui) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  auto* outer = new QWidget;
  page->addWidget(outer, 1);
  auto* col = new QVBoxLayout(outer);
  col->setContentsMargins(15, 15, 15, 15);
  col->setSpacing(0);

  // --- mode
  auto* mode_frame = new QGroupBox(QStringLiteral("Режим проверки"));
  auto* mode_row = new QHBoxLayout(mode_frame);
  mode_row->setContentsMargins(20, 10, 20, 10);
  mode_row->setSpacing(20);
  onlineRadio_ = new QRadioButton(QStringLiteral("Онлайн (через CDN)"));
  onlineRadio_->setObjectName(QStringLiteral("onlineRadio"));
  offlineRadio_ = new QRadioButton(QStringLiteral("Офлайн (через ЛМ ЧЗ)"));
  offlineRadio_->setObjectName(QStringLiteral("offlineRadio"));
  onlineRadio_->setChecked(mode_ == kCheckOnline);
  offlineRadio_->setChecked(mode_ != kCheckOnline);
  // The mode follows the checked state, whatever changed it (a click, the
  // keyboard, an accessibility action).
  QObject::connect(onlineRadio_, &QRadioButton::toggled, onlineRadio_, [this](bool on) {
    if (on && mode_ != kCheckOnline) run_contained("set_check_mode", [this] { setMode(kCheckOnline); });
  });
  QObject::connect(offlineRadio_, &QRadioButton::toggled, offlineRadio_, [this](bool on) {
    if (on && mode_ != kCheckOffline) run_contained("set_check_mode", [this] { setMode(kCheckOffline); });
  });
  mode_row->addWidget(onlineRadio_);
  mode_row->addWidget(offlineRadio_);
  mode_row->addStretch();
  col->addSpacing(5);
  col->addWidget(mode_frame);
  col->addSpacing(10);

  // --- parameters
  auto* params = new QGroupBox(QStringLiteral("Параметры проверки"));
  auto* grid = new QGridLayout(params);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(0);

  // 80 digits wide; narrower in a narrow window.
  codeEdit_ = new CodeEntry(80, 40);
  codeEdit_->setObjectName(QStringLiteral("codeEdit"));
  auto* code_label = buddyLabel(QStringLiteral("Код маркировки (КМ) или КИ:"), codeEdit_);
  code_label->setContentsMargins(0, 5, 0, 5);
  grid->addWidget(code_label, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addLayout(padded(codeEdit_, 10, 5, 0, 5), 0, 1);
  auto* check = new QPushButton(QStringLiteral("Проверить"));
  QObject::connect(check, &QPushButton::clicked, check,
                   [this] { run_contained("check_code", [this] { requestCheck(); }); });
  grid->addLayout(padded(check, 10, 0, 10, 0), 0, 2);
  // A keyboard-emulating scanner ends each code with Enter: that checks it.
  QObject::connect(codeEdit_, &QLineEdit::returnPressed, check, &QPushButton::click);

  onlineFrame_ = new QGroupBox(QStringLiteral("Онлайн-параметры"));
  onlineFrame_->setObjectName(QStringLiteral("onlineFrame"));
  auto* og = new QGridLayout(onlineFrame_);
  og->setContentsMargins(5, 5, 5, 5);
  og->setSpacing(0);
  tokenEdit_ = new QLineEdit(to_q(settings_.get_text("api_token")));
  tokenEdit_->setObjectName(QStringLiteral("tokenEdit"));
  setWidthChars(tokenEdit_, 50);
  maskWithStars(tokenEdit_);
  og->addWidget(buddyLabel(QStringLiteral("Токен (X-API-KEY):"), tokenEdit_), 0, 0,
                Qt::AlignLeft | Qt::AlignVCenter);
  og->addLayout(padded(tokenEdit_, 10, 0, 0, 0), 0, 1);
  auto* save = new QPushButton(QStringLiteral("Сохранить токен"));
  QObject::connect(save, &QPushButton::clicked, save,
                   [this] { run_contained("save_token", [this] { saveToken(); }); });
  og->addLayout(padded(save, 10, 0, 10, 0), 0, 2);
  og->setColumnStretch(3, 1);
  grid->addWidget(framedRow(onlineFrame_), 1, 0, 1, 3);

  offlineFrame_ = new QGroupBox(QStringLiteral("Офлайн-параметры"));
  offlineFrame_->setObjectName(QStringLiteral("offlineFrame"));
  auto* fg = new QGridLayout(offlineFrame_);
  fg->setContentsMargins(5, 5, 5, 5);
  fg->setSpacing(0);
  serverCombo_ = new QComboBox;
  serverCombo_->setObjectName(QStringLiteral("serverCombo"));
  serverCombo_->setEditable(true);
  // Typed text is a choice of its own: it neither enters the list nor is
  // completed from it.
  serverCombo_->setInsertPolicy(QComboBox::NoInsert);
  serverCombo_->setCompleter(nullptr);
  serverCombo_->setMinimumContentsLength(40);
  serverCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  fg->addWidget(buddyLabel(QStringLiteral("Сервер:"), serverCombo_), 0, 0,
                Qt::AlignLeft | Qt::AlignVCenter);
  fg->addLayout(padded(serverCombo_, 10, 0, 0, 0), 0, 1);
  auto* refresh = new QPushButton(QStringLiteral("Обновить список"));
  QObject::connect(refresh, &QPushButton::clicked, refresh, [this] {
    run_contained("update_offline_servers", [this] { updateServerList(); });
  });
  fg->addLayout(padded(refresh, 10, 0, 10, 0), 0, 2);
  fg->setColumnStretch(3, 1);
  grid->addWidget(framedRow(offlineFrame_), 2, 0, 1, 3);
  grid->setColumnStretch(3, 1);

  col->addWidget(params);
  col->addSpacing(15);

  // --- result
  auto* result_frame = new QGroupBox(QStringLiteral("Результат проверки"));
  auto* rb = new QVBoxLayout(result_frame);
  rb->setContentsMargins(10, 10, 10, 10);
  resultArea_ = new ResultArea;
  resultArea_->setObjectName(QStringLiteral("resultArea"));
  resultArea_->setFont(resultFont());
  resultArea_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  resultArea_->setWordWrapMode(QTextOption::WordWrap);
  resultArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  resultArea_->setAccessibleName(QStringLiteral("Результат проверки"));
  rb->addWidget(resultArea_);
  col->addWidget(result_frame, 1);
  col->addSpacing(10);

  showModeFrame();
  updateServerList();
}

void CheckTab::showModeFrame() {
  const bool online = mode_ == kCheckOnline;
  setFrameShown(onlineFrame_, online);
  setFrameShown(offlineFrame_, !online);
}

void CheckTab::setMode(const QString& mode) {
  mode_ = mode;
  onlineRadio_->setChecked(mode == kCheckOnline);
  offlineRadio_->setChecked(mode == kCheckOffline);
  showModeFrame();
}

QString CheckTab::code() const {
  QString typed = codeEdit_->text();
  typed.replace(kGroupSeparatorMark, kGroupSeparator);
  return trim(typed);
}

QString CheckTab::selectedServer() const { return serverCombo_->currentText(); }

void CheckTab::updateServerList() {
  QStringList entries;
  for (const ServerPtr& s : servers_.list())
    entries << to_q(s->name()) + QStringLiteral(" (") + to_q(s->ip()) + QStringLiteral(")");
  QComboBox* combo = serverCombo_;
  const QString kept = combo->currentText();
  combo->clear();
  combo->addItems(entries);
  const QString text = (kept.isEmpty() && !entries.isEmpty()) ? entries.first() : kept;
  const int at = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  combo->setCurrentIndex(text.isEmpty() ? -1 : at);
  combo->setEditText(text);
}

void CheckTab::showLoadedToken(const QString& token) {
  if (!tokenEdit_->isModified()) tokenEdit_->setText(token);
}

void CheckTab::saveToken() {
  settings_.set("api_token", to_std(trim(tokenEdit_->text())));
  ui_.prompts().info(window(), QStringLiteral("Токен"), QStringLiteral("Токен сохранён в настройках."));
  ui_.set_status(QStringLiteral("Токен сохранён"));
}

void CheckTab::requestCheck() { emit checkRequested(); }

void CheckTab::clearResult() { resultArea_->clear(); }

void CheckTab::appendResult(const QString& text) {
  // The view stays where the user left it: appending never scrolls.
  QScrollBar* bar = resultArea_->verticalScrollBar();
  const int at = bar->value();
  QTextCursor end(resultArea_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  bar->setValue(at);
}

}  // namespace tavrix
