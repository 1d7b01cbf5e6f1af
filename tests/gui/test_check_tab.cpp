// The code check tab on the real window: its layout and mode switching, the
// offline server list, the token save, the code hand-over, and both checks
// run through their real peers (the CDN stand-ins over TLS, the SSH
// stand-in with the module API stand-in in its sandbox).
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextLayout>

#include "code_check/online_check.h"
#include "code_check/offline_check.h"
#include "gui_fixture.h"
#include "https_standin.h"
#include "lm_api_standin.h"
#include "ssh_standin.h"

using namespace tavrix;
using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

// A scanner's GS as the key event it sends: no key code of its own, the
// control character as the event's text.
void type_group_separator_char(QWidget* w) {
  // Click sends a press and then a release. The separator travels only in the event's text,
  // because Key_unknown says nothing about it, so a widget that looks at key codes alone would
  // miss it. Ctrl+], used further down, reaches the same result by another input path.
  QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(QChar(0x1d)), Qt::NoModifier);
}

// Fixture for the tests of this tab. The helpers look their widgets up by object name at each call
// instead of keeping pointers, so renaming a widget breaks them at run time, not at compile time.
class CheckTabGui : public AppFixture {
 protected:
  // The base SetUp has to run first, since it provides the window. The tab must then be the
  // current one: a QTabWidget hides its other pages, and isVisible() would be false for everything
  // on them. Processing events lets the layout settle before a test reads positions or heights.
  void SetUp() override {
    AppFixture::SetUp();
    window_of(app()).tabs()->setCurrentWidget(check_tab_of(app()));
    QApplication::processEvents();
  }
  QString result() const { return field<QPlainTextEdit>(check_tab_of(*app_), "resultArea")->toPlainText(); }
  QComboBox* combo() { return field<QComboBox>(check_tab_of(app()), "serverCombo"); }
  // Reads the list items only. The combo box is editable, so text typed into it can differ from
  // all of these and has to be read through currentText().
  QStringList entries() {
    QStringList l;
    for (int i = 0; i < combo()->count(); ++i) l << combo()->itemText(i);
    return l;
  }
  // The click is delivered synchronously, so whatever the handler sets at once can be checked
  // right after this returns. The search is limited to this tab, which keeps a button with the
  // same caption elsewhere out of it.
  void press(const QString& text) { QTest::mouseClick(button_by_text(check_tab_of(app()), text), Qt::LeftButton); }
  // Presses the button and returns the one box it opened (seen == false when none).
  SeenBox press_expecting_box(const QString& text) {
    SeenBox box;
    // The watcher has to exist before the click: a modal box runs its own event loop inside the
    // click handler, so press() would not return until something answers the box.
    ModalWatcher w(answer_box(box));
    press(text);
    return box;
  }
  // Turns the event loop until the idle status is back, for at most 30 s. It returns true at once
  // if the status is idle already, so it is meaningful only after a press that has set a busy
  // status.
  bool wait_ready() {
    return QTest::qWaitFor([&] { return status() == "Готов"; }, 30000);
  }
};

// Records written to servers.json before the window is built.
class CheckTabWithServers : public CheckTabGui {
 protected:
  // The file goes in ahead of the base SetUp so that the list is filled at start without a
  // refresh. One name has parentheses of its own, which keeps the address from simply being
  // whatever follows the first parenthesis.
  void SetUp() override {
    spit(dir_.path() / "servers.json", R"J([
      {"name": "A", "ip": "10.0.0.1", "port": 22, "login": "root"},
      {"name": "B", "ip": "10.0.0.2", "port": 22, "login": "root"},
      {"name": "Склад (главный)", "ip": "10.0.0.5", "port": 22, "login": "root"}])J");
    CheckTabGui::SetUp();
  }
};

