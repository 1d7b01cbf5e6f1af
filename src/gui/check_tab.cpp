// The code check tab: the mode, the code, the token of the online mode, the
// server of the offline mode and the result area; the two checks' workers.
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui/app.h"
#include "gui/form_widgets.h"
#include "code_check/offline_check.h"
#include "code_check/online_check.h"
#include "platform/text.h"
#include "remote/remote_ops.h"

namespace tavrix {

namespace {

const QString kOnline = QStringLiteral("online");
const QString kOffline = QStringLiteral("offline");
const QString kTitleError = QStringLiteral("Ошибка");
const QString kReady = QStringLiteral("Готов");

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

QFont result_font() {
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
QWidget* framed_row(QGroupBox* frame) {
  auto* holder = new QWidget;
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, 10, 0, 10);
  box->addWidget(frame);
  return holder;
}

void set_frame_shown(QGroupBox* frame, bool shown) {
  frame->parentWidget()->setVisible(shown);
  frame->setVisible(shown);
}

}  // namespace

void App::create_check_tab() {
  auto* page = new QVBoxLayout(tab_check);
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
  online_radio = new QRadioButton(QStringLiteral("Онлайн (через CDN)"));
  offline_radio = new QRadioButton(QStringLiteral("Офлайн (через ЛМ ЧЗ)"));
  online_radio->setChecked(check_mode == kOnline);
  offline_radio->setChecked(check_mode != kOnline);
  // clicked, not toggled: a click on the chosen button writes the mode again.
  QObject::connect(online_radio, &QRadioButton::clicked, online_radio,
                   [this] { run_contained("set_check_mode", [this] { set_check_mode(kOnline); }); });
  QObject::connect(offline_radio, &QRadioButton::clicked, offline_radio,
                   [this] { run_contained("set_check_mode", [this] { set_check_mode(kOffline); }); });
  mode_row->addWidget(online_radio);
  mode_row->addWidget(offline_radio);
  mode_row->addStretch();
  col->addSpacing(5);
  col->addWidget(mode_frame);
  col->addSpacing(10);

  // --- parameters
  auto* params = new QGroupBox(QStringLiteral("Параметры проверки"));
  auto* grid = new QGridLayout(params);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(0);

  code_var = new QLineEdit;
  set_width_chars(code_var, 80);
  auto* code_label = buddy_label(QStringLiteral("Код маркировки (КМ) или КИ:"), code_var);
  code_label->setContentsMargins(0, 5, 0, 5);
  grid->addWidget(code_label, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addLayout(padded(code_var, 10, 5, 0, 5), 0, 1);
  auto* check = new QPushButton(QStringLiteral("Проверить"));
  QObject::connect(check, &QPushButton::clicked, check,
                   [this] { run_contained("check_code", [this] { check_code(); }); });
  grid->addLayout(padded(check, 10, 0, 10, 0), 0, 2);

  online_frame = new QGroupBox(QStringLiteral("Онлайн-параметры"));
  auto* og = new QGridLayout(online_frame);
  og->setContentsMargins(5, 5, 5, 5);
  og->setSpacing(0);
  token_var = new QLineEdit(to_q(settings->get_text("api_token")));
  set_width_chars(token_var, 50);
  mask_with_stars(token_var);
  og->addWidget(buddy_label(QStringLiteral("Токен (X-API-KEY):"), token_var), 0, 0,
                Qt::AlignLeft | Qt::AlignVCenter);
  og->addLayout(padded(token_var, 10, 0, 0, 0), 0, 1);
  auto* save = new QPushButton(QStringLiteral("Сохранить токен"));
  QObject::connect(save, &QPushButton::clicked, save,
                   [this] { run_contained("save_token", [this] { save_token(); }); });
  og->addLayout(padded(save, 10, 0, 10, 0), 0, 2);
  og->setColumnStretch(3, 1);
  grid->addWidget(framed_row(online_frame), 1, 0, 1, 3);

  offline_frame = new QGroupBox(QStringLiteral("Офлайн-параметры"));
  auto* fg = new QGridLayout(offline_frame);
  fg->setContentsMargins(5, 5, 5, 5);
  fg->setSpacing(0);
  offline_server_combo = new QComboBox;
  offline_server_combo->setEditable(true);
  // Typed text is a choice of its own: it neither enters the list nor is
  // completed from it.
  offline_server_combo->setInsertPolicy(QComboBox::NoInsert);
  offline_server_combo->setCompleter(nullptr);
  offline_server_combo->setMinimumContentsLength(40);
  offline_server_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  offline_server_var = offline_server_combo->lineEdit();
  fg->addWidget(buddy_label(QStringLiteral("Сервер:"), offline_server_combo), 0, 0,
                Qt::AlignLeft | Qt::AlignVCenter);
  fg->addLayout(padded(offline_server_combo, 10, 0, 0, 0), 0, 1);
  auto* refresh = new QPushButton(QStringLiteral("Обновить список"));
  QObject::connect(refresh, &QPushButton::clicked, refresh, [this] {
    run_contained("update_offline_servers", [this] { update_offline_servers(); });
  });
  fg->addLayout(padded(refresh, 10, 0, 10, 0), 0, 2);
  fg->setColumnStretch(3, 1);
  grid->addWidget(framed_row(offline_frame), 2, 0, 1, 3);
  grid->setColumnStretch(3, 1);

  col->addWidget(params);
  col->addSpacing(15);

  // --- result
  auto* result_frame = new QGroupBox(QStringLiteral("Результат проверки"));
  auto* rb = new QVBoxLayout(result_frame);
  rb->setContentsMargins(10, 10, 10, 10);
  result_text = new ResultArea;
  result_text->setFont(result_font());
  result_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  result_text->setWordWrapMode(QTextOption::WordWrap);
  result_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  result_text->setAccessibleName(QStringLiteral("Результат проверки"));
  rb->addWidget(result_text);
  col->addWidget(result_frame, 1);
  col->addSpacing(10);

  toggle_check_mode();
  update_offline_servers();
}

void App::toggle_check_mode() {
  const bool online = check_mode == kOnline;
  set_frame_shown(online_frame, online);
  set_frame_shown(offline_frame, !online);
}

void App::set_check_mode(const QString& mode) {
  check_mode = mode;
  online_radio->setChecked(mode == kOnline);
  offline_radio->setChecked(mode == kOffline);
  toggle_check_mode();
}

void App::update_offline_servers() {
  QStringList entries;
  for (const ServerPtr& s : servers->list())
    entries << to_q(s->text("name")) + QStringLiteral(" (") + to_q(s->text("ip")) + QStringLiteral(")");
  QComboBox* combo = offline_server_combo;
  const QString kept = combo->currentText();
  combo->clear();
  combo->addItems(entries);
  const QString text = (kept.isEmpty() && !entries.isEmpty()) ? entries.first() : kept;
  const int at = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  combo->setCurrentIndex(text.isEmpty() ? -1 : at);
  combo->setEditText(text);
}

void App::save_token() {
  settings->set("api_token", to_std(trim(token_var->text())));
  prompts().info(root, QStringLiteral("Токен"), QStringLiteral("Токен сохранён в настройках."));
  set_status(QStringLiteral("Токен сохранён"));
}

void App::check_code() {
  const std::string code = to_std(trim(code_var->text()));
  if (code.empty()) {
    prompts().error(root, kTitleError, QStringLiteral("Введите код маркировки или КИ"));
    return;
  }
  if (check_mode == kOnline) check_online(code);
  else check_offline(code);
}

void App::result_clear() { result_text->clear(); }

void App::result_append(const QString& text) {
  // The view stays where the user left it: appending never scrolls.
  QScrollBar* bar = result_text->verticalScrollBar();
  const int at = bar->value();
  QTextCursor end(result_text->document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  bar->setValue(at);
}

void App::display_online_result(const Json& result) { result_append(to_q(online_result_text(result))); }

void App::display_offline_result(const Json& result) { result_append(to_q(offline_result_text(result))); }

namespace {

// Posts "Готов" when the worker ends, on every path.
struct ReadyAtEnd {
  App* app;
  ~ReadyAtEnd() {
    App* a = app;
    post_to_ui([a] { a->set_status(kReady); });
  }
};

}  // namespace

void App::check_online(const std::string& code) {
  const std::string token = settings->get_text("api_token");
  if (token.empty()) {
    prompts().error(root, kTitleError, QStringLiteral("Не задан токен X-API-KEY."));
    return;
  }
  set_status(QStringLiteral("Онлайн-проверка..."));
  result_clear();
  result_append(QStringLiteral("Запрос к CDN...\n"));
  // Both texts are drawn before the worker starts.
  root->repaint();

  start_worker("check_online", [this, token, code, cfg = config] {
    ReadyAtEnd ready{this};
    OnlineCheck(cfg).run(
        token, code,
        [this](const std::string& text) { post_to_ui([this, t = to_q(text)] { result_append(t); }); },
        [this](const Json& result) { post_to_ui([this, result] { display_online_result(result); }); });
  });
}

void App::check_offline(const std::string& code) {
  const QString selection = offline_server_combo->currentText();
  if (selection.isEmpty()) {
    prompts().error(root, kTitleError, QStringLiteral("Выберите сервер"));
    return;
  }
  const std::optional<std::string> ip = ip_from_selection(to_std(selection));
  if (!ip) {
    prompts().error(root, kTitleError, QStringLiteral("Некорректный формат"));
    return;
  }
  const ServerPtr server = servers->find_by_ip(*ip);
  if (!server) {
    prompts().error(root, kTitleError, QStringLiteral("Сервер не найден"));
    return;
  }
  const QString status = QStringLiteral("Офлайн-проверка на %1...").arg(to_q(server->text("name")));
  set_status(status);
  result_clear();
  // One pass over the pattern: a "%" in the address stays as it is.
  result_append(QStringLiteral("Запрос к ЛМ ЧЗ на %1:%2\n").arg(to_q(server->text("ip")), QString::number(server->port())));
  root->repaint();

  const std::filesystem::path known_hosts = remote_ops->known_hosts_file();
  start_worker("check_offline", [this, server, code, known_hosts] {
    ReadyAtEnd ready{this};
    try {
      const ConnParams p = conn_params(*server);
      const std::string auth = settings->get_text("lm_api_auth");
      const Json result = _check_code_offline(p, auth, code, known_hosts);
      post_to_ui([this, result] { display_offline_result(result); });
    } catch (const std::exception& e) {
      post_to_ui([this, t = QStringLiteral("Ошибка: %1\n").arg(QString::fromUtf8(e.what()))] {
        result_append(t);
      });
    }
  });
}

}  // namespace tavrix
