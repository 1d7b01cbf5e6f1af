// The code check tab's controller: "Проверить" in the tab's mode, the online
// check through the CDN hosts and the offline check through a server's local
// module, each a job whose output goes to the tab while it is the newest
// check.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/job.h"

namespace tavrix {

class CheckTab;
class GuiHost;
class Registry;
class Settings;

// UI thread. Outlives every check it starts (App waits for the workers).
class CodeCheckController {
 public:
  // `config` is read as each check starts (App's, which may change).
  CodeCheckController(GuiHost& ui, Settings& settings, Registry& servers, const Config& config,
                      std::filesystem::path known_hosts)
      : ui_(ui), settings_(settings), servers_(servers), config_(config), knownHosts_(std::move(known_hosts)) {}
  CodeCheckController(const CodeCheckController&) = delete;
  CodeCheckController& operator=(const CodeCheckController&) = delete;

  // "Проверить" of the code check tab, in the tab's mode.
  void checkCode(CheckTab& tab);
  void checkOnline(CheckTab& tab, const std::string& code);
  void checkOffline(CheckTab& tab, const std::string& code);

 private:
  GuiHost& ui_;
  Settings& settings_;
  Registry& servers_;
  const Config& config_;
  std::filesystem::path knownHosts_;
  // A check's output counts only while it is the newest one.
  JobKind checks_;
};

}  // namespace tavrix
