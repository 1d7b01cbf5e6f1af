// Regular expressions for the whole program, on PCRE2. This is the only file
// that sees PCRE2.
//
// Every pattern is compiled with UTF and UCP (so \d, \w and case folding
// cover Cyrillic and other scripts) and with MATCH_INVALID_UTF: a subject
// may hold invalid UTF-8 (remote output, downloaded pages); such bytes
// simply never match, and no call re-validates the whole subject.
//
// \s and \S follow the program's own white-space set (see text.h) rather
// than PCRE2's: the pattern is rewritten before compiling. Inside a
// character class only \s is rewritten; [\S] keeps PCRE2's meaning.
//
// A compiled Regex is immutable and may be shared by any number of threads;
// each call allocates its own match data.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

// A pattern that does not compile. The text names the offset and PCRE2's
// reason.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One match: the span of the whole match and of each capture group
// (an unset group has no value). Offsets are byte offsets into the subject.
struct RegexMatch {
  struct Span {
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<std::optional<Span>> groups;  // [0] is the whole match

  size_t begin() const { return groups[0]->begin; }
  size_t end() const { return groups[0]->end; }
  // The text of group `i` in `subject`; empty when unset or out of range.
  std::string_view text(std::string_view subject, size_t i = 0) const;
  bool has(size_t i) const { return i < groups.size() && groups[i].has_value(); }
};

class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kCaseless = 1u << 0,   // case-insensitive (Latin and Cyrillic alike)
    kMultiline = 1u << 1,  // ^ and $ at every line
    kDotAll = 1u << 2,     // . matches a line break too
    kStartLimit = 1u << 3, // Searcher::find may bound where a match starts
  };

  // Throws RegexError when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = kCaseless);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Whether the pattern matches anywhere in the subject.
  bool search(std::string_view subject) const;

  // The leftmost match at or after byte offset `start`.
  std::optional<RegexMatch> first_match(std::string_view subject, size_t start = 0) const;

  // Calls `fn` for every non-overlapping match from left to right; stops
  // early when `fn` returns false. An empty match moves on by one character.
  void for_each_match(std::string_view subject,
                      const std::function<bool(const RegexMatch&)>& fn) const;

  // The text of group `group` of every non-overlapping match, left to right
  // (an unset group gives an empty text).
  std::vector<std::string> find_all(std::string_view subject, size_t group = 1) const;

  // The text of group `group` of the first match, if any.
  std::optional<std::string> first_group(std::string_view subject, size_t group = 1) const;

  // Number of capture groups in the pattern.
  size_t group_count() const;

  // Many searches of one subject from start offsets the caller picks (for
  // scanners that know where a match cannot begin), reusing one match
  // buffer. Belongs to one thread; the Regex and the subject must outlive it.
  class Searcher {
   public:
    Searcher(const Regex& re, std::string_view subject);
    ~Searcher();
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    // The leftmost match at or after byte offset `start` (as first_match);
    // false when there is none. The spans below then describe it.
    bool find(size_t start);
    // The same among matches that begin at or before `last_start`; needs a
    // pattern compiled with kStartLimit.
    bool find(size_t start, size_t last_start);
    size_t begin() const { return span(0).first; }
    size_t end() const { return span(0).second; }
    // The text of group `i`; empty when unset or out of range.
    std::string_view text(size_t i = 0) const;

   private:
    std::pair<size_t, size_t> span(size_t i) const;
    const Regex& re_;
    std::string_view subject_;
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
    size_t groups_ = 0;
  };

  // The pattern as given and as compiled (after the white-space rewrite).
  const std::string& pattern() const { return pattern_; }
  const std::string& compiled_pattern() const { return compiled_; }

 private:
  struct Impl;
  std::string pattern_;
  std::string compiled_;
  std::unique_ptr<Impl> impl_;
};

// The rewrite of \s and \S applied before compiling (exposed for tests).
std::string rewrite_whitespace_escapes(std::string_view pattern);

}  // namespace tavrix
