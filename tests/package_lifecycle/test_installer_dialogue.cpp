// The installer session's turn decisions, fed chunk by chunk with exact
// boundaries (several prompts in one read, a marker's digits in two, blank
// and undecodable chunks). The stand-in tests drive the same decisions
// through a real pty session, where the timing decides the boundaries.
#include <gtest/gtest.h>

#include "package_lifecycle/installer_session.h"
#include "package_lifecycle/password_question.h"

using namespace tavrix;
using Action = InstallerDialogue::Action;

namespace {

std::vector<std::string> sends(const std::vector<Action>& a) {
  std::vector<std::string> out;
  for (const auto& x : a)
    if (x.kind == Action::Send) out.push_back(x.text);
  return out;
}
std::vector<std::string> logs(const std::vector<Action>& a) {
  std::vector<std::string> out;
  for (const auto& x : a)
    if (x.kind == Action::Log) out.push_back(x.text);
  return out;
}

}  // namespace

TEST(InstallerDialogue, MarkerDigitsSplitAcrossReads) {
  InstallerDialogue d(std::nullopt, "", "");
  d.on_chunk("echo __APT_RC__:$?\r\n__APT_RC__:1");
  ASSERT_EQ(d.codes().size(), 1u);
  EXPECT_EQ(d.codes()[0].second, 1);
  d.on_chunk("00\r\n__FIX_RC__:0\r\n");
  // A later occurrence never overrides the first one.
  d.on_chunk("__APT_RC__:7\r\n__CFG_RC__:1");
  EXPECT_TRUE(d.finished());
  const CodesMap expected{{"__APT_RC__", 100}, {"__FIX_RC__", 0}, {"__CFG_RC__", 1}};
  EXPECT_EQ(d.codes(), expected);
}

TEST(InstallerDialogue, MarkersEnterTheMapInTheOrderFound) {
  InstallerDialogue d(std::nullopt, "", "");
  d.on_chunk("__FIX_RC__:3\n");
  d.on_chunk("__APT_RC__:2\n");
  const CodesMap expected{{"__FIX_RC__", 3}, {"__APT_RC__", 2}};
  EXPECT_EQ(d.codes(), expected);
  EXPECT_FALSE(d.finished());
}

TEST(InstallerDialogue, OneQuestionPerTurnAndNeverTwice) {
  InstallerDialogue d(std::nullopt, "lmadmin", "p@ss");
  auto a = d.on_chunk("Regime admin name: Regime admin password: ");
  EXPECT_EQ(sends(a), std::vector<std::string>{"lmadmin\n"});
  EXPECT_EQ(logs(a).back(), "→ Regime admin name: lmadmin (из настроек сервера)");
  // The next turn answers the second question, with or without new data.
  a = d.on_idle();
  EXPECT_EQ(sends(a), std::vector<std::string>{"p@ss\n"});
  EXPECT_EQ(logs(a).back(), "→ Regime admin password: ****** (из настроек сервера)");
  for (const auto& l : logs(a)) EXPECT_EQ(l.find("p@ss"), std::string::npos);
  EXPECT_TRUE(d.on_idle().empty());
  a = d.on_chunk("lmadmin\r\n");
  EXPECT_TRUE(a.size() == 1 && a[0].kind == Action::Log);
  a = d.on_chunk("\r\nREMOTE SERVER URL [x]: ");
  EXPECT_EQ(sends(a), std::vector<std::string>{"\n"});
  a = d.on_chunk("Regime admin name: again\r\n");
  EXPECT_TRUE(sends(a).empty());
  EXPECT_EQ(logs(a), std::vector<std::string>{"Regime admin name: again"});
}

