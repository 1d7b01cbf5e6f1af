// Replacing the executable: the download's checks against a real HTTPS
// server, and the real updater script run on a copy of a program in a
// temporary folder.

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "selfupdate/replacement.h"
#include "test_util.h"
#include "selfupdate_fixture.h"

using namespace tavrix;
using namespace tavrix::test;
namespace fs = std::filesystem;

namespace {

TEST(UpdaterScript, TextsByteForByte) {
  EXPECT_EQ(posix_updater_script(),
            "#!/bin/sh\n"
            "TARGET=\"$1\"\n"
            "NEW=\"$2\"\n"
            "while ! mv -f \"$NEW\" \"$TARGET\" 2>/dev/null; do sleep 1; done\n"
            "chmod +x \"$TARGET\"\n"
            "\"$TARGET\" &\n"
            "rm -f \"$0\"\n");
  EXPECT_EQ(windows_updater_script(),
            "@echo off\r\n"
            "setlocal\r\n"
            "set \"TARGET=%~1\"\r\n"
            "set \"NEW=%~2\"\r\n"
            ":wait\r\n"
            "timeout /t 1 /nobreak >nul\r\n"
            "move /Y \"%NEW%\" \"%TARGET%\" >nul 2>&1\r\n"
            "if errorlevel 1 goto wait\r\n"
            "start \"\" \"%TARGET%\"\r\n"
            "del \"%~f0\"\r\n"
            "endlocal\r\n");
  EXPECT_EQ(update_download_path("/opt/t/tavrix"), fs::path("/opt/t/tavrix.new"));
#ifdef _WIN32
  EXPECT_EQ(updater_script_path("C:/t/tavrix.exe"), fs::path("C:/t/tavrix.exe.update.bat"));
  EXPECT_EQ(updater_script(), windows_updater_script());
#else
  EXPECT_EQ(updater_script_path("/opt/t/tavrix"), fs::path("/opt/t/tavrix.update.sh"));
  EXPECT_EQ(updater_script(), posix_updater_script());
#endif
}

TEST(UpdaterScript, WaitsForTheNewFileThenStartsItAndCleansUp) {
  TempDir dir;
#ifdef _WIN32
  // What the command processor would act on, were a path not quoted.
  const fs::path folder = dir.path() / fs::path(u8"a b 'c' & copy nul pwned & (x) ^ Иван");
#else
  const fs::path folder = dir.path() / "a b 'c' $(touch pwned) `x`";
#endif
  fs::create_directories(folder);
  const fs::path exe = folder / program_file_name();
  const fs::path new_file = update_download_path(exe);
  const fs::path script = updater_script_path(exe);
  spit(exe, old_program());
  spit(script, updater_script());

  const std::string program = marking_program(4096);
#ifdef _WIN32
  // On Windows the move fails while the old program still runs from its
  // file: a handle that shares neither writing nor deleting holds it so.
  // (The script's other wait, for a new file not yet there, is the same
  // loop; Wine's "move" leaves the error level as it was when its source is
  // missing, so only this one is Windows' own.)
  spit(new_file, program);
  HANDLE held = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_EQ(start_updater(script, exe, new_file), std::nullopt);
  QTest::qWait(1300);
  EXPECT_TRUE(fs::exists(script));
  EXPECT_EQ(slurp(exe), old_program());
  EXPECT_TRUE(fs::exists(new_file));
  EXPECT_FALSE(fs::exists(started(exe)));
  CloseHandle(held);
#else
  ASSERT_EQ(start_updater(script, exe, new_file), std::nullopt);
  // The move fails while there is nothing to move; the script keeps trying.
  QTest::qWait(1300);
  EXPECT_TRUE(fs::exists(script));
  EXPECT_EQ(slurp(exe), old_program());
  EXPECT_FALSE(fs::exists(started(exe)));

  fs::path part = new_file;
  part += ".part";
  spit(part, program);
  fs::rename(part, new_file);
#endif
  ASSERT_TRUE(pump_until([&] { return fs::exists(started(exe)); }, 10000));
  EXPECT_EQ(slurp(exe), program);
  EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  ASSERT_TRUE(pump_until([&] { return !fs::exists(script); }, 5000));
  EXPECT_FALSE(fs::exists(new_file));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists(folder / "pwned"));
}

class Replacement : public SelfUpdateFixture {
 protected:
  fs::path new_file() const { return update_download_path(exe_); }
  fs::path script() const { return updater_script_path(exe_); }

  // Runs the update as the accepted offer would and waits for its outcome.
  void apply(const std::string& url, const std::string& sha256) {
    apply_with_limit(url, sha256, kUpdateMaxBytes);
  }
  void apply_with_limit(const std::string& url, const std::string& sha256, std::uint64_t max_bytes) {
    updater().applyUpdate(url, sha256, max_bytes);
    pump_until([&] { return !host_.prompts_rec.boxes.empty() || !exits_.empty(); });
    QTest::qWait(20);
  }

  // A failed attempt: one error box, "Готов", and the program untouched.
  void expect_failure(const QString& text_prefix) {
    ASSERT_EQ(host_.prompts_rec.boxes.size(), 1u);
    EXPECT_EQ(host_.prompts_rec.boxes[0].kind, "error");
    EXPECT_EQ(host_.prompts_rec.boxes[0].title, "Обновление программы");
    EXPECT_TRUE(host_.prompts_rec.boxes[0].text.startsWith(text_prefix)) << host_.prompts_rec.boxes[0].text.toStdString();
    EXPECT_EQ(host_.status_texts(), QStringList({"Скачивание обновления...", "Готов"}));
    EXPECT_TRUE(exits_.empty());
    EXPECT_EQ(slurp(exe_), old_program());
    EXPECT_FALSE(fs::exists(script()));
  }

