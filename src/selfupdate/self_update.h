// The program's self-update: the manifest check (on request and silently at
// start-up) and the replacement of the running executable.
//
// A SelfUpdate holds only references to the window and the settings (both
// live as long as App) and a copy of the configuration, so every worker and
// every hand-over to the UI thread carries its own copy.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "selfupdate/manifest.h"
#include "selfupdate/replacement.h"

namespace tavrix {

class Settings;
class UiHost;

class SelfUpdate {
 public:
  SelfUpdate(UiHost& ui, Settings& settings, const Config& config);

  // Reads the manifest at the setting update_url. Never throws. Workers only.
  UpdateCheck fetch_update() const;

  // UI thread: the settings tab's button. Saves `update_url_field` (trimmed)
  // as update_url, shows the progress and checks on a worker.
  void check_app_update(const QString& update_url_field) const;

  // UI thread: the outcome's box, and on yes the download on a worker.
  void show_update(const UpdateCheck& info) const;

  // The start-up check: speaks only when a newer version is offered.
  void check_updates_background() const;

  // Worker: downloads, checks and installs the executable at `download_url`
  // whose digest is `sha256`; ends the program, or reports the failure.
  void apply_update(const std::string& download_url, const std::string& sha256,
                         std::uint64_t max_bytes = kUpdateMaxBytes) const;

  // Any thread: the error box of a failed update, then "Готов".
  void fail(const QString& message) const;

  // UI thread: takes the window down and ends the process with status 0.
  void quit_for_update() const;

  // The executable that an update replaces, as an absolute path.
  std::filesystem::path executable_path() const;

 private:
  UiHost* ui_;
  Settings* settings_;
  Config config_;
};

}  // namespace tavrix
