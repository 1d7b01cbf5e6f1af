// The server registry: file layout, migration, secrets, fallbacks, saves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#ifndef _WIN32
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/registry.h"
#include "core/save_failures.h"
#include "platform/files.h"
#include "locked_store.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::spit;
using tavrix::test::ReadOnlyDir;
using tavrix::test::TempDir;
namespace fs = std::filesystem;

namespace {

ServerPtr new_record(const std::string& name, const std::string& ip, int port,
                     const std::string& login, const std::string& password) {
  return Server::added({name, ip, port, login, password, "", ""});
}

// Members are built from top to bottom, so dir exists before file and cwd take their paths from
// it. The working directory is moved because load() also considers a servers.json there, and one
// lying where the tests are started would change the results.
struct Env {
  TempDir dir;
  // The data folder is not created here: tests that seed the file make it themselves, the others
  // leave that to save().
  fs::path file = dir / "data" / "servers.json";
  Credentials creds{make_memory_secret_store()};
  ScopedCwd cwd{dir.path()};
};

}  // namespace

TEST(Registry, NoFileUntilTheFirstServerThenTheExactLayout) {
  Env env;
  Registry reg(env.file, &env.creds);
  reg.load();
  EXPECT_FALSE(fs::exists(env.file));
  reg.append(new_record("Склад №1", "10.0.0.5", 2222, "admin", "s3cret"));
  reg.save();
  EXPECT_EQ(slurp(env.file),
            "[\n"
            "  {\n"
            "    \"name\": \"Склад №1\",\n"
            "    \"ip\": \"10.0.0.5\",\n"
            "    \"port\": 2222,\n"
            "    \"login\": \"admin\",\n"
            "    \"comment\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"\"\n"
            "  }\n"
            "]");
  Registry again(env.file, &env.creds);
  again.load();
  env.creds.settle();  // the secrets arrive from the store's thread
  ASSERT_EQ(again.list().size(), 1u);
  EXPECT_EQ(again.list()[0]->password(), "s3cret");
}

TEST(Registry, LoadMigratesSkipsAndMovesSecretsToTheStore) {
  Env env;
  fs::create_directories(env.file.parent_path());
  spit(env.file,
       "[{\"ip\": \"a\", \"password\": \"pw-a\", \"x\": [1]}, 7, {\"name\": \"no ip\"},"
       " {\"ip\": \"b\", \"port\": \"2200\", \"comment\": null, \"lm_admin_password\": \"adm\"}]");
  Registry reg(env.file, &env.creds);
  reg.load();
  const auto list = reg.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "a");
  EXPECT_EQ(list[0]->port(), 22);
  EXPECT_EQ(list[1]->port(), 2200);
  EXPECT_TRUE(list[1]->snapshot()["comment"].is_null());
  EXPECT_EQ(slurp(env.file),
            "[\n"
            "  {\n"
            "    \"ip\": \"a\",\n"
            "    \"x\": [\n"
            "      1\n"
            "    ],\n"
            "    \"name\": \"a\",\n"
            "    \"port\": 22,\n"
            "    \"comment\": \"\",\n"
            "    \"login\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"ip\": \"b\",\n"
            "    \"port\": \"2200\",\n"
            "    \"comment\": null,\n"
            "    \"name\": \"b\",\n"
            "    \"login\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"\"\n"
            "  }\n"
            "]");
  Registry again(env.file, &env.creds);
  again.load();
  env.creds.settle();  // the secrets arrive from the store's thread
  EXPECT_EQ(again.list()[0]->password(), "pw-a");
  EXPECT_EQ(again.list()[1]->lm_admin_password(), "adm");
}

