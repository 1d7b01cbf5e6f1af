// The online code check: the marking API's CDN directory names the hosts,
// the one whose health check answers fastest gets the code, and its answer
// is printed for the result area. Everything but the printing blocks:
// worker threads only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/https_client.h"
#include "platform/json.h"

namespace tavrix {

inline constexpr const char* kCdnInfoPath = "/api/v4/true-api/cdn/info";
inline constexpr const char* kCdnHealthPath = "/api/v4/true-api/cdn/health/check";
inline constexpr const char* kCdnCheckPath = "/api/v4/true-api/codes/check";

class OnlineCheck {
 public:
  explicit OnlineCheck(const Config& config);

  // The directory's host list; nullopt on any failure or a "code" not 0.
  std::optional<std::vector<std::string>> fetch_cdn_hosts(const std::string& token) const;
  // The host whose health check answered 200 fastest, as its https base
  // address (https_host); nullopt when none did. Entries that are not https
  // are passed over unprobed.
  std::optional<std::string> select_best_host(const std::vector<std::string>& hosts,
                                               const std::string& token) const;
  // The answer of the host's code check, or {"error": "HTTP <status>"} for
  // a success status other than 200. Throws on every other failure.
  Json check_code_at(const std::string& host, const std::string& token,
                          const std::string& code) const;

  // The worker's whole run: every text for the result area is handed to
  // `append` in order, each ending with a line break, and the check result
  // to `display` (display_online_result). Never throws.
  void run(const std::string& token, const std::string& code,
           const std::function<void(const std::string&)>& append,
           const std::function<void(const Json&)>& display) const;

  // Latency in milliseconds of a health check that answered 200; nullopt
  // for any other outcome.
  std::optional<double> health_latency(const std::string& host, const std::string& token) const;

 private:
  Config config_;
  HttpsClient client_;
};

// --- pure parts ---------------------------------------------------------------

// Probes the hosts one after another and keeps the strictly fastest; the
// earlier of two equal ones stays.
std::optional<std::string> select_fastest(
    const std::vector<std::string>& hosts,
    const std::function<std::optional<double>(const std::string&)>& latency);

// The base address under which a directory entry is used: https only. An
// entry without a scheme gets "https://"; one with any other scheme
// (http:// among them) is not used, so the token never travels in clear.
std::optional<std::string> https_host(const std::string& entry);

// The host list of a directory answer, or nullopt.
std::optional<std::vector<std::string>> hosts_from_directory(const Json& answer);

// The code as the service expects it: each group separator (U+001D) becomes
// the six characters \u001d.
std::string prepare_code(const std::string& code);
// {"codes": ["<prepared code>"]}, ASCII only.
std::string code_document(const std::string& code);

// The result block that display_online_result appends: an empty line, the
// header and the answer's lines. An answer of an unexpected shape ends the
// block where it stops making sense.
std::string online_result_text(const Json& result);

// Parses an answer body: valid UTF-8 and JSON, else throws with a text.
Json parse_answer(const std::string& body);

}  // namespace tavrix
