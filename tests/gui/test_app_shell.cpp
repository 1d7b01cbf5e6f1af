// The application shell: the main window's frame, start-up timers, the
// hand-over to the UI thread, containment of failures, and the real program
// started with an empty home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "gui/app.h"
#include "gui/window_state.h"
#include "gui/application.h"
#include "gui/message_boxes.h"
#include "window_access.h"
#include "pump.h"
#include "sandbox_skip.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::pump_until;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::spit;
using tavrix::test::TempDir;
using tavrix::test::window_of;
namespace fs = std::filesystem;

namespace {

Config offline_config() {
  Config c;
  c.lm_site = "https://127.0.0.1:9";  // nothing listens there: the preload fails fast
  return c;
}

#ifndef _WIN32
// unshare's options for a network namespace of the program's own (with a
// user namespace where the test is not root).
QStringList own_network() {
  return ::geteuid() == 0 ? QStringList{"--net", "--"} : QStringList{"-r", "-n", "--"};
}

// Starts the real program in a network namespace of its own, with `home` as
// its home and `dir` as its working folder, and `env` on top of this
// process's environment; whether it started.
bool start_real_program(QProcess& p, const fs::path& home, const fs::path& dir,
                        const std::vector<std::pair<QString, QString>>& env = {}) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : env) e.insert(name, value);
  e.insert("HOME", QString::fromStdString(home.string()));
  e.remove("XDG_CONFIG_HOME");
  e.remove("APPDATA");
  e.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(e);
  p.setWorkingDirectory(QString::fromStdString(dir.string()));
  p.start("unshare", own_network() << QString::fromStdString((fs::path(TAVRIX_TEST_BINARY_DIR) / "tavrix").string()));
  return p.waitForStarted(10000);
}
#endif

}  // namespace

TEST(AppShell, WindowFrameTabsAndStatusBar) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  MainWindow root;
  App app(root, dir.path(), make_memory_secret_store(), offline_config());
  EXPECT_EQ(root.windowTitle(), "Таврикс");
  // The first window fits the screen it opens on.
  EXPECT_EQ(root.geometry(), firstWindowRect(root.screen()->availableGeometry()));
  ASSERT_EQ(window_of(app).tabs()->count(), 3);
  EXPECT_EQ(window_of(app).tabs()->tabText(0), QString::fromUtf8("\U0001F5A5\uFE0F Серверы"));
  EXPECT_EQ(window_of(app).tabs()->tabText(1), QString::fromUtf8("\U0001F50D Проверка кодов"));
  EXPECT_EQ(window_of(app).tabs()->tabText(2), QString::fromUtf8("\u2699\uFE0F Настройки"));
  EXPECT_EQ(window_of(app).tabs()->currentIndex(), 0);
  EXPECT_EQ(window_of(app).statusBarLabel()->text(), "Готов");
  // The status bar lies below the notebook, across the window.
  root.show();
  QApplication::processEvents();
  const QPoint nb = window_of(app).tabs()->mapTo(&root, QPoint(0, window_of(app).tabs()->height()));
  const QPoint sb = window_of(app).statusBarLabel()->mapTo(&root, QPoint(0, 0));
  EXPECT_GE(sb.y(), nb.y());
  EXPECT_GT(window_of(app).statusBarLabel()->width(), root.width() - 150);
  // The window can be resized both ways.
  root.resize(1400, 800);
  QApplication::processEvents();
  EXPECT_EQ(root.size(), QSize(1400, 800));
  // First start: settings written, no registry file yet.
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "servers.json"));
}

