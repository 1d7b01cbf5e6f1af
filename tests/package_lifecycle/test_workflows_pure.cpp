// The workflows' decisions and texts: which confirmation an update check
// ends in, which servers the release report lists, the report itself and
// the no-release message.
#include <gtest/gtest.h>

#include "package_lifecycle/workflows.h"

namespace tavrix {
namespace {

TEST(WorkflowsPure, UpdateDecisionTakesTheFirstRuleThatHolds) {
  struct Case {
    bool online;
    std::string current, latest;
    UpdateDecision want;
  };
  const Case cases[] = {
      {false, "2.6.0-848", "2.6.0-900", UpdateDecision::Unreachable},
      {false, "Не установлен", "", UpdateDecision::Unreachable},
      {true, "Не установлен", "2.6.0-900", UpdateDecision::NotInstalled},
      {true, "Не установлен", "", UpdateDecision::NotInstalled},
      {true, "2.6.0-848", "", UpdateDecision::NoRelease},
      {true, "2.6.0-848", "2.6.0-848", UpdateDecision::UpToDate},
      {true, "2.6.0-848", "2.6.0-900", UpdateDecision::Offer},
      // Debian's order, not text: a newer installed version is never offered
      // the page's release as an update (numbers compare as numbers) ...
      {true, "2.6.0-900", "2.6.0-848", UpdateDecision::Newer},
      {true, "2.6.0-1000", "2.6.0-999", UpdateDecision::Newer},
      {true, "2.6.0-999", "2.6.0-1000", UpdateDecision::Offer},
      {true, "2.7.0~rc1-1", "2.7.0-1", UpdateDecision::Offer},
      // ... and the same version with an epoch the file name cannot carry is current.
      {true, "1:2.6.0-848", "2.6.0-848", UpdateDecision::UpToDate},
      {true, "", "2.6.0-848", UpdateDecision::Offer},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decide_update(c.online, c.current, c.latest), c.want) << c.online << " '" << c.current << "' '"
                                                                      << c.latest << "'";
  // A package not fully installed is offered the release whatever its version.
  EXPECT_EQ(decide_update(true, "2.6.0-900 (не настроен)", "2.6.0-900", true), UpdateDecision::Offer);
  EXPECT_EQ(decide_update(true, "2.7.0-1 (не настроен)", "2.6.0-900", true), UpdateDecision::Offer);
}

TEST(WorkflowsPure, ParallelInstallsSettingIsClampedWithFourAsDefault) {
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

TEST(WorkflowsPure, FleetLinesSortEachServerAfterItsProbe) {
  auto record = [](const char* name, const char* ip) {
    return std::make_shared<Server>(Json{{"name", name}, {"ip", ip}});
  };
  auto up = [](const char* version) { return StatusEntry{{"online", true}, {"version", version}}; };
  struct Case {
    std::optional<StatusEntry> entry;
    UpdateDecision kind;
  };
  const Case cases[] = {
      {up("2.6.0-848"), UpdateDecision::Offer},
      {up("2.6.0-900"), UpdateDecision::UpToDate},
      {up("2.6.0-950"), UpdateDecision::Newer},
      {up("Не установлен"), UpdateDecision::NotInstalled},
      {StatusEntry{{"online", false}, {"version", "Ошибка"}, {"error", "Сервер отказал в подключении"}},
       UpdateDecision::Unreachable},
      {std::nullopt, UpdateDecision::Unreachable},
      {StatusEntry{{"online", true}, {"version", "2.6.0-950 (не настроен)"}, {"package_state", "install ok half-configured"}},
       UpdateDecision::Offer},
  };
  for (const Case& c : cases) {
    const FleetLine line = fleet_line(record("Склад", "10.0.0.3"), c.entry, "2.6.0-900");
    EXPECT_EQ(line.kind, c.kind) << (c.entry ? c.entry->dump() : "none");
    EXPECT_EQ(line.label, "Склад (10.0.0.3)");
  }
  const FleetLine refused = fleet_line(record("Склад", "10.0.0.3"), cases[4].entry, "2.6.0-900");
  EXPECT_EQ(refused.reason, "Сервер отказал в подключении");
}

TEST(WorkflowsPure, InstallAllQuestionListsWhatWillHappen) {
  auto up = [](const char* version) { return StatusEntry{{"online", true}, {"version", version}}; };
  EXPECT_EQ(install_all_question({{"Склад (10.0.0.3)", up("2.6.0-848")},
                                  {"Касса (10.0.0.4)", up("Не установлен")},
                                  {"Офис (10.0.0.5)", StatusEntry{{"online", false}, {"version", "Ошибка"}}},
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

TEST(WorkflowsPure, FleetSummaryNamesEveryChosenServer) {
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
  EXPECT_EQ(fleet_summary({{"A (10.0.0.1)", ok}}, false),
            QStringLiteral("Обновление ЛМ ЧЗ завершено: успешно 1 из 1.\n\nОбновлены (1):\n• A (10.0.0.1): 2.6.0-900"));
}

TEST(WorkflowsPure, StatusEntryReadsMissingMembersAsOfflineAndEmpty) {
  EXPECT_FALSE(entry_online(std::nullopt));
  EXPECT_EQ(entry_version(std::nullopt), "");
  const StatusEntry inn_only{{"inn", "7700000001"}};
  EXPECT_FALSE(entry_online(inn_only));
  EXPECT_EQ(entry_version(inn_only), "");
  const StatusEntry full{{"online", true}, {"version", "2.6.0-848"}, {"inn", "—"}, {"internet", false}};
  EXPECT_TRUE(entry_online(full));
  EXPECT_EQ(entry_version(full), "2.6.0-848");
  EXPECT_FALSE(entry_online(StatusEntry{{"online", false}, {"version", "Ошибка"}}));
}

TEST(WorkflowsPure, ReportListsOnlyProbedServersWithTheModuleThatDiffer) {
  struct Case {
    std::string installed;
    bool listed;
  };
  const Case cases[] = {{"2.6.0-848", true}, {"2.6.0-950", true},    {"2.6.0-900", false},
                        {"", false},          {"Не установлен", false}, {"Ошибка", false},
                        {"Не проверено", false}};
  for (const Case& c : cases) EXPECT_EQ(listed_for_update(c.installed, "2.6.0-900"), c.listed) << c.installed;
}

// Unreachable, module-less and never probed servers are named under their
// own headings; "all up to date" only when every server was checked and is.
TEST(WorkflowsPure, ReportListsEveryServerUnderItsHeading) {
  const ReleaseInfo release{"2.6.0-900", "https://h.example/upload/ubuntu22_regime_2.6.0-900_amd64.deb"};
  auto up = [](const char* version) { return StatusEntry{{"online", true}, {"version", version}}; };
  const StatusEntry half{{"online", true},
                         {"version", "2.6.0-900 (не настроен)"},
                         {"package_state", "install ok half-configured"}};
  EXPECT_EQ(release_report(release, {server_version_of("Склад", up("2.6.0-848")),
                                     server_version_of("Касса", up("2.6.0-900")),
                                     server_version_of("Офис", StatusEntry{{"online", false}, {"version", "Ошибка"}}),
                                     server_version_of("10.0.0.4", up("Не установлен")),
                                     server_version_of("Новый", std::nullopt),
                                     server_version_of("Филиал", up("2.7.0-1")),
                                     server_version_of("Сбой", half),
                                     server_version_of("Диалог", StatusEntry{{"inn", "77"}})}),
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
  auto with = [](const char* version, Json health) {
    return StatusEntry{{"online", true}, {"version", version}, {"health", std::move(health)}};
  };
  EXPECT_EQ(release_report({"2.6.0-900", ""},
                           {server_version_of("Склад", with("2.6.0-900", {{"service", "running"}})),
                            server_version_of("Касса", with("2.6.0-900", {{"service", "failed"}, {"exit_status", 3}})),
                            server_version_of("Офис", with("2.6.0-900", {{"service", "stopped"}})),
                            server_version_of("Новый", with("Не установлен", {{"service", "no_unit"}})),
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
  EXPECT_EQ(release_report({"2.6.0-900", ""}, {server_version_of("Касса", with("2.6.0-900", {{"service", "restarting"}}))}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n\nВсе серверы проверены, версии актуальны.\n\n"
                           "Служба не работает:\n• Касса: перезапускается"));
}

TEST(WorkflowsPure, FileNameIsTheLastPathComponentDecoded) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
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

TEST(WorkflowsPure, NoReleaseMessageNamesTheSiteInItsLetters) {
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

TEST(WorkflowsPure, PercentInAValueStaysAsItIs) {
  // Every value goes in in one pass: a "%1" or "%2" inside one is never
  // taken for the next placeholder.
  EXPECT_EQ(ask_install_text("fe80::1%2"),
            QStringLiteral("На сервере fe80::1%2 модуль не установлен.\n\nУстановить сейчас?"));
  EXPECT_EQ(confirm_update_text("%3", "%1", "2.6%2"),
            QStringLiteral("На сервере %3 версия %1.\nДоступна 2.6%2.\n\nОбновить?"));
  EXPECT_EQ(unreachable_text("Склад %1", "нет %2"), QStringLiteral("Сервер Склад %1 недоступен:\nнет %2"));
  EXPECT_EQ(release_report({"%2", ""}, {server_version_of("Склад %1", std::nullopt)}),
            QStringLiteral("Актуальная версия ЛМ ЧЗ: %2\n\nНе проверялись:\n• Склад %1"));
}

}  // namespace
}  // namespace tavrix