// The editor's save changes the fields it shows, each in its place; a
// field this program does not know stays where it was.
TEST(Registry, EditKeepsUnknownFieldsAndTheOrder) {
  Env env;
  fs::create_directories(env.file.parent_path());
  spit(env.file, "[{\"ip\": \"a\", \"x\": {\"y\": 1}, \"port\": \"2200\", \"login\": \"u\"}]");
  Registry reg(env.file, &env.creds);
  reg.load();
  env.creds.settle();
  ASSERT_EQ(reg.list().size(), 1u);
  reg.list()[0]->edit({"Склад", "b", 2201, "v", "pw", "adm", ""});
  reg.save();
  EXPECT_EQ(slurp(env.file),
            "[\n"
            "  {\n"
            "    \"ip\": \"b\",\n"
            "    \"x\": {\n"
            "      \"y\": 1\n"
            "    },\n"
            "    \"port\": 2201,\n"
            "    \"login\": \"v\",\n"
            "    \"name\": \"Склад\",\n"
            "    \"comment\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"adm\"\n"
            "  }\n"
            "]");
  EXPECT_TRUE(reg.list()[0]->has_ip("b"));
  EXPECT_EQ(reg.list()[0]->password(), "pw");
}

TEST(Registry, MigrationAddsMissingKeysInOrderAndLeavesPresentOnes) {
  // A login that is present but null counts as present: it keeps second place and stays null. The
  // password keys are added in memory too; leaving them out of the file is the job of saving.
  Json recs = Json::parse(R"([{"ip": "h", "login": null}])");
  migrate_db(recs);
  std::vector<std::string> keys;
  for (auto it = recs[0].begin(); it != recs[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "login", "name", "port", "comment", "password",
                                            "last_check", "lm_admin", "lm_admin_password"}));
  EXPECT_TRUE(recs[0]["login"].is_null());
}

TEST(Registry, RecordsSharingAnIpKeepSeparateSecrets) {
  Env env;
  {
    Registry reg(env.file, &env.creds);
    reg.load();
    reg.append(new_record("one", "10.1.1.1", 22, "u", "first"));
    reg.append(new_record("two", "10.1.1.1", 22, "u", "second"));
    reg.save();
  }
  Registry reg(env.file, &env.creds);
  reg.load();
  env.creds.settle();
  ASSERT_EQ(reg.list().size(), 2u);
  EXPECT_EQ(reg.list()[0]->password(), "first");
  EXPECT_EQ(reg.list()[1]->password(), "second");
  EXPECT_EQ(reg.find_by_ip("10.1.1.1")->name(), "one");
  EXPECT_EQ(reg.remove_ip("10.1.1.1"), 2u);
  reg.save();
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 0, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 1, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(slurp(env.file), "[]");
}

TEST(Registry, WorkingDirectoryFileIsLoadedAndLeftAlone) {
  Env env;
  // Nothing exists at env.file, so load() falls back to the file in the working directory and
  // writes the result to env.file.
  const std::string bytes = "[{\"ip\": \"w\", \"login\": \"l\"}]";
  spit(env.dir / "servers.json", bytes);
  Registry reg(env.file, &env.creds);
  reg.load();
  ASSERT_EQ(reg.list().size(), 1u);
  EXPECT_TRUE(fs::exists(env.file));
  EXPECT_EQ(slurp(env.dir / "servers.json"), bytes);
}

