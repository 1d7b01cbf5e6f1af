#include "package_lifecycle/release_page.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/ascii_url.h"
#include "core/version_key.h"
#include "platform/codecs.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// The page reader's patterns, compiled once for every thread.
//
// The block test is one alternation, (?i)(включен впн|vpn|за рубежом|
// geoblock|ddos-guard); "matches anywhere" is the same as "one of its
// alternatives matches anywhere", and apart each gets PCRE2's fast literal
// scan. The first, whose "в" has three case forms (в, В, ᲀ), is searched
// from its second letter with "в" as a look-behind: the same matches.
const std::vector<Regex>& blocked_res() {
  static const std::vector<Regex> res = [] {
    std::vector<Regex> v;
    for (const char* p : {"(?i)vpn", "(?i)ddos-guard", "(?i)geoblock", "(?i)за рубежом", "(?i)(?<=в)ключен впн"})
      v.emplace_back(p);
    return v;
  }();
  return res;
}
const Regex& link_re(int i) {
  constexpr unsigned flags = Regex::kCaseless | Regex::kStartLimit;
  static const Regex re1(R"(href\s*=\s*["']([^"']+\.deb)["'])", flags);
  static const Regex re2(R"(["']((?:https?:)?//[^"']+\.deb|/[^"'\s]+\.deb)["'])", flags);
  static const Regex re3(R"((https?://[^\s"'<>()]+\.deb))", flags);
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

bool is_blocked_page(std::string_view text) {
  for (const Regex& re : blocked_res())
    if (re.search(text)) return true;
  return false;
}

namespace {

// The link patterns are applied as written, but each search is started
// where a match can first begin and stopped where it can last begin, so
// that PCRE2 never walks the many kilobytes of markup between links.
//
// Every match of every link pattern holds ".deb" (the letters d, e and b
// have no case partners outside ASCII), and the part of a match before
// its last ".deb" admits few characters; nor does any pattern look behind
// its start. So, searching from `start`, let `deb` be the first ".deb"
// at or after `start` (for patterns 1 and 2, the first one followed by a
// quote, as theirs are). A match that began before `deb` would hold it:
//   1. href\s*=\s*["']([^"']+\.deb)["']: between the opening quote and
//      ".deb" there is no quote, so a quote after ".deb" closes the match
//      and the opening quote is the last one before `deb`; before that
//      quote stand only "href", "=" and white space;
//   2. ["']((?:https?:)?//[^"']+\.deb|/[^"'\s]+\.deb)["']: likewise, the
//      match begins at that last quote;
//   3. (https?://[^\s"'<>()]+\.deb): no space, quote, angle bracket or
//      parenthesis (the ASCII ones are enough for a bound) lies between
//      the start of the match and `deb`.
// So a match that begins at or before `deb` (never on its dot) begins
// at or after the bound below, and a search from there that may begin a
// match no later than `deb` finds what a search from `start` would find;
// failing that, the next match begins after `deb`.

struct DebSites {
  std::vector<size_t> all;     // where each ".deb" starts
  std::vector<size_t> quoted;  // those followed by a quote
};

bool is_quote(char c) { return c == '"' || c == '\''; }

DebSites deb_sites(std::string_view text) {
  DebSites out;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; end - p >= 4;) {
    p = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p) - 3));
    if (!p) break;
    if ((p[1] | 0x20) == 'd' && (p[2] | 0x20) == 'e' && (p[3] | 0x20) == 'b') {
      out.all.push_back(static_cast<size_t>(p - begin));
      if (end - p > 4 && is_quote(p[4])) out.quoted.push_back(static_cast<size_t>(p - begin));
    }
    ++p;
  }
  return out;
}

// ASCII bytes of the program's white-space set.
bool is_ascii_space(char c) { return (c >= '\t' && c <= '\r') || (c >= '\x1C' && c <= ' '); }

// Bytes that may stand in "href\s*=\s*" (any non-ASCII byte may belong to
// a white-space character).
bool in_href_prefix(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || is_ascii_space(c) || c == '=') return true;
  const char l = static_cast<char>(c | 0x20);
  return l == 'h' || l == 'r' || l == 'e' || l == 'f';
}

bool ends_link_run(char c) {
  return is_quote(c) || is_ascii_space(c) || c == '<' || c == '>' || c == '(' || c == ')';
}

