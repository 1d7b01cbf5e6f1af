// Probes of many servers at once through the real window: the setting on
// the settings tab, rows drawn as their servers answer, "⏹ Остановить".
#include <QLabel>
#include <QSpinBox>

#include "gui_fixture.h"
#include "gui/servers_table.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

class ParallelSettingGui : public AppFixture {};

TEST_F(ParallelSettingGui, OneByDefaultUpToThirtyTwoAndSaved) {
  auto* spin = field<QSpinBox>(settings_tab_of(app()), "parallelProbesSpin");
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->value(), 1);
  EXPECT_EQ(spin->minimum(), 1);
  EXPECT_EQ(spin->maximum(), 32);
  QLabel* label = nullptr;
  for (auto* l : settings_tab_of(app())->findChildren<QLabel*>())
    if (l->buddy() == spin) label = l;
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Одновременных проверок:"));
  // The settings file is what a fresh start writes: no key of this setting.
  EXPECT_FALSE(Json::parse(slurp(dir_.path() / "settings.json")).contains("parallel_probes"));

  spin->setValue(40);
  EXPECT_EQ(spin->value(), 32);
  SeenBox box;
  {
    ModalWatcher w(answer_box(box));
    settings_tab_of(app())->save();
  }
  EXPECT_TRUE(box.seen);
  EXPECT_EQ(Json::parse(slurp(dir_.path() / "settings.json"))["parallel_probes"], 32);
}

// What the range refuses while typing, or a field left without a number,
// is told in the status bar; the range is the field's tooltip.
TEST_F(ParallelSettingGui, TypingOutsideTheRangeIsTold) {
  auto* spin = field<QSpinBox>(settings_tab_of(app()), "parallelProbesSpin");
  ASSERT_NE(spin, nullptr);
  window_of(app()).tabs()->setCurrentWidget(settings_tab_of(app()));
  EXPECT_EQ(spin->toolTip(), QStringLiteral("От 1 до 32"));
  const QString said = QStringLiteral("Число одновременных проверок должно быть от 1 до 32");
  const struct {
    const char* typed;
    int value;
  } cases[] = {{"33", 3}, {"abc", 1}, {"-1", 1}, {"999", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    spin->setValue(1);
    window_of(app()).set_status(QStringLiteral("Готов"));
    spin->selectAll();
    type_text(spin, QString::fromUtf8(c.typed));
    EXPECT_EQ(status(), said);
    EXPECT_EQ(spin->value(), c.value);
  }
  // A value in range says nothing.
  spin->setValue(4);
  window_of(app()).set_status(QStringLiteral("Готов"));
  spin->selectAll();
  type_text(spin, QStringLiteral("12"));
  EXPECT_EQ(spin->value(), 12);
  EXPECT_EQ(status(), QStringLiteral("Готов"));
  // Emptied and left: the last value comes back, and that is told.
  spin->selectAll();
  QTest::keyClick(spin, Qt::Key_Backspace);
  QTest::keyClick(spin, Qt::Key_Return);
  EXPECT_EQ(spin->value(), 12);
  EXPECT_EQ(status(), said);
}

// Three fast servers after a slow one, four at once: the fast rows are
// filled while the slow server still answers, and the stop button is on
// only while the batch runs (at the status bar's end).
class ProbePoolGui : public AppFixture {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    AppFixture::SetUp();
    for (int i = 0; i < 4; ++i) {
      SshStandin::Options o;
      o.bind_address = "127.0.2." + std::to_string(11 + i);
      servers_.push_back(std::make_unique<SshStandin>(o));
      servers_.back()->set_package_version("2.6.0-848");
      if (i == 0) servers_.back()->set_shim_delay("dpkg-query", 3.0);
      add_record("Магазин " + std::to_string(i + 1), o.bind_address, servers_.back()->port(),
                 servers_.back()->user())
          ->set_password(servers_.back()->password());
    }
    window_of(app()).refresh_status_text();
  }
  QString cell(int row, int column) { return cell_text(app(), row, column - 1); }

  std::vector<std::unique_ptr<SshStandin>> servers_;
};

TEST_F(ProbePoolGui, RowsAnswerInTheirOwnTimeAndStopFollowsTheBatch) {
  app().settings->set("parallel_probes", 4);
  QPushButton* stop = button_by_text(root_, QStringLiteral("⏹ Остановить"));
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->isVisible());

  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  EXPECT_TRUE(stop->isVisible());
  // The three fast rows are drawn, in place, before the slow one answers.
  select_row(app(), 2);
  ASSERT_TRUE(pump_until([&] {
    return cell(1, kColVersion) == "2.6.0-848" && cell(2, kColVersion) == "2.6.0-848" &&
           cell(3, kColVersion) == "2.6.0-848";
  }));
  EXPECT_NE(cell(0, kColVersion), "2.6.0-848");
  EXPECT_EQ(cell(0, kColName), QStringLiteral("Магазин 1"));
  EXPECT_TRUE(row_selected(app(), 2)) << "a row drawn in place keeps the selection";
  EXPECT_EQ(status(), QStringLiteral("Проверка 3/4…"));
  EXPECT_TRUE(stop->isVisible());

  ASSERT_TRUE(pump_until([&] { return status().startsWith(QStringLiteral("Проверка завершена. Проверено 4: ")); }));
  EXPECT_EQ(cell(0, kColVersion), "2.6.0-848");
  EXPECT_TRUE(pump_until([&] { return !stop->isVisible(); }));
}

TEST_F(ProbePoolGui, StopEndsTheBatchAfterTheRunningProbes) {
  app().settings->set("parallel_probes", 1);
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  // One at a time: the slow first server is running; stop now.
  ASSERT_TRUE(pump_until([&] { return !servers_[0]->exec_log().empty(); }));
  QPushButton* stop = button_by_text(root_, QStringLiteral("⏹ Остановить"));
  QTest::mouseClick(stop, Qt::LeftButton);
  // Taken at once: the button greys out and the status says what is awaited.
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(status(), QStringLiteral("Остановка проверки: ждём завершения начатых проверок…"));
  ASSERT_TRUE(pump_until([&] { return status().startsWith(QStringLiteral("Проверка остановлена")); }));
  EXPECT_EQ(status(), QStringLiteral("Проверка остановлена: проверено 1 из 4"));
  EXPECT_EQ(cell(0, kColVersion), "2.6.0-848");
  for (int row = 1; row < 4; ++row) EXPECT_TRUE(servers_[row]->exec_log().empty()) << row;
  EXPECT_TRUE(pump_until([&] { return !button_by_text(root_, QStringLiteral("⏹ Остановить"))->isVisible(); }));
}

}  // namespace
}  // namespace tavrix::test