TEST(Registry, UnusableFileIsCopiedAsideAtLoadAndKeptUntilTheFirstChange) {
  for (const std::string& bytes : {std::string("[{\"ip\": \"a\""), std::string("{\"ip\": \"a\"}"),
                                   std::string("[\"\xC3\"]"),
                                   "[{\"ip\": \"a\", \"x\": " + std::string(100000, '[') +
                                       std::string(100000, ']') + "}]"}) {
    Env env;
    fs::create_directories(env.file.parent_path());
    spit(env.file, bytes);
    CaptureStdout out;
    Registry reg(env.file, &env.creds);
    reg.load();
    EXPECT_TRUE(reg.list().empty());
    ASSERT_TRUE(reg.load_problem());
    EXPECT_EQ(reg.load_problem()->path, env.file.string());
    fs::path copy;
    for (const auto& e : fs::directory_iterator(env.file.parent_path()))
      if (e.path().filename().string().rfind("servers.json.broken-", 0) == 0) copy = e.path();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(slurp(copy), bytes);
    EXPECT_EQ(reg.load_problem()->kept, copy.string());
    EXPECT_NE(out.text().find(copy.string()), std::string::npos);
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    // The file itself stays until a change replaces it; the next start
    // finds it again and keeps no second copy of it.
    EXPECT_EQ(slurp(env.file), bytes);
    Registry again(env.file, &env.creds);
    again.load();
    ASSERT_TRUE(again.load_problem());
    EXPECT_EQ(again.load_problem()->kept, copy.string());
    EXPECT_EQ(std::distance(fs::directory_iterator(env.file.parent_path()), fs::directory_iterator()), 2);
    reg.append(new_record("n", "1.2.3.4", 22, "u", "p"));
    reg.save();
    EXPECT_NE(slurp(env.file), bytes);
  }
}

// A servers.json that cannot even be read (here: a folder in its place) is
// not copied but moved aside whole by the first save, and told.
TEST(Registry, UnreadableFileIsMovedAsideByTheFirstSave) {
  Env env;
  fs::create_directories(env.file / "inside");
  spit(env.file / "inside" / "x", "kept");
  Registry reg(env.file, &env.creds);
  reg.load();
  ASSERT_TRUE(reg.load_problem());
  EXPECT_TRUE(reg.load_problem()->kept.empty());
  reg.append(new_record("n", "1.2.3.4", 22, "u", "p"));
  CaptureStdout out;
  reg.save();
  fs::path aside;
  for (const auto& e : fs::directory_iterator(env.file.parent_path()))
    if (e.path().filename().string().rfind("servers.json.broken-", 0) == 0) aside = e.path();
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(slurp(aside / "inside" / "x"), "kept");
  EXPECT_TRUE(fs::is_regular_file(env.file));
  EXPECT_NE(out.text().find(aside.string()), std::string::npos);
}

// A data folder that cannot be written: the list read is served, a change
// is kept in memory, the save fails with the system's reason, and nothing
// is written anywhere else (the working directory included).
TEST(Registry, ReadOnlyFolderServesTheListReadAndFailsItsSaves) {
  Env env;
  {
    Registry first(env.file, &env.creds);
    first.append(new_record("a", "10.0.0.1", 22, "u", "p"));
    first.save();
  }
  const std::string bytes = slurp(env.file);
  ReadOnlyDir ro(env.file.parent_path());
  if (!ro.ok()) GTEST_SKIP() << "cannot make a folder refuse writes: " << ro.why();
  std::vector<std::string> failures;
  set_save_failure_handler([&](const SaveFailure& f) { failures.push_back(f.reason); });
  Registry reg(env.file, &env.creds);
  reg.load();
  ASSERT_EQ(reg.list().size(), 1u);
  EXPECT_TRUE(failures.empty());  // nothing to write: the file is as it would be written
  reg.append(new_record("n", "1.2.3.4", 22, "u", "p"));
  reg.save();
  set_save_failure_handler({});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(reg.list().size(), 2u);
  EXPECT_EQ(slurp(env.file), bytes);
  for (const auto& e : fs::directory_iterator(env.dir.path()))
    EXPECT_EQ(e.path().filename(), "data") << "written elsewhere: " << e.path();
}

