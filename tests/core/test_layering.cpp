// The floors of the source tree: the data layer and the domain rooms include
// no widget or GUI header (nor a window of src/gui) and name no widget type,
// not even in a forward declaration, and the composition root holds no
// widget. Read from the sources themselves, so a stray include or widget
// parameter shows here with its file and line even when it happens to
// compile.
#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <cctype>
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
// The data layer and the domain rooms: every source folder but src/gui.
constexpr const char* kRoomsBelowTheGui[] = {"core", "platform", "remote", "package_lifecycle", "code_check",
                                             "selfupdate"};

// Header names of Qt's GUI modules as an include may spell them: "QWidget",
// "qwidget.h", "QtWidgets/QWidget", "QtWidgets".
struct GuiHeaders {
  std::set<std::string> names;  // file names inside QtWidgets/ and QtGui/
  std::set<std::string> classes;  // the CamelCase ones of QtWidgets/: widget classes and friends
};

const GuiHeaders& gui_headers() {
  static const GuiHeaders headers = [] {
    GuiHeaders h;
    const fs::path root = QLibraryInfo::path(QLibraryInfo::HeadersPath).toStdString();
    for (const char* module : {"QtWidgets", "QtGui"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(root / module, ec)) {
        const std::string name = e.path().filename().string();
        h.names.insert(name);
        if (std::string(module) == "QtWidgets" && !name.empty() && name[0] == 'Q' && name.find('.') == std::string::npos)
          h.classes.insert(name);
      }
    }
    return h;
  }();
  return headers;
}

// Why `target` (what stands between the brackets or quotes) is a GUI header,
// or empty when it is not one.
std::string gui_reason(const std::string& target) {
  const auto slash = target.find('/');
  const std::string first = target.substr(0, slash);
  if (first == "QtWidgets" || first == "QtGui") return "a header of " + first;
  if (first == "gui" && slash != std::string::npos) return "a window of src/gui";
  const std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  if (gui_headers().names.count(base)) return "a header of QtWidgets or QtGui";
  return {};
}

TEST(SourceLayering, NoWidgetHeaderInCoreOrTheRooms) {
  ASSERT_TRUE(gui_headers().names.count("QWidget")) << "Qt's widget headers were not found";
  const std::regex include_line(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  int files = 0;
  for (const char* room : kRoomsBelowTheGui) {
    for (const auto& e : fs::recursive_directory_iterator(kSources / room)) {
      const auto ext = e.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      std::istringstream text(slurp(e.path()));
      std::string line;
      for (int n = 1; std::getline(text, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const std::string why = gui_reason(m[1]);
        EXPECT_TRUE(why.empty()) << fs::relative(e.path(), kSources).string() << ":" << n << " includes <" << m[1]
                                 << ">, " << why;
      }
    }
  }
  EXPECT_GT(files, 20);
}

// The text of a source with its comments and its string and character
// literals blanked out (line breaks kept, so line numbers stay).
std::string code_only(const std::string& text) {
  std::string out = text;
  enum { Code, Line, Block, Str, Chr } state = Code;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case Code:
        if (c == '/' && next == '/') state = Line;
        else if (c == '/' && next == '*') state = Block;
        else if (c == '"') state = Str;
        else if (c == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(out[i - 1])))) state = Chr;
        else continue;
        break;
      case Line:
        if (c == '\n') {
          state = Code;
          continue;
        }
        break;
      case Block:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = Code;
          continue;
        }
        break;
      case Str:
      case Chr:
        if (c == '\\' && next != '\n') {
          out[i] = out[i + 1] = ' ';
          ++i;
          continue;
        }
        if (c == (state == Str ? '"' : '\'')) {
          out[i] = ' ';
          state = Code;
          continue;
        }
        break;
    }
    if (c != '\n') out[i] = ' ';
  }
  return out;
}

TEST(SourceLayering, CodeOnlyKeepsTheCodeAndItsLines) {
  EXPECT_EQ(code_only("class QWidget;  // QDialog\n\"QMessageBox\" x; /* QLabel\n */ y = 'a';"),
            "class QWidget;            \n              x;          \n    y =    ;");
  EXPECT_EQ(code_only("s = \"a\\\"QWidget\"; t"), "s =             ; t");
}