TEST(InstallerDialogue, EmptyValuesPointToTheAnswerRow) {
  InstallerDialogue d(std::nullopt, "", "");
  auto a = d.on_chunk("Regime admin name: ");
  EXPECT_TRUE(sends(a).empty());
  EXPECT_EQ(logs(a).back(),
            "❓ Вопрос «Regime admin name» — значение не задано в настройках сервера. Введите ответ в поле ниже.");
  a = d.on_chunk("x\r\n*** local.ini (Y/I/N/O/D/Z) [default=N] ? Regime admin password: ");
  EXPECT_TRUE(sends(a).empty());
  EXPECT_EQ(logs(a).back(),
            "❓ Вопрос «Regime admin password» — значение не задано в настройках сервера. Введите ответ в поле ниже.");
  a = d.on_chunk(" ");  // blank chunk: not logged, but still a turn with data
  EXPECT_EQ(logs(a), std::vector<std::string>{
                         "❓ Вопрос о файле конфигурации — введите ответ в поле ниже (при обновлении обычно N = оставить существующий)."});
  EXPECT_TRUE(d.config_file_asked());
}

// The words "configuration file" alone ask nothing; dpkg's question is the
// line with its choices, in any language.
TEST(InstallerDialogue, ConfigFileQuestionOnlyWhenDpkgAsks) {
  InstallerDialogue d(std::nullopt, "", "");
  for (const char* said : {"Creating config file /etc/regime/local.ini with new version\r\n",
                           "Configuration file '/etc/regime/local.ini'\r\n ==> Deleted (by you or by a script) since installation.\r\n"})
    for (const auto& l : logs(d.on_chunk(said))) EXPECT_EQ(l.find("❓"), std::string::npos) << l;
  EXPECT_FALSE(d.config_file_asked());
  const auto a = d.on_chunk("*** local.ini (Y/I/N/O/D/Z) [по умолчанию N] ? ");
  EXPECT_TRUE(d.config_file_asked());
  EXPECT_EQ(logs(a).back().rfind("❓ Вопрос о файле конфигурации", 0), 0u);
}

// A question of any shape can be answered: once the installer has said
// something and then stayed quiet for about two seconds (40 turns of at
// least 50 ms), its last line waits for the user, whatever it ends with,
// and is what the window shows beside the row.
TEST(InstallerDialogue, AnyLastLineWaitsAfterAboutTwoQuietSeconds) {
  const std::pair<const char*, const char*> outputs[] = {
      {"Press [ENTER] to continue…", "Press [ENTER] to continue…"},
      {"Enter value:\r\n", "Enter value:"},
      {"\x1b[4mИмя профиля\x1b[24m ", "Имя профиля"},
      {"Unpacking regime ... 40%\r", "Unpacking regime ... 40%"},
  };
  for (const auto& [output, line] : outputs) {
    SCOPED_TRACE(output);
    InstallerDialogue d(std::nullopt, "", "");
    d.on_chunk("Reading package lists... Done\r\n");
    d.on_chunk(output);
    for (int i = 0; i < 39; ++i) d.on_idle();
    EXPECT_FALSE(d.user_question()) << "output may still flow";
    d.on_idle();
    EXPECT_TRUE(d.user_question());
    EXPECT_EQ(d.last_output_line(), line);
    // Answered: its echo (a bare line break) asks nothing new.
    d.user_answered();
    d.on_chunk("\r\n");
    for (int i = 0; i < 50; ++i) d.on_idle();
    EXPECT_FALSE(d.user_question());
  }
  // Nothing said at all, or only after the session's own answer: nothing waits.
  InstallerDialogue quiet("pw", "", "");
  for (int i = 0; i < 50; ++i) quiet.on_idle();
  EXPECT_FALSE(quiet.user_question());
  quiet.on_chunk("[sudo] password for admin: ");
  quiet.on_chunk("\r\n");
  for (int i = 0; i < 50; ++i) quiet.on_idle();
  EXPECT_FALSE(quiet.user_question());
}

