// Forgetting a server's recorded host key at the user's word: the question
// that shows both keys' fingerprints, the record removed, the outcome told.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/ui.h"
#include "platform/ssh_client.h"

namespace tavrix {

inline const QString kForgetKeyAction = QStringLiteral("Забыть старый ключ…");

// The key the server presents now, or why it could not be read.
using OfferedKey = std::variant<SshHostKey, std::string>;

// The question: both keys by type and SHA256 fingerprint.
QString forget_key_question(const std::string& host, int port, const SshHostKey& stored,
                            const OfferedKey& offered);

// UI thread. Asks; after "Да" removes host:port's record from `known_hosts`
// (only while it still holds `stored`) and says how that went.
void ask_and_forget_key(Prompts& prompts, QWidget* parent, const std::filesystem::path& known_hosts,
                        const std::string& host, int port, const SshHostKey& stored,
                        const OfferedKey& offered);

// UI thread. An error box about an operation on host:port. While a refusal
// of that server for a changed key stands, the box offers "Забыть старый
// ключ…", which leads to the question.
void connection_error_box(Prompts& prompts, QWidget* parent, const QString& title, const QString& text,
                          const std::filesystem::path& known_hosts, const std::string& host, int port);

// What the editor's action needs to ask: the recorded key (none: nothing to
// forget) and the key the server presents now. Worker threads only; the
// offered key comes from a handshake bounded by `connect_timeout_s`.
struct KeyComparison {
  std::optional<SshHostKey> stored;
  OfferedKey offered;
  std::string read_error;  // the known_hosts file could not be read
};
KeyComparison compare_host_keys(const std::filesystem::path& known_hosts, const std::string& host, int port,
                                int connect_timeout_s);

// UI thread: the question for a comparison, or the box that says there is
// nothing to forget.
void offer_to_forget(Prompts& prompts, QWidget* parent, const std::filesystem::path& known_hosts,
                     const std::string& host, int port, const KeyComparison& keys);

}  // namespace tavrix