// Entries of records that are gone go at the next save, the first one
// included; but while the file could not be read, the store may hold the
// secrets of the records in its backup copy, and only the entries of records
// that left the registry during the run are deleted.
TEST(Registry, SaveDeletesTheEntriesOfGoneRecordsButNotThoseOfAnUnreadableFile) {
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable file" : "unreadable file");
    Env env;
    fs::create_directories(env.file.parent_path());
    spit(env.file, readable ? "[]" : "[{\"ip\": \"9.9.9.9\"");
    ASSERT_TRUE(env.creds.write_server({"9.9.9.9", 0, "password"}, "old-pw"));
    Registry reg(env.file, &env.creds);
    reg.load();  // a readable file is saved at once: its empty registry keeps no entry
    EXPECT_EQ(env.creds.read_server({"9.9.9.9", 0, "password"}).status,
              readable ? SecretLookup::Absent : SecretLookup::Found);
    reg.append(new_record("n", "1.2.3.4", 22, "u", "p"));
    reg.save();
    EXPECT_EQ(env.creds.read_server({"9.9.9.9", 0, "password"}).status,
              readable ? SecretLookup::Absent : SecretLookup::Found);
    EXPECT_EQ(env.creds.read_server({"1.2.3.4", 0, "password"}).value, "p");
    // This record came and went within the run, so its entry is deleted in both cases, even where
    // the older one has to stay.
    reg.remove_ip("1.2.3.4");
    reg.save();
    EXPECT_EQ(env.creds.read_server({"1.2.3.4", 0, "password"}).status, SecretLookup::Absent);
  }
}

// A secret that could not be read is written only once it is given a value:
// the editor saving it blank (it was shown blank) leaves the store's entry.
TEST(Registry, UnreadableSecretsAreWrittenOnlyWhenGivenAValue) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const fs::path file = dir / "servers.json";
  spit(file, "[{\"ip\": \"10.0.0.1\", \"login\": \"u\"}]");
  tavrix::test::SecretWrites writes;
  Credentials creds(std::make_unique<tavrix::test::LockedStore>(&writes));
  Registry reg(file, &creds);
  reg.load();
  creds.settle();
  ASSERT_EQ(reg.list().size(), 1u);
  EXPECT_TRUE(writes.empty());
  reg.list()[0]->edit({"renamed", "10.0.0.1", 22, "u", "typed", "", ""});
  reg.save();
  creds.settle();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first.at("field"), "password");
  EXPECT_EQ(writes[0].second, "typed");
}

TEST(Registry, FailedSaveIsAConsoleLine) {
  Env env;
  spit(env.dir / "blocker", "");
  const fs::path file = env.dir / "blocker" / "servers.json";
  Registry reg(file, &env.creds);
  reg.append(new_record("n", "h", 22, "u", "p"));
  CaptureStdout out;
  reg.save();
  EXPECT_EQ(out.text().rfind("Внимание: не удалось сохранить список серверов (" + file.string() + "): ", 0),
            0u);
  EXPECT_EQ(reg.list().size(), 1u);
}

// A writer killed at any moment leaves either the old or the new file, whole.
// The writer is a fork()ed child (windows/not_under_wine.txt).
#ifndef _WIN32
TEST(Registry, SaveKilledMidwayLeavesAWholeFile) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  const std::string old_bytes = "[\"old\"]";
  spit(file, old_bytes);
  std::string big = "[\"" + std::string(4 << 20, 'x') + "\"]";
  for (int round = 0; round < 8; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) write_file_atomic(file, big);
    }
    ::usleep(3000 + round * 2500);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = slurp(file);
    EXPECT_TRUE(now == old_bytes || now == big) << "round " << round << ": " << now.size() << " bytes";
  }
}
#endif

namespace {

std::vector<std::string> saved_stamps(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& r : Json::parse(slurp(file))) out.push_back(json_text(r["last_check"]));
  return out;
}

}  // namespace

