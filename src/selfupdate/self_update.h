// The program's self-update: the manifest read and the replacement of the
// running executable. What the check found is decided in manifest.h
// (decide_app_update); the GUI shows it and asks.
//
// A SelfUpdate holds only references to the window and the settings (both
// live as long as App) and a copy of the configuration, so every worker and
// every hand-over to the UI thread carries its own copy.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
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

  // Saves the settings tab's field (trimmed) as update_url.
  void set_update_url(const QString& update_url_field) const;

  // Reads the manifest at the setting update_url. Never throws. Workers only.
  UpdateCheck fetch_update() const;

  // Worker: downloads, checks and installs the executable at `download_url`
  // whose digest is `sha256`, with "Скачивание обновления..." in the status
  // bar meanwhile. nullopt once the updater has started (quit_for_update
  // then ends the program); else the message of the failure's box.
  std::optional<QString> install_update(const std::string& download_url, const std::string& sha256,
                                        std::uint64_t max_bytes = kUpdateMaxBytes) const;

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
