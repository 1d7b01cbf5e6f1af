// A real App on the offscreen platform (alone, or with the SSH stand-in as
// a server), and the means to drive it: typing, clicking table cells, and
// answering the modal windows it opens.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "gui/app.h"
#include "window_access.h"
#include "platform/secret_store.h"
#include "platform/text.h"
#include "pump.h"
#include "sandbox_skip.h"
#include "ssh_standin.h"
#include "test_util.h"

namespace tavrix::test {

// What a message box showed.
struct SeenBox {
  bool seen = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* parent = nullptr;
};

// Polls every 10 ms for the active modal window and hands the first one to
// `handle` (which must close it). Asserting inside a handler would return
// early and leave the window open, so handlers only record and close.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || w == last_) return;
      last_ = w;
      timer_.stop();
      ++count_;
      handle_(w);
    });
    timer_.start();
  }
  int count() const { return count_; }

 private:
  std::function<void(QWidget*)> handle_;
  QTimer timer_;
  QWidget* last_ = nullptr;
  int count_ = 0;
};

inline SeenBox seen_of(QMessageBox* box) {
  return {true, box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
}

// Records a message box and presses `answer` on it.
inline std::function<void(QWidget*)> answer_box(SeenBox& seen,
                                                QMessageBox::StandardButton answer = QMessageBox::Ok) {
  return [&seen, answer](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) {
      w->close();
      return;
    }
    seen = seen_of(box);
    QAbstractButton* b = box->button(answer);
    if (!b) b = box->buttons().value(0);
    b->click();
  };
}

// Answers every message box that comes while it lives, stacked ones
// included, in turn: records each box (and its default button), then
// presses the button `pick` chooses for it, or the box's first where `pick`
// gives none. Handlers only record and press, for the reason ModalWatcher
// gives.
class BoxAnswerer {
 public:
  using Pick = std::function<QAbstractButton*(QMessageBox*)>;
  using Answer = std::function<QMessageBox::StandardButton(const SeenBox&)>;

  explicit BoxAnswerer(Pick pick) : pick_(std::move(pick)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Guarded: the next box may be built where the last one was (on the
      // stack of the same function), and must not pass for it.
      if (!box || !box->isVisible() || box == last_) return;
      last_ = box;
      boxes.push_back(seen_of(box));
      defaults.push_back(box->standardButton(box->defaultButton()));
      QAbstractButton* b = pick_(box);
      if (!b) b = box->buttons().value(0);
      b->click();
    });
    timer_.start();
  }
  // Presses the standard button `answer` names for the box (by default "No",
  // where a box asks).
  explicit BoxAnswerer(Answer answer = [](const SeenBox&) { return QMessageBox::No; })
      : BoxAnswerer(Pick([answer = std::move(answer)](QMessageBox* box) {
          return box->button(answer(seen_of(box)));
        })) {}
  // Presses the same standard button on every box.
  explicit BoxAnswerer(QMessageBox::StandardButton button)
      : BoxAnswerer(Pick([button](QMessageBox* box) { return box->button(button); })) {}

  // Presses the buttons with these texts ("&" aside), one a box in turn;
  // past the list, and where a box has no such button, "Да", else "OK".
  static Pick in_turn(QStringList presses) {
    return [presses = std::move(presses)](QMessageBox* box) mutable {
      const QString want = presses.isEmpty() ? QString() : presses.takeFirst();
      QAbstractButton* press = nullptr;
      // "Нет" is the standard button, whatever language Qt's own texts are in.
      if (want == QStringLiteral("Нет")) press = box->button(QMessageBox::No);
      for (QAbstractButton* b : box->buttons())
        if (!press && !want.isEmpty() && QString(b->text()).remove(u'&') == want) press = b;
      if (!press) press = box->button(QMessageBox::Yes);
      if (!press) press = box->button(QMessageBox::Ok);
      return press;
    };
  }

  // Whether `n` boxes came within `ms`.
  bool wait_for(size_t n, int ms = kPumpBoundMs) {
    return pump_until([&] { return boxes.size() >= n; }, ms);
  }

  std::vector<SeenBox> boxes;
  std::vector<QMessageBox::StandardButton> defaults;  // each box's default button

 private:
  Pick pick_;
  QTimer timer_;
  QPointer<QWidget> last_;
};

