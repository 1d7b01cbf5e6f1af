// Settings: defaults, load and merge, migration of the operator's host,
// secrets in the credential store, and the exact file layout.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "core/console.h"
#include "core/constants.h"
#include "core/registry.h"
#include "core/settings.h"
#include "locked_store.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::spit;
using tavrix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Compared byte for byte: key order, two-blank indent and no line break at the end. The keys
// api_token and lm_api_auth are absent because secrets are kept out of the file.
const std::string kDefaultFile =
    "{\n"
    "  \"update_url\": \"https://tavrix-updates.invalid/update/version.json\",\n"
    "  \"auto_update_enabled\": false,\n"
    "  \"lm_download_url\": \"https://markirovka.crpt.ru/upload/ubuntu22_regime_2.6.0-848_amd64.deb\",\n"
    "  \"lm_version_manual\": \"\",\n"
    "  \"check_lm_versions\": true\n"
    "}";

// The members are initialised in the order declared, each path from the one before it, so they
// must not be reordered. Every Env has its own folder and its own in-memory store; a test that
// starts Settings twice on one Env therefore sees what the first start left in both.
struct Env {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path file = data / "settings.json";
  Credentials creds{make_memory_secret_store()};
  Env() { fs::create_directories(data); }
};

}  // namespace

TEST(Settings, FirstStartWritesTheDefaultsExactly) {
  Env env;
  // Settings also takes up a settings.json from the working directory, so the test moves to a
  // folder that has none; otherwise the result would depend on where the tests are run.
  ScopedCwd cwd(env.dir.path());
  Settings s(env.file, &env.creds);
  EXPECT_EQ(slurp(env.file), kDefaultFile);
  // The secrets are missing from the file, yet reading them still gives their defaults.
  EXPECT_EQ(s.get("api_token").value(), "");
  EXPECT_EQ(s.get("lm_api_auth").value(), "rovak:tupel");
  EXPECT_FALSE(s.get("missing").has_value());
  EXPECT_EQ(s.get("missing", Json(5)), 5);
}

// Every unusable file gives the defaults, and what it held is kept in a copy.
TEST(Settings, UnusableFileMeansDefaultsAndABackupCopy) {
  // The first two cases hold a value for lm_version_manual, so reading "" back below shows that
  // nothing of the broken file was used.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"lm_version_manual\": \"9\"}"},
      {"invalid UTF-8", "{\"lm_version_manual\": \"\xFF\"}"},
      {"invalid JSON", "{\"lm_version_manual\": "},
      {"an array", "[1, 2]"},
      {"a number", "42"},
      // Deep enough to exhaust the stack of every recursive copy or print.
      {"nested 100,000 deep", "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    Env env;
    ScopedCwd cwd(env.dir.path());
    spit(env.file, bytes);
    // Has to be in place before Settings is constructed, since the constructor itself loads the
    // file and prints where the copy went.
    CaptureStdout out;
    Settings s(env.file, &env.creds);
    EXPECT_EQ(slurp(env.file), kDefaultFile);
    EXPECT_EQ(s.get("lm_version_manual").value(), "");
    int copies = 0;
    for (const auto& e : fs::directory_iterator(env.data)) {
      // Only the beginning of the name is matched, as what follows the prefix differs from copy to
      // copy.
      if (e.path().filename().string().rfind("settings.json.broken-", 0) == 0) {
        ++copies;
        EXPECT_EQ(slurp(e.path()), bytes);
        EXPECT_NE(out.text().find(e.path().string()), std::string::npos);
      }
    }
    EXPECT_EQ(copies, 1);
  }
}

// What the window tells of a file that could not be used: its reason in
// Russian, where its content went, what serves instead.
TEST(Settings, UnusableFileIsToldWithItsReasonAndItsCopy) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  \"update_url\": \"x\"\n  \"check_lm_versions\": true\n}",
       "ошибка в записи JSON в строке 3, позиции 21"},
      {"[1]", "в нём не объект JSON"},
      {"\xEF\xBB\xBF{}", "в начале файла стоит метка порядка байтов (BOM)"},
      {"{\"a\": \"\xFF\"}", "текст файла не в кодировке UTF-8"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(reason);
    Env env;
    ScopedCwd cwd(env.dir.path());
    spit(env.file, bytes);
    Settings s(env.file, &env.creds);
    const auto p = s.load_problem();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->reason, reason);
    EXPECT_EQ(slurp(p->kept), bytes);
    // The text is built from the path, the reason and the copy's path, so a change of wording has
    // to be made here too.
    EXPECT_EQ(load_problem_text(*p), "Файл настроек " + env.file.string() + " не удалось прочитать: " + reason +
                                         ".\nДействуют настройки по умолчанию; прежний файл сохранён как " +
                                         p->kept + ".");
  }
  // An empty object lacks every key but is still usable: missing keys are filled from the defaults
  // without a load problem.
  Env fine;
  spit(fine.file, "{}");
  EXPECT_FALSE(Settings(fine.file, &fine.creds).load_problem());
}

