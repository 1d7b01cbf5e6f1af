// What the installer's terminal output looks like once it is in the log:
// control sequences removed, and carriage returns and line wraps treated as
// the terminal treats them, so that a progress line is one line that updates.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace tavrix {

// The text without terminal control sequences (CSI such as "\e[?2004h" or
// "\e[4m", OSC such as window titles, other escapes, C1 controls) and without
// control characters other than tab, line feed, carriage return and backspace.
std::string strip_terminal_controls(std::string_view utf8);

// One logical line on a terminal `width` columns wide: text overwrites from
// the cursor, a carriage return moves it back to the start of the row the
// cursor is on (a line wider than the terminal spans several rows, as a long
// command's echo does), backspace one column back.
class TerminalLine {
 public:
  explicit TerminalLine(int width, QString start = {});
  // Feeds text; returns the lines that it finished (by a line feed), in
  // order. The unfinished line is current().
  QStringList feed(const QString& text);
  const QString& current() const { return line_; }

 private:
  int width_;
  QString line_;
  int col_ = 0;
};

}  // namespace tavrix
