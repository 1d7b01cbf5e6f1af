// What the installer's terminal output looks like once it is in the log:
// control sequences removed, and carriage returns and line wraps treated as
// the terminal treats them, so that a progress line is one line that updates.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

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

// The log as the installation window shows it, line by line: every entry
// is at least one line of its own; an entry that ends in a carriage return
// leaves its line open, and the next entry writes over it; an entry that
// begins with one writes over the line before it. Entries are expected
// without control sequences (strip_terminal_controls). A line is final once
// no later entry can change it; each carries the time of its last change.
class LogLines {
 public:
  struct Line {
    QString text;
    qint64 at = 0;
  };
  explicit LogLines(int width) : width_(width) {}
  // Feeds one entry that arrived at `at`; returns the lines it made final.
  std::vector<Line> feed(const QString& entry, qint64 at);
  // The line that may still change, now final (at the end, or before text
  // of another kind follows it).
  std::optional<Line> finish();
  // The line that may still change, and whether the next entry writes over
  // it whatever it starts with (the last entry ended in a carriage return).
  const std::optional<Line>& tail() const { return tail_; }
  bool open() const { return open_; }

 private:
  int width_;
  std::optional<Line> tail_;
  bool open_ = false;
};

}  // namespace tavrix