TEST_F(CheckTabGui, LayoutTexts) {
  // Comparing the whole list pins the number and order of the frames as well as their titles, so a
  // new frame has to be added here. The labels and buttons below are held to the same rule.
  QStringList frames;
  for (auto* g : check_tab_of(app())->findChildren<QGroupBox*>()) frames << g->title();
  EXPECT_EQ(frames, (QStringList{"Режим проверки", "Параметры проверки", "Онлайн-параметры", "Офлайн-параметры",
                                 "Результат проверки"}));
  QStringList labels;
  for (auto* l : check_tab_of(app())->findChildren<QLabel*>()) labels << l->text();
  EXPECT_EQ(labels, (QStringList{"Код маркировки (КМ) или КИ:", "Токен (X-API-KEY):", "Сервер:"}));
  QStringList buttons;
  for (auto* b : check_tab_of(app())->findChildren<QPushButton*>()) buttons << b->text();
  EXPECT_EQ(buttons, (QStringList{"Проверить", "Сохранить токен", "Обновить список"}));
  EXPECT_EQ(field<QRadioButton>(check_tab_of(app()), "onlineRadio")->text(), "Онлайн (через CDN)");
  EXPECT_EQ(field<QRadioButton>(check_tab_of(app()), "offlineRadio")->text(), "Офлайн (через ЛМ ЧЗ)");
  EXPECT_EQ(window_of(app()).tabs()->tabText(window_of(app()).tabs()->indexOf(check_tab_of(app()))), "🔍 Проверка кодов");

  // The result area: monospaced, size 10, wrapping at words, editable.
  QPlainTextEdit* area = field<QPlainTextEdit>(check_tab_of(app()), "resultArea");
  EXPECT_EQ(area->font().pointSize(), 10);
  // Monospaced as asked for; whether the machine's font of that name is
  // really fixed-pitch is the font's business.
  EXPECT_EQ(area->font().styleHint(), QFont::Monospace);
  // Where the machine lacks Courier New, the system's fixed font is the expected one, so the test
  // does not depend on which fonts are installed.
  EXPECT_EQ(area->font().family(), QFontDatabase::hasFamily("Courier New")
                                       ? QString("Courier New")
                                       : QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_EQ(area->wordWrapMode(), QTextOption::WordWrap);
  EXPECT_EQ(area->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(area->isReadOnly());
  EXPECT_TRUE(area->isVisible());
  EXPECT_GE(area->height(), QFontMetrics(area->font()).lineSpacing() * 12);
  EXPECT_TRUE(combo()->isEditable());
  EXPECT_EQ(field<QLineEdit>(check_tab_of(app()), "codeEdit")->text(), "");

  // Frames stacked from the top; the result frame takes the extra height.
  auto y_of = [&](QWidget* w) { return w->mapTo(check_tab_of(app()), QPoint(0, 0)).y(); };
  // The indexes follow the titles checked above: 0 is the mode, 1 the parameters, 4 the result.
  // Frames 2 and 3 are left out because only one of them is visible at a time, and a hidden frame
  // has no meaningful position.
  const auto frames_list = check_tab_of(app())->findChildren<QGroupBox*>();
  EXPECT_LT(y_of(frames_list[0]), y_of(frames_list[1]));
  EXPECT_LT(y_of(frames_list[1]), y_of(frames_list[4]));
  EXPECT_GT(frames_list[4]->height(), frames_list[1]->height());
}

TEST_F(CheckTabGui, StartsOnlineAndTheRadioButtonsSwapTheFrames) {
  EXPECT_EQ(check_tab_of(app())->mode(), "online");
  EXPECT_TRUE(field<QRadioButton>(check_tab_of(app()), "onlineRadio")->isChecked());
  EXPECT_TRUE(field<QGroupBox>(check_tab_of(app()), "onlineFrame")->isVisible());
  EXPECT_FALSE(field<QGroupBox>(check_tab_of(app()), "offlineFrame")->isVisible());
  // Both positions are taken while the online frame is showing, and serve as the reference after
  // the switch. They are mapped to the tab because a widget's own y is relative to its parent.
  const int online_y = field<QGroupBox>(check_tab_of(app()), "onlineFrame")->mapTo(check_tab_of(app()), QPoint(0, 0)).y();
  const int result_y_online = field<QPlainTextEdit>(check_tab_of(app()), "resultArea")->mapTo(check_tab_of(app()), QPoint(0, 0)).y();

  type_text(field<QLineEdit>(check_tab_of(app()), "tokenEdit"), "тайна");
  // displayText() is what the entry draws, text() what it holds. The five typed letters give five
  // stars, so the mask counts characters and not UTF-8 bytes.
  EXPECT_EQ(field<QLineEdit>(check_tab_of(app()), "tokenEdit")->displayText(), "*****");

  QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "offlineRadio"), Qt::LeftButton);
  // Hiding and showing frames only asks for a new layout, which is done when events are processed.
  // Without this the positions read below could still be the old ones.
  QApplication::processEvents();
  EXPECT_EQ(check_tab_of(app())->mode(), "offline");
  EXPECT_FALSE(field<QGroupBox>(check_tab_of(app()), "onlineFrame")->isVisible());
  EXPECT_TRUE(field<QGroupBox>(check_tab_of(app()), "offlineFrame")->isVisible());
  // The hidden frame takes no room: the offline frame stands where the online one stood.
  EXPECT_EQ(field<QGroupBox>(check_tab_of(app()), "offlineFrame")->mapTo(check_tab_of(app()), QPoint(0, 0)).y(), online_y);
  // The two frames need not be equally tall, so the result area may move by up to 4 pixels; a
  // larger jump would mean that the hidden frame still takes room.
  EXPECT_NEAR(field<QPlainTextEdit>(check_tab_of(app()), "resultArea")->mapTo(check_tab_of(app()), QPoint(0, 0)).y(), result_y_online, 4);

  // Clicking the chosen button again changes nothing.
  QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "offlineRadio"), Qt::LeftButton);
  EXPECT_EQ(check_tab_of(app())->mode(), "offline");
  EXPECT_TRUE(field<QGroupBox>(check_tab_of(app()), "offlineFrame")->isVisible());
  EXPECT_FALSE(field<QGroupBox>(check_tab_of(app()), "onlineFrame")->isVisible());

  QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "onlineRadio"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(check_tab_of(app())->mode(), "online");
  EXPECT_TRUE(field<QGroupBox>(check_tab_of(app()), "onlineFrame")->isVisible());
  EXPECT_FALSE(field<QGroupBox>(check_tab_of(app()), "offlineFrame")->isVisible());
  EXPECT_EQ(field<QLineEdit>(check_tab_of(app()), "tokenEdit")->text(), "тайна") << "the token entry keeps its text while hidden";
}