// A batch's updates go out together, at most once a second; a user's save
// meanwhile is written at once with them; the batch's end writes the rest;
// outside a batch an update is a save of its own.
TEST(Registry, BatchUpdatesAreWrittenTogetherAndAllByTheBatchEnd) {
  Env env;
  Registry reg(env.file, &env.creds);
  for (int i = 0; i < 20; ++i) reg.append(new_record("n", "10.0.0." + std::to_string(i), 22, "u", "p"));
  reg.save();
  const size_t before = reg.writes();
  const auto t0 = std::chrono::steady_clock::now();
  {
    Registry::BatchSaves batch(reg);
    std::vector<std::thread> probes;
    for (int t = 0; t < 4; ++t)
      probes.emplace_back([&reg, t] {
        for (int k = 0; k < 250; ++k) {
          reg.list()[(t * 5 + k) % 20]->set_last_check("t" + std::to_string(t) + "k" + std::to_string(k));
          reg.save_update();
        }
      });
    for (auto& p : probes) p.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(reg.writes() - before, static_cast<size_t>(seconds) + 2) << "1000 updates in " << seconds << " s";

    reg.list()[0]->set_comment("правка");
    reg.save();
    const Json now = Json::parse(slurp(env.file));
    EXPECT_EQ(now[0]["comment"], "правка");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(now[i]["last_check"], reg.list()[i]->last_check()) << i;

    for (const auto& s : reg.list()) {
      s->set_last_check("2024-05-01 09:03:07");
      reg.save_update();
    }
  }
  EXPECT_EQ(saved_stamps(env.file), std::vector<std::string>(20, "2024-05-01 09:03:07"));

  const size_t outside = reg.writes();
  reg.list()[3]->set_last_check("2024-05-02 10:00:00");
  reg.save_update();
  EXPECT_EQ(reg.writes(), outside + 1);
  EXPECT_EQ(saved_stamps(env.file)[3], "2024-05-02 10:00:00");
}

