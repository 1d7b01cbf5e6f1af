// The INN reader of local.ini and the probe's other pure pieces.
#include <gtest/gtest.h>

#include <regex>

#include "remote/probe.h"

namespace tavrix {
namespace {

// Feeds literal strings to parse_inn and to the probe's small text helpers and compares the
// results exactly, with no server or file involved. The first test walks a table whose rows pair
// an input text with the INN expected from it. The other tests check the version and INN shown to
// the user, the ping command line, and the JSON form of status entries.
struct InnCase {
  const char* name;
  std::string text;
  std::string inn;
};

// A line's value is cut at its first # or ; and then stripped of quotes and blanks, so "77#1"
// becomes "77 and then 77. A line left empty by this is passed over: with inn=<GS>inn=9 the first
// line yields nothing and the result is 9.
TEST(ParseInn, Table) {
  // Some rows split a literal in two, as in "\x1f" "3\x1f", because a hex escape takes every hex
  // digit that follows it; joined, the 3 would become part of the escape.
  const std::vector<InnCase> cases = {
      {"bare", "inn=1234567890", "1234567890"},
      {"spaced", "inn = 1234567890", "1234567890"},
      {"upper, double quotes", "INN=\"1234567890\"", "1234567890"},
      {"leading blanks, comment after ;", "  Inn = 1234567890 ; note", "1234567890"},
      {"single quotes", "inn='77'", "77"},
      {"mixed quotes, any number", "inn = \"'\"12'\"\"", "12"},
      // The comment goes before the quotes: no stray quote survives to be
      // written back by a restore.
      {"double quotes, then a # comment", "inn = \"7700000000\" # owner", "7700000000"},
      {"single quotes, then a ; comment", "inn='7700000000' ; owner", "7700000000"},
      {"quote inside the comment", "inn = 77 # \"x\"", "77"},
      {"quoted value with inner # is cut there", "inn = \"77#1\"", "77"},
      {"several lines, comments and CRLF", "inn = ; none\r\nINN = \"42\" # x\r\ninn = 43\r\n", "42"},
      {"hash before semicolon", "inn = 12;3#4", "12"},
      {"no inn line", "[main]\nport=5995\n", ""},
      {"inn without value", "inn =\n", ""},
      {"value is a comment", "inn = # none\ninn=;x", ""},
      {"only quotes", "inn = \"\"", ""},
      {"first non-empty wins", "inn=\ninn = 111\ninn = 222", "111"},
      {"not the key: innx, inn_old, commented", "innx = 1\ninn_old = 2\n# inn = 3\n;inn=4", ""},
      {"key must start the line after blanks", "x inn = 5", ""},
      {"CRLF", "a=1\r\ninn = 42\r\nb=2\r\n", "42"},
      {"lone CR", "a=1\rinn = 42\rb=2", "42"},
      {"vertical tab", "a=1\vinn = 42", "42"},
      {"form feed", "a=1\finn = 42", "42"},
      {"FS GS RS", "x\x1cinn=1\x1d", "1"},
      {"GS ends the line", "inn=\x1dinn=9", "9"},
      {"RS ends the line", "x=1\x1einn=8", "8"},
      {"NEL", "x=1\xc2\x85inn=7", "7"},
      {"LS", "x=1\xe2\x80\xa8inn=6", "6"},
      {"PS", "inn=5\xe2\x80\xa9y=2", "5"},
      {"unit separator is white space, not a break", "\x1finn\x1f=\x1f" "3\x1f", "3"},
      {"Unicode white space around", "\xe3\x80\x80inn\xc2\xa0=\xe2\x80\x83" "12\xe2\x80\xaf", "12"},
      {"zero-width space is not white space", "\xe2\x80\x8binn=1", ""},
      {"Cyrillic value kept", "inn = ИНН-№1", "ИНН-№1"},
      {"inner spaces kept", "inn = 12 34", "12 34"},
      {"tab and trailing blanks", "\tinn\t=\t0987 \t", "0987"},
      {"empty text", "", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row by its
  // label.
  for (const auto& c : cases) EXPECT_EQ(parse_inn(c.text), c.inn) << c.name;
}

TEST(ProbePieces, PackageVersionAndInn) {
  EXPECT_EQ(package_version_from("not installed\n"), "Не установлен");
  EXPECT_EQ(package_version_from(" \n"), "Не установлен");
  EXPECT_EQ(package_version_from("\t2.6.0-848\n"), "2.6.0-848");
  // Only the whole trimmed text counts as the marker; a longer text that merely starts with it
  // passes through unchanged.
  EXPECT_EQ(package_version_from("not installed yet"), "not installed yet");
  EXPECT_EQ(inn_for_status(""), "—");
  EXPECT_EQ(inn_for_status("12"), "12");
}

TEST(ProbePieces, InternetTestQuotesTheHost) {
  EXPECT_EQ(internet_test_command("8.8.8.8"),
            "ping -c 1 -W 2 '8.8.8.8' >/dev/null 2>&1 && echo ok || echo fail");
  // The quote in the host closes the quoted string, is added escaped and reopens it, so the ;
  // stays part of ping's argument instead of ending the command.
  EXPECT_EQ(internet_test_command("a'b;c"),
            "ping -c 1 -W 2 'a'\\''b;c' >/dev/null 2>&1 && echo ok || echo fail");
}

TEST(ProbePieces, EntriesAndTimestamp) {
  const ProbeStatus ok = reached_status(parse_package_status("install ok installed\t1.0\n"), "—", true);
  EXPECT_EQ(ok, probe_reached(ModuleState::Installed, "1.0", "—", true));
  EXPECT_EQ(ok.online, true);
  EXPECT_EQ(version_text(ok), "1.0");
  EXPECT_TRUE(ok.internet);
  EXPECT_EQ(reached_status(parse_package_status(""), "—", false).module, ModuleState::Absent);
  const ProbeStatus half = reached_status(parse_package_status("install ok unpacked\t1.0\n"), "—", true);
  EXPECT_EQ(half.package_state, "install ok unpacked");
  EXPECT_EQ(version_text(half), "1.0 (распакован, не настроен)");
  const ProbeStatus failed = probe_failed();
  EXPECT_EQ(failed.online, false);
  EXPECT_EQ(version_text(failed), "Ошибка");
  EXPECT_EQ(failed.inn, "");
  EXPECT_FALSE(failed.internet);
  EXPECT_EQ(failed.error, "");
  EXPECT_EQ(probe_failed("нет связи").error, "нет связи");
  EXPECT_TRUE(std::regex_match(local_timestamp(),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace tavrix