// A line repeated again and again is logged once with its count, also when
// the copies come in later reads (they write over the line from their start).
TEST(InstallerDialogue, RepeatedLineShownOnceWithItsCount) {
  const std::string w = "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend.";
  InstallerDialogue d(std::nullopt, "", "");
  EXPECT_EQ(logs(d.on_chunk("Reading package lists...\r\n" + w + "\r\n" + w + "\r\n")),
            std::vector<std::string>{"Reading package lists...\r\n" + w + " (×2)"});
  EXPECT_EQ(logs(d.on_chunk(w + "\r\n")), std::vector<std::string>{"\r" + w + " (×3)"});
  EXPECT_EQ(logs(d.on_chunk(w + "\r\n" + w + "\r\nDone\r\n" + w + "\r\n")),
            std::vector<std::string>{"\r" + w + " (×5)\nDone\r\n" + w});
}

// dpkg names a failed maintainer script, in English or Russian, wherever
// the reads cut its line; the first failure counts.
TEST(InstallerDialogue, FailedMaintainerScriptIsNamed) {
  InstallerDialogue en(std::nullopt, "", "");
  en.on_chunk("dpkg: error processing package regime (--configure):\r\n installed regime package post-inst");
  EXPECT_FALSE(en.script_failure());
  en.on_chunk("allation script subprocess returned error exit status 12\r\n");
  en.on_chunk(" new pre-removal script subprocess returned error exit status 3\r\n");
  ASSERT_TRUE(en.script_failure());
  EXPECT_EQ(en.script_failure()->script, "post-installation");
  EXPECT_EQ(en.script_failure()->status, 12);

  InstallerDialogue ru(std::nullopt, "", "");
  ru.on_chunk("dpkg: ошибка при обработке пакета regime (--configure):\r\n подпроцесс установлен из пакета "
              "regime сценарий post-installation возвратил код ошибки 1\r\n");
  ASSERT_TRUE(ru.script_failure());
  EXPECT_EQ(ru.script_failure()->script, "post-installation");
  EXPECT_EQ(ru.script_failure()->status, 1);

  InstallerDialogue none(std::nullopt, "", "");
  none.on_chunk("Setting up regime (2.6.0-848) ...\r\npost-installation script done\r\n");
  EXPECT_FALSE(none.script_failure());
}

TEST(InstallerDialogue, SudoPromptOnceAndOnlyWithAPassword) {
  InstallerDialogue with("pw", "", "");
  EXPECT_TRUE(sends(with.on_chunk("[su")).empty());
  EXPECT_EQ(sends(with.on_chunk("do] Пароль для admin: ")), std::vector<std::string>{"pw\n"});
  EXPECT_FALSE(with.sudo_refused());
  // Asked again: the password was refused. No second try; Ctrl-C ends sudo.
  EXPECT_EQ(sends(with.on_chunk("\r\n[sudo] password for admin: ")), std::vector<std::string>{"\x03"});
  EXPECT_TRUE(with.sudo_refused());

  // Accepted: the installer's own words later never count as sudo's prompt.
  InstallerDialogue accepted("pw", "", "");
  EXPECT_EQ(sends(accepted.on_chunk("[sudo] password for admin: ")), std::vector<std::string>{"pw\n"});
  EXPECT_TRUE(sends(accepted.on_chunk("\r\nSetting up regime: see [sudo] notes\r\nRegime admin ")).empty());
  EXPECT_TRUE(sends(accepted.on_chunk("__APT_RC__:0\r\n[sudo] password for admin: ")).empty());
  EXPECT_FALSE(accepted.sudo_refused());

  InstallerDialogue without(std::nullopt, "", "");
  EXPECT_TRUE(sends(without.on_chunk("[sudo] password for admin: ")).empty());
}