// The window paints before the check and settings tabs are built, and they
// are built right after; a later tab clicked sooner is built before it
// opens, one chosen from the keyboard at the next turn of the event loop,
// and a window never painted builds them a second after it got them. The
// token read from the store reaches the tabs whichever comes first.
TEST(AppShell, LaterTabsAreBuiltRightAfterTheFirstPaint) {
  struct FirstPaint : QObject {
    MainWindow* window = nullptr;
    int paints = 0;
    bool built_at_first = true;
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* w = qobject_cast<QWidget*>(o);
      if (e->type() == QEvent::Paint && w && w->window() == window && paints++ == 0) built_at_first = window->tabsBuilt();
      return false;
    }
  };
  enum class Way { Paint, Click, Keyboard, Asked, NeverPainted };
  for (const Way way : {Way::Paint, Way::Click, Way::Keyboard, Way::Asked, Way::NeverPainted}) {
    SCOPED_TRACE(static_cast<int>(way));
    TempDir dir;
    ScopedCwd cwd(dir.path());
    auto store = make_memory_secret_store();
    store->write({{"kind", "setting"}, {"name", "api_token"}}, "", "tok-later");
    MainWindow root;
    App app(root, dir.path(), std::move(store), offline_config());
    EXPECT_FALSE(root.tabsBuilt());
    QTabWidget* tabs = window_of(app).tabs();
    switch (way) {
      case Way::Paint: {
        FirstPaint seen;
        seen.window = &root;
        qApp->installEventFilter(&seen);
        root.show();
        pump_until([&] { return root.tabsBuilt(); });
        qApp->removeEventFilter(&seen);
        EXPECT_GT(seen.paints, 0);
        EXPECT_FALSE(seen.built_at_first);
        EXPECT_EQ(tabs->currentIndex(), 0);
        break;
      }
      case Way::Click: {
        // Shown, not yet painted: nothing has run the event loop.
        root.show();
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
        EXPECT_TRUE(root.tabsBuilt());
        EXPECT_EQ(tabs->currentIndex(), 2);
        break;
      }
      case Way::Keyboard:
        root.show();
        tabs->setCurrentIndex(1);
        pump_until([&] { return root.tabsBuilt(); });
        EXPECT_EQ(tabs->currentIndex(), 1);
        break;
      case Way::Asked:
        // The store answers first; the tabs come later and show its token.
        app.credentials->settle();
        pump_until([] { return false; }, 50);
        EXPECT_FALSE(root.tabsBuilt());
        EXPECT_NE(root.checkTab(), nullptr);
        break;
      case Way::NeverPainted: {
        // Never shown: built a second after the window was given them.
        QElapsedTimer t;
        t.start();
        pump_until([&] { return root.tabsBuilt(); }, 3000);
        EXPECT_GE(t.elapsed(), 900);
        break;
      }
    }
    ASSERT_TRUE(root.tabsBuilt());
    EXPECT_EQ(tabs->widget(1), root.checkTab());
    EXPECT_EQ(tabs->widget(2), root.settingsTab());
    EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("\U0001F50D Проверка кодов"));
    EXPECT_EQ(tabs->tabText(2), QString::fromUtf8("\u2699\uFE0F Настройки"));
    app.credentials->settle();
    pump_until([&] { return root.findChild<QLineEdit*>("tokenEdit") && root.findChild<QLineEdit*>("tokenEdit")->text() == "tok-later"; });
    for (QLineEdit* token : root.findChildren<QLineEdit*>("tokenEdit")) EXPECT_EQ(token->text(), "tok-later");
    EXPECT_EQ(root.findChildren<QLineEdit*>("tokenEdit").size(), 2);
  }
}