TEST_F(CheckTabGui, GroupSeparatorKeysAreKeptAndShown) {
  QLineEdit* entry = field<QLineEdit>(check_tab_of(app()), "codeEdit");
  QTest::keyClicks(entry, "AB");
  // The first separator comes as Ctrl+], the second as a scanner's character event. Both have to
  // leave the same visible mark, U+241D, in the entry.
  QTest::keyClick(entry, Qt::Key_BracketRight, Qt::ControlModifier);
  QTest::keyClicks(entry, "CD");
  type_group_separator_char(entry);
  QTest::keyClicks(entry, "EF");
  EXPECT_EQ(entry->text(), QString::fromUtf8("AB␝CD␝EF"));
  // code() turns the visible marks back into real separators. The literal is split because a hex
  // escape takes in every hex digit after it: written in one piece, the C and D after \x1d would
  // become part of the escape.
  EXPECT_EQ(check_tab_of(app())->code(), QString::fromUtf8("AB\x1d" "CD\x1d" "EF"));
  // The mark is drawn from a real glyph, whatever fonts the machine has:
  // the entry falls back to the program's own font for it.
  EXPECT_TRUE(QFontMetrics(entry->font()).inFont(QChar(0x241d)));
  // Laying the mark out shows which font really draws it after fallback, which the entry's font
  // family alone does not tell. The line has to be created between beginLayout() and endLayout(),
  // or there would be no glyph runs to look at.
  QTextLayout layout(QString(QChar(0x241d)), entry->font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  ASSERT_EQ(runs.size(), 1);
  EXPECT_TRUE(runs[0].rawFont().supportsCharacter(0x241du)) << runs[0].rawFont().familyName().toStdString();
  // Glyph index 0 is the font's placeholder for a character it lacks, so a run alone does not
  // prove that the mark can be drawn.
  EXPECT_NE(runs[0].glyphIndexes().value(0), 0u) << "not the missing-glyph box";
  EXPECT_EQ(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')),
            QFontMetrics(QApplication::font()).horizontalAdvance(QLatin1Char('0')))
      << "the digits keep the usual font";
  // The mark is one character to edit; a pasted or set separator shows as it.
  QTest::keyClick(entry, Qt::Key_Left);
  QTest::keyClick(entry, Qt::Key_Left);
  // The text is eight characters long with the cursor at the end. Two steps left put it at
  // position 6, just after the second mark, so one Backspace removes that mark whole and leaves
  // AB␝CDEF.
  QTest::keyClick(entry, Qt::Key_Backspace);
  EXPECT_EQ(entry->text(), QString::fromUtf8("AB␝CDEF"));
  entry->setText(QString::fromUtf8("X\x1dY"));
  EXPECT_EQ(entry->text(), QString::fromUtf8("X␝Y"));
  // Marks at either end are separators too, and go with the trimming.
  entry->setText(QString::fromUtf8("␝ X␝Y ␝"));
  // Each end mixes a mark with a space, so trimming spaces alone would stop at the mark. The inner
  // mark is kept and comes back as a separator.
  EXPECT_EQ(check_tab_of(app())->code(), QString::fromUtf8("X\x1dY"));
}

TEST_F(CheckTabGui, ModeFollowsTheCheckedStateWhateverChangedIt) {
  CheckTab* tab = check_tab_of(app());
  auto* online = field<QRadioButton>(tab, "onlineRadio");
  // Toggled without a click: by the program, and by the accessibility action.
  field<QRadioButton>(tab, "offlineRadio")->setChecked(true);
  // setChecked() emits toggled but not clicked, so a mode switch tied to clicks would leave the
  // tab in the online mode here.
  EXPECT_EQ(tab->mode(), "offline");
  EXPECT_TRUE(field<QGroupBox>(tab, "offlineFrame")->isVisible());
  EXPECT_FALSE(field<QGroupBox>(tab, "onlineFrame")->isVisible());
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(online);
  ASSERT_TRUE(a && a->actionInterface());
  a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QApplication::processEvents();
  EXPECT_TRUE(online->isChecked());
  EXPECT_EQ(tab->mode(), "online");
  EXPECT_TRUE(field<QGroupBox>(tab, "onlineFrame")->isVisible());
  EXPECT_FALSE(field<QGroupBox>(tab, "offlineFrame")->isVisible());
}

TEST_F(CheckTabGui, LateOutputOfAnEarlierCheckIsDropped) {
  // Two directories that answer late, the first sooner than the second:
  // the first check ends while the second one runs.
  HttpsStandin early, late;
  // Both directories answer with the same failure, so text alone cannot tell the checks apart.
  // Timing does: a failure line that shows up well before 2.5 s can only come from the first
  // check.
  early.stall_before_headers(kCdnInfoPath, 300ms, R"({"code": 1})");
  late.stall_before_headers(kCdnInfoPath, 2500ms, R"({"code": 1})");
  app().config.ca_bundle = early.ca_bundle();
  app().settings->set("api_token", "t");
  field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText("x");

  app().config.cdn_directory_host = early.base_url();
  press("Проверить");
  app().config.cdn_directory_host = late.base_url();
  press("Проверить");
  // Both requests must have arrived before the wait starts. The 1200 ms that follow are then well
  // past the first reply at 300 ms and well short of the second at 2500 ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return early.hits(kCdnInfoPath) == 1 && late.hits(kCdnInfoPath) == 1; }, 5000));
  QTest::qWait(1200);  // the first check has long ended
  EXPECT_EQ(result(), "Запрос к CDN...\n");
  EXPECT_EQ(status(), "Онлайн-проверка...");
  ASSERT_TRUE(wait_ready());
  // One request line and one error line: the second press cleared the area, and the first check
  // added nothing to it, neither while the second ran nor at its end.
  EXPECT_EQ(result(), "Запрос к CDN...\nОшибка: не удалось получить список CDN-площадок\n");
}

TEST_F(CheckTabGui, ResultAreaAppendsWithoutScrolling) {
  for (int i = 0; i < 200; ++i) check_tab_of(app())->appendResult(QStringLiteral("строка %1\n").arg(i));
  QApplication::processEvents();
  // A plain text edit that follows its output would be at the bottom after 200 lines. Staying at 0
  // keeps the start of the result in view.
  EXPECT_EQ(field<QPlainTextEdit>(check_tab_of(app()), "resultArea")->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(result().startsWith("строка 0\nстрока 1\n"));
  check_tab_of(app())->clearResult();
  EXPECT_EQ(result(), "");
}

TEST_F(CheckTabWithServers, ServerListAtStartAndItsRefresh) {
  EXPECT_EQ(entries(), (QStringList{"A (10.0.0.1)", "B (10.0.0.2)", "Склад (главный) (10.0.0.5)"}));
  EXPECT_EQ(combo()->currentText(), "A (10.0.0.1)");

  combo()->setCurrentIndex(1);
  add_record("C", "10.0.0.3");
  EXPECT_EQ(entries().size(), 3) << "adding a server does not refresh the list";
  press("Обновить список");
  EXPECT_EQ(entries(), (QStringList{"A (10.0.0.1)", "B (10.0.0.2)", "Склад (главный) (10.0.0.5)", "C (10.0.0.3)"}));
  EXPECT_EQ(combo()->currentText(), "B (10.0.0.2)") << "the choice stays";

  // A typed text stays too, and never enters the list.
  combo()->lineEdit()->clear();
  type_text(combo()->lineEdit(), "(10.0.0.3)");
  // Return matters here: by default an editable QComboBox adds the entered text to its items on
  // Return. The count of 4 after the refresh shows that this one does not.
  QTest::keyClick(combo()->lineEdit(), Qt::Key_Return);
  press("Обновить список");
  EXPECT_EQ(combo()->currentText(), "(10.0.0.3)");
  EXPECT_EQ(entries().size(), 4);
}

TEST_F(CheckTabGui, EmptyRegistryListsNothingUntilRefreshed) {
  EXPECT_EQ(entries(), QStringList{});
  EXPECT_EQ(combo()->currentText(), "");
  add_record("Склад (главный)", "10.0.0.5");
  add_record("B", "10.0.0.2");
  press("Обновить список");
  EXPECT_EQ(entries(), (QStringList{"Склад (главный) (10.0.0.5)", "B (10.0.0.2)"}));
  // With no earlier choice to keep, a refresh selects the first entry. The entries stand in the
  // order they were added, not sorted by name.
  EXPECT_EQ(combo()->currentText(), "Склад (главный) (10.0.0.5)");
}

TEST_F(CheckTabGui, SaveTokenStoresTheTrimmedEntryOnly) {
  // The entry has a no-break space and a plain space in front and a tab behind, so trimming has to
  // know Unicode white space and not just the ASCII kind.
  field<QLineEdit>(check_tab_of(app()), "tokenEdit")->setText("\u00a0 новый-токен\t");
  SeenBox box = press_expecting_box("Сохранить токен");
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Токен");
  EXPECT_EQ(box.text, "Токен сохранён в настройках.");
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(status(), "Токен сохранён");
  EXPECT_EQ(app().settings->get_text("api_token"), "новый-токен");
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "tokenEdit")->text(), "") << "the settings tab's field is a field of its own";

  field<QLineEdit>(check_tab_of(app()), "tokenEdit")->clear();
  // An emptied entry is not refused: the same button confirms again and replaces the token saved
  // above.
  ASSERT_TRUE(press_expecting_box("Сохранить токен").seen);
  EXPECT_EQ(app().settings->get("api_token"), Json(""));
}