TEST(InstallerDialogue, ChunkLoggedRightTrimmedAndUndecodableBytesDropped) {
  InstallerDialogue d(std::nullopt, "", "");
  auto a = d.on_chunk("\x1b[4mline\xff one\r\n  two \r\n\t ");
  EXPECT_EQ(logs(a), std::vector<std::string>{"\x1b[4mline one\r\n  two"});
  EXPECT_TRUE(logs(d.on_chunk(" \r\n\xc2\xa0")).empty());
  // A progress line keeps its final carriage return; the line feed that ends
  // it is logged even when it comes alone, once.
  EXPECT_EQ(logs(d.on_chunk("Reading database ... 50%\r")), std::vector<std::string>{"Reading database ... 50%\r"});
  EXPECT_EQ(logs(d.on_chunk("\r\n")), std::vector<std::string>{"\n"});
  EXPECT_TRUE(logs(d.on_chunk("\r\n")).empty());
}

// The user's answer is a secret exactly while the output ends in a password
// question that the session did not answer itself.
TEST(InstallerDialogue, PasswordQuestionsWaitingForTheUser) {
  const std::pair<const char*, bool> questions[] = {
      {"[sudo] password for admin: ", true},
      {"\r\n\x1b[4mRegime admin password:\x1b[24m ", true},
      {"Пароль: ", true},
      {"Enter PASSPHRASE?", true},
      {"Regime admin name: ", false},
      {"Enter password:\r\n", false},            // the question is over
      {"password policy updated.", false},        // no question
      {"*** local.ini (Y/I/N/O/D/Z) [default=N] ?", false},
  };
  for (const auto& [output, secret] : questions)
    EXPECT_EQ(is_password_question(output), secret) << output;

  InstallerDialogue unanswered(std::nullopt, "", "");
  unanswered.on_chunk("Regime admin password: ");
  EXPECT_TRUE(unanswered.password_question());
  EXPECT_EQ(unanswered.secret_sent("typed"), "→ ******");
  EXPECT_EQ(logs(unanswered.on_chunk("\r\nok typed\r\n")), std::vector<std::string>{"\r\nok ******"});
  EXPECT_FALSE(unanswered.password_question());

  // Answered by the session from the record or the login: nothing to type.
  InstallerDialogue answered("sudo-pw", "", "admin-pw");
  answered.on_chunk("[sudo] password for admin: ");
  EXPECT_FALSE(answered.password_question());
  answered.on_chunk("\r\nRegime admin password: ");
  EXPECT_FALSE(answered.password_question());
  // Neither password shows in the log, even when the terminal echoes it.
  EXPECT_EQ(logs(answered.on_chunk("admin-pw sudo-pw\r\n")), std::vector<std::string>{"****** ******"});
}

// A prompt that the session cannot answer waits for the user once the
// output has stayed quiet for a few turns: a line ending as questions end,
// not a progress line, not an answered one, not a finished sentence.
TEST(InstallerDialogue, PromptsWaitForTheUserAfterAQuietSpell) {
  const std::pair<const char*, bool> outputs[] = {
      {"Введите код региона: ", true},
      {"Continue? ", true},
      {"Mode [auto]", true},
      {"Choose (1-3)", true},
      {"Введите значение > ", true},
      {"\x1b[1mServer >\x1b[0m ", true},
      {"Unpacking regime ... 40%\r", false},    // a progress line
      {"Setting up regime.", false},            // a sentence
      {"Enter value:\r\n", false},              // the line is over
      {"", false},
  };
  for (const auto& [output, waits] : outputs) {
    SCOPED_TRACE(output);
    InstallerDialogue d(std::nullopt, "", "");
    d.on_chunk(output);
    // Output cut in mid-line is followed by more at once: not yet a question.
    EXPECT_FALSE(d.user_question());
    for (int i = 0; i < 4; ++i) d.on_idle();
    EXPECT_EQ(d.user_question(), waits);
    if (waits) {
      d.user_answered();
      EXPECT_FALSE(d.user_question()) << "answered";
      continue;
    }
    // Quiet for about two seconds: any output at all may be a question.
    for (int i = 0; i < 40; ++i) d.on_idle();
    EXPECT_EQ(d.user_question(), *output != '\0');
  }
}