TEST(AppShell, StartUpTimersFollowTheirSettings) {
  struct Case {
    const char* settings;
    bool update, probe;
  };
  const std::vector<Case> cases = {
      {"{}", false, true},
      {"{\"check_lm_versions\": false, \"auto_update_enabled\": false}", false, false},
      {"{\"check_lm_versions\": \"\", \"auto_update_enabled\": \"да\"}", true, false},
      {"{\"auto_update_enabled\": true}", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    ScopedCwd cwd(dir.path());
    spit(dir / "settings.json", c.settings);
    MainWindow root;
    App app(root, dir.path(), make_memory_secret_store(), offline_config());
    EXPECT_EQ(app.update_timer != nullptr, c.update);
    EXPECT_EQ(app.probe_timer != nullptr, c.probe);
    if (app.update_timer) {
      EXPECT_TRUE(app.update_timer->isSingleShot());
      EXPECT_EQ(app.update_timer->interval(), 1500);
    }
    if (app.probe_timer) {
      EXPECT_TRUE(app.probe_timer->isSingleShot());
      EXPECT_EQ(app.probe_timer->interval(), 3000);
    }
  }
}

TEST(AppShell, PostToUiRunsInOrderOnTheUiThreadAndContainsFailures) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto root = std::make_unique<MainWindow>();
  App app(*root, dir.path(), make_memory_secret_store(), offline_config());
  std::vector<int> seen;
  bool all_on_ui = true;
  CaptureStdout out;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      post_to_ui([&, i] {
        all_on_ui = all_on_ui && QThread::currentThread() == qApp->thread();
        seen.push_back(i);
        if (i == 100) throw std::runtime_error("boom in a posted callable");
      });
    }
  });
  worker.join();
  pump_until([&] { return seen.size() == 200; });
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_ui);
  EXPECT_NE(out.text().find("boom in a posted callable"), std::string::npos);

  // A failure escaping a worker ends only that worker.
  std::atomic<bool> after{false};
  start_worker("test", [] { throw std::runtime_error("worker failure"); });
  start_worker("test", [&] { after = true; });
  pump_until([&] { return after.load() && out.text().find("worker failure") != std::string::npos; });
  EXPECT_TRUE(after);

  // Once the main window is gone, posted callables do nothing.
  bool ran = false;
  root.reset();
  post_to_ui([&] { ran = true; });
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_FALSE(ran);
}

// The real program, started with an empty home, shows its window and writes
// ~/.config/tavrix/settings.json with the defaults. It starts by reading the
// operator's real page (and probes after 3 s), so it runs in a network
// namespace of its own with nothing but a loopback that is down: no packet
// leaves this machine.
// Windows has no network namespace to keep the real program off the network
// (windows/not_under_wine.txt).
#ifndef _WIN32
TEST(AppShell, RealProgramFirstStart) {
  const QStringList isolate = own_network();
  {
    QProcess trial;
    trial.setProcessChannelMode(QProcess::MergedChannels);
    trial.start("unshare", QStringList(isolate) << "true");
    const bool ran = trial.waitForFinished(10000);
    if (!ran || trial.exitStatus() != QProcess::NormalExit || trial.exitCode() != 0) {
      const std::string said = (ran ? QString::fromLocal8Bit(trial.readAll()).trimmed()
                                    : trial.errorString())
                                   .toStdString();
      TAVRIX_SKIP_FOR_WANT_OF_SANDBOX("no private network namespace here (unshare " +
                                      isolate.join(' ').toStdString() + " failed: " + said + ")");
    }
  }
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  QProcess p;
  ASSERT_TRUE(start_real_program(p, home, dir.path()));
  const fs::path settings = home / ".config" / "tavrix" / "settings.json";
  pump_until([&] { return fs::exists(settings); }, 15000);
  // Still running: the window is up and the event loop turns.
  QThread::msleep(300);
  EXPECT_EQ(p.state(), QProcess::Running);
  p.kill();
  p.waitForFinished(5000);
  ASSERT_TRUE(fs::exists(settings));
  EXPECT_EQ(slurp(settings),
            "{\n"
            "  \"update_url\": \"https://tavrix-updates.invalid/update/version.json\",\n"
            "  \"auto_update_enabled\": false,\n"
            "  \"lm_download_url\": \"https://markirovka.crpt.ru/upload/ubuntu22_regime_2.6.0-848_amd64.deb\",\n"
            "  \"lm_version_manual\": \"\",\n"
            "  \"check_lm_versions\": true\n"
            "}");
  EXPECT_FALSE(fs::exists(home / ".config" / "tavrix" / "servers.json"));
}
#endif

