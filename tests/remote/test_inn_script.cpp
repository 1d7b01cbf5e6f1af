// The INN write script run by real local bash and sed on a temporary file:
// the value must reach the file character for character and never change
// what the script does.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "remote/inn.h"
#include "remote/probe.h"
#include "wine_host.h"

#ifdef _WIN32
#include <process.h>
#endif

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// Feeds the generated INN script to a real bash in a scratch folder and compares the file it
// leaves byte for byte, because a quoting slip between shell and sed shows only when both run. An
// InnScript test writes a config with spill, has apply build the script for that path and pass it
// to run_bash, then reads the result with slurp. The folder is also bash's working directory, so a
// value that got executed would leave its "pwned" file there. The last two tests start no shell
// and check the script's text and the sed escaping directly.
struct BashRun {
  int status;
  std::string err;
};

// Feeds the script to "bash -s" on standard input, as the remote side gets it.
#ifdef _WIN32
// Under Wine: this machine's bash and sed, through the host bridge.
BashRun run_bash(const std::string& script, const QString& cwd) {
  // The process id keeps test processes running side by side apart, and the serial number does the
  // same for calls within one process (in1 and err1, then in2 and err2).
  const fs::path io = fs::path(TAVRIX_TEST_BINARY_DIR) / "scratch" / ("inn-script-io-" + std::to_string(_getpid()));
  fs::create_directories(io);
  static int serial = 0;
  const std::string n = std::to_string(++serial);
  const fs::path in = io / ("in" + n), err = io / ("err" + n);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before bash opens it. Binary mode keeps Windows from turning each line feed into CR LF.
  std::ofstream(in, std::ios::binary) << script;
  const int status = test::host::run("cd " + test::host::sh_quote(test::host::unix_path(cwd.toStdString())) +
                                     " && bash -s <" + test::host::sh_quote(test::host::unix_path(in)) + " 2>" +
                                     test::host::sh_quote(test::host::unix_path(err)),
                                     std::chrono::seconds(10));
  std::ifstream e(err, std::ios::binary);
  std::ostringstream s;
  s << e.rdbuf();
  // Windows does not delete a file that is still open, so the stream is closed before the removal
  // below.
  e.close();
  fs::remove(in);
  fs::remove(err);
  return {status, s.str()};
}
#else
BashRun run_bash(const std::string& script, const QString& cwd) {
  QProcess p;
  p.setWorkingDirectory(cwd);
  p.start("bash", {"-s"});
  EXPECT_TRUE(p.waitForStarted());
  p.write(script.data(), static_cast<qint64>(script.size()));
  // "bash -s" reads its script until end of input. With the channel left open it would wait for
  // more and the ten seconds below would run out.
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(10000));
  // exitCode() means something only after a normal exit, so a crashed bash is reported as -1 and
  // cannot pass for success.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardError().toStdString()};
}
#endif

// The path as the script's bash sees it.
std::string script_path(const fs::path& file) {
#ifdef _WIN32
  return test::host::unix_path(file);
#else
  return file.string();
#endif
}

std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& f, const std::string& text) {
  std::ofstream(f, std::ios::binary) << text;
}

class InnScript : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Under Wine the folder must be on drive Z:, which bash sees too.
    fs::create_directories(fs::path(TAVRIX_TEST_BINARY_DIR) / "scratch");
    dir_ = std::make_unique<QTemporaryDir>(QString(TAVRIX_TEST_BINARY_DIR "/scratch/inn-XXXXXX"));
#else
    dir_ = std::make_unique<QTemporaryDir>();
#endif
    // A fatal failure in SetUp keeps the test body from running, so no script starts without a
    // folder to work in.
    ASSERT_TRUE(dir_->isValid());
  }
  fs::path path(const char* name) const { return fs::path(dir_->path().toStdString()) / name; }
  // Runs the script for `value` on `file`; a file "pwned" in the folder
  // means something in the value was run.
  BashRun apply(const fs::path& file, const std::string& value) {
    return run_bash(inn_edit_script_for(script_path(file), value), dir_->path());
  }
  bool pwned() const { return fs::exists(path("pwned")); }

  std::unique_ptr<QTemporaryDir> dir_;
};

// The values aim at different layers: quotes at the shell's quoting, $(...) and backticks at
// expansion, & and \1 and / at sed's replacement, "w pwned" and "e touch pwned" at sed's own
// commands, %s and -e at printf and echo. None holds a line break, which the script builder
// refuses.
const std::vector<std::string>& hostile_values() {
  static const std::vector<std::string> v = {
      "1234567890",
      "a'b\"c",
      "'",
      "''",
      "x & y &&",
      "a/b//c/",
      "back\\slash\\\\ \\1 \\n \\",
      "$(touch pwned)",
      "`touch pwned`",
      "; touch pwned; #",
      "' ; touch pwned ; '",
      "\"; touch pwned; \"",
      "$HOME ${PATH} $1 $$ *",
      "  spaced   out  ",
      "ИНН №７７ Ёж",
      "%s%n%d -e -n",
      "/I;w pwned",
      "x/;e touch pwned;s/x/",
  };
  return v;
}

