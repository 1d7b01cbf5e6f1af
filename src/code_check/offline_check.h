// The offline code check: the server's own curl asks the local module's
// HTTP API on the server's loopback, over an SSH connection, and the answer
// is printed for the result area. check_code_offline blocks: workers only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/registry.h"
#include "platform/json.h"

namespace tavrix {

inline constexpr int kOfflineConnectTimeoutS = 15;
// The longest the server's curl waits for the module's whole answer.
inline constexpr int kOfflineAnswerTimeoutS = 120;
// Longest wait for data on the check's channel: curl's own limit and room
// for the channel. A server that stops answering fails the check.
inline constexpr int kOfflineWaitS = kOfflineAnswerTimeoutS + 15;

// Checks the code on the server: opens the connection (host key checked
// against `known_hosts_file`), runs curl there and reads its answer. Throws
// SshError when the connection or the command fails, or the output is not
// UTF-8, SshTimeout when no data came for `wait_s`; the connection is closed
// on every path. A module that has not answered within `answer_timeout_s`
// (curl's own limit) gives an error object that says so.
Json check_code_offline(const ConnParams& server, const std::string& lm_api_auth,
                         const std::string& code, const std::filesystem::path& known_hosts_file,
                         int connect_timeout_s = kOfflineConnectTimeoutS,
                         int wait_s = kOfflineWaitS,
                         int answer_timeout_s = kOfflineAnswerTimeoutS);

// --- pure parts ---------------------------------------------------------------

// The part of the code before its first group separator (U+001D).
std::string cis_of(const std::string& code);

// {"cis_list":[{"cis":"<cis>"}]}, non-ASCII characters as themselves.
std::string cis_document(const std::string& cis);

// "Basic " and the Base64 form of the credential's UTF-8 bytes.
std::string basic_authorization(const std::string& lm_api_auth);

// The remote command line and what goes to its standard input. The line is
// a constant; the address, the headers (the credential among them) and the
// body reach curl as its configuration on standard input, so no secret and
// nothing taken from the code ever stands on a command line.
struct CurlInvocation {
  std::string command;
  std::string input;
};
CurlInvocation offline_curl(const std::string& lm_api_auth, const std::string& cis,
                            int answer_timeout_s = kOfflineAnswerTimeoutS);

// A value for curl's configuration format, in double quotes with its
// escapes.
std::string curl_config_quote(const std::string& value);

// The check result from what curl wrote: an error object for any error
// output, one for curl's time-out (its exit status 28), the parsed answer,
// or an error object for output that is not JSON.
// Output that is not JSON names its likely cause where curl's exit status
// (7: nothing accepts the connection), the shell's (127: no curl) or the
// HTTP status (401, 403: the credential refused) tell it; `http_status` 0
// when unknown.
inline constexpr int kCurlTimedOut = 28;
inline constexpr int kCurlCouldNotConnect = 7;
Json offline_result_from(const std::string& out, const std::string& err, int exit_status = 0,
                         int answer_timeout_s = kOfflineAnswerTimeoutS, int http_status = 0);

// curl's output ends with this marker and the HTTP status (write-out);
// split_http_status takes it off the output and returns the status (0 when
// the marker is missing).
inline constexpr const char* kHttpStatusMarker = "\ntavrix-http-status:";
int split_http_status(std::string& out);

// The IP inside a server list entry "{name} ({ip})": after the last "(" up
// to the text's last character, trimmed. nullopt when there is no "(".
std::optional<std::string> ip_from_selection(const std::string& text);

// The result block that display_offline_result appends: an empty line, the
// header and the answer's lines.
std::string offline_result_text(const Json& result);

}  // namespace tavrix