TEST_F(CheckTabGui, BlankCodeIsRefusedAndNothingChanges) {
  check_tab_of(app())->appendResult("прежний результат\n");
  window_of(app()).set_status("прежнее");
  // The last case holds a tab, a group separator, a no-break space and an ideographic space: a
  // code made only of separators and white space counts as blank. The refusal comes before the
  // result area is cleared or the status changed.
  for (const QString& code : {QString(), QString("   "), QString("\t\u001d\u00a0\u3000")}) {
    field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText(code);
    SeenBox box = press_expecting_box("Проверить");
    ASSERT_TRUE(box.seen) << code.toStdString();
    EXPECT_EQ(box.title, "Ошибка");
    EXPECT_EQ(box.text, "Введите код маркировки или КИ");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(result(), "прежний результат\n");
    EXPECT_EQ(status(), "прежнее");
  }
}

TEST_F(CheckTabGui, OnlineCheckNeedsASavedToken) {
  check_tab_of(app())->appendResult("прежний результат\n");
  // The check takes the token from the settings, not from this entry, so typing one without saving
  // it is not enough. The refusal leaves the earlier result in place.
  type_text(field<QLineEdit>(check_tab_of(app()), "tokenEdit"), "typed-not-saved");
  field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText("0104600439931256215Fk5Jm");
  SeenBox box = press_expecting_box("Проверить");
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Ошибка");
  EXPECT_EQ(box.text, "Не задан токен X-API-KEY.");
  EXPECT_EQ(result(), "прежний результат\n");
  EXPECT_EQ(status(), "Готов");
}