TEST_F(InnScript, HostileValuesReplaceEveryInnLine) {
  const auto file = path("local.ini");
  for (const auto& value : hostile_values()) {
    // Three lines count as the INN: the plain one, the indented one with a tab and quotes, and the
    // capitalised one. Each becomes "inn = value" without its old indentation, while the commented
    // line and "innx" must stay as they are.
    spill(file, "[main]\ninn = 1\nport=5995\n  INN\t= \"old\"\nInn=2\n# inn = 3\ninnx = 4\n");
    const BashRun r = apply(file, value);
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
    const std::string line = "inn = " + value + "\n";
    EXPECT_EQ(slurp(file),
              "[main]\n" + line + "port=5995\n" + line + line + "# inn = 3\ninnx = 4\n")
        << value;
    EXPECT_FALSE(pwned()) << value;
  }
}

TEST_F(InnScript, HostileValuesAppendedToFileWithoutInn) {
  const auto file = path("local.ini");
  for (const auto& value : hostile_values()) {
    // The file is written anew for each value. With the line left by the previous value the script
    // would replace instead of append.
    spill(file, "[main]\nport=5995\n");
    const BashRun r = apply(file, value);
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
    EXPECT_EQ(slurp(file), "[main]\nport=5995\ninn = " + value + "\n") << value;
    EXPECT_FALSE(pwned()) << value;
  }
}

TEST_F(InnScript, DigitsRoundTripThroughTheReader) {
  const auto file = path("local.ini");
  spill(file, "INN = 1\ninn=2\n");
  // Both spellings are replaced, so the reader gives the new number whichever of the two lines it
  // takes.
  ASSERT_EQ(apply(file, "7707083893").status, 0);
  EXPECT_EQ(parse_inn(slurp(file)), "7707083893");
}

TEST_F(InnScript, MissingFileIsCreated) {
  const auto file = path("absent.ini");
  ASSERT_EQ(apply(file, "42").status, 0);
  EXPECT_EQ(slurp(file), "inn = 42\n");
}

TEST_F(InnScript, LastLineWithoutBreakKeepsItsOwnLine) {
  const auto file = path("local.ini");
  // Without a break added first, the result would be "port=5995inn = 42" on one line. The empty
  // file below is the opposite edge: no blank line may come before the new one.
  spill(file, "port=5995");
  ASSERT_EQ(apply(file, "42").status, 0);
  EXPECT_EQ(slurp(file), "port=5995\ninn = 42\n");
  spill(file, "");
  ASSERT_EQ(apply(file, "42").status, 0);
  EXPECT_EQ(slurp(file), "inn = 42\n");
}

TEST_F(InnScript, TargetPathIsQuotedToo) {
  // The apostrophe would end a single-quoted shell word, after which $(touch pwned) would run.
  const auto file = path("it's $(touch pwned) a b.ini");
  spill(file, "inn = 1\n");
  ASSERT_EQ(apply(file, "9").status, 0);
  EXPECT_EQ(slurp(file), "inn = 9\n");
  EXPECT_FALSE(pwned());
}

TEST_F(InnScript, FailureShowsInStatus) {
  const BashRun r = apply(path("no/such/dir/local.ini"), "1");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(r.err.empty());
}

TEST(InnScriptText, TargetsTheModuleConfigAndRefusesLineBreaks) {
  const std::string s = inn_edit_script("12");
  EXPECT_NE(s.find("target='/etc/regime/local.ini'"), std::string::npos) << s;
  EXPECT_EQ(s, inn_edit_script_for("/etc/regime/local.ini", "12"));
  for (const char* bad : {"1\n2", "1\r", "\n"})
    EXPECT_THROW(inn_edit_script(bad), std::invalid_argument) << bad;
  // The explicit length 3 carries the zero byte into the string, where a plain literal would end
  // at it. The literal is split because "\02" would be read as one octal escape.
  EXPECT_THROW(inn_edit_script(std::string("1\0" "2", 3)), std::invalid_argument);
}

TEST(SedEscape, EscapesExactlyTheReplacementSpecials) {
  // The quote and the dollar sign stay as they are, since they mean nothing special in a sed
  // replacement; protecting them from the shell is a separate step.
  EXPECT_EQ(sed_replacement_escape("a\\b&c/d'e$f"), "a\\\\b\\&c\\/d'e$f");
}

}  // namespace
}  // namespace tavrix