// The last quote in [from, to), or npos.
size_t last_quote(std::string_view text, size_t from, size_t to) {
  while (to > from)
    if (is_quote(text[--to])) return to;
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> collect_link_texts(std::string_view text) {
  const DebSites debs = deb_sites(text);
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  seen.reserve(debs.all.size());
  const auto take = [&](const Regex::Searcher& found) {
    const std::string_view link = found.text(1);
    if (seen.insert(link).second) out.emplace_back(link);
  };
  for (int i = 0; i < 3; ++i) {
    Regex::Searcher search(link_re(i), text);
    size_t start = 0;
    for (const size_t deb : i == 2 ? debs.all : debs.quoted) {
      if (deb < start) continue;
      size_t from = deb;
      if (i < 2) {
        from = last_quote(text, start, deb);
        if (from == std::string_view::npos) {
          start = deb + 1;
          continue;
        }
        if (i == 0)
          while (from > start && in_href_prefix(text[from - 1])) --from;
      } else {
        while (from > start && !ends_link_run(text[from - 1])) --from;
      }
      if (search.find(from, deb)) {
        take(search);
        start = search.end();  // matches are never empty
      } else {
        start = deb + 1;
      }
    }
  }
  return out;
}

namespace {

UrlParts split_or_throw(std::string_view text) {
  try {
    return split_url(text);
  } catch (const std::exception& e) {
    throw LinkResolveError("ссылка " + std::string(text) + " не разбирается: " + e.what());
  }
}

std::string resolve_against(const UrlParts& base, std::string_view base_text, std::string_view ref_text) {
  const UrlParts ref = split_or_throw(ref_text);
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

}  // namespace

std::string resolve_reference(std::string_view base_text, std::string_view ref_text) {
  return resolve_against(split_or_throw(base_text), base_text, ref_text);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The version pattern by hand, for ASCII texts (where \d is 0-9): the
// leftmost match begins at the first run of digits followed by "." and a
// digit, and, nothing following the pattern, every greedy part takes all
// it can: the run, up to three ".digits", then "-digits" if present.
std::optional<std::string> ascii_version(std::string_view t) {
  const size_t n = t.size();
  const auto digits_end = [&](size_t i) {
    while (i < n && is_digit(t[i])) ++i;
    return i;
  };
  for (size_t i = 0; i < n;) {
    if (!is_digit(t[i])) {
      ++i;
      continue;
    }
    size_t end = digits_end(i);
    if (end + 1 < n && t[end] == '.' && is_digit(t[end + 1])) {
      for (int k = 0; k < 3 && end + 1 < n && t[end] == '.' && is_digit(t[end + 1]); ++k) end = digits_end(end + 1);
      if (end + 1 < n && t[end] == '-' && is_digit(t[end + 1])) end = digits_end(end + 1);
      return std::string(t.substr(i, end - i));
    }
    i = end;
  }
  return std::nullopt;
}

bool is_ascii(std::string_view t) {
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::optional<std::string> version_in_link(std::string_view link_text) {
  // Other scripts' digits are \d too: such texts go to the pattern.
  if (is_ascii(link_text)) return ascii_version(link_text);
  return link_version_re().first_group(link_text);
}

int link_priority(std::string_view link_text) {
  // The weighted words are ASCII, so ASCII case folding is the whole of it.
  char buf[512];
  std::string big;
  std::string_view l;
  if (link_text.size() <= sizeof buf) {
    for (size_t i = 0; i < link_text.size(); ++i) {
      const char c = link_text[i];
      buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    l = std::string_view(buf, link_text.size());
  } else {
    big = lower_ascii(link_text);
    l = big;
  }
  const auto has = [&](const char* w) { return l.find(w) != std::string_view::npos; };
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
  const UrlParts base = split_or_throw(final_url);
  std::vector<Keyed> all;
  all.reserve(link_texts.size());
  for (const std::string& link : link_texts) {
    std::string url = resolve_against(base, final_url, link);
    auto version = version_in_link(link);
    if (!version) continue;
    Keyed k{LinkCandidate{link_priority(link), std::move(*version), std::move(url)}, {}};
    k.key = version_key(k.c.version);
    all.push_back(std::move(k));
  }
  // Sorting positions keeps the candidates themselves in place.
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (all[a].c.priority != all[b].c.priority) return all[a].c.priority > all[b].c.priority;
    return all[a].key > all[b].key;
  });
  std::vector<LinkCandidate> out;
  out.reserve(all.size());
  for (size_t i : order) out.push_back(std::move(all[i].c));
  return out;
}

std::optional<LinkCandidate> best_candidate(const std::vector<std::string>& link_texts,
                                           std::string_view final_url) {
  // What rank_candidates(...).front() would be, in one pass: only the
  // winner is resolved, but every link is checked to be resolvable, since
  // one that is not fails the whole read.
  const UrlParts base = split_or_throw(final_url);
  const std::string* best_link = nullptr;
  LinkCandidate best;
  VersionKey best_key;
  for (const std::string& link : link_texts) {
    // Splitting fails only on an unbalanced "[" or "]", and a relative
    // link only against a base without a scheme.
    if (base.scheme.empty() || link.find('[') != std::string::npos || link.find(']') != std::string::npos) {
      const std::optional<bool> absolute = url_is_absolute(link);
      if (!absolute || (!*absolute && base.scheme.empty())) resolve_against(base, final_url, link);  // throws
    }
    auto version = version_in_link(link);
    if (!version) continue;
    const int priority = link_priority(link);
    if (best_link && priority < best.priority) continue;
    VersionKey key = version_key(*version);
    // Strictly better only: among equals the first in collection order stays.
    if (!best_link || priority > best.priority || key > best_key) {
      best_link = &link;
      best.priority = priority;
      best.version = std::move(*version);
      best_key = std::move(key);
    }
  }
  if (!best_link) return std::nullopt;
  best.url = resolve_against(base, final_url, *best_link);
  return best;
}

std::optional<std::string> version_in_page_text(std::string_view text) {
  return page_version_re().first_group(text);
}

std::optional<PageRelease> read_release_page(std::string_view body, std::string_view final_url) {
  // A UTF-8 page (the usual case) is read in place, without a copy.
  std::string decoded;
  std::string_view text = body;
  if (!utf8_valid(body)) {
    decoded = decode_page(body);
    text = decoded;
  }
  if (is_blocked_page(text)) return std::nullopt;
  const std::vector<std::string> links = collect_link_texts(text);
  if (auto best = best_candidate(links, final_url)) return PageRelease{best->version, best->url};
  if (auto v = version_in_page_text(text)) return PageRelease{std::move(*v), {}};
  return std::nullopt;
}

}  // namespace tavrix
