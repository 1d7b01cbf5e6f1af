// Mocks of the main window, for tests that drive the operations without
// one: message boxes that record what they would show and answer from a
// script, and a window host that records status texts and redraws. Only the
// window is replaced (a real one needs the whole App); the operations, their
// workers and their hand-overs to the UI thread are the real ones.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_host.h"
#include "gui/message_boxes.h"

namespace tavrix::test {

// Mock message boxes: none is shown; each is recorded, and a question is
// answered at once: from `answers` in turn, then with `yes`.
class RecordingPrompts final : public Prompts {
 public:
  struct Box {
    std::string kind;  // "error", "warning", "info", "ask" or "error+action"
    QString title;
    QString text;
    QWidget* parent = nullptr;
  };

  void error(QWidget* p, const QString& t, const QString& x) override { record("error", p, t, x); }
  void warning(QWidget* p, const QString& t, const QString& x) override { record("warning", p, t, x); }
  void info(QWidget* p, const QString& t, const QString& x) override { record("info", p, t, x); }
  bool askYesNo(QWidget* p, const QString& t, const QString& x) override {
    record("ask", p, t, x);
    return asked_ < answers.size() ? answers[asked_++] : yes;
  }
  // Answered with `press_action`.
  bool errorWithAction(QWidget* p, const QString& t, const QString& x, const QString&) override {
    record("error+action", p, t, x);
    return press_action;
  }

  // The texts of the questions asked, in order.
  std::vector<QString> questions() const {
    std::vector<QString> out;
    for (const Box& b : boxes)
      if (b.kind == "ask") out.push_back(b.text);
    return out;
  }

  std::vector<Box> boxes;
  std::vector<bool> answers;  // the answers to the first questions, in order
  bool yes = false;           // the answer to every question after those
  bool press_action = false;  // whether the extra button of an error box is pressed

 private:
  void record(const char* kind, QWidget* p, const QString& t, const QString& x) {
    boxes.push_back({kind, t, x, p});
  }
  size_t asked_ = 0;
};

// Mock main window, as the rooms and the GUI's controllers see it: a plain
// hidden widget is the window posts go through (while this lives), and
// every call is recorded.
class RecordingUi final : public GuiHost {
 public:
  RecordingUi() : window(std::make_unique<QWidget>()) { install_ui_dispatcher(window.get()); }
  ~RecordingUi() override { install_ui_dispatcher(nullptr); }
  RecordingUi(const RecordingUi&) = delete;
  RecordingUi& operator=(const RecordingUi&) = delete;

  QWidget* main_window() override { return window.get(); }
  void set_status(const QString& text, bool repaint) override { statuses.emplace_back(text, repaint); }
  void refresh_status_text() override { ++refreshes; }
  void refresh_server_row(const std::string& ip) override { row_refreshes.push_back(ip); }
  void probe_batches_running(bool running) override { batch_states.push_back(running); }
  Prompts& prompts() override { return prompts_rec; }
  std::optional<QString> selected_ip() override { return selected; }
  std::vector<ServerPtr> selected_servers() override { return chosen; }
  void close_main_window() override { window->hide(); }

  // The status texts set, in order.
  QStringList status_texts() const {
    QStringList out;
    for (const auto& s : statuses) out << s.first;
    return out;
  }

  std::unique_ptr<QWidget> window;
  std::vector<std::pair<QString, bool>> statuses;  // each text, and whether it was drawn at once
  int refreshes = 0;                               // redraws of the whole table
  std::vector<std::string> row_refreshes;          // redraws of one row, by IP
  std::vector<bool> batch_states;                  // what probe_batches_running was told
  RecordingPrompts prompts_rec;
  std::optional<QString> selected;  // the IP in the selected row
  std::vector<ServerPtr> chosen;    // the selected rows' records
};

}  // namespace tavrix::test