// A keyboard-emulating scanner sends the code, its separators and Enter:
// Enter (either key) runs the check as "Проверить" does.
TEST_F(CheckTabGui, EnterInTheCodeEntryRunsTheCheck) {
  QLineEdit* entry = field<QLineEdit>(check_tab_of(app()), "codeEdit");
  // Return is the main key and Enter the one on the keypad; Qt reports them as different keys, so
  // each needs its own pass.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    entry->clear();
    QTest::keyClicks(entry, "0104600439931256215Fk5Jm");
    type_group_separator_char(entry);
    QTest::keyClicks(entry, "93abcd");
    SeenBox box;
    {
      ModalWatcher w(answer_box(box));
      QTest::keyClick(entry, key);
    }
    EXPECT_TRUE(box.seen);
    // No token is saved in this test, so the missing-token box proves that Enter started the
    // check, without any server being needed.
    EXPECT_EQ(box.text, "Не задан токен X-API-KEY.");
    EXPECT_EQ(check_tab_of(app())->code(), QString::fromUtf8("0104600439931256215Fk5Jm\x1d" "93abcd"));
  }
}

TEST_F(CheckTabGui, OnlineCheckThroughTheCdn) {
  HttpsStandin directory, host;
  host.get(kCdnHealthPath, [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  host.post(kCdnCheckPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code": 0, "codes": [{"cis": "0104600439931256215Fk5Jm", "found": true, "isBlocked": true,
                        "ogvs": ["FNS"], "groupIds": [1, 3], "mrp": 12345}]})",
                    "application/json");
  });
  // The check goes through two peers: the directory names the host, then the host answers the
  // health request and the code check itself. Only the directory's address is put in the
  // configuration.
  directory.serve(kCdnInfoPath, Json{{"code", 0}, {"hosts", {{{"host", host.base_url()}}}}}.dump(), "application/json");
  app().config.cdn_directory_host = directory.base_url();
  app().config.ca_bundle = directory.ca_bundle();

  field<QLineEdit>(check_tab_of(app()), "tokenEdit")->setText("мой-токен");
  ASSERT_TRUE(press_expecting_box("Сохранить токен").seen);
  // Typed as keys, as a scanner does: its group separators at both ends go,
  // the one inside stays (typed here as Ctrl+]).
  QLineEdit* entry = field<QLineEdit>(check_tab_of(app()), "codeEdit");
  type_group_separator_char(entry);
  QTest::keyClicks(entry, "0104600439931256215Fk5Jm");
  QTest::keyClick(entry, Qt::Key_BracketRight, Qt::ControlModifier);
  QTest::keyClicks(entry, "93dGVz");
  type_group_separator_char(entry);
  const QString shown = QString::fromUtf8("␝0104600439931256215Fk5Jm␝93dGVz␝");
  ASSERT_EQ(entry->text(), shown);
  press("Проверить");
  // The busy status and the request line are set by the click itself, so they are compared before
  // the event loop gets a chance to bring in the outcome.
  EXPECT_EQ(status(), "Онлайн-проверка...");
  EXPECT_EQ(result(), "Запрос к CDN...\n");
  ASSERT_TRUE(wait_ready());
  // Fields that the reply leaves out are still printed: verified, absent there, shows as False,
  // and gtin shows as empty. The price is printed undivided, 12345 in the reply giving 12345 коп.
  EXPECT_EQ(result().toStdString(), "Запрос к CDN...\nВыбрана площадка: " + host.base_url() +
                          "\n\n=== Результат онлайн-проверки ===\nКИ: 0104600439931256215Fk5Jm\n  found: True\n"
                          "  verified: False\n  utilised: False\n  realizable: False\n  isBlocked: True\n"
                          "    ogvs: FNS\n  sold: False\n  gtin: \n  expireDate: \n  mrp: 12345 коп.\n"
                          "  groupIds: [1, 3]\n  packageType: \n  reqId: \n  reqTimestamp: \n"
                          "----------------------------------------\n");
  // The code check is the last request the host gets, after the health request, hence back().
  const auto sent = host.requests().back();
  // The literal is raw, so both backslashes are part of the body: a JSON reader gets a backslash
  // followed by u001d as text, not the control character. The separators at the two ends are gone,
  // the inner one is kept.
  EXPECT_EQ(sent.body, R"({"codes": ["0104600439931256215Fk5Jm\\u001d93dGVz"]})");
  EXPECT_EQ(sent.headers.find("X-API-KEY")->second, "мой-токен");
  EXPECT_EQ(entry->text(), shown) << "the code entry is not cleared";

  // A second check clears the area again; an unreachable directory.
  app().config.cdn_directory_host = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
  press("Проверить");
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(result(), "Запрос к CDN...\nОшибка: не удалось получить список CDN-площадок\n");
}