// One that cannot even be read (a folder in its place) is moved aside whole
// before the defaults are written.
TEST(Settings, UnreadableFileIsMovedAsideBeforeTheDefaultsAreWritten) {
  Env env;
  ScopedCwd cwd(env.dir.path());
  // A folder under the file's own name makes reading fail and also blocks writing there until it
  // is moved away.
  fs::create_directories(env.file);
  spit(env.file / "x", "kept");
  Settings s(env.file, &env.creds);
  const auto p = s.load_problem();
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->kept.empty());
  // Finding the inner file under the kept path shows that the folder was moved with its content.
  EXPECT_EQ(slurp(fs::path(p->kept) / "x"), "kept");
  EXPECT_EQ(slurp(env.file), kDefaultFile);
  EXPECT_FALSE(s.last_save_error());
}

TEST(Settings, MergeKeepsPlacesExtraKeysAndValuesAsRead) {
  Env env;
  ScopedCwd cwd(env.dir.path());
  // Known keys are written in the defaults' order, then the extra ones in the order read, so
  // "zeta" stays ahead of "alpha". The 30-digit integer exceeds 64 bits and must keep every digit;
  // 1e300 keeps its value but is written as 1e+300. Values of an unexpected type, such as the text
  // for check_lm_versions, are kept and not replaced by defaults.
  spit(env.file,
       "{\"zeta\": {\"b\": [1, 123456789012345678901234567890, -0.30000000000000004, 1e300, {}]}, \"check_lm_versions\": \"нет\", \"update_url\": "
       "\"https://u.example/v.json\", \"alpha\": \"Привет\", \"lm_version_manual\": null}");
  Settings s(env.file, &env.creds);
  EXPECT_EQ(slurp(env.file),
            "{\n"
            "  \"update_url\": \"https://u.example/v.json\",\n"
            "  \"auto_update_enabled\": false,\n"
            "  \"lm_download_url\": \"https://markirovka.crpt.ru/upload/ubuntu22_regime_2.6.0-848_amd64.deb\",\n"
            "  \"lm_version_manual\": null,\n"
            "  \"check_lm_versions\": \"нет\",\n"
            "  \"zeta\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      123456789012345678901234567890,\n"
            "      -0.30000000000000004,\n"
            "      1e+300,\n"
            "      {}\n"
            "    ]\n"
            "  },\n"
            "  \"alpha\": \"Привет\"\n"
            "}");
  // A stored null is returned as null, not as the default.
  EXPECT_TRUE(s.get("lm_version_manual", Json("x")).is_null());
  // The stored text means "no", but any text that is not empty counts as true.
  EXPECT_TRUE(s.get_truthy("check_lm_versions", false));
  s.set("alpha", 1);
  EXPECT_NE(slurp(env.file).find("\"zeta\": {"), std::string::npos);
  // The closing brace right after the value shows that "alpha" kept its last place when it was
  // changed.
  EXPECT_NE(slurp(env.file).find("\"alpha\": 1\n}"), std::string::npos);
}

TEST(Settings, TruthRule) {
  // False, null, zero and anything empty are false, the rest true. Content is not interpreted: the
  // texts "0" and "false" are true, and so is an array whose only element is 0.
  const std::vector<std::pair<Json, bool>> cases = {
      {false, false}, {nullptr, false}, {0, false}, {0.0, false}, {"", false},
      {Json::array(), false}, {Json::object(), false}, {true, true}, {1, true},
      {-1, true}, {"0", true}, {"false", true}, {Json::array({0}), true},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json_truthy(v), want) << v.dump();
}

