// Row building of the servers table: reachability, versions, tags, the
// update mark; and the split of a leading pictograph for drawing.
#include <gtest/gtest.h>

#include "gui/emoji_style.h"
#include "gui/servers_table.h"
#include "platform/text.h"

using namespace tavrix;

namespace {

struct RowCase {
  const char* what;
  std::optional<Json> status;
  std::optional<ReleaseInfo> release;
  const char* tag;
  const char* ssh;
  const char* version;
  const char* lm_version;
  const char* inn;
  const char* internet;
  const char* upd;
};

const QString U(const char* s) { return QString::fromUtf8(s); }

TEST(ServersTableRow, CellsAndTagsFollowTheStatusEntry) {
  const ReleaseInfo rel{"2.6.0-848", "https://x/y.deb"};
  const ReleaseInfo no_ver{"", "https://x/y.deb"};
  const RowCase cases[] = {
      {"never probed", std::nullopt, rel, "pending", "—", "Не проверено", "2.6.0-848", "", "—", "↻"},
      {"empty entry counts as not probed", Json::object(), std::nullopt, "pending", "—", "Не проверено", "", "",
       "—", "↻"},
      {"failed probe", Json{{"online", false}, {"version", "Ошибка"}, {"inn", ""}, {"internet", false}}, rel,
       "fail", "Нет", "Ошибка", "2.6.0-848", "", "—", "↻"},
      {"online with internet, same version",
       Json{{"online", true}, {"version", "2.6.0-848"}, {"inn", "7700000000"}, {"internet", true}}, rel, "ok",
       "Да", "2.6.0-848", "2.6.0-848", "7700000000", "Да", "↻"},
      {"online without internet, older version",
       Json{{"online", true}, {"version", "2.5.1-700"}, {"inn", "—"}, {"internet", false}}, rel, "ok", "Да",
       "2.5.1-700", "2.6.0-848", "—", "Нет", "↻ ⚠"},
      {"newer than the release is offered nothing",
       Json{{"online", true}, {"version", "2.7.0-900"}, {"inn", "1"}, {"internet", true}}, rel, "ok", "Да",
       "2.7.0-900", "2.6.0-848", "1", "Да", "↻"},
      {"newer in Debian's order, not as text",
       Json{{"online", true}, {"version", "2.6.0-1000"}, {"inn", "1"}, {"internet", true}}, rel, "ok", "Да",
       "2.6.0-1000", "2.6.0-848", "1", "Да", "↻"},
      {"the release with an epoch is the release",
       Json{{"online", true}, {"version", "1:2.6.0-848"}, {"inn", "1"}, {"internet", true}}, rel, "ok", "Да",
       "1:2.6.0-848", "2.6.0-848", "1", "Да", "↻"},
      {"not installed against a release",
       Json{{"online", true}, {"version", "Не установлен"}, {"inn", "—"}, {"internet", true}}, rel, "ok", "Да",
       "Не установлен", "2.6.0-848", "—", "Да", "↻ ⚠"},
      {"release version empty", Json{{"online", true}, {"version", "Не установлен"}, {"internet", true}}, no_ver,
       "ok", "Да", "Не установлен", "", "", "Да", "↻"},
      {"no release information", Json{{"online", true}, {"version", "1.0"}, {"internet", true}}, std::nullopt,
       "ok", "Да", "1.0", "", "", "Да", "↻"},
      {"offline never gets the mark", Json{{"online", false}, {"version", "1.0"}}, rel, "fail", "Нет", "1.0",
       "2.6.0-848", "", "—", "↻"},
      {"package there but not configured: the failure colour",
       Json{{"online", true}, {"version", "2.6.0-848 (не настроен)"}, {"inn", "—"}, {"internet", true},
            {"package_state", "install ok half-configured"}},
       rel, "fail", "Да", "2.6.0-848 (не настроен)", "2.6.0-848", "—", "Да", "↻ ⚠"},
      {"inn-only entry", Json{{"inn", "7707083893"}}, rel, "fail", "Нет", "Не проверено", "2.6.0-848",
       "7707083893", "—", "↻"},
  };
  const ServerRowInput server{U("Склад"), U("10.0.0.5"), 2222, U("root")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerRowView row = build_server_row(server, c.status, c.release);
    ASSERT_EQ(row.cells.size(), kServerColumns);
    EXPECT_EQ(row.state_tag, U(c.tag));
    EXPECT_EQ(row.ip, U("10.0.0.5"));
    const QStringList expected{U("Склад"), U("10.0.0.5"), U("2222"),     U("root"),  U(c.ssh),    U(c.version),
                               U(c.lm_version), U(c.inn), U(c.internet), U("✏️"), U("🗑️"), U(c.upd)};
    EXPECT_EQ(row.cells, expected);
  }
}

TEST(ServersTableRow, ExactCharactersAndColours) {
  EXPECT_EQ(kCellEdit.toUcs4(), (QList<uint>{0x270F, 0xFE0F}));
  EXPECT_EQ(kCellDelete.toUcs4(), (QList<uint>{0x1F5D1, 0xFE0F}));
  EXPECT_EQ(kCellUpdateNeeded.toUcs4(), (QList<uint>{0x21BB, 0x20, 0x26A0}));
  EXPECT_EQ(state_colour(kTagOk).name(), "#1a7f37");
  EXPECT_EQ(state_colour(kTagFail).name(), "#cf222e");
  EXPECT_EQ(state_colour(kTagPending).name(), "#6e7781");
  EXPECT_FALSE(state_colour("ip").isValid());
}

TEST(ServersTableRow, RecordWithoutPortOrLoginShowsDefaults) {
  Server s(Json{{"ip", "h"}, {"name", "n"}});
  const ServerRowView row = build_server_row(row_input(s), std::nullopt, std::nullopt);
  EXPECT_EQ(row.cells[kColPort - 1], "22");
  EXPECT_EQ(row.cells[kColLogin - 1], "");
}

TEST(EmojiSplit, LeadingPictographOnly) {
  struct {
    const char* text;
    const char* emoji;
    const char* rest;
  } cases[] = {
      {"⬇️ Установить все", "⬇️", "Установить все"},
      {"🔍 Проверка кодов", "🔍", "Проверка кодов"},
      {"⚙️ Настройки", "⚙️", "Настройки"},
      {"✏️", "✏️", ""},
      {"Сохранить", "", "Сохранить"},
      {"1. Пункт", "", "1. Пункт"},
      {"№ 5", "", "№ 5"},
      {"\uFE0F x", "", "\uFE0F x"},
      {"💾 Сохранить настройки", "💾", "Сохранить настройки"},
      {"❓ Помощь", "❓", "Помощь"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EmojiSplit s = split_leading_emoji(U(c.text));
    EXPECT_EQ(s.emoji, U(c.emoji));
    EXPECT_EQ(s.rest, U(c.rest));
  }
}

}  // namespace
