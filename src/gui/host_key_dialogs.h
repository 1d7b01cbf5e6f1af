// The host-key dialogs: the error box of a failed connection that offers to
// forget a changed key, the question that shows both keys' fingerprints,
// and the box that tells how the forgetting went.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

#include "remote/forget_host_key.h"

class QWidget;

namespace tavrix {

class Prompts;

inline const QString kForgetKeyAction = QStringLiteral("Забыть старый ключ…");

// UI thread only. Every box stands over the `parent` it is given.
class HostKeyDialogs {
 public:
  HostKeyDialogs(Prompts& prompts, std::filesystem::path known_hosts)
      : prompts_(prompts), knownHosts_(std::move(known_hosts)) {}

  // The error box of a failed connection. While the server is refused for
  // a changed key, it offers "Забыть старый ключ…", which leads to the
  // question.
  void connectionErrorBox(QWidget* parent, const QString& title, const ConnectionFailure& failure) const;

  // Asks; after "Да" removes host:port's record (only while it still holds
  // `stored`) and says how that went.
  void askAndForgetKey(QWidget* parent, const std::string& host, int port, const SshHostKey& stored,
                          const OfferedKey& offered) const;

  // The question for a comparison, or the box that says there is nothing
  // to forget.
  void offerToForget(QWidget* parent, const std::string& host, int port, const KeyComparison& keys) const;

 private:
  Prompts& prompts_;
  std::filesystem::path knownHosts_;
};

}  // namespace tavrix
