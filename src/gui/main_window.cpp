#include "gui/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/accessibility.h"
#include "gui/check_tab.h"
#include "gui/emoji_style.h"
#include "gui/file_dialogs.h"
#include "gui/form_widgets.h"
#include "gui/message_boxes.h"
#include "gui/servers_tab.h"
#include "gui/servers_tree.h"
#include "gui/settings_tab.h"
#include "platform/files.h"
#include "gui/window_state.h"
#include "core/console.h"

namespace tavrix {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), prompts_(&qtPrompts()), fileDialogs_(&qtFileDialogs()) {
  // Every button and tab title with a pictograph is drawn by this style.
  installEmojiStyle();
  setWindowTitle(QStringLiteral("Таврикс"));
  // The first window fits the screen it opens on; a remembered place
  // (useStateFile) replaces this.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    setGeometry(firstWindowRect(screen->availableGeometry()));
  else
    resize(1250, 700);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tabs_ = new QTabWidget(central);
  auto* tabsBox = new QVBoxLayout();
  tabsBox->setContentsMargins(10, 5, 10, 5);
  tabsBox->addWidget(tabs_);
  layout->addLayout(tabsBox, 1);

  // A text longer than the bar is drawn cut with "…"; the whole text is its
  // tooltip, and what it reads out.
  status_ = new ElidedLabel(Qt::ElideRight, central);
  // Screen readers meet it as the status bar and read its current text
  // (a label's name is its text, and a new text is announced as a change).
  status_->setObjectName(QStringLiteral("statusLabel"));
  setAccessibleRole(status_, QAccessible::StatusBar);
  status_->setText(QStringLiteral("Готов"));
  // Status texts carry server names as typed: never markup.
  status_->setTextFormat(Qt::PlainText);
  status_->setFrameShape(QFrame::Panel);
  status_->setFrameShadow(QFrame::Sunken);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A long text (a long server name, an error) never widens the window.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Shown only while a batch of probes runs, so the window is otherwise as
  // it always was; its width never counts towards the window's.
  stop_ = new PictographButton(QStringLiteral("⏹ Остановить"), central);
  stop_->setObjectName(QStringLiteral("stopProbesButton"));
  stop_->setProperty(kCompactButtonProperty, true);
  stop_->hide();
  // The running probes still end in their own time: the click is taken at once.
  connect(stop_, &QPushButton::clicked, this, [this] {
    stop_->setEnabled(false);
    emit stopProbesRequested();
  });
  auto* statusBox = new QHBoxLayout();
  statusBox->setContentsMargins(10, 5, 10, 5);
  statusBox->setSpacing(10);
  statusBox->addWidget(status_, 1);
  statusBox->addWidget(stop_, 0);
  layout->addLayout(statusBox, 0);
  setCentralWidget(central);
}

void MainWindow::setTabs(ServersTab* servers) {
  serversTab_ = servers;
  laterPending_ = true;
  tabs_->addTab(servers, QStringLiteral("🖥️ Серверы"));
  servers->fillMenuBar(menuBar());
  // The shortcuts of the servers tab bring it to the front first.
  for (QAction* menu : menuBar()->actions())
    if (menu->menu())
      connect(menu->menu(), &QMenu::triggered, this, [this](QAction*) { tabs_->setCurrentWidget(serversTab_); });
  connect(servers, &ServersTab::quitRequested, this, &QWidget::close);
  // Empty pages hold the later tabs' places until they are built.
  tabs_->addTab(new QWidget, QStringLiteral("🔍 Проверка кодов"));
  tabs_->addTab(new QWidget, QStringLiteral("⚙️ Настройки"));
  tabs_->setCurrentIndex(0);
  // The first paint of the tabs queues the build of the later ones. A later
  // tab clicked before that builds them before it opens; one chosen from the
  // keyboard opens empty for that one turn of the event loop.
  tabs_->installEventFilter(this);
  // A window that is not painted soon (started minimised, never exposed)
  // builds them a second after it was given them.
  QTimer::singleShot(1000, this, [this] { buildTabsContained(); });
  connect(tabs_->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
    if (index > 0) buildTabsContained();
  });
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index > 0 && laterPending_) queueBuild();
  });
  // A selected row whose probe failed says why in the status bar, unless an
  // operation's progress shows there; leaving it gives back the idle text,
  // or the progress of an operation that still runs.
  connect(servers, &ServersTab::selectedFailureChanged, this, [this](const QString& text) {
    const QString before = rowFailure_;
    rowFailure_ = text;
    if (operationRuns()) return;
    if (!text.isEmpty()) showStatus(text);
    else if (!before.isEmpty() && status_->text() == before) showStatus(QStringLiteral("Готов"));
  });
}

