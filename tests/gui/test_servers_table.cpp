// Row building of the servers table: reachability, versions, tags, the
// update mark; and the split of a leading pictograph for drawing.
#include <gtest/gtest.h>

#include "gui/emoji_style.h"
#include "gui/servers_table.h"
#include "platform/text.h"
#include "remote/health.h"

using namespace tavrix;

namespace {

// Checks how a server's last probe and the release information become the texts, tags and colours
// of one table row, and how a caption is split into a leading pictograph and the rest. Small
// builders make the ProbeStatus values without any network: some go through probe_reached, others
// set fields by hand, and a health read is parsed from JSON on top of an installed, online entry.
// The table-driven tests pass their cases to buildServerRow or splitLeadingEmoji, and SCOPED_TRACE
// names the case that failed.
ProbeStatus installed(const char* version, const char* inn, bool internet, const char* package_state = "") {
  return probe_reached(ModuleState::Installed, version, inn, internet, package_state);
}
// No version is passed, so the row has to take "Не установлен" from the module state alone.
ProbeStatus absent(const char* inn, bool internet) { return probe_reached(ModuleState::Absent, {}, inn, internet); }
// Offline, yet with a version read: only the state decides.
ProbeStatus offline_with(const char* version) {
  // Built as a reached server and only then taken offline, so the version stays. The row shows
  // "1.0" beside "Нет" and gets no ⚠, although 1.0 is older than the release.
  ProbeStatus s = installed(version, "", false);
  s.online = false;
  return s;
}
ProbeStatus inn_only(const char* inn) {
  // Only inn is set and the rest keeps its defaults. That already makes the entry non-empty: it is
  // tagged "fail", while a plain ProbeStatus{} counts as never probed and is "pending".
  ProbeStatus s;
  s.inn = inn;
  return s;
}

// One status and release pair with the cells expected from it. Cells that are the same in each
// case, such as the address or the edit mark, are written in the loop instead.
struct RowCase {
  const char* what;
  std::optional<ProbeStatus> status;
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

// The last cell gains ⚠ only for an online server with a known release version, when the module is
// older, absent or not configured. Versions compare in Debian's order: 2.6.0-1000 is newer than
// 2.6.0-848, although as text "1" sorts before "8", and 1:2.6.0-848 counts as the same version as
// 2.6.0-848.
TEST(ServersTableRow, CellsAndTagsFollowTheStatusEntry) {
  const ReleaseInfo rel{"2.6.0-848", "https://x/y.deb"};
  // A release with a link but no version gives nothing to compare with, so even a server without
  // the module gets a plain ↻.
  const ReleaseInfo no_ver{"", "https://x/y.deb"};
  const RowCase cases[] = {
      {"never probed", std::nullopt, rel, "pending", "—", "Не проверено", "2.6.0-848", "", "—", "↻"},
      {"empty entry counts as not probed", ProbeStatus{}, std::nullopt, "pending", "—", "Не проверено", "", "",
       "—", "↻"},
      {"failed probe", probe_failed(), rel,
       "fail", "Нет", "Ошибка", "2.6.0-848", "", "—", "↻"},
      {"online with internet, same version",
       installed("2.6.0-848", "7700000000", true), rel, "ok",
       "Да", "2.6.0-848", "2.6.0-848", "7700000000", "Да", "↻"},
      {"online without internet, older version",
       installed("2.5.1-700", "—", false), rel, "ok", "Да",
       "2.5.1-700", "2.6.0-848", "—", "Нет", "↻ ⚠"},
      {"newer than the release is offered nothing",
       installed("2.7.0-900", "1", true), rel, "ok", "Да",
       "2.7.0-900", "2.6.0-848", "1", "Да", "↻"},
      {"newer in Debian's order, not as text",
       installed("2.6.0-1000", "1", true), rel, "ok", "Да",
       "2.6.0-1000", "2.6.0-848", "1", "Да", "↻"},
      {"the release with an epoch is the release",
       installed("1:2.6.0-848", "1", true), rel, "ok", "Да",
       "1:2.6.0-848", "2.6.0-848", "1", "Да", "↻"},
      {"not installed against a release",
       absent("—", true), rel, "ok", "Да",
       "Не установлен", "2.6.0-848", "—", "Да", "↻ ⚠"},
      {"release version empty", absent("", true), no_ver,
       "ok", "Да", "Не установлен", "", "", "Да", "↻"},
      {"no release information", installed("1.0", "", true), std::nullopt,
       "ok", "Да", "1.0", "", "", "Да", "↻"},
      {"offline never gets the mark", offline_with("1.0"), rel, "fail", "Нет", "1.0",
       "2.6.0-848", "", "—", "↻"},
      {"package there but not configured: the failure colour",
       installed("2.6.0-848", "—", true, "install ok half-configured"),
       rel, "fail", "Да", "2.6.0-848 (не настроен)", "2.6.0-848", "—", "Да", "↻ ⚠"},
      {"inn-only entry", inn_only("7707083893"), rel, "fail", "Нет", "Не проверено", "2.6.0-848",
       "7707083893", "—", "↻"},
  };
  // The port differs from the default 22, so the expected "2222" can only come from this input.
  const ServerRowInput server{U("Склад"), U("10.0.0.5"), 2222, U("root")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerRowView row = buildServerRow(server, c.status, c.release);
    // Checked first, so a missing or extra column is reported as a wrong count.
    ASSERT_EQ(row.cells.size(), kServerColumns);
    EXPECT_EQ(row.state_tag, U(c.tag));
    EXPECT_EQ(row.ip, U("10.0.0.5"));
    // None of these entries holds a health read: the service cell is empty.
    const QStringList expected{U("Склад"),      U("10.0.0.5"), U("2222"),       U("root"),  U(c.ssh),
                               U(c.version),    U(""),         U(c.lm_version), U(c.inn),   U(c.internet),
                               U("✏️"),         U("🗑️"),       U(c.upd)};
    // Comparing the whole list also fixes the column order: two swapped cells fail even when both
    // texts are right.
    EXPECT_EQ(row.cells, expected);
  }
}

// The server is online and installed in each health case, so differences in the service cell come
// from the JSON alone.
ProbeStatus healthy_entry(const Json& health) {
  ProbeStatus s = installed("2.6.0-848", "1", true);
  s.health = health_from_json(health);
  return s;
}

// Sizes are given in GiB and stored in bytes. The percentage is not computed from them, so a
// caller has to pass a matching one: 1.5 of 10 goes with 15.
Json disk(const char* mount, double free_gib, double size_gib, double percent) {
  // The cast drops any fraction of a byte; 1.5 GiB is exactly 1610612736.
  const auto gib = [](double g) { return static_cast<std::uint64_t>(g * 1024 * 1024 * 1024); };
  return Json{{"mount", mount}, {"size_bytes", gib(size_gib)}, {"free_bytes", gib(free_gib)}, {"free_percent", percent}};
}

// The tag follows the service state alone; a warning adds ⚠ to the text and leaves the colour, so
// "работает ⚠" is still kTagOk. The cases mark the limits: 10 % and 2 GB free pass, while 5 %, or
// 1.5 GB at 15 %, warns; a clock 60 s off passes and 120 s warns, in either direction. An uptime
// of 93784 s is 86400 + 7200 + 184, shown as 1 д 2 ч.
TEST(ServersTableRow, ServiceColumnTooltipAndColourByState) {
  const Json ok_var = disk("/var", 40, 100, 40);
  // An empty warning means that none is expected. Tooltip lines not listed in tip_lines are not
  // compared.
  struct {
    const char* what;
    std::optional<ProbeStatus> status;
    const char* text;
    const QString tag;
    std::vector<const char*> tip_lines;  // each is in the tooltip
    const char* warning;
  } cases[] = {
      {"never probed", std::nullopt, "", "", {}, ""},
      {"failed probe: no health read", probe_failed(), "", "", {}, ""},
      {"running",
       healthy_entry({{"service", "running"}, {"active_state", "active"}, {"sub_state", "running"},
                      {"restarts", 2}, {"exit_status", 0}, {"var", ok_var}, {"clock_offset_s", 3},
                      {"uptime_s", 93784.0}}),
       "работает", kTagOk,
       {"Служба regime.service: active (running)", "Перезапусков: 2", "Свободно на /var: 40,0 ГБ из 100,0 ГБ (40,0 %)",
        "Часы сервера: +3 с от часов компьютера", "Сервер работает без перезагрузки 1 д 2 ч"},
       ""},
      {"stopped", healthy_entry({{"service", "stopped"}, {"active_state", "inactive"}, {"sub_state", "dead"}}),
       "остановлена", kTagFail, {"Служба regime.service: inactive (dead)"}, ""},
      {"failed with a code",
       healthy_entry({{"service", "failed"}, {"active_state", "failed"}, {"sub_state", "failed"},
                      {"result", "exit-code"}, {"exit_status", 3}}),
       "сбой (код 3)", kTagFail, {"Код завершения: 3 (exit-code)"}, ""},
      {"failed without a code", healthy_entry({{"service", "failed"}}), "сбой", kTagFail, {}, ""},
      {"restarting", healthy_entry({{"service", "restarting"}, {"active_state", "activating"}, {"sub_state", "auto-restart"}}),
       "перезапускается", kTagFail, {}, ""},
      {"no unit", healthy_entry({{"service", "no_unit"}}), "нет службы", kTagPending,
       {"Служба regime.service не установлена"}, ""},
      {"no systemd", healthy_entry({{"service", "no_systemd"}}), "нет службы", kTagPending, {"На сервере нет systemd"}, ""},
      {"unread state says why",
       healthy_entry({{"service", "unknown"}, {"failures", {"Состояние службы: Access denied"}}}), "неизвестно",
       kTagPending, {"Состояние службы: Access denied"}, ""},
      {"disk under 10 %",
       healthy_entry({{"service", "running"}, {"var", disk("/var", 5, 100, 5)}, {"root", disk("/", 50, 100, 50)}}),
       "работает ⚠", kTagOk, {"Свободно на /: 50,0 ГБ из 100,0 ГБ (50,0 %)"},
       "Мало места на диске /var: свободно 5,0 ГБ (5,0 %)"},
      {"under 2 GB on a small disk", healthy_entry({{"service", "running"}, {"var", disk("/", 1.5, 10, 15)}}),
       "работает ⚠", kTagOk, {}, "Мало места на диске /: свободно 1,5 ГБ (15,0 %)"},
      {"just enough: 10 % and 2 GB", healthy_entry({{"service", "running"}, {"var", disk("/var", 2, 20, 10)}}),
       "работает", kTagOk, {}, ""},
      {"clock 5 min behind", healthy_entry({{"service", "stopped"}, {"clock_offset_s", -300}}), "остановлена ⚠",
       kTagFail, {}, "Часы сервера расходятся с часами компьютера на -300 с"},
      {"clock 60 s off is fine", healthy_entry({{"service", "running"}, {"clock_offset_s", 60}}), "работает", kTagOk,
       {}, ""},
      {"both marks",
       healthy_entry({{"service", "running"}, {"var", disk("/var", 1, 50, 2)}, {"clock_offset_s", 120}}),
       "работает ⚠", kTagOk, {},
       "Мало места на диске /var: свободно 1,0 ГБ (2,0 %)\nЧасы сервера расходятся с часами компьютера на +120 с"},
  };
  const ServerRowInput server{U("Склад"), U("10.0.0.5"), 22, U("root")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerRowView row = buildServerRow(server, c.status, std::nullopt);
    // The kCol constants count from one and the cell list from zero, hence the -1.
    EXPECT_EQ(row.cells[kColService - 1], U(c.text));
    EXPECT_EQ(row.service.tag, c.tag);
    EXPECT_EQ(row.service.warning, U(c.warning));
    // Splitting on line breaks makes each expected text match a complete tooltip line, not a
    // fragment of one.
    for (const char* line : c.tip_lines)
      EXPECT_TRUE(row.service.details.split('\n').contains(U(line))) << row.service.details.toStdString();
    // The tooltip repeats the warning behind "⚠ ". With two warnings only the first line is looked
    // for here; the full text was compared above.
    if (*c.warning) {
      EXPECT_TRUE(row.service.details.contains(QStringLiteral("⚠ ") + U(c.warning).split('\n')[0]));
    }
    if (!c.status) {
      EXPECT_TRUE(row.service.details.isEmpty());
    }
  }
  // Fixes the place of the service column right after the module version, and its id, which is
  // separate from the translated heading.
  EXPECT_EQ(serverColumnHeadings()[kColService - 1], U("Служба"));
  EXPECT_EQ(serverColumnHeadings()[kColService - 2], U("Версия модуля"));
  EXPECT_EQ(serverColumnIds()[kColService - 1], U("service"));
}

// Code points are spelled out because U+FE0F, which asks for the colour picture, is invisible in
// the source. The pencil and the bin carry it; the ⚠ of the update mark does not.
TEST(ServersTableRow, ExactCharactersAndColours) {
  EXPECT_EQ(kCellEdit.toUcs4(), (QList<uint>{0x270F, 0xFE0F}));
  EXPECT_EQ(kCellDelete.toUcs4(), (QList<uint>{0x1F5D1, 0xFE0F}));
  EXPECT_EQ(kCellUpdateNeeded.toUcs4(), (QList<uint>{0x21BB, 0x20, 0x26A0}));
  EXPECT_EQ(stateColour(kTagOk).name(), "#1a7f37");
  EXPECT_EQ(stateColour(kTagFail).name(), "#cf222e");
  EXPECT_EQ(stateColour(kTagPending).name(), "#6e7781");
  // A tag that names no state gives an invalid colour, which a caller can tell from a real one.
  EXPECT_FALSE(stateColour("ip").isValid());
}

TEST(ServersTableRow, RecordWithoutPortOrLoginShowsDefaults) {
  // Only address and name are given, so the port 22 and the empty login come from reading the
  // record.
  Server s(Json{{"ip", "h"}, {"name", "n"}});
  const ServerRowView row = buildServerRow(rowInput(s), std::nullopt, std::nullopt);
  EXPECT_EQ(row.cells[kColPort - 1], "22");
  EXPECT_EQ(row.cells[kColLogin - 1], "");
}

// The space after the pictograph belongs to neither part. Digits and "№" stay in the text, and so
// does a U+FE0F with no character before it to modify.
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
    const EmojiSplit s = splitLeadingEmoji(U(c.text));
    EXPECT_EQ(s.emoji, U(c.emoji));
    EXPECT_EQ(s.rest, U(c.rest));
  }
}

}  // namespace