// A program killed in the middle of a batch loses at most the stamps of its
// last second: a process probes without end and is killed; its file is whole
// and holds every stamp set well over a second before the kill.
#ifndef _WIN32  // a fork()ed writer (tests/windows/not_under_wine.txt)
TEST(Registry, BatchKilledMidwayKeepsAllButItsLastSecond) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  constexpr int kRecords = 50;
  auto* done = static_cast<std::atomic<long>*>(
      ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  new (done) std::atomic<long>(0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Credentials creds(make_memory_secret_store());
    Registry reg(file, &creds);
    for (int i = 0; i < kRecords; ++i) reg.append(new_record("n", "10.0.1." + std::to_string(i), 22, "u", "p"));
    reg.save();
    Registry::BatchSaves batch(reg);
    for (long k = 1;; ++k) {
      reg.list()[k % kRecords]->set_last_check(std::to_string(k));
      reg.save_update();
      done->store(k);
      ::usleep(500);
    }
  }
  auto wait_for = [&](long at_least) {
    for (int i = 0; i < 3000 && done->load() < at_least; ++i) ::usleep(2000);
  };
  wait_for(200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long settled = done->load();  // set by now: must be in the file at the kill
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_GT(settled, 200);
  const std::vector<std::string> stamps = saved_stamps(file);  // parses: whole
  ASSERT_EQ(stamps.size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    // The record's last stamp set up to `settled`.
    const long want = settled - ((settled - i) % kRecords + kRecords) % kRecords;
    EXPECT_GE(stamps[i].empty() ? 0 : std::stol(stamps[i]), want) << "record " << i;
  }
  ::munmap(done, sizeof(std::atomic<long>));
}

// A port the file holds that no connection could use falls back to 22 with
// one console line per bad value; nothing wraps (70000 is not 4464) and no
// float is cast out of range.
#endif

TEST(Registry, StoredPortOutsideTheRangeIsTheDefaultPort) {
  const struct {
    const char* json;
    int port;
  } cases[] = {
      {"2222", 2222},         {"\"2200\"", 2200},   {"1", 1},           {"65535", 65535},
      {"22.0", 22},           {"70000", 22},        {"4294967318", 22}, {"1e10", 22},
      {"-1e300", 22},         {"0", 22},            {"-22", 22},        {"65536", 22},
      {"22.5", 22},           {"\"70000\"", 22},    {"\"22x\"", 22},    {"null", 22},
      {"true", 22},           {"[22]", 22},         {"18446744073709551615", 22},
  };
  for (const auto& c : cases) {
    Json r = Json::object();
    r["ip"] = "10.0.0.1";
    r["port"] = Json::parse(c.json);
    Server s(r);
    CaptureStdout out;
    EXPECT_EQ(s.port(), c.port) << c.json;
    EXPECT_EQ(s.port(), c.port) << c.json;
    const std::string text = out.text();
    if (c.port == 22 && std::string(c.json) != "22.0") {
      EXPECT_EQ(text.rfind("Внимание: порт ", 0), 0u) << c.json << ": " << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.json << ": " << text;
    } else {
      EXPECT_EQ(text, "") << c.json;
    }
  }
  // A number beyond 64 bits, as the file reader keeps it, is printed as
  // the number it is.
  Server big(*parse_json(R"({"ip": "10.0.0.1", "port": 123456789012345678901234567890})"));
  CaptureStdout out;
  EXPECT_EQ(big.port(), 22);
  EXPECT_EQ(out.text(), "Внимание: порт 123456789012345678901234567890 сервера 10.0.0.1 не является числом от 1 "
                        "до 65535; используется порт 22\n");
}

// A list from an older program may hold one IP twice or more: removing one of
// those records takes its secrets alone, and the records after it keep
// theirs, even a secret the program never had in memory; the same for a
// record whose IP is edited.
TEST(Registry, RemovingOneOfSeveralRecordsOfAnIpKeepsTheOthersSecrets) {
  Env env;
  fs::create_directories(env.file.parent_path());
  spit(env.file, R"([{"ip": "10.1.1.1", "name": "a"}, {"ip": "10.1.1.1", "name": "b"},
                     {"ip": "10.1.1.1", "name": "c"}, {"ip": "10.9.9.9", "name": "d"},
                     {"ip": "10.9.9.9", "name": "e"}])");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(env.creds.write_server({"10.1.1.1", i, "password"}, std::string(1, char('a' + i))));
  ASSERT_TRUE(env.creds.write_server({"10.9.9.9", 1, "password"}, "e"));
  Registry reg(env.file, &env.creds);
  reg.load();
  env.creds.settle();
  EXPECT_EQ(reg.duplicate_ips(), (std::vector<std::string>{"10.1.1.1", "10.9.9.9"}));
  const std::vector<ServerPtr> list = reg.list();
  EXPECT_TRUE(reg.ip_taken("10.1.1.1", list[0].get()));
  EXPECT_TRUE(reg.ip_taken("10.9.9.9"));
  EXPECT_FALSE(reg.ip_taken("10.2.2.2"));
  // "c" stands for a secret that could not be read: it is never in memory.
  list[2]->set_password("");
  list[2]->mark_secret_unknown("password");
  list[4]->mark_secret_unknown("password");

  EXPECT_EQ(reg.remove({list[0]}), 1u);
  list[4]->set_ip("10.2.2.2");
  reg.save();
  env.creds.settle();
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 0, "password"}).value, "b");
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 1, "password"}).value, "c");
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 2, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(env.creds.read_server({"10.2.2.2", 0, "password"}).value, "e");
  EXPECT_EQ(env.creds.read_server({"10.9.9.9", 1, "password"}).status, SecretLookup::Absent);

  Registry again(env.file, &env.creds);
  again.load();
  env.creds.settle();
  ASSERT_EQ(again.list().size(), 4u);
  for (const auto& s : again.list()) s->wait_secrets();
  EXPECT_EQ(again.list()[0]->password(), "b");
  EXPECT_EQ(again.list()[1]->password(), "c");
  EXPECT_EQ(again.list()[3]->password(), "e");
  EXPECT_EQ(again.duplicate_ips(), std::vector<std::string>{"10.1.1.1"});
}
