// One server's part of an installation run, kept as a stored log of the data
// directory beside the run's window: the same lines, and the answers the
// user sends meanwhile.
#pragma once

#include <filesystem>
#include <memory>

#include "core/registry.h"
#include "package_lifecycle/installer_session.h"
#include "package_lifecycle/run_mailbox.h"

namespace tavrix {

class StoredRunLog {
 public:
  // Opens the server's stored log ("install"), its secrets masked; none when
  // `data_dir` is empty. The answers sent through `answers` go to it too
  // until it is destroyed, which also writes its last unfinished line.
  StoredRunLog(const std::filesystem::path& data_dir, const ServerPtr& server, AnswerQueue& answers);
  ~StoredRunLog();
  StoredRunLog(const StoredRunLog&) = delete;
  StoredRunLog& operator=(const StoredRunLog&) = delete;

  // A sink that writes each entry to this log and then to `window`; the
  // file holds the lines the window shows: no control sequences, a progress
  // line in its last state, a time for every line. `window` itself when
  // there is no stored log.
  LogSink tee(LogSink window) const;

 private:
  class FileLines;
  AnswerQueue& answers_;
  std::shared_ptr<FileLines> file_;
};

}  // namespace tavrix
