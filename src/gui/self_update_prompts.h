// The self-update's boxes: the outcome of the manifest check (on request,
// and at start-up when a newer version is offered), the question before the
// download, and the failure of an update. Each stands over the main window.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "selfupdate/self_update.h"

namespace tavrix {

class GuiHost;

// Holds a pointer to the window and a SelfUpdate (itself references and a
// copy of the configuration): every worker and hand-over carries its own
// copy.
class SelfUpdatePrompts {
 public:
  SelfUpdatePrompts(GuiHost& ui, SelfUpdate update) : ui_(&ui), update_(std::move(update)) {}

  // UI thread: the settings tab's button. Saves `update_url_field` (trimmed)
  // as update_url, shows the progress and checks on a worker.
  void checkAppUpdate(const QString& update_url_field) const;

  // UI thread: the outcome's box, and on yes the download on a worker.
  void showUpdate(const UpdateCheck& info) const;

  // The start-up check: speaks only when a newer version is offered.
  void checkUpdatesBackground() const;

  // Worker: the update itself; ends the program, or shows the failure.
  void applyUpdate(const std::string& download_url, const std::string& sha256,
                    std::uint64_t max_bytes = kUpdateMaxBytes) const;

  // Any thread: the error box of a failed update, then "Готов".
  void fail(const QString& message) const;

 private:
  GuiHost* ui_;
  SelfUpdate update_;
};

}  // namespace tavrix
