// JSON from outside and the files the program keeps: nesting limits,
// temporary files of saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/files.h"
#include "platform/json.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::slurp;
using tavrix::test::spit;
using tavrix::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

std::string nested_objects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Json, NestingDeeperThanTheLimitIsInvalidJson) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_TRUE(parse_json(nested_objects(kMaxJsonDepth)).has_value());
  for (const std::string& deep : {nested(kMaxJsonDepth + 1), nested_objects(kMaxJsonDepth + 1),
                                  nested(100000), "[" + nested(50000, '{', '}') + "]",
                                  // Unclosed: refused before the parser sees the end.
                                  std::string(1 << 20, '[')}) {
    std::string error;
    EXPECT_FALSE(parse_json(deep, &error).has_value()) << deep.size();
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(parse_file_json(deep).has_value());
  }
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_strings = "[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]";
  const auto v = parse_json(in_strings);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)[0].get<std::string>().size(), 4001u);
  // Closing brackets first never make room for more depth.
  EXPECT_FALSE(json_depth_within("]]]]" + nested(kMaxJsonDepth + 1)));
}

TEST(Json, AcceptedDepthSurvivesCopyDumpAndDestruction) {
  auto v = parse_json(nested(kMaxJsonDepth));
  ASSERT_TRUE(v.has_value());
  const Json copy = *v;
  EXPECT_EQ(dump_file_json(copy).size() > 2 * kMaxJsonDepth, true);
  EXPECT_EQ(json_text(copy).size(), 2u * kMaxJsonDepth);
}

// The saves are cut off in fork()ed children (a file size limit, SIGKILL):
// POSIX's own means (windows/not_under_wine.txt).
#ifndef _WIN32
TEST(Files, FailedSaveLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  spit(file, "[]");
  // A write that the file size limit cuts off: the save fails after its
  // temporary file exists.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const auto err = write_file_atomic(file, std::string(1 << 20, 'x'));
    ::_exit(err ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the oversized save did not fail";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"servers.json"});
  EXPECT_EQ(slurp(file), "[]");
}
#endif

TEST(Files, StaleTemporaryFilesOfKilledSavesAreRemoved) {
  TempDir dir;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const std::vector<std::string> stale = {"servers.json.tmp-1234-5678", "settings.json.tmp-1-2"};
  const std::vector<std::string> kept = {
      "servers.json",          "servers.json.tmp-12-",     "servers.json.tmp--5",
      "servers.json.tmp-1x-2", "servers.json.broken-2024", ".tmp-1-2",
      "notes.tmp-1-2.txt",
  };
  for (const auto& n : stale) spit(dir / n, "x");
  for (const auto& n : kept) spit(dir / n, "x");
  for (const auto& e : fs::directory_iterator(dir.path())) fs::last_write_time(e.path(), old_time);
  // A save running right now has a young temporary file: it stays.
  spit(dir / "servers.json.tmp-99-1", "x");

  EXPECT_EQ(remove_stale_temp_files(dir.path()), stale.size());
  std::vector<std::string> want = kept;
  want.push_back("servers.json.tmp-99-1");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path()), want);
  EXPECT_EQ(remove_stale_temp_files(dir / "missing"), 0u);
}

// Saves killed at random moments leave temporary files; the start-up sweep
// takes every one of them and nothing else.
#ifndef _WIN32
TEST(Files, SweepAfterKilledSavesLeavesOnlyTheFile) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  const std::string big = std::string(4 << 20, 'x');
  spit(file, "[]");
  for (int round = 0; round < 6; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) write_file_atomic(file, big);
    }
    ::usleep(3000 + round * 2500);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  remove_stale_temp_files(dir.path(), std::chrono::seconds(0));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"servers.json"});
}
#endif