// No file below src/gui names a widget type (a class of QtWidgets, as a
// parameter, a member or a forward declaration): the rooms hand results
// back and the GUI chooses the windows.
TEST(SourceLayering, NoWidgetTypeBelowTheGui) {
  std::set<std::string> widgets = gui_headers().classes;
  ASSERT_TRUE(widgets.count("QWidget") && widgets.count("QDialog") && widgets.count("QMessageBox"));
  widgets.insert("QtWidgets");
  const std::regex word(R"([A-Za-z_]\w*)");
  int files = 0;
  for (const char* room : kRoomsBelowTheGui) {
    for (const auto& e : fs::recursive_directory_iterator(kSources / room)) {
      const auto ext = e.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      std::istringstream text(code_only(slurp(e.path())));
      std::string line;
      for (int n = 1; std::getline(text, line); ++n) {
        for (std::sregex_iterator w(line.begin(), line.end(), word), end; w != end; ++w)
          EXPECT_FALSE(widgets.count(w->str()))
              << "src/" << fs::relative(e.path(), kSources).generic_string() << ":" << n << " names " << w->str()
              << ", a widget type: below src/gui no file sees a widget or a parent window";
      }
    }
  }
  EXPECT_GT(files, 20);
}

// The widget classes: Qt's and every class of src/gui derived from one.
std::set<std::string> widget_classes() {
  std::set<std::string> widgets = gui_headers().classes;
  const std::regex derived(R"(class\s+(\w+)\s*(?:final\s*)?:\s*([^{;]+)\{)");
  const std::regex base(R"((?:public|protected|private)\s+([\w:]+))");
  std::vector<std::pair<std::string, std::vector<std::string>>> bases;
  for (const auto& e : fs::directory_iterator(kSources / "gui")) {
    if (e.path().extension() != ".h") continue;
    const std::string text = slurp(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), derived), end; it != end; ++it) {
      std::vector<std::string> of;
      const std::string list = (*it)[2];
      for (std::sregex_iterator b(list.begin(), list.end(), base); b != end; ++b) of.push_back((*b)[1]);
      bases.emplace_back((*it)[1], of);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, of] : bases)
      for (const auto& b : of)
        if (widgets.count(b) && widgets.insert(name).second) grew = true;
  }
  return widgets;
}

TEST(SourceLayering, AppHoldsNoWidget) {
  const std::set<std::string> widgets = widget_classes();
  ASSERT_TRUE(widgets.count("MainWindow") && widgets.count("ServersTab") && widgets.count("QPushButton"));

  std::string text = slurp(kSources / "gui" / "app.h");
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), "");
  const auto start = text.find("class App {");
  ASSERT_NE(start, std::string::npos);
  // The class body, nested braces (inline bodies) dropped.
  std::string body;
  int depth = 0;
  for (size_t i = text.find('{', start); i < text.size(); ++i) {
    if (text[i] == '{') {
      if (++depth == 1) continue;
    } else if (text[i] == '}') {
      if (--depth == 0) break;
      continue;
    }
    if (depth == 1) body += text[i];
  }
  // Every data member (a statement with no parameter list before its
  // initialiser) names no widget type, not even inside a smart pointer.
  int members = 0;
  std::istringstream statements(body);
  for (std::string s; std::getline(statements, s, ';');) {
    s = std::regex_replace(s, std::regex(R"(\b(public|private|protected)\s*:)"), "");
    std::string declaration = std::regex_replace(s.substr(0, s.find('=')), std::regex(R"(\s+)"), " ");
    if (declaration.find('(') != std::string::npos || declaration.find_first_not_of(" \t\n") == std::string::npos)
      continue;
    ++members;
    const std::regex word(R"([A-Za-z_]\w*)");
    for (std::sregex_iterator w(declaration.begin(), declaration.end(), word), end; w != end; ++w)
      EXPECT_FALSE(widgets.count(w->str())) << "App member \"" << declaration << "\" holds a " << w->str();
  }
  EXPECT_GT(members, 5);
}

}  // namespace