// Only the new text and a short overlap are searched at each turn: every
// prompt and marker is still found wherever a read boundary cuts it, long
// after older output, and the result is the same as for one whole read.
TEST(InstallerDialogue, BoundaryAnywhereGivesTheSameDecisions) {
  const std::string junk(20000, '.');
  const std::string stream = junk + "[sudo] пароль для admin: \r\n" + junk +
                             "\x1b[4mRegime Admin Name: \x1b[24m" + junk + "REGIME ADMIN PASSWORD: " +
                             "Remote server URL [x]: " + junk + "*** x (Y/I/N/O/D/Z) [default=N] ?" +
                             "__APT_RC__:٣12\r\n__FIX_RC__:0\r\n__CFG_RC__:7";
  auto run = [&](const std::vector<size_t>& cuts) {
    InstallerDialogue d("pw", "adm", "secret");
    std::vector<std::string> out;
    size_t from = 0;
    auto feed = [&](std::vector<Action> a) {
      for (auto& s : sends(a)) out.push_back(s);
      for (auto& l : logs(a))
        if (l.rfind("→", 0) == 0 || l.rfind("❓", 0) == 0) out.push_back(l);
    };
    for (size_t cut : cuts) {
      feed(d.on_chunk(std::string_view(stream).substr(from, cut - from)));
      from = cut;
    }
    feed(d.on_chunk(std::string_view(stream).substr(from)));
    for (int i = 0; i < 4; ++i) feed(d.on_idle());
    std::string codes;
    for (const auto& [m, c] : d.codes()) codes += m + "=" + std::to_string(c) + " ";
    out.push_back(codes);
    out.push_back(d.finished() ? "finished" : "running");
    return out;
  };
  const auto whole = run({});
  ASSERT_EQ(whole.size(), 10u);
  EXPECT_EQ(whole[0], "pw\n");
  EXPECT_EQ(whole[1], "adm\n");
  EXPECT_EQ(whole[3], "secret\n");
  EXPECT_EQ(whole[8], "__APT_RC__=312 __FIX_RC__=0 __CFG_RC__=7 ");  // ٣ is an Arabic-Indic 3
  EXPECT_EQ(whole[9], "finished");
  // Cuts at and around every pattern, a marker's digits included.
  std::vector<size_t> points;
  for (const char* p : {"[sudo]", "пароль", "Regime Admin Name", "REGIME ADMIN PASSWORD",
                        "Remote server URL", "(Y/I/N/O/D/Z)", "__APT_RC__", "٣12", "__FIX_RC__",
                        "__CFG_RC__"}) {
    const size_t at = stream.find(p);
    ASSERT_NE(at, std::string::npos) << p;
    for (size_t k = at; k <= at + std::string_view(p).size() + 1; ++k) points.push_back(k);
  }
  for (size_t k : points) {
    // A cut inside a multi-byte character would lose it to decoding: cut
    // only at character starts, as whole reads of a terminal mostly do.
    if (k < stream.size() && (static_cast<unsigned char>(stream[k]) & 0xC0) == 0x80) continue;
    EXPECT_EQ(run({k}), whole) << "cut at " << k;
  }
  // Many small reads, each smaller than any pattern.
  std::vector<size_t> small;
  for (size_t k = junk.size() - 50; k < stream.size(); k += 3)
    if ((static_cast<unsigned char>(stream[k]) & 0xC0) != 0x80) small.push_back(k);
  EXPECT_EQ(run(small), whole);
}