// Two starts on one data folder: the second finds the first, brings its
// window forward and ends without reading or writing the list; a lock left
// by a killed program is taken over by the next start. Each program runs
// in a network namespace of its own, as above.
#ifndef _WIN32  // network namespaces (tests/windows/not_under_wine.txt)
TEST(AppShell, RealProgramOnePerDataFolder) {
  const QStringList isolate = own_network();
  if (QProcess::execute("unshare", QStringList(isolate) << "true") != 0)
    GTEST_SKIP() << "no private network namespace here (unshare " << isolate.join(' ').toStdString()
                 << " failed)";
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path data = home / ".config" / "tavrix";
  fs::create_directories(data);
  spit(data / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");
  spit(data / "servers.json", R"([{"name": "один", "ip": "192.0.2.1", "login": "u"}])");
  auto start = [&](QProcess& p) {
    // No keyring: a program with a list cleans up the store's server
    // entries at start, and the suite's keyring is shared by other tests.
    return start_real_program(p, home, dir.path(), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  };
  const fs::path lock = data / "tavrix.lock";
  // QLockFile's first line is its holder's process id (unshare runs the
  // program in its own process).
  auto holder = [&] {
    const std::string text = slurp(lock);
    return text.substr(0, text.find('\n'));
  };

  QProcess first;
  ASSERT_TRUE(start(first));
  // The start-up save has run: the list as the program writes it.
  ASSERT_TRUE(pump_until([&] { return holder() == std::to_string(first.processId()); }, 15000));
  ASSERT_TRUE(pump_until([&] { return slurp(data / "servers.json").find("\"port\"") != std::string::npos; }, 15000));
  const std::string servers = slurp(data / "servers.json");
  const std::string settings = slurp(data / "settings.json");

  QProcess second;
  ASSERT_TRUE(start(second));
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_NE(QString::fromUtf8(second.readAllStandardOutput()).toStdString().find(
                "Таврикс уже запущен с папкой данных " + data.string() + ": показано его окно"),
            std::string::npos);
  QByteArray first_out;
  EXPECT_TRUE(pump_until(
      [&] {
        first.waitForReadyRead(20);
        first_out += first.readAllStandardOutput();
        return first_out.contains("вместо второго окна показано это");
      },
      10000))
      << first_out.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_EQ(slurp(data / "servers.json"), servers);
  EXPECT_EQ(slurp(data / "settings.json"), settings);

  // Killed, the first leaves its lock behind; the next start takes it over.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(5000));
  ASSERT_TRUE(fs::exists(lock));
  QProcess third;
  ASSERT_TRUE(start(third));
  EXPECT_TRUE(pump_until([&] { return holder() == std::to_string(third.processId()); }, 15000)) << holder();
  EXPECT_EQ(third.state(), QProcess::Running);
  third.kill();
  third.waitForFinished(5000);
  EXPECT_EQ(slurp(data / "servers.json"), servers);
}

#endif

// Closing the main window ends the event loop even while another top-level
// window (an installation's log) is still open.
TEST(AppShell, ClosingTheMainWindowEndsTheLoopWhateverElseIsOpen) {
  MainWindow root;
  QWidget log_window(nullptr, Qt::Window);
  quitWhenClosed(&root);
  root.show();
  log_window.show();
  bool timed_out = false;
  QTimer::singleShot(50, &root, [&] { root.close(); });
  // A guard that dies with this test, so it can never fire into a later one.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::exit(1);
  });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(log_window.isVisible());
}

// A failure escaping a button's handler is written to the console and the
// window goes on taking input.
TEST(AppShell, FailureInAnActionHandlerLeavesTheWindowUsable) {
  QWidget w;
  auto* failing = new QPushButton("fail", &w);
  auto* working = new QPushButton("work", &w);
  working->move(0, 40);
  int worked = 0;
  QObject::connect(failing, &QPushButton::clicked, [] { throw std::runtime_error("handler failure"); });
  QObject::connect(working, &QPushButton::clicked, [&] { ++worked; });
  w.show();
  CaptureStdout out;
  QTest::mouseClick(failing, Qt::LeftButton);
  QTest::mouseClick(working, Qt::LeftButton);
  EXPECT_NE(out.text().find("handler failure"), std::string::npos);
  EXPECT_EQ(worked, 1);
}

// What a server or a file said reaches the boxes as plain text.
TEST(AppShell, MessageBoxesShowPlainText) {
  Qt::TextFormat format = Qt::AutoText;
  QString text;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      format = box->textFormat();
      text = box->text();
      box->close();
    }
  });
  poll.start();
  qtPrompts().error(nullptr, "Ошибка", "<b>Protocol mismatch</b>");
  poll.stop();
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(text, "<b>Protocol mismatch</b>");
}