TEST(Settings, FormerOperatorHostIsReplacedEverywhereInBothAddresses) {
  Env env;
  ScopedCwd cwd(env.dir.path());
  // The old host stands twice in the first address, as host and in the query, and both must
  // change; the second has a port that must survive. The third setting holds the same text but is
  // no address, so it stays as written.
  spit(env.file,
       "{\"lm_download_url\": \"https://markirovka.crpt.tech/upload/a.deb?m=markirovka.crpt.tech\","
       " \"update_url\": \"https://markirovka.crpt.tech:8443/u/version.json\","
       " \"lm_version_manual\": \"markirovka.crpt.tech\"}");
  Settings s(env.file, &env.creds);
  EXPECT_EQ(s.get_text("lm_download_url"),
            "https://markirovka.crpt.ru/upload/a.deb?m=markirovka.crpt.ru");
  EXPECT_EQ(s.get_text("update_url"), "https://markirovka.crpt.ru:8443/u/version.json");
  EXPECT_EQ(s.get_text("lm_version_manual"), "markirovka.crpt.tech");
}

TEST(Settings, SecretsLeaveTheFileForTheStoreAndComeBack) {
  Env env;
  ScopedCwd cwd(env.dir.path());
  spit(env.file, "{\"api_token\": \"tok-1\", \"lm_api_auth\": \"u:p\", \"auto_update_enabled\": true}");
  {
    // The inner block ends the first Settings before the second start, which can then find the
    // secrets only in the store.
    Settings s(env.file, &env.creds);
    EXPECT_EQ(s.get_text("api_token"), "tok-1");
    const std::string file = slurp(env.file);
    EXPECT_EQ(file.find("tok-1"), std::string::npos);
    // The key itself has to go as well, not just its value.
    EXPECT_EQ(file.find("api_token"), std::string::npos);
    EXPECT_EQ(file.find("u:p"), std::string::npos);
  }
  Settings again(env.file, &env.creds);
  // Secrets are read from the store apart from the file, so the test waits for them before asking
  // for their values.
  again.wait_secrets();
  EXPECT_EQ(again.get_text("api_token"), "tok-1");
  EXPECT_EQ(again.get_text("lm_api_auth"), "u:p");
  EXPECT_TRUE(again.get_truthy("auto_update_enabled", false));
}

// A secret the file holds as a number, boolean or null is kept as the text
// the store holds, so a second start reads the same settings. An empty one
// (null included) is no secret: the default stands.
TEST(Settings, SecretsOfOtherTypesAreKeptAsTheirText) {
  const std::pair<const char*, const char*> cases[] = {
      {"8", "8"}, {"true", "true"}, {"null", kDefaultLmApiAuth}, {"\"\"", kDefaultLmApiAuth}, {"1.5", "1.5"}};
  for (const auto& [written, text] : cases) {
    Env env;
    ScopedCwd cwd(env.dir.path());
    // The value is inserted as raw JSON: 8 becomes a number and true a boolean, while the escaped
    // pair of quotes becomes an empty string.
    spit(env.file, std::string("{\"lm_api_auth\": ") + written + ", \"api_token\": \"t\"}");
    Json first;
    {
      Settings s(env.file, &env.creds);
      // Compared as a JSON string, so a secret left as the number 8 would fail against "8".
      EXPECT_EQ(s.get("lm_api_auth"), Json(text)) << written;
      first = s.snapshot();
    }
    Settings again(env.file, &env.creds);
    again.wait_secrets();
    // Comparing whole snapshots also catches a secret whose type differs between the first start,
    // from the file, and the second, from the store.
    EXPECT_EQ(again.snapshot(), first) << written;
  }
}

TEST(Settings, WorkingDirectoryFileIsUsedAndLeftAlone) {
  Env env;
  const std::string cwd_bytes = "{\"lm_version_manual\": \"2.6.0-900\", \"extra\": 1}";
  // The data folder has no settings.json yet, so this one is taken up. Its values and extra key
  // are saved to the data folder, while the original must keep its exact bytes.
  spit(env.dir / "settings.json", cwd_bytes);
  ScopedCwd cwd(env.dir.path());
  Settings s(env.file, &env.creds);
  EXPECT_EQ(s.get_text("lm_version_manual"), "2.6.0-900");
  EXPECT_NE(slurp(env.file).find("\"extra\": 1"), std::string::npos);
  EXPECT_EQ(slurp(env.dir / "settings.json"), cwd_bytes);
}