// Types text into a widget one character at a time (QTest::keyClicks cannot
// send Cyrillic).
inline void type_text(QWidget* w, const QString& text) {
  w->setFocus();
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

inline QPushButton* button_by_text(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start-up probe and update check stay off: nothing here may reach a
    // server, and the release preload only ever sees a closed loopback port.
    spit(dir_.path() / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");
    prepare_dir();
    before_app();
    Config cfg;
    cfg.lm_site = "https://127.0.0.1:9";
    cfg.cdn_directory_host = "https://127.0.0.1:9";
    cfg.probe_all_delay_ms = 3600 * 1000;
    cfg.update_check_delay_ms = 3600 * 1000;
    adjust_config(cfg);
    root_ = new MainWindow;
    app_ = new App(*root_, dir_.path(), make_memory_secret_store(), cfg);
    // The size these tests were written for, whatever the test screen's.
    root_->resize(1250, 700);
    root_->show();
    // Let the start-up preload fail against the closed port and post its
    // redraw before a test sets release information of its own; the check
    // and settings tabs are built right after the first paint.
    pump_until([&] { return app_->latest_lm_info.get() && root_->tabsBuilt(); }, 10000);
    QTest::qWait(5);
  }
  void TearDown() override {
    // A test that skipped before this fixture's SetUp has nothing to end.
    if (!root_) return;
    // The App and its window stay alive (hidden) for the rest of the run.
    // Its workers finish here, and whatever they posted is dropped, so
    // nothing of this test reaches a later one.
    root_->hide();
    wait_for_workers(std::chrono::seconds(60));
    install_ui_dispatcher(nullptr);
    QApplication::processEvents();
  }

  // Runs once the fixture's settings.json is written, before the App starts.
  virtual void before_app() {}
  // Changes the App's configuration before it starts.
  virtual void adjust_config(Config&) {}
  // Runs before the App starts on the data directory (files of an earlier run).
  virtual void prepare_dir() {}

  App& app() { return *app_; }

  ServerPtr add_record(const std::string& name, const std::string& ip, int port = 22,
                       const std::string& login = "admin") {
    Json r = Json::object();
    r["name"] = name;
    r["ip"] = ip;
    r["port"] = port;
    r["login"] = login;
    r["password"] = "pw";
    r["comment"] = "";
    r["last_check"] = nullptr;
    r["lm_admin"] = "";
    r["lm_admin_password"] = "";
    auto s = std::make_shared<Server>(r);
    app_->servers->append(s);
    return s;
  }

  // Centre of the cell at `row` and display column `column` (1-based), in
  // the table's viewport coordinates.
  QPoint cell_centre(int row, int column) {
    ServersTree* t = table_of(*app_);
    const QRect r = row_rect(*app_, row);
    const int logical = t->header()->logicalIndex(column - 1);
    const int x = t->header()->sectionViewportPosition(logical) + t->header()->sectionSize(logical) / 2;
    return {x, r.center().y()};
  }

  void click_cell(int row, int column) {
    QTest::mouseClick(table_of(*app_)->viewport(), Qt::LeftButton, Qt::NoModifier, cell_centre(row, column));
  }

  QString status() const { return window_of(*app_).statusBarLabel()->text(); }

  TempDir dir_;
  MainWindow* root_ = nullptr;
  App* app_ = nullptr;
};

// The App with the SSH stand-in beside it, skipped where the stand-in's
// sandbox cannot run (server_ stays null then: a derived SetUp ends there).
class StandinAppFixture : public AppFixture {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    AppFixture::SetUp();
    server_ = std::make_unique<SshStandin>();
  }

  // The stand-in's record in the table under `name`, with its login and
  // password.
  ServerPtr add_standin(const std::string& name) {
    ServerPtr s = add_record(name, server_->host(), server_->port(), server_->user());
    s->set_password(server_->password());
    return s;
  }

  std::unique_ptr<SshStandin> server_;
};

}  // namespace tavrix::test
