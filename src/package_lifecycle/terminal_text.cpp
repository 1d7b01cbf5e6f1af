#include "package_lifecycle/terminal_text.h"

namespace tavrix {

std::string strip_terminal_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  while (i < s.size()) {
    const unsigned char c = at(i);
    if (c == 0x1b) {
      const unsigned char n = at(i + 1);
      if (n == '[') {  // CSI: parameters, intermediates, one final byte
        i += 2;
        while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x3f) ++i;
        if (i < s.size() && at(i) >= 0x40 && at(i) <= 0x7e) ++i;
      } else if (n == ']' || n == 'P' || n == '_' || n == '^' || n == 'X') {
        // OSC and other strings: up to BEL or ESC backslash.
        i += 2;
        while (i < s.size() && at(i) != 0x07 && !(at(i) == 0x1b && at(i + 1) == '\\')) ++i;
        if (i < s.size()) i += at(i) == 0x07 ? 1 : 2;
      } else {
        i += 2;  // ESC with intermediates, then one final byte
        if (n >= 0x20 && n <= 0x2f) {
          while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x2f) ++i;
          if (i < s.size()) ++i;
        }
      }
      continue;
    }
    if (c == 0xc2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9f) {  // C1 controls
      i += 2;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\b') || c == 0x7f) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

TerminalLine::TerminalLine(int width, QString start) : width_(width), line_(std::move(start)) {}

QStringList TerminalLine::feed(const QString& text) {
  QStringList done;
  for (QChar c : text) {
    if (c == QLatin1Char('\n')) {
      done << line_;
      line_.clear();
      col_ = 0;
    } else if (c == QLatin1Char('\r')) {
      // Back to the start of the terminal row the cursor is on. Right after
      // the last column the cursor still counts as on that row (the wrap is
      // pending), so a line exactly as wide as the terminal goes back whole.
      col_ = col_ > 0 ? (col_ - 1) / width_ * width_ : 0;
    } else if (c == QLatin1Char('\b')) {
      if (col_ > 0) --col_;
    } else {
      if (col_ < line_.size()) line_[col_] = c;
      else line_ += c;
      ++col_;
    }
  }
  return done;
}

std::vector<LogLines::Line> LogLines::feed(const QString& text, qint64 at) {
  std::vector<Line> done;
  QString reopened;
  const bool was_open = open_;
  if (tail_ && (open_ || text.startsWith(QLatin1Char('\r')))) reopened = tail_->text;
  else if (tail_) done.push_back(std::move(*tail_));
  tail_.reset();
  TerminalLine line(width_, reopened);
  QStringList lines = line.feed(text);
  open_ = text.endsWith(QLatin1Char('\r'));
  // Only the lone line feed that ends an open line brings no line of its own.
  if (!(was_open && text == QStringLiteral("\n"))) lines << line.current();
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) done.push_back({lines[i], at});
  if (!lines.isEmpty()) tail_ = Line{lines.back(), at};
  return done;
}

std::optional<LogLines::Line> LogLines::finish() {
  std::optional<Line> out = std::move(tail_);
  tail_.reset();
  open_ = false;
  return out;
}

}  // namespace tavrix