TEST_F(CheckTabGui, OfflineSelectionErrors) {
  add_record("Склад (главный)", "10.0.0.5");
  add_record("Старый", "10.0.0.9");
  press("Обновить список");
  // The record goes after the refresh, so the list still offers a server that the registry no
  // longer has. The check has to look the address up at the press instead of relying on the list.
  app().servers->remove_ip("10.0.0.9");
  QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "offlineRadio"), Qt::LeftButton);
  field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText("0104600439931256215Fk5Jm");
  check_tab_of(app())->appendResult("прежний результат\n");
  window_of(app()).set_status("прежнее");
  // An address without an opening parenthesis is a format error even though that server is
  // registered. With the parenthesis, the text gets as far as the lookup: a missing closing one or
  // an unknown address then ends in "not found", and an absent name does not matter.
  struct Case {
    QString selection, message;
  } cases[] = {
      {"", "Выберите сервер"},
      {"10.0.0.5", "Некорректный формат"},
      {"srv (10.0.0.5", "Сервер не найден"},
      {"Старый (10.0.0.9)", "Сервер не найден"},
      {"(10.0.0.7)", "Сервер не найден"},
  };
  for (const Case& c : cases) {
    combo()->setEditText(c.selection);
    SeenBox box = press_expecting_box("Проверить");
    ASSERT_TRUE(box.seen) << c.selection.toStdString();
    EXPECT_EQ(box.title, "Ошибка");
    EXPECT_EQ(box.text, c.message) << c.selection.toStdString();
    EXPECT_EQ(result(), "прежний результат\n");
    EXPECT_EQ(status(), "прежнее");
  }
}

