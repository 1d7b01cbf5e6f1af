#include "package_lifecycle/release_page.h"

#include <algorithm>
#include <unordered_set>

#include "app/ascii_url.h"
#include "app/version_key.h"
#include "platform/codecs.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// The page reader's patterns, compiled once for every thread.
const Regex& blocked_re() {
  static const Regex re(R"((?i)(включен впн|vpn|за рубежом|geoblock|ddos-guard))");
  return re;
}
const Regex& link_re(int i) {
  static const Regex re1(R"(href\s*=\s*["']([^"']+\.deb)["'])");
  static const Regex re2(R"(["']((?:https?:)?//[^"']+\.deb|/[^"'\s]+\.deb)["'])");
  static const Regex re3(R"((https?://[^\s"'<>()]+\.deb))");
  return i == 0 ? re1 : i == 1 ? re2 : re3;
}
const Regex& link_version_re() {
  static const Regex re(R"((\d+(?:\.\d+){1,3}(?:-\d+)?))");
  return re;
}
const Regex& page_version_re() {
  static const Regex re(R"(Версия\s*([\d.]+(?:-\d+)?))");
  return re;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      const size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

std::string strip_link(std::string_view ref) {
  size_t lead = 0;
  while (lead < ref.size() && static_cast<unsigned char>(ref[lead]) <= 0x20) ++lead;
  std::string out;
  for (char c : ref.substr(lead))
    if (c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string decode_page(std::string_view body) {
  if (auto s = decode_utf8_strict(body)) return std::move(*s);
  // "windows-1251" and "cp1251" name one code page, so one strict attempt
  // stands for both.
  if (auto s = decode_windows1251(body)) return std::move(*s);
  return utf8_lossy(body);
}

bool is_blocked_page(std::string_view text) { return blocked_re().search(text); }

std::vector<std::string> collect_link_texts(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (int i = 0; i < 3; ++i) {
    link_re(i).for_each_match(text, [&](const RegexMatch& m) {
      const std::string_view link = m.text(text, 1);
      if (seen.insert(link).second) out.emplace_back(link);
      return true;
    });
  }
  return out;
}

std::string resolve_reference(std::string_view base_text, std::string_view ref_text) {
  UrlParts base, ref;
  try {
    base = split_url(base_text);
    ref = split_url(ref_text);
  } catch (const std::exception& e) {
    throw LinkResolveError("ссылка " + std::string(ref_text) + " не разбирается: " + e.what());
  }
  // An absolute link stands as written.
  if (!ref.scheme.empty()) return strip_link(ref_text);
  if (base.scheme.empty())
    throw LinkResolveError("ссылку " + std::string(ref_text) + " не к чему привязать: адрес страницы " +
                           std::string(base_text) + " не абсолютный");

  UrlParts t;
  t.scheme = base.scheme;
  if (ref.has_netloc) {
    t.has_netloc = true;
    t.netloc = ref.netloc;
    t.path = remove_dot_segments(ref.path);
    t.has_query = ref.has_query;
    t.query = ref.query;
  } else {
    t.has_netloc = base.has_netloc;
    t.netloc = base.netloc;
    if (ref.path.empty()) {
      t.path = base.path;
      t.has_query = ref.has_query || base.has_query;
      t.query = ref.has_query ? ref.query : base.query;
    } else {
      if (ref.path[0] == '/') {
        t.path = remove_dot_segments(ref.path);
      } else {
        std::string merged;
        if (base.has_netloc && base.path.empty()) {
          merged = "/" + ref.path;
        } else {
          const size_t slash = base.path.rfind('/');
          merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
        }
        t.path = remove_dot_segments(merged);
      }
      t.has_query = ref.has_query;
      t.query = ref.query;
    }
  }
  std::string out = t.scheme + ":";
  if (t.has_netloc) out += "//" + t.netloc;
  out += t.path;
  if (t.has_query) out += "?" + t.query;
  if (ref.has_fragment) out += "#" + ref.fragment;
  return out;
}

std::optional<std::string> version_in_link(std::string_view link_text) {
  return link_version_re().first_group(link_text);
}

int link_priority(std::string_view link_text) {
  // The weighted words are ASCII, so ASCII case folding is the whole of it.
  const std::string l = lower_ascii(link_text);
  const auto has = [&](const char* w) { return l.find(w) != std::string::npos; };
  int p = 0;
  if (has("ubuntu") || has("linux")) p += 8;
  if (has("amd64") || has("x86_64")) p += 4;
  if (has("regime")) p += 2;
  return p;
}

std::vector<LinkCandidate> rank_candidates(const std::vector<std::string>& link_texts,
                                           std::string_view final_url) {
  struct Keyed {
    LinkCandidate c;
    VersionKey key;
  };
  std::vector<Keyed> all;
  all.reserve(link_texts.size());
  for (const std::string& link : link_texts) {
    const std::string url = resolve_reference(final_url, link);
    auto version = version_in_link(link);
    if (!version) continue;
    Keyed k{LinkCandidate{link_priority(link), std::move(*version), url}, {}};
    k.key = version_key(k.c.version);
    all.push_back(std::move(k));
  }
  std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
    if (a.c.priority != b.c.priority) return a.c.priority > b.c.priority;
    return a.key > b.key;
  });
  std::vector<LinkCandidate> out;
  out.reserve(all.size());
  for (auto& k : all) out.push_back(std::move(k.c));
  return out;
}

std::optional<std::string> version_in_page_text(std::string_view text) {
  return page_version_re().first_group(text);
}

std::optional<PageRelease> read_release_page(std::string_view body, std::string_view final_url) {
  const std::string text = decode_page(body);
  if (is_blocked_page(text)) return std::nullopt;
  const auto candidates = rank_candidates(collect_link_texts(text), final_url);
  if (!candidates.empty()) return PageRelease{candidates.front().version, candidates.front().url};
  if (auto v = version_in_page_text(text)) return PageRelease{std::move(*v), {}};
  return std::nullopt;
}

}  // namespace tavrix