bool isProgressText(const QString& text) {
  return text.endsWith(QStringLiteral("...")) || text.endsWith(QChar(u'…'));
}

bool MainWindow::operationRuns() const { return isProgressText(operationText_); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabs_ && event->type() == QEvent::Paint && laterPending_) queueBuild();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::queueBuild() {
  if (buildQueued_) return;
  buildQueued_ = true;
  QTimer::singleShot(0, this, [this] { buildTabsContained(); });
}

void MainWindow::buildTabsContained() {
  run_contained("build_tabs", [this] { buildTabs(); });
}

void MainWindow::buildTabs() {
  if (!laterPending_) return;
  laterPending_ = false;
  tabs_->removeEventFilter(this);
  emit laterTabsWanted();
}

void MainWindow::placeLaterTabs(CheckTab* check, SettingsTab* settings) {
  if (checkTab_ || !check || !settings) return;
  checkTab_ = check;
  settingsTab_ = settings;
  // Each takes its empty page's place; the chosen tab stays chosen, and no
  // change of the current tab is announced on the way.
  const int current = tabs_->currentIndex();
  {
    const QSignalBlocker quiet(tabs_);
    const QWidget* placeholders[] = {tabs_->widget(1), tabs_->widget(2)};
    QWidget* pages[] = {check, settings};
    for (int i = 0; i < 2; ++i) {
      const QString title = tabs_->tabText(i + 1);
      tabs_->removeTab(i + 1);
      delete placeholders[i];
      tabs_->insertTab(i + 1, pages[i], title);
    }
    tabs_->setCurrentIndex(current);
  }
  emit laterTabsBuilt();
}

CheckTab* MainWindow::checkTab() {
  buildTabs();
  return checkTab_;
}

SettingsTab* MainWindow::settingsTab() {
  buildTabs();
  return settingsTab_;
}

void MainWindow::set_status(const QString& text, bool repaint) {
  operationText_ = text;
  showStatus(text, repaint);
}

void MainWindow::showStatus(const QString& text, bool repaint) {
  status_->setText(text);
  // A label does not announce a new text by itself.
  QAccessibleEvent changed(status_, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
  if (repaint) status_->repaint();
}

void MainWindow::refresh_status_text() {
  if (serversTab_) serversTab_->refresh();
}

void MainWindow::refresh_server_row(const std::string& ip) {
  if (serversTab_) serversTab_->refreshRow(QString::fromStdString(ip));
}

void MainWindow::probe_batches_running(bool running) {
  stop_->setVisible(running);
  stop_->setEnabled(running);
}

std::vector<ServerPtr> MainWindow::selected_servers() {
  if (!serversTab_) return {};
  return serversTab_->selectedServers();
}

void MainWindow::useStateFile(std::filesystem::path file) {
  stateFile_ = std::move(file);
  const std::optional<WindowState> state = readWindowState(stateFile_);
  if (!state) return;
  if (state->geometry) {
    // On the screen it was on, where that screen is still there; else where
    // it fits the screen the window opens on.
    std::optional<QRect> place;
    for (const QScreen* screen : QGuiApplication::screens())
      if (!place && screen->availableGeometry().intersects(*state->geometry))
        place = fitToScreen(*state->geometry, screen->availableGeometry());
    if (place) setGeometry(*place);
  }
  if (state->maximized) setWindowState(windowState() | Qt::WindowMaximized);
  if (serversTab_ && static_cast<int>(state->columns.size()) == serversTab_->table()->header()->count())
    serversTab_->table()->setUserWidths(state->columns);
}

void MainWindow::saveState() const {
  if (stateFile_.empty()) return;
  WindowState state;
  state.geometry = normalGeometry().isValid() ? normalGeometry() : geometry();
  state.maximized = isMaximized();
  // Widths the table chose itself are chosen again at the next start for
  // that window; only the user's own are kept.
  if (serversTab_ && serversTab_->table()->hasUserWidths()) state.columns = serversTab_->table()->columnWidths();
  if (auto err = writeWindowState(stateFile_, state))
    safe_print("Внимание: не удалось сохранить положение окна (" + path_to_utf8(stateFile_) + "): " + *err);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  run_contained("save_window_state", [this] { saveState(); });
  QMainWindow::closeEvent(event);
}

std::optional<QString> MainWindow::selected_ip() {
  if (!serversTab_) return std::nullopt;
  return serversTab_->selectedIp();
}

void MainWindow::close_main_window() {
  hide();
  close();
}

}  // namespace tavrix