// The command line the session typed is in the run's log already: its echo
// by the terminal, the prompt line that repeats it, bare prompt lines and
// the shell's "exit" after the installer stay out; the same texts from the
// installer itself stay in.
// The echo of the command line is left out however the reads cut it: until
// it showed, a read's unfinished last line waits for the next read; one that
// stays alone (no echo comes) is logged once the output goes quiet, or at the
// end of the run.
TEST(InstallerDialogue, EchoSplitAcrossReadsIsLeftOutToo) {
  const std::string cmd = "sudo -S bash -c 'apt-get install -y /tmp/x/regime.deb'; exit";
  const std::string echo = "\x1b[?2004hroot@vm:~# " + cmd + "\r\n";
  const std::string rest = "\x1b[?2004l\rReading package lists...\r\n";
  const std::string whole = echo + rest;
  for (size_t cut = 1; cut < echo.size(); ++cut) {
    SCOPED_TRACE(cut);
    InstallerDialogue d(std::nullopt, "", "");
    d.sent_line(cmd);
    std::vector<std::string> logged;
    for (const std::string& read : {whole.substr(0, cut), whole.substr(cut)})
      for (const std::string& l : logs(d.on_chunk(read))) logged.push_back(l);
    EXPECT_EQ(logged, std::vector<std::string>{"Reading package lists..."});
  }
  // No echo follows (a terminal that does not echo): the held prompt is
  // logged after the quiet spell, and nothing is held once the echo passed.
  InstallerDialogue quiet(std::nullopt, "", "");
  quiet.sent_line(cmd);
  EXPECT_TRUE(logs(quiet.on_chunk("root@vm:~# ")).empty());
  std::vector<std::string> later;
  for (int i = 0; i < 4; ++i)
    for (const std::string& l : logs(quiet.on_idle())) later.push_back(l);
  EXPECT_EQ(later, std::vector<std::string>{"root@vm:~#"});
  InstallerDialogue after(std::nullopt, "", "");
  after.sent_line(cmd);
  EXPECT_TRUE(logs(after.on_chunk("root@vm:~# " + cmd + "\r\n")).empty());
  EXPECT_EQ(logs(after.on_chunk("Do you want to continue? [Y/n] $")), std::vector<std::string>{"Do you want to continue? [Y/n] $"});
  // Held at the end of the run: logged then.
  InstallerDialogue end(std::nullopt, "", "");
  end.sent_line(cmd);
  EXPECT_TRUE(logs(end.on_chunk("root@vm:~# sudo -S ba")).empty());
  EXPECT_EQ(end.held_entry(), std::optional<std::string>("root@vm:~# sudo -S ba"));
  EXPECT_EQ(end.held_entry(), std::nullopt);
}

TEST(InstallerDialogue, ShellEchoAndPromptsAreNotLogged) {
  InstallerDialogue d(std::nullopt, "", "");
  const std::string cmd = "sudo -S bash -c 'apt-get install -y /tmp/x/" + std::string(300, 'p') + ".deb'; exit";
  d.sent_line(cmd);
  // A long echo wraps at the terminal's edge as " \r".
  const std::string prompted = "root@vm:~# " + cmd;
  const std::string wrapped = prompted.substr(0, 240) + " \r" + prompted.substr(240);
  EXPECT_EQ(d.log_entry(cmd + "\r\n"), std::nullopt);
  // What follows starts a line of its own: it never writes over the line
  // before the ones left out.
  EXPECT_EQ(d.log_entry("\x1b[?2004h" + wrapped + "\r\n\x1b[?2004l\r[sudo] password for admin: "),
            std::optional<std::string>("[sudo] password for admin:"));
  EXPECT_EQ(d.log_entry("exit\r\nReading\r\nroot@vm:~# \r\nDone\r\n"),
            std::optional<std::string>("exit\r\nReading\r\nDone"));
  EXPECT_EQ(d.log_entry("__CFG_RC__:0\r\nexit\r\n"), std::optional<std::string>("__CFG_RC__:0"));
  // Without a line of its own, nothing is taken out.
  InstallerDialogue plain(std::nullopt, "", "");
  EXPECT_EQ(plain.log_entry(cmd + "\r\n"), std::optional<std::string>(cmd));
}
