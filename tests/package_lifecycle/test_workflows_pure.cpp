// The workflows' decisions and texts: which confirmation an update check
// ends in, which servers the release report lists, the report itself and
// the no-release message.
#include <gtest/gtest.h>

#include "package_lifecycle/workflows.h"
#include "remote/health.h"
#include "remote/probe.h"

namespace tavrix {
namespace {

// Checks the functions that turn a probe result and a release version into a decision, a group in
// a list or the text of a dialog; no test here starts a server or a window. Five small builders
// supply the probe results, and std::nullopt stands beside them for a server that has no result at
// all. Most expected texts are compared whole, so the wording, the order of the sections, the
// blank lines and the missing final line feed are all fixed by these tests. The tests share no
// state and may run in any order.
ProbeStatus up(const char* version) { return probe_reached(ModuleState::Installed, version, {}, false); }
ProbeStatus absent() { return probe_reached(ModuleState::Absent, {}, {}, false); }
// An installed package whose package state is not the finished one. It keeps its version, so a
// test can show that this state outranks an equal or even a higher version number.
ProbeStatus half(const char* version) {
  return probe_reached(ModuleState::Installed, version, {}, false, "install ok half-configured");
}
// A probe that was made and failed. The reason may stay empty because version_text gives "Ошибка"
// without it; only a test that quotes the reason has to pass one.
ProbeStatus down(const char* reason = "") { return probe_failed(reason); }
// Bypasses both probe_ functions on purpose: the status object exists and has data, yet probed()
// stays false. Code that takes "has a status" for "was probed" fails on this value.
ProbeStatus inn_only(const char* inn) {
  ProbeStatus s;
  s.inn = inn;
  return s;
}

// Rows with two conditions at once pin the order of the rules. An unreachable server with no
// release known is Unreachable, not NoRelease, and an absent module with no release known is
// NotInstalled. Only an installed module gets as far as the release check.
TEST(WorkflowsPure, UpdateDecisionTakesTheFirstRuleThatHolds) {
  struct Case {
    std::optional<ProbeStatus> status;
    std::string latest;
    UpdateDecision want;
  };
  // As plain text "2.6.0-1000" sorts before "2.6.0-999", since '1' is less than '9', so a string
  // comparison would swap the Newer and Offer of those two rows. In Debian's order "~" sorts
  // before everything, even the end of a part, which makes 2.7.0~rc1 older than 2.7.0. An empty
  // installed version still leads to an offer.
  const Case cases[] = {
      {down(), "2.6.0-900", UpdateDecision::Unreachable},
      {down(), "", UpdateDecision::Unreachable},
      {std::nullopt, "2.6.0-900", UpdateDecision::Unreachable},
      {inn_only("7700000001"), "2.6.0-900", UpdateDecision::Unreachable},
      {absent(), "2.6.0-900", UpdateDecision::NotInstalled},
      {absent(), "", UpdateDecision::NotInstalled},
      {up("2.6.0-848"), "", UpdateDecision::NoRelease},
      {up("2.6.0-848"), "2.6.0-848", UpdateDecision::UpToDate},
      {up("2.6.0-848"), "2.6.0-900", UpdateDecision::Offer},
      // Debian's order, not text: a newer installed version is never offered
      // the page's release as an update (numbers compare as numbers) ...
      {up("2.6.0-900"), "2.6.0-848", UpdateDecision::Newer},
      {up("2.6.0-1000"), "2.6.0-999", UpdateDecision::Newer},
      {up("2.6.0-999"), "2.6.0-1000", UpdateDecision::Offer},
      {up("2.7.0~rc1-1"), "2.7.0-1", UpdateDecision::Offer},
      // ... and the same version with an epoch the file name cannot carry is current.
      {up("1:2.6.0-848"), "2.6.0-848", UpdateDecision::UpToDate},
      {up(""), "2.6.0-848", UpdateDecision::Offer},
      // The state decides, not the text: a version that reads like the
      // column's text is a version, compared as one.
      {up("Не установлен"), "2.6.0-900", UpdateDecision::Newer},
      // A package not fully installed is offered the release whatever its version.
      {half("2.6.0-900"), "2.6.0-900", UpdateDecision::Offer},
      {half("2.7.0-1"), "2.6.0-900", UpdateDecision::Offer},
  };
  // The streamed text serves only to tell which row failed. The optional is tested before it is
  // dereferenced, because one row holds std::nullopt.
  for (const Case& c : cases)
    EXPECT_EQ(decide_update(c.status, c.latest), c.want)
        << (c.status ? version_text(*c.status) : "none") << " '" << c.latest << "'";
}

// Whole numbers are clamped to 1..16 and everything else gives 4. So -3 becomes 1 and 17 becomes
// 16, while the text "8", null and true are not read as numbers at all.
TEST(WorkflowsPure, ParallelInstallsSettingIsClampedWithFourAsDefault) {
  // 2.0 counts as whole and gives 2, but 2.5 is neither rounded nor cut and gives the default.
  // 1e300 does not fit an int, and converting it directly would be undefined behaviour, so the
  // range has to be applied before the conversion.
  const std::pair<Json, int> cases[] = {
      {Json(4), 4},  {Json(1), 1},    {Json(16), 16},      {Json(0), 1},      {Json(-3), 1},
      {Json(17), 16}, {Json(2.0), 2}, {Json(2.5), 4},      {Json("8"), 4},    {Json(nullptr), 4},
      {Json(true), 4}, {Json(1e300), 16},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(parallel_installs_from(v), want) << v.dump();
}

TEST(WorkflowsPure, ServersAreNamedWithTheirAddress) {
  EXPECT_EQ(server_label("Магазин 1", "10.0.0.1"), "Магазин 1 (10.0.0.1)");
  EXPECT_EQ(server_label("", "10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(server_label("10.0.0.1", "10.0.0.1"), "10.0.0.1");
}

// The release is held at 2.6.0-900 and only the probe varies. The half-configured server at
// 2.6.0-950 is still an Offer, although the same number on a complete package is Newer.
TEST(WorkflowsPure, FleetLinesSortEachServerAfterItsProbe) {
  auto record = [](const char* name, const char* ip) {
    return std::make_shared<Server>(Json{{"name", name}, {"ip", ip}});
  };
  struct Case {
    std::optional<ProbeStatus> entry;
    UpdateDecision kind;
  };
  // The row order matters here: the check after the loop takes cases[4] as the row that carries a
  // failure reason. Insert new rows after it, or change the index as well.
  const Case cases[] = {
      {up("2.6.0-848"), UpdateDecision::Offer},
      {up("2.6.0-900"), UpdateDecision::UpToDate},
      {up("2.6.0-950"), UpdateDecision::Newer},
      {absent(), UpdateDecision::NotInstalled},
      {down("Сервер отказал в подключении"), UpdateDecision::Unreachable},
      {std::nullopt, UpdateDecision::Unreachable},
      {half("2.6.0-950"), UpdateDecision::Offer},
  };
  for (const Case& c : cases) {
    const FleetLine line = fleet_line(record("Склад", "10.0.0.3"), c.entry, "2.6.0-900");
    EXPECT_EQ(line.kind, c.kind) << (c.entry ? version_text(*c.entry) : "none");
    EXPECT_EQ(line.label, "Склад (10.0.0.3)");
  }
  // The loop compares only the kind and the label. This call shows that the probe's own failure
  // text arrives in the line unchanged.
  const FleetLine refused = fleet_line(record("Склад", "10.0.0.3"), cases[4].entry, "2.6.0-900");
  EXPECT_EQ(refused.reason, "Сервер отказал в подключении");
}

// The groups come in a fixed order: installed, unreachable, never probed, absent. Inside a group
// the servers keep their input order, so the first and the fifth entry end up next to each other.
// The group counts 2 + 1 + 1 + 1 add up to the 5 named in the opening and closing lines.
TEST(WorkflowsPure, InstallAllQuestionListsWhatWillHappen) {
  EXPECT_EQ(install_all_question({{"Склад (10.0.0.3)", up("2.6.0-848")},
                                  {"Касса (10.0.0.4)", absent()},
                                  {"Офис (10.0.0.5)", down()},
                                  {"Новый (10.0.0.6)", std::nullopt},
                                  {"Филиал (10.0.0.7)", up("2.6.0-900")}}),
            QStringLiteral("Будет запущена установка модуля ЛМ ЧЗ на всех серверах (5), по очереди, в одном "
                           "окне журнала.\n"
                           "\n"
                           "Модуль уже установлен — будет установлен заново, служба модуля перезапустится (2):\n"
                           "• Склад (10.0.0.3): 2.6.0-848\n"
                           "• Филиал (10.0.0.7): 2.6.0-900\n"
                           "\n"
                           "Недоступны при последней проверке (1):\n"
                           "• Офис (10.0.0.5)\n"
                           "\n"
                           "Не проверялись (1):\n"
                           "• Новый (10.0.0.6)\n"
                           "\n"
                           "Модуль не установлен (1):\n"
                           "• Касса (10.0.0.4)\n"
                           "\n"
                           "Установить на все серверы (5)?"));
}

// The total counts every chosen server, including one that has no outcome because its run never
// began: one success, one failure and one std::nullopt read as "1 из 3". The second argument alone
// adds the line about the stopped queue.
TEST(WorkflowsPure, FleetSummaryNamesEveryChosenServer) {
  // The last field has two meanings, chosen by the flag before it: the installed version after a
  // success, the error text after a failure. The summary prints it after the label in both cases.
  const InstallOutcome ok{"A", "10.0.0.1", 22, true, "2.6.0-900"};
  const InstallOutcome failed{"B", "10.0.0.2", 22, false, "Ошибка на 10.0.0.2:22: сервер перестал отвечать"};
  EXPECT_EQ(fleet_summary({{"A (10.0.0.1)", ok}, {"B (10.0.0.2)", failed}, {"C (10.0.0.3)", std::nullopt}}, true),
            QStringLiteral("Обновление ЛМ ЧЗ завершено: успешно 1 из 3.\n"
                           "Очередь остановлена: установка не смогла начаться (причина — в окне журнала).\n"
                           "\n"
                           "Обновлены (1):\n"
                           "• A (10.0.0.1): 2.6.0-900\n"
                           "\n"
                           "Не обновлены (1):\n"
                           "• B (10.0.0.2): Ошибка на 10.0.0.2:22: сервер перестал отвечать\n"
                           "\n"
                           "Не запускались (1):\n"
                           "• C (10.0.0.3)"));
  // Empty groups vanish together with their headings and blank lines, so a run with one success is
  // a headline and one section.
  EXPECT_EQ(fleet_summary({{"A (10.0.0.1)", ok}}, false),
            QStringLiteral("Обновление ЛМ ЧЗ завершено: успешно 1 из 1.\n\nОбновлены (1):\n• A (10.0.0.1): 2.6.0-900"));
}

// Being probed, being online and having the module are separate facts. Default, failed, absent,
// half-configured and complete statuses each give their own combination, and the other functions
// tested here sort servers by such differences.
TEST(WorkflowsPure, StatusWithoutAProbeIsOfflineAndEmpty) {
  const ProbeStatus inn = inn_only("7700000001");
  EXPECT_FALSE(inn.probed());
  EXPECT_FALSE(inn.is_online());
  EXPECT_FALSE(inn.has_module());
  EXPECT_EQ(version_text(inn), "");
  const ProbeStatus full = probe_reached(ModuleState::Installed, "2.6.0-848", "—", false);
  EXPECT_TRUE(full.is_online());
  EXPECT_TRUE(full.has_module());
  EXPECT_EQ(version_text(full), "2.6.0-848");
  // A failed probe is offline yet probed. That pair is what separates "Недоступны" from "Не
  // проверялись" in the texts.
  EXPECT_FALSE(down().is_online());
  EXPECT_TRUE(down().probed());
  EXPECT_FALSE(down().has_module());
  EXPECT_EQ(version_text(down()), "Ошибка");
  EXPECT_FALSE(absent().has_module());
  EXPECT_TRUE(absent().needs_install());
  EXPECT_EQ(version_text(absent()), "Не установлен");
  // needs_install() is true both for an absent module and for one that is not fully configured.
  // Only the text tells them apart: the second keeps its version and gets a suffix.
  EXPECT_TRUE(half("2.6.0-900").needs_install());
  EXPECT_EQ(version_text(half("2.6.0-900")), "2.6.0-900 (не настроен)");
  // A version that only reads like the column's text is still a module.
  EXPECT_TRUE(up("Не установлен").has_module());
  EXPECT_FALSE(up("Не установлен").needs_install());
}

// A difference in either direction lists the server, so 2.6.0-950 is listed against 2.6.0-900. An
// empty installed version is not listed here, although decide_update answers Offer for it; the two
// functions are not interchangeable.
TEST(WorkflowsPure, ReportListsOnlyProbedServersWithTheModuleThatDiffer) {
  struct Case {
    ProbeStatus status;
    bool listed;
  };
  const Case cases[] = {{up("2.6.0-848"), true},  {up("2.6.0-950"), true}, {up("2.6.0-900"), false},
                        {up(""), false},           {absent(), false},       {down(), false},
                        {inn_only("77"), false},   {half("2.6.0-900"), true}};
  for (const Case& c : cases)
    EXPECT_EQ(listed_for_update(c.status, "2.6.0-900"), c.listed) << version_text(c.status);
}

// Unreachable, module-less and never probed servers are named under their
// own headings; "all up to date" only when every server was checked and is.
TEST(WorkflowsPure, ReportListsEveryServerUnderItsHeading) {
  // The address only feeds the "Файл:" line, which shows its last path component.
  const ReleaseInfo release{"2.6.0-900", "https://h.example/upload/ubuntu22_regime_2.6.0-900_amd64.deb"};
  // Eight servers go in and seven are named. Касса is current and gets no line, and since the
  // others have something to report, the "all up to date" sentence is missing too. Диалог has a
  // status but was never probed, so it stands beside Новый, which has none.
  EXPECT_EQ(release_report(release, {server_version_of("Склад", up("2.6.0-848")),
                                     server_version_of("Касса", up("2.6.0-900")),
                                     server_version_of("Офис", down()),
                                     server_version_of("10.0.0.4", absent()),
                                     server_version_of("Новый", std::nullopt),
                                     server_version_of("Филиал", up("2.7.0-1")),
                                     server_version_of("Сбой", half("2.6.0-900")),
                                     server_version_of("Диалог", inn_only("77"))}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n"
                           "Файл: ubuntu22_regime_2.6.0-900_amd64.deb\n"
                           "\n"
                           "Требуют обновления:\n"
                           "• Склад: установлена 2.6.0-848\n"
                           "• Сбой: установлена 2.6.0-900 (не настроен)\n"
                           "\n"
                           "Установлена версия новее актуальной (обновление не нужно):\n"
                           "• Филиал: установлена 2.7.0-1\n"
                           "\n"
                           "Недоступны:\n"
                           "• Офис\n"
                           "\n"
                           "Модуль не установлен:\n"
                           "• 10.0.0.4\n"
                           "\n"
                           "Не проверялись:\n"
                           "• Новый\n"
                           "• Диалог"));
  // An empty address drops the file line. With a single probed and current server no heading is
  // left, and the closing sentence takes their place.
  EXPECT_EQ(release_report({"2.6.0-900", ""}, {server_version_of("Склад", up("2.6.0-900"))}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n\nВсе серверы проверены, версии актуальны."));
  // Before any probe nothing is "up to date".
  EXPECT_EQ(release_report({"2.6.0-900", ""}, {server_version_of("Склад", std::nullopt)}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n\nНе проверялись:\n• Склад"));
  // A link that cannot be split leaves the file line out.
  EXPECT_EQ(release_report({"1.0", "https://[::1/x.deb"}, {}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 1.0\n\nВ списке нет серверов."));
}

// Servers whose module's service does not run get a heading of their own,
// whatever their version; a server without the module or the unit read is
// not named there.
TEST(WorkflowsPure, ReportNamesTheServersWhoseServiceDoesNotRun) {
  // An empty version selects the absent module; any other makes an installed one. The health goes
  // through health_from_json, so the rows use the JSON keys and words that parser accepts.
  auto with = [](const char* version, const Json& health) {
    ProbeStatus s = *version ? up(version) : absent();
    s.health = health_from_json(health);
    return s;
  };
  // The service heading looks at the health and at whether the module is there, not at the
  // version. The same "no_unit" therefore names Старый, which has the module, and skips Новый,
  // which does not. "running" and "no_systemd" name nobody, and exit status 3 shows up as "код 3".
  EXPECT_EQ(release_report({"2.6.0-900", ""},
                           {server_version_of("Склад", with("2.6.0-900", {{"service", "running"}})),
                            server_version_of("Касса", with("2.6.0-900", {{"service", "failed"}, {"exit_status", 3}})),
                            server_version_of("Офис", with("2.6.0-900", {{"service", "stopped"}})),
                            server_version_of("Новый", with("", {{"service", "no_unit"}})),
                            server_version_of("Старый", with("2.6.0-900", {{"service", "no_unit"}})),
                            server_version_of("Контейнер", with("2.6.0-900", {{"service", "no_systemd"}}))}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n"
                           "\n"
                           "Модуль не установлен:\n"
                           "• Новый\n"
                           "\n"
                           "Служба не работает:\n"
                           "• Касса: сбой (код 3)\n"
                           "• Офис: остановлена\n"
                           "• Старый: нет службы"));
  // Versions and services are judged apart, so the report can say that all versions are current
  // and still name a server whose service keeps restarting.
  EXPECT_EQ(release_report({"2.6.0-900", ""}, {server_version_of("Касса", with("2.6.0-900", {{"service", "restarting"}}))}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n\nВсе серверы проверены, версии актуальны.\n\n"
                           "Служба не работает:\n• Касса: перезапускается"));
}

// Two results mean "no name": an empty string for an address that was split but ends in a slash or
// has no path, and std::nullopt for one that cannot be split, such as the unclosed IPv6 bracket.
TEST(WorkflowsPure, FileNameIsTheLastPathComponentDecoded) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  // %FF alone is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The dot right after \xBD
  // also ends the escape: a hex digit in that place would be read as part of it.
  const Case cases[] = {
      {"https://h.example/upload/ubuntu22_regime_2.6.0-848_amd64.deb", "ubuntu22_regime_2.6.0-848_amd64.deb"},
      {"https://h.example/upload/%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C%202.deb", "модуль 2.deb"},
      // Decoded, then split: an encoded slash splits the name as the
      // installation run's file name does.
      {"https://h.example/a/b%2Fc.deb", "c.deb"},
      {"https://h.example/x.deb?from=page#top", "x.deb"},
      {"https://h.example/upload/", ""},
      {"https://h.example", ""},
      {"x.deb", "x.deb"},
      {"https://h.example/%FF.deb", "\xEF\xBF\xBD.deb"},
      {"https://[::1/x.deb", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(release_file_name(c.url), c.want) << c.url;
}

// The host is shown decoded from its xn-- form, without scheme, port or final slash, so both
// spellings of the address give the same line. A plain ASCII host is shown as it stands.
TEST(WorkflowsPure, NoReleaseMessageNamesTheSiteInItsLetters) {
  // The part that both kinds of message share. Only the advice after it differs: an update also
  // needs a download address, while a release check can do with the version alone.
  const QString head = QStringLiteral(
      "Не удалось определить актуальную версию ЛМ ЧЗ.\n"
      "\n"
      "Возможные причины:\n"
      "• нет доступа к сайту честныйзнак.рф (VPN/зарубеж);\n"
      "• изменилась структура страницы.\n"
      "\n");
  EXPECT_EQ(no_release_message(NoReleaseFor::Update, "https://xn--80ajghhoc2aj1c8b.xn--p1ai"),
            head + QStringLiteral("Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ» и "
                                  "«URL для скачивания ЛМ ЧЗ»."));
  EXPECT_EQ(no_release_message(NoReleaseFor::ReleaseCheck, "https://xn--80ajghhoc2aj1c8b.xn--p1ai:8443/"),
            head + QStringLiteral("Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ»."));
  EXPECT_TRUE(no_release_message(NoReleaseFor::ReleaseCheck, "https://markirovka.crpt.ru")
                  .contains(QStringLiteral("• нет доступа к сайту markirovka.crpt.ru (VPN/зарубеж);\n")));
}

// The optional second argument of ask_install_text changes the statement from "not installed" to
// "not fully installed" and quotes the given version text. The question at the end stays the same.
TEST(WorkflowsPure, QuestionTexts) {
  EXPECT_EQ(ask_install_text("10.0.0.5"),
            QStringLiteral("На сервере 10.0.0.5 модуль не установлен.\n\nУстановить сейчас?"));
  EXPECT_EQ(ask_install_text("10.0.0.5", "2.6.0-900 (не настроен)"),
            QStringLiteral("На сервере 10.0.0.5 модуль установлен не полностью: 2.6.0-900 (не настроен).\n\n"
                           "Установить сейчас?"));
  // A name with a placeholder of its own is shown as it is.
  EXPECT_EQ(confirm_update_text("Склад %2", "2.6.0-848", "2.6.0-900"),
            QStringLiteral("На сервере Склад %2 версия 2.6.0-848.\nДоступна 2.6.0-900.\n\nОбновить?"));
}

// Percent signs do turn up in real values: an IPv6 address with a zone, like the one below, has
// one followed by a digit.
TEST(WorkflowsPure, PercentInAValueStaysAsItIs) {
  // Every value goes in in one pass: a "%1" or "%2" inside one is never
  // taken for the next placeholder.
  EXPECT_EQ(ask_install_text("fe80::1%2"),
            QStringLiteral("На сервере fe80::1%2 модуль не установлен.\n\nУстановить сейчас?"));
  // Chained QString::arg calls replace the lowest number left. On a template with %1, %2 and %3
  // they would put "%3" first, then "%1" for %2, then "2.6%2" for that new %1, giving "На сервере
  // %3 версия 2.6%2" and leaving the last placeholder unfilled.
  EXPECT_EQ(confirm_update_text("%3", "%1", "2.6%2"),
            QStringLiteral("На сервере %3 версия %1.\nДоступна 2.6%2.\n\nОбновить?"));
  EXPECT_EQ(unreachable_text("Склад %1", "нет %2"), QStringLiteral("Сервер Склад %1 недоступен:\nнет %2"));
  EXPECT_EQ(release_report({"%2", ""}, {server_version_of("Склад %1", std::nullopt)}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: %2\n\nНе проверялись:\n• Склад %1"));
}

}  // namespace
}  // namespace tavrix