class CheckTabOffline : public CheckTabGui {
 protected:
  void SetUp() override {
    CheckTabGui::SetUp();  // first: the fixture's TearDown needs its window
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    ssh_ = std::make_unique<SshStandin>();
    QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "offlineRadio"), Qt::LeftButton);
  }
  ServerPtr add_standin_record(const std::string& name, const std::string& password, int port = 0) {
    ServerPtr s = add_record(name, ssh_->host(), port ? port : ssh_->port(), ssh_->user());
    s->set_password(password);
    return s;
  }
  std::unique_ptr<SshStandin> ssh_;
};

TEST_F(CheckTabOffline, ChecksThroughTheServersModule) {
  LmApiStandin api(*ssh_);
  api.set_reply(R"({"results": [{"reqId": "r-1", "reqTimestamp": 1700000000000, "inst": "i", "version": "2.6.0",
                     "codes": [{"cis": "0104600439931256215Fk5Jm", "isBlocked": false, "gtin": "04600439931256",
                                "mrp": 12345}]}]})");
  // Two records share the address: the first one's credentials count.
  add_standin_record("Склад (главный)", ssh_->password());
  add_standin_record("Второй", "wrong-password");
  press("Обновить список");
  // The second record is selected, the one with the wrong password. The lookup goes by address and
  // takes the first match, so the status below names the first record and the login succeeds.
  combo()->setCurrentIndex(1);
  // Typed as keys: the CIS is the part before the separator (a scanner's GS).
  QLineEdit* entry = field<QLineEdit>(check_tab_of(app()), "codeEdit");
  QTest::keyClicks(entry, " 0104600439931256215Fk5Jm");
  type_group_separator_char(entry);
  QTest::keyClicks(entry, "91EE06 ");

  press("Проверить");
  EXPECT_EQ(status(), "Офлайн-проверка на Склад (главный)...");
  const QString request_line = QStringLiteral("Запрос к ЛМ ЧЗ на 127.0.0.1:%1\n").arg(ssh_->port());
  EXPECT_EQ(result(), request_line);
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(result(), request_line +
                          "\n=== Результат офлайн-проверки ===\nreqId: r-1\nreqTimestamp: 1700000000000\ninst: i\n"
                          "version: 2.6.0\n  КИ: 0104600439931256215Fk5Jm\n    isBlocked: False\n"
                          "    isGreyGtin: False\n    sold: False\n    gtin: 04600439931256\n    mrp: 12345 коп.\n"
                          "------------------------------\n");
  ASSERT_EQ(api.requests().size(), 1u);
  // Only the part before the separator is sent: the outer spaces are trimmed, and 91EE06 with its
  // separator is dropped. The online check, by contrast, sends the code whole.
  EXPECT_EQ(api.requests()[0].body, R"({"cis_list":[{"cis":"0104600439931256215Fk5Jm"}]})");
  EXPECT_EQ(api.requests()[0].header("Authorization"), "Basic cm92YWs6dHVwZWw=");
}

