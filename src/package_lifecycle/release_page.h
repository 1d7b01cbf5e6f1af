// Reading the operator's download page: from the page's bytes and the URL it
// was finally served from, to the newest package's version and link. Pure:
// no network, no settings, no console.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// A link that cannot be resolved against the page's URL.
class LinkResolveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LinkCandidate {
  int priority = 0;  // 0..14
  std::string version;
  std::string url;  // absolute
};

// What the page names. `download_url` is empty when the version came from
// the page text alone (the caller then keeps its stored link).
struct PageRelease {
  std::string version;
  std::string download_url;
  bool from_link() const { return !download_url.empty(); }
};

// Strict UTF-8, else strict Windows-1251, else UTF-8 with invalid bytes
// dropped. What the response declares is not consulted.
std::string decode_page(std::string_view body);

// Block or anti-bot pages ("vpn" in any letter case anywhere, …).
bool is_blocked_page(std::string_view text);

// The three link patterns' captures, in pattern order, each left to right,
// repeated texts removed keeping the first position.
std::vector<std::string> collect_link_texts(std::string_view text);

// RFC 3986 resolution of a reference against an absolute base URL. Throws
// LinkResolveError when the base has no scheme or a URL is malformed.
std::string resolve_reference(std::string_view base, std::string_view ref);

// The first dotted version in a link text ("2.6.0-848"), if any.
std::optional<std::string> version_in_link(std::string_view link_text);

// 8 for "ubuntu"/"linux", 4 for "amd64"/"x86_64", 2 for "regime", summed,
// on the lower-cased text.
int link_priority(std::string_view link_text);

// Candidates from link texts in collection order, resolved against
// `final_url`, then stably sorted by priority and version key, both
// highest first. Links without a version are dropped.
std::vector<LinkCandidate> rank_candidates(const std::vector<std::string>& link_texts,
                                           std::string_view final_url);

// The first of rank_candidates(link_texts, final_url), found without
// sorting; throws like it when a link cannot be resolved.
std::optional<LinkCandidate> best_candidate(const std::vector<std::string>& link_texts,
                                            std::string_view final_url);

// The "Версия 2.6.0-848" text of a page without usable links.
std::optional<std::string> version_in_page_text(std::string_view text);

// The whole reader: nothing for a blocked page or a page that names no
// release. Throws LinkResolveError (or another std::exception) on failure.
std::optional<PageRelease> read_release_page(std::string_view body, std::string_view final_url);

}  // namespace tavrix
