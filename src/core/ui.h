// How workers reach the UI thread, and how operations talk to the window
// without knowing it: status bar, table redraw, the selected servers. What
// an operation has to tell the user it hands back as a result of its own;
// the window's side shows the boxes.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace tavrix {

class Server;
using ServerPtr = std::shared_ptr<Server>;

// Hands a callable to the UI thread, which runs it at its next turn, in the
// order posted. A callable posted after the main window is gone does nothing.
// Callable from any thread.
void post_to_ui(std::function<void()> fn);

// Installs the window whose life bounds post_to_ui (called by App; nullptr
// when App goes, which ends every callable posted before).
void install_ui_dispatcher(QObject* main_window);

// The life of the window install_ui_dispatcher has installed now, as a check
// for the UI thread: true until that window is gone or App's end has ended
// it (and always where none was ever installed).
std::function<bool()> ui_lifetime();

// Runs a callable and writes an escaping failure to the console instead of
// letting it end the program.
void run_contained(const char* where, const std::function<void()>& fn);

// Waits until every worker started by start_worker has ended, at most
// `limit`. The program never does (workers are abandoned at exit); an App
// that is torn down inside a longer-living process (the tests) does, so no
// worker outlives the state it works on.
bool wait_for_workers(std::chrono::milliseconds limit);

// Starts a detached worker thread; a failure escaping it is written to the
// console and ends only that worker.
void start_worker(const char* name, std::function<void()> fn);

// What operations of the rooms need from the main window. Call on the UI
// thread only (workers go through post_to_ui).
class UiHost {
 public:
  virtual ~UiHost() = default;
  // Sets the status bar; with `repaint` the window is drawn at once.
  virtual void set_status(const QString& text, bool repaint = false) = 0;
  virtual void refresh_status_text() = 0;
  // Redraws the row of the server with this IP from the caches, leaving the
  // other rows (and the selection) as they are; a full redraw where there is
  // no row-wise one.
  virtual void refresh_server_row(const std::string& ip) { refresh_status_text(); }
  // Whether any batch of probes is running (the stop button follows it).
  virtual void probe_batches_running(bool running) {}
  // The IP in the second cell of the table's first selected row, if any.
  virtual std::optional<QString> selected_ip() = 0;
  // The records of the table's selected rows, in table order: the first is
  // "the selected server". None where there is no table.
  virtual std::vector<ServerPtr> selected_servers() { return {}; }
  // Takes the main window off the screen (the self-update ends the program
  // right after).
  virtual void close_main_window() = 0;
};

}  // namespace tavrix