TEST_F(CheckTabOffline, ModuleStoppedAndConnectionFailures) {
  add_standin_record("Склад", ssh_->password());
  press("Обновить список");
  field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText("0104600439931256215Fk5Jm");
  press("Проверить");
  ASSERT_TRUE(wait_ready());
  const QString request_line = QStringLiteral("Запрос к ЛМ ЧЗ на 127.0.0.1:%1\n").arg(ssh_->port());
  EXPECT_EQ(result(), request_line + QStringLiteral(
                                         "\n=== Результат офлайн-проверки ===\nОшибка: ЛМ ЧЗ не ответил: на порту "
                                         "5995 сервера никто не принимает подключения — модуль не установлен или его "
                                         "служба regime не запущена (проверьте «systemctl status regime»).\n"));

  // A refused connection: the error follows the request line, no header.
  const int closed = unused_loopback_port();
  // The old record has to go first: the new one has the same address, and the lookup would
  // otherwise find the old one with its open port.
  app().servers->remove_ip(ssh_->host());
  add_standin_record("Закрытый", ssh_->password(), closed);
  press("Обновить список");
  combo()->setEditText(QStringLiteral("Закрытый (127.0.0.1)"));
  press("Проверить");
  ASSERT_TRUE(wait_ready());
  const QString text = result();
  const QString line = QStringLiteral("Запрос к ЛМ ЧЗ на 127.0.0.1:%1\n").arg(closed);
  EXPECT_TRUE(text.startsWith(line + "Ошибка: ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n"));
  // The wording of a refused connection is left open. Two line breaks mean one request line and
  // one error line, so a message spread over several lines would fail here.
  EXPECT_EQ(text.count('\n'), 2) << text.toStdString();
  EXPECT_FALSE(text.contains("==="));
}

TEST_F(CheckTabGui, PercentInTheAddressIsShownAsItIs) {
  // A scoped IPv6 address on loopback, with nothing listening there.
  const int closed = unused_loopback_port();
  QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "offlineRadio"), Qt::LeftButton);
  // The %1 in the address is a scope, but it is also the placeholder of QString::arg(). If the
  // address were put in before the port was filled in, the port would replace it and the line
  // would show a different address.
  add_record("Шесть", "::1%1", closed);
  press("Обновить список");
  combo()->setEditText(QStringLiteral("Шесть (::1%1)"));
  field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText("0104600439931256215Fk5Jm");
  press("Проверить");
  EXPECT_EQ(status(), "Офлайн-проверка на Шесть...");
  EXPECT_EQ(result().toStdString(), "Запрос к ЛМ ЧЗ на ::1%1:" + std::to_string(closed) + "\n");
  // The outcome is not compared; the wait lets the check end before the test does.
  ASSERT_TRUE(wait_ready());
}

}  // namespace

namespace {

// A picture of the offline mode with a result, for a person to look at
// (TAVRIX_SCREENSHOT_DIR, as the other screenshots).
TEST_F(CheckTabGui, ScreenshotOfflineWithResult) {
  // Without a folder to keep them in, the pictures are still taken (and
  // their saving checked) in the test's own scratch folder.
  QString dir = qEnvironmentVariable("TAVRIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QString::fromStdString((dir_.path() / "screens").string());
  QDir().mkpath(dir);
  add_record("Склад (главный)", "10.0.0.5");
  press("Обновить список");
  QTest::mouseClick(field<QRadioButton>(check_tab_of(app()), "offlineRadio"), Qt::LeftButton);
  field<QLineEdit>(check_tab_of(app()), "codeEdit")->setText("0104600439931256215Fk5Jm");
  check_tab_of(app())->appendResult("Запрос к ЛМ ЧЗ на 10.0.0.5:22\n");
  // The text comes from a fixed reply run through the formatter, so the picture needs neither a
  // server nor the sandbox.
  check_tab_of(app())->appendResult(to_q(offline_result_text(Json::parse(
      R"({"results": [{"reqId": "r-1", "reqTimestamp": 1700000000000, "inst": "i", "version": "2.6.0",
          "codes": [{"cis": "0104600439931256215Fk5Jm", "isBlocked": false, "gtin": "04600439931256", "mrp": 12345}]}]})"))));
  // The mode switch and the new text have to be laid out before the window is grabbed.
  QApplication::processEvents();
  // save() returns false when the file cannot be written, so a folder that mkpath() failed to
  // create shows up here.
  EXPECT_TRUE(root_->grab().save(dir + "/tab_check_offline.png"));
}

}  // namespace
