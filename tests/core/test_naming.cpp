// Names in the sources follow the house style: constants are kCamelCase, not
// UPPER_CASE, and no name of ours starts with an underscore (those belong to
// the compiler and the system). Read from the sources with comments and
// string literals left out, so that a stray old-style name shows here with
// its file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;
using tavrix::test::slurp;

namespace {

const fs::path kSources = TAVRIX_SOURCE_DIR;

// The text with comments, string and character literals blanked out (line
// breaks kept, so that line numbers stay). Raw strings R"d(...)d" too.
std::string code_only(const std::string& s) {
  std::string out = s;
  size_t i = 0;
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      const size_t end = s.find('\n', i);
      blank(i, end == std::string::npos ? s.size() : end);
      i = end == std::string::npos ? s.size() : end;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? s.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      const size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const size_t end = s.find(close, open);
      const size_t stop = end == std::string::npos ? s.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (s[i] == '"' || s[i] == '\'') {
      const char q = s[i];
      size_t k = i + 1;
      while (k < s.size() && s[k] != q && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Names that start with an underscore and are the compiler's or the
// system's: vector intrinsics, platform macros, POSIX's _exit, the Windows C
// library's wide-character and buffering names.
bool foreign_underscore_name(const std::string& name) {
  static const std::set<std::string> names = {"_WIN32", "_wfopen", "_wgetenv", "_IONBF", "_exit", "_Exit"};
  return name.rfind("__", 0) == 0 || name.rfind("_mm", 0) == 0 || names.count(name);
}

TEST(SourceNaming, NoUpperCaseConstantsNorLeadingUnderscores) {
  // A constant: const or constexpr, a type, then a name in capitals.
  const std::regex upper_constant(R"(\b(?:constexpr|const)\s+[\w:<>,* ]*?\b([A-Z][A-Z0-9]*_[A-Z0-9_]*|[A-Z]{2,}[0-9]*)\s*(?:=|\{|\[|;))");
  const std::regex underscore_name(R"((?:^|[^\w])(_[A-Za-z]\w*))");
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kSources)) {
    const auto ext = e.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    std::istringstream text(code_only(slurp(e.path())));
    std::string line;
    for (int n = 1; std::getline(text, line); ++n) {
      if (line.find("#define") != std::string::npos || line.find("#if") != std::string::npos) continue;
      const std::string where = fs::relative(e.path(), kSources).string() + ":" + std::to_string(n);
      std::smatch m;
      if (std::regex_search(line, m, upper_constant)) ADD_FAILURE() << where << ": constant " << m[1] << " (kCamelCase)";
      for (std::sregex_iterator it(line.begin(), line.end(), underscore_name), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (!foreign_underscore_name(name)) ADD_FAILURE() << where << ": " << name << " starts with an underscore";
      }
    }
  }
  EXPECT_GT(files, 50);
}

// The check itself: what it leaves out and what it finds.
TEST(SourceNaming, CommentsAndStringsAreLeftOut) {
  // Blanked in place: the same length and lines, the code around kept.
  for (const std::string& text : {std::string("a // _x\nb /* MAX_X */ c"), std::string(R"t(f("_apply", '_', R"y(_z)")y"); g)t"),
                                 std::string("s = \"a\\\"_b\"; t")}) {
    SCOPED_TRACE(text);
    const std::string code = code_only(text);
    EXPECT_EQ(code.size(), text.size());
    EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(code.find('_'), std::string::npos);
    EXPECT_EQ(code.front(), text.front());
    EXPECT_EQ(code.back(), text.back());
  }
  const std::regex upper_constant(R"(\b(?:constexpr|const)\s+[\w:<>,* ]*?\b([A-Z][A-Z0-9]*_[A-Z0-9_]*|[A-Z]{2,}[0-9]*)\s*(?:=|\{|\[|;))");
  for (const char* bad : {"constexpr int MAX_TRIES = 3;", "static const char* TITLE = x;", "const std::string URL{}"})
    EXPECT_TRUE(std::regex_search(std::string(bad), upper_constant)) << bad;
  for (const char* name : {"_mm256_and_si256", "__func__", "_exit", "_WIN32"}) EXPECT_TRUE(foreign_underscore_name(name)) << name;
  for (const char* name : {"_helper", "_Count", "_apply_inn_change"}) EXPECT_FALSE(foreign_underscore_name(name)) << name;
  for (const char* good : {"constexpr int kMaxTries = 3;", "return x == CURLE_OK;", "const auto s = MAX_X;",
                           "const Json kEmpty;"})
    EXPECT_FALSE(std::regex_search(std::string(good), upper_constant)) << good;
}

// A path's narrow string() throws or garbles on Windows when the path holds
// anything outside the ANSI code page (a Cyrillic user name is enough): the
// sources turn paths into text through path_to_utf8, except in code that is
// built for POSIX systems alone (#ifndef _WIN32 and the #else of #ifdef _WIN32).
TEST(SourceNaming, PathsBecomeTextThroughUtf8) {
  const std::regex narrow(R"((\.|->)string\(\))");
  for (const auto& e : fs::recursive_directory_iterator(kSources)) {
    const auto ext = e.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    std::istringstream text(code_only(slurp(e.path())));
    std::string line;
    // One entry per open #if: 1 POSIX only, -1 Windows only, 0 either.
    std::vector<int> open;
    for (int n = 1; std::getline(text, line); ++n) {
      const std::string t = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
      if (t.rfind("#if", 0) == 0) {
        const bool win = t.find("_WIN32") != std::string::npos;
        open.push_back(!win ? 0 : t.rfind("#ifndef", 0) == 0 || t.find("!defined") != std::string::npos ? 1 : -1);
        continue;
      }
      if (t.rfind("#else", 0) == 0 && !open.empty()) open.back() = -open.back();
      if (t.rfind("#endif", 0) == 0 && !open.empty()) open.pop_back();
      if (std::find(open.begin(), open.end(), 1) != open.end()) continue;
      if (std::regex_search(line, narrow))
        ADD_FAILURE() << fs::relative(e.path(), kSources).string() << ":" << n << ": " << t
                      << " (path_to_utf8 for a path)";
    }
  }
}

}  // namespace