TEST(Settings, FailedSaveIsOneConsoleLineAndMemoryServesOn) {
  Env env;
  ScopedCwd cwd(env.dir.path());
  // A regular file in the place of the parent folder makes every save fail, whatever rights the
  // tests run with.
  spit(env.dir / "blocker", "");  // a file where the folder should be
  const fs::path file = env.dir / "blocker" / "settings.json";
  CaptureStdout out;
  Settings s(file, &env.creds);
  s.set("lm_version_manual", "1.2");
  EXPECT_EQ(s.get_text("lm_version_manual"), "1.2");
  const std::string text = out.text();
  const std::string prefix = "Внимание: не удалось сохранить настройки (" + file.string() + "): ";
  // Only the beginning is compared, because the cause that follows depends on the system.
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  // Counting line breaks also requires each failure's cause to fit on a single line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);  // load's save and set's save
}


TEST(Settings, UnreadableSecretIsNeverOverwrittenByTheDefault) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // The store is given a pointer to this list and is owned by `creds`, so the list is declared
  // first and outlives both.
  tavrix::test::SecretWrites writes;
  auto store = std::make_unique<tavrix::test::LockedStore>(&writes);
  Credentials creds(std::move(store));
  Settings s(dir / "settings.json", &creds);
  // Saving an unrelated setting must not carry the default of the unread secret into the store.
  s.set("lm_version_manual", "x");
  s.set("api_token", "");  // the tab showed it blank and saves it blank
  // Settling comes before each look at `writes`, so that a write still under way cannot be missed.
  creds.settle();
  EXPECT_TRUE(writes.empty());
  s.set("api_token", "new");  // an explicit value does go to the store
  creds.settle();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first.at("name"), "api_token");
  EXPECT_EQ(writes[0].second, "new");
}

// A start that changes nothing leaves both files alone (no flush to disk and
// no rename on the way to the first window); a change is written as before.
TEST(Settings, StartThatChangesNothingRewritesNeitherFile) {
  Env env;
  ScopedCwd cwd(env.dir.path());
  const fs::path servers = env.data / "servers.json";
  {
    // The first run makes both files and ends with the block, so that the second starts from what
    // is on disk and in the store.
    Settings s(env.file, &env.creds);
    s.set("lm_version_manual", "2.6.0-848");
    Registry reg(servers, &env.creds);
    reg.load();
    reg.append(std::make_shared<Server>(Json{{"name", "a"}, {"ip", "10.0.0.1"}, {"port", 22}, {"login", "u"},
                                             {"password", "pw"}, {"comment", ""}, {"last_check", nullptr},
                                             {"lm_admin", ""}, {"lm_admin_password", ""}}));
    reg.save();
    env.creds.settle();
  }
  // The file's identity: a rewrite by rename makes a new one.
  const auto inode = [](const fs::path& p) -> unsigned long long {
#ifdef _WIN32
    // Access 0 is enough to query the file's information, and sharing everything keeps this handle
    // from blocking other users of the file.
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    // The index comes in two 32-bit halves. The high one is widened before the shift, as shifting
    // a 32-bit value by 32 is undefined; halves 1 and 2 give 4294967298.
    return ok ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
#else
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
#endif
  };
  const auto settings_before = inode(env.file), servers_before = inode(servers);
  const std::string settings_bytes = slurp(env.file), servers_bytes = slurp(servers);
  // Zero means the lookup failed. Without these checks, two failed lookups would compare equal
  // below and pass for an untouched file.
  ASSERT_NE(settings_before, 0u);
  ASSERT_NE(servers_before, 0u);

  Settings s(env.file, &env.creds);
  Registry reg(servers, &env.creds);
  reg.load();
  reg.save();
  s.set("lm_version_manual", "2.6.0-848");  // the same value again
  env.creds.settle();
  EXPECT_EQ(inode(env.file), settings_before);
  EXPECT_EQ(inode(servers), servers_before);
  // The identity alone would miss a rewrite in place, which keeps the inode, so the bytes are
  // compared too.
  EXPECT_EQ(slurp(env.file), settings_bytes);
  EXPECT_EQ(slurp(servers), servers_bytes);
  EXPECT_EQ(reg.list().at(0)->password(), "pw");

  // Real changes after the skipped saves: leaving out needless writes must not suppress the ones
  // that are needed.
  s.set("lm_version_manual", "2.6.0-900");
  reg.list()[0]->set_name("b");
  reg.save();
  EXPECT_NE(slurp(env.file).find("2.6.0-900"), std::string::npos);
  EXPECT_NE(slurp(servers).find("\"b\""), std::string::npos);
}