  void reset() {
    host_.prompts_rec.boxes.clear();
    host_.statuses.clear();
  }
};

TEST_F(Replacement, RefusedDownloadsLeaveTheProgramAlone) {
  const std::string small = marking_program(kMinUpdateBytes - 1);
  const std::string html = "<!DOCTYPE html><html><body>" + std::string(2 * kMinUpdateBytes, ' ') + "</body></html>";
  const std::string good = marking_program(kMinUpdateBytes);
  site_.serve("/small", small, "application/octet-stream");
  site_.serve("/html", html);
  site_.serve("/good", good, "application/octet-stream");
  HttpsStandin plain(HttpsStandin::Tls::Off);
  plain.serve("/good", good, "application/octet-stream");
  site_.redirect("/to-plain", plain.url("/good"));

  struct Case {
    std::string path;  // on site_
    std::string sha256;
    QString text;
  };
  const Case cases[] = {
      {"/missing", sha256_hex(good), "Не удалось обновить программу: ошибка HTTP 404"},
      {"/small", sha256_hex(small), "Не удалось обновить программу: подозрительно маленький файл: 1048575 байт"},
#ifdef _WIN32
      // Not a Windows program: refused whatever its digest.
      {"/html", sha256_hex(good), "Не удалось обновить программу: скачанный файл не является исполняемым (.exe)"},
      {"/html", sha256_hex(html), "Не удалось обновить программу: скачанный файл не является исполняемым (.exe)"},
#else
      {"/html", sha256_hex(good),
       "Не удалось обновить программу: контрольная сумма скачанного файла не совпадает с указанной в version.json"},
#endif
      {"/good", sha256_hex(good + "x"),
       "Не удалось обновить программу: контрольная сумма скачанного файла не совпадает с указанной в version.json"},
      {"/to-plain", sha256_hex(good), "Не удалось обновить программу: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    apply(site_.url(c.path), c.sha256);
    expect_failure(c.text);
  }
  EXPECT_EQ(plain.hits("/good"), 0u) << "a redirect to plain http is never followed";
  // A refused download stays behind for the next attempt to overwrite.
  EXPECT_EQ(slurp(new_file()), good);

  // Never asked for over plain http or without a digest.
  reset();
  apply(plain.url("/good"), sha256_hex(good));
  expect_failure("Не удалось обновить программу: ");
  reset();
  apply(site_.url("/good"), "");
  expect_failure("Не удалось обновить программу: ");
}

// A download longer than the manifest allowed ends at the limit, whatever
// the server sends or announces.
TEST_F(Replacement, DownloadLongerThanAllowedIsRefusedAtTheLimit) {
  const std::string good = marking_program(kMinUpdateBytes + 4096);
  site_.serve("/good", good, "application/octet-stream");
  apply_with_limit(site_.url("/good"), sha256_hex(good), kMinUpdateBytes);
  expect_failure("Не удалось обновить программу: ответ сервера больше допустимых 1 МиБ");
}

TEST_F(Replacement, DownloadThatCannotBeWrittenIsAFailure) {
  // A folder where the download would go: no one, root included, can write it.
  const std::string good = marking_program(kMinUpdateBytes);
  site_.serve("/good", good, "application/octet-stream");
  fs::create_directory(new_file());
  apply(site_.url("/good"), sha256_hex(good));
  expect_failure("Не удалось обновить программу: не удалось записать файл ");
}

TEST_F(Replacement, DownloadThatStopsMovingTimesOut) {
  config_.update_download_timeout_ms = 300;
  site_.stall_mid_body("/stall", std::string(70000, 'M'), std::chrono::seconds(5), std::string(kMinUpdateBytes, 'x'));
  apply(site_.url("/stall"), std::string(64, '0'));
  expect_failure("Не удалось обновить программу: ");
}

TEST_F(Replacement, AcceptedDownloadReplacesTheProgramAndEndsIt) {
  // Exactly the smallest size allowed.
  const std::string program = marking_program(kMinUpdateBytes);
  site_.serve("/dl/tavrix", program, "application/octet-stream");
  apply(site_.url("/dl/tavrix"), sha256_hex(program));

  EXPECT_TRUE(host_.prompts_rec.boxes.empty());
  EXPECT_EQ(host_.status_texts(), QStringList({"Скачивание обновления..."}));
  EXPECT_EQ(exits_, std::vector<int>({0}));
  EXPECT_FALSE(host_.window->isVisible());
  const auto requests = site_.requests();  // a copy: the headers live in it
  ASSERT_FALSE(requests.empty());
  const auto ua = requests.at(0).headers.find("User-Agent");
  ASSERT_NE(ua, requests.at(0).headers.end());
  EXPECT_EQ(ua->second, "Mozilla/5.0");

  // The script carries the update through on its own.
  ASSERT_TRUE(pump_until([&] { return fs::exists(started(exe_)); }, 10000));
  EXPECT_EQ(slurp(exe_), program);
  ASSERT_TRUE(pump_until([&] { return !fs::exists(script()); }, 5000));
  EXPECT_FALSE(fs::exists(new_file()));
}

}  // namespace
