// "📄 Журнал модуля" and "🔁 Перезапустить службу" in the window, against
// the SSH stand-in.
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>

#include "core/run_logs.h"
#include "gui/journal_window.h"
#include "gui/servers_tab.h"
#include "gui/servers_table.h"
#include "gui/servers_tree.h"
#include "gui_fixture.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

class ModuleServiceGui : public StandinAppFixture {
 protected:
  void adjust_config(Config& cfg) override {
    cfg.service_settle_ms = 0;
    cfg.service_check_limit_ms = 3000;
  }
  void SetUp() override {
    StandinAppFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so a null server_
    // has to end this one as well.
    if (!server_) return;
    add_standin("Касса");
    app().refreshStatus();
  }
  QAction* menu_action(QMenu* menu, const QString& text) {
    // Compares only the label before the first tab, because Qt menus put shortcut text after it.
    // Without a match the result is null, so callers assert before triggering.
    for (QAction* a : menu->actions())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == text) return a;
    return nullptr;
  }
  std::vector<RunLogs::Entry> logs_of(const std::string& what) {
    std::vector<RunLogs::Entry> found;
    for (const auto& e : RunLogs(dir_.path()).list(server_->host()))
      if (e.name.find("-" + what + ".log") != std::string::npos) found.push_back(e);
    return found;
  }
};

TEST_F(ModuleServiceGui, JournalWindowSearchesCopiesAndOpensAtTheNewestLine) {
  std::string journal;
  for (int i = 1; i <= 350; ++i)
    journal += "2026-12-31T10:" + std::to_string(10 + i % 50) + ":00+0300 kassa regime[812]: " +
               (i % 100 == 0 ? "ERROR связь с ГИС МТ потеряна" : "запрос " + std::to_string(i) + " обработан") + "\n";
  server_->set_journal(journal);

  // From the row's menu.
  select_row(app(), 0);
  QMenu* menu = servers_tab_of(app())->contextMenu();
  QAction* open = menu_action(menu, QStringLiteral("📄 Журнал модуля"));
  ASSERT_NE(open, nullptr);
  open->trigger();
  delete menu;
  JournalWindow* w = nullptr;
  // The test is handed no pointer to the window, so it looks among the top-level widgets, and
  // waits for text too because the window can be visible while still empty.
  ASSERT_TRUE(pump_until([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* j = dynamic_cast<JournalWindow*>(top); j && j->isVisible()) w = j;
    return w && !w->textArea()->toPlainText().isEmpty();
  }));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Журнал модуля: Касса (127.0.0.1)"));
  EXPECT_TRUE(w->textArea()->isReadOnly());
  const QStringList lines = w->textArea()->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 300);
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("запрос 350 обработан")));
  EXPECT_FALSE(w->noteLabel()->isVisible());
  // Opened at the newest line.
  QApplication::processEvents();
  QScrollBar* bar = w->textArea()->verticalScrollBar();
  // Without a real scroll range the next check would pass as 0 == 0.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // The search marks every match and goes from one to the next and back,
  // round the ends.
  type_text(w->searchField(), QStringLiteral("error"));
  EXPECT_EQ(w->textArea()->extraSelections().size(), 3);  // lines 100, 200 and 300
  ASSERT_TRUE(w->findNext());
  const int first = w->textArea()->textCursor().blockNumber();
  EXPECT_EQ(w->textArea()->textCursor().selectedText(), QStringLiteral("ERROR"));
  ASSERT_TRUE(w->findNext());
  // Holds whichever match came first: 49 leads to 149, while 249 + 100 = 349 passes the last
  // block, 299, so the search wraps to 49.
  EXPECT_EQ(w->textArea()->textCursor().blockNumber(), first + 100 > 299 ? first - 200 : first + 100);
  ASSERT_TRUE(w->findPrevious());
  EXPECT_EQ(w->textArea()->textCursor().blockNumber(), first);
  type_text(w->searchField(), QStringLiteral("нет такого"));
  EXPECT_FALSE(w->findNext());
  EXPECT_TRUE(w->textArea()->extraSelections().isEmpty());

  // "Копировать": the whole text.
  QApplication::clipboard()->clear();
  w->copyButton()->click();
  EXPECT_EQ(QApplication::clipboard()->text(), w->textArea()->toPlainText());

  // Kept as the server's run log.
  const auto stored = logs_of("journal");
  ASSERT_EQ(stored.size(), 1u);
  const std::string text = slurp(stored[0].path);
  EXPECT_NE(text.find("$ journalctl -u regime.service --no-pager -o short-iso -n 300"), std::string::npos);
  EXPECT_NE(text.find("запрос 350 обработан"), std::string::npos);
  EXPECT_EQ(text.find(server_->password()), std::string::npos);
  w->close();
}

TEST_F(ModuleServiceGui, RestartAsksThenTellsEachServerAndRedrawsTheRow) {
  // The row must show the failure first; otherwise the final "работает" would not prove a redraw.
  server_->set_service(SshStandin::ServiceState::Failed, 3);
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  ASSERT_TRUE(pump_until([&] { return status().startsWith(QStringLiteral("Проверка завершена")); }));
  EXPECT_EQ(cell_index(app(), 0, kColService - 1).data().toString(), QStringLiteral("сбой (код 3)"));

  select_row(app(), 0);
  QMenu* menu = servers_tab_of(app())->contextMenu();
  QAction* restart = menu_action(menu, QStringLiteral("🔁 Перезапустить службу"));
  ASSERT_NE(restart, nullptr);
  SeenBox question;
  bool no_by_default = false;
  {
    // Must exist before the trigger, which returns only once the question is answered. The default
    // button is read before answer_box closes the box.
    ModalWatcher w([&](QWidget* box) {
      auto* b = qobject_cast<QMessageBox*>(box);
      no_by_default = b && b->defaultButton() == b->button(QMessageBox::No);
      answer_box(question, QMessageBox::Yes)(box);
    });
    restart->trigger();
  }
  delete menu;
  EXPECT_TRUE(no_by_default);
  EXPECT_EQ(question.title, QStringLiteral("Перезапуск службы"));
  EXPECT_EQ(question.text, QStringLiteral("Перезапустить службу regime.service на сервере Касса (127.0.0.1)?"));

  SeenBox result;
  ModalWatcher w(answer_box(result));
  ASSERT_TRUE(pump_until([&] { return result.seen; }));
  EXPECT_EQ(result.title, QStringLiteral("Перезапуск службы"));
  EXPECT_EQ(result.text, QStringLiteral("Результат перезапуска службы regime.service:\n"
                                        "Касса (127.0.0.1): перезапущена, работает"));
  EXPECT_EQ(status(), QStringLiteral("Готов"));
  EXPECT_EQ(cell_index(app(), 0, kColService - 1).data().toString(), QStringLiteral("работает"));
  // Compares the whole list, so a repeated restart would fail too.
  EXPECT_EQ(server_->shim_log("systemctl"), (std::vector<std::string>{"restart regime.service"}));
  ASSERT_EQ(logs_of("restart").size(), 1u);
}

}  // namespace
}  // namespace tavrix::test
