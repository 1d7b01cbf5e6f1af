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
      // Text, not version order: a newer installed version is offered the
      // page's release (a downgrade), and so is one spelled differently.
      {true, "2.6.0-900", "2.6.0-848", UpdateDecision::Offer},
      {true, "2.6.0-848 ", "2.6.0-848", UpdateDecision::Offer},
      {true, "", "2.6.0-848", UpdateDecision::Offer},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decide_update(c.online, c.current, c.latest), c.want) << c.online << " '" << c.current << "' '"
                                                                      << c.latest << "'";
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
                           "• Филиал: установлена 2.7.0-1\n"
                           "• Сбой: установлена 2.6.0-900 (не настроен)\n"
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

TEST(WorkflowsPure, FileNameIsTheLastPathComponentDecoded) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://h.example/upload/ubuntu22_regime_2.6.0-848_amd64.deb", "ubuntu22_regime_2.6.0-848_amd64.deb"},
      {"https://h.example/upload/%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C%202.deb", "модуль 2.deb"},
      // Split first, then decoded: an encoded slash stays in the name.
      {"https://h.example/a/b%2Fc.deb", "b/c.deb"},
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
  EXPECT_EQ(no_release_message(NoReleaseVariant::A, "https://xn--80ajghhoc2aj1c8b.xn--p1ai"),
            head + QStringLiteral("Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ» и "
                                  "«URL для скачивания ЛМ ЧЗ»."));
  EXPECT_EQ(no_release_message(NoReleaseVariant::B, "https://xn--80ajghhoc2aj1c8b.xn--p1ai:8443/"),
            head + QStringLiteral("Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ»."));
  EXPECT_TRUE(no_release_message(NoReleaseVariant::B, "https://markirovka.crpt.ru")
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
