/*
 * Runs patterns through PCRE2 after replacing \s and \S by an explicit character set. A Regex
 * compiles the rewritten pattern once in its constructor, and every search then goes through
 * Impl::match, which calls PCRE2 and turns its errors into RegexError. One-shot searches use a
 * MatchScratch of their own and copy the spans out with extract, while a Searcher keeps one
 * scratch between finds and reads the spans straight from it. Spans are byte offsets, so texts
 * must be cut from the same subject that was searched.
 */
#include "platform/regex.h"

// Must be defined before pcre2.h is included: it makes the unsuffixed pcre2_ names stand for the
// 8-bit functions, which take the bytes of a std::string as they are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tavrix {

namespace {

// The program's white-space set as the inside of a character class.
constexpr const char* kSpaceSet =
    "\\t-\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Frees what one matching call allocated.
struct MatchScratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  ~MatchScratch() {
    if (data) pcre2_match_data_free(data);
    if (context) pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
  }
};

}  // namespace

// Walks the pattern once, tracking whether it is inside a character class. Outside, \s becomes a
// class of its own; inside, only the bare set is inserted, so "[\s,]" gets the ranges next to its
// comma.
std::string rewrite_whitespace_escapes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  bool in_class = false;
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {  // \Q...\E is literal text: copy it untouched
        const size_t end = p.find("\\E", i + 2);
        const size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 's') {
        out += in_class ? std::string(kSpaceSet) : "[" + std::string(kSpaceSet) + "]";
      } else if (e == 'S' && !in_class) {
        out += "[^" + std::string(kSpaceSet) + "]";
      } else {
        // Copied as a pair, so in "\\s" (an escaped backslash, then an s) the second backslash
        // does not start a \s, and "\[" opens no class.
        out.append(p.substr(i, 2));
      }
      i += 2;
      continue;
    }
    if (!in_class) {
      out += c;
      ++i;
      if (c == '[') {
        in_class = true;
        // A leading "^" and a "]" right after the opening bracket belong to
        // the class itself.
        if (i < p.size() && p[i] == '^') out += p[i++];
        // In "[]\s]" the first "]" is a literal member, so the \s after it is still inside the
        // class.
        if (i < p.size() && p[i] == ']') out += p[i++];
      }
      continue;
    }
    // Inside a class: POSIX names such as [:alpha:] hold their own brackets.
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      // Copied whole, because the "]" of ":]" would otherwise end the class too early: in
      // "[[:alpha:]\s]" the \s is still inside.
      const size_t end = p.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(p.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

std::string_view RegexMatch::text(std::string_view subject, size_t i) const {
  if (!has(i)) return {};
  const Span& s = *groups[i];
  return subject.substr(s.begin, s.end - s.begin);
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }

  // One pcre2_match call; returns rc. Retries once with a large JIT stack
  // when the default machine stack was not enough.
  int match(std::string_view subject, size_t start, uint32_t options, MatchScratch& s) const {
    // Sized from the pattern, so there is room for every group and a match never returns 0;
    // callers can read rc > 0 as a match.
    if (!s.data) s.data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!s.data) throw RegexError("regex: out of memory");
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                         options, s.data, s.context);
    // The new stack, 64 KiB growing up to 16 MiB, stays in the scratch: later calls with the same
    // scratch start with it, and a non-null s.stack bars another retry.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !s.stack) {
      if (!s.context) s.context = pcre2_match_context_create(nullptr);
      s.stack = pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr);
      if (!s.context || !s.stack) throw RegexError("regex: out of memory");
      pcre2_jit_stack_assign(s.context, nullptr, s.stack);
      rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       options, s.data, s.context);
    }
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
      throw RegexError("regex match failed: " + pcre2_message(rc));
    return rc;
  }

  // Valid only after match returned a value above 0. For "(a)|(b)" on "b" the pairs are 0-1,
  // unset, 0-1, so groups[1] has no value.
  RegexMatch extract(const MatchScratch& s) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    RegexMatch m;
    m.groups.resize(groups + 1);
    for (uint32_t g = 0; g <= groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m.groups[g] = RegexMatch::Span{ov[2 * g], ov[2 * g + 1]};
    }
    return m;
  }
};

Regex::Regex(std::string_view pattern, unsigned flags)
    : pattern_(pattern), compiled_(rewrite_whitespace_escapes(pattern)), impl_(new Impl) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kStartLimit) options |= PCRE2_USE_OFFSET_LIMIT;
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled_.data()), compiled_.size(),
                              options, &err, &offset, nullptr);
  // The offset counts in compiled_, the text PCRE2 was given. Throwing here leaves code null,
  // which ~Impl allows for.
  if (!impl_->code)
    throw RegexError("regex \"" + pattern_ + "\" does not compile at offset " +
                     std::to_string(offset) + ": " + pcre2_message(err));
  // Compiling for the JIT once here makes every later match thread-safe and
  // fast; without a JIT the interpreter serves.
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
}

// Defined here because unique_ptr needs Impl to be complete. A moved-from Regex has a null impl_:
// it can be destroyed or assigned to, but not searched.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

size_t Regex::group_count() const {
  uint32_t groups = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  return groups;
}

bool Regex::search(std::string_view subject) const {
  MatchScratch s;
  return impl_->match(subject, 0, 0, s) > 0;
}

std::optional<RegexMatch> Regex::first_match(std::string_view subject, size_t start) const {
  // PCRE2 reports a start beyond the end as an error, which match would throw; here it is simply
  // no match. A start equal to the size is allowed, as an empty match can lie there.
  if (start > subject.size()) return std::nullopt;
  MatchScratch s;
  if (impl_->match(subject, start, 0, s) <= 0) return std::nullopt;
  return impl_->extract(s);
}

// After an empty match the same position is tried again for a non-empty one before moving on. With
// "a*" on "baa": empty at 0, the retry at 0 fails, 1 to 3 matches, then empty at 3, and the loop
// ends with start at 4.
void Regex::for_each_match(std::string_view subject,
                           const std::function<bool(const RegexMatch&)>& fn) const {
  MatchScratch s;
  size_t start = 0;
  uint32_t options = 0;
  while (start <= subject.size()) {
    const int rc = impl_->match(subject, start, options, s);
    if (rc <= 0) {
      if (options == 0) return;
      // No non-empty match at the position of an empty one: step one
      // character (a whole UTF-8 sequence) and search normally again.
      options = 0;
      ++start;
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
        ++start;
      continue;
    }
    RegexMatch m = impl_->extract(s);
    if (!fn(m)) return;
    start = m.end();
    options = m.begin() == m.end() ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
}

struct Regex::Searcher::Scratch : MatchScratch {};

Regex::Searcher::Searcher(const Regex& re, std::string_view subject)
    : re_(re), subject_(subject), scratch_(new Scratch), groups_(re.group_count()) {}

Regex::Searcher::~Searcher() = default;

bool Regex::Searcher::find(size_t start) {
  if (start > subject_.size()) return false;
  // Lifts the bound left by an earlier two-argument find, since the context is kept between
  // searches.
  if (scratch_->context) pcre2_set_offset_limit(scratch_->context, PCRE2_UNSET);
  return re_.impl_->match(subject_, start, 0, *scratch_) > 0;
}

bool Regex::Searcher::find(size_t start, size_t last_start) {
  if (start > subject_.size() || start > last_start) return false;
  if (!scratch_->context) scratch_->context = pcre2_match_context_create(nullptr);
  if (!scratch_->context) throw RegexError("regex: out of memory");
  pcre2_set_offset_limit(scratch_->context, last_start);
  return re_.impl_->match(subject_, start, 0, *scratch_) > 0;
}

// Describes a match only after a find that returned true. Before the first search there is no
// match data, and both ends are unset.
std::pair<size_t, size_t> Regex::Searcher::span(size_t i) const {
  if (i > groups_ || !scratch_->data) return {PCRE2_UNSET, PCRE2_UNSET};
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(scratch_->data);
  return {ov[2 * i], ov[2 * i + 1]};
}

std::string_view Regex::Searcher::text(size_t i) const {
  const auto [b, e] = span(i);
  if (b == PCRE2_UNSET) return {};
  return subject_.substr(b, e - b);
}

// Group 0 gives the whole matches; a group number the pattern does not have gives one empty text
// per match.
std::vector<std::string> Regex::find_all(std::string_view subject, size_t group) const {
  std::vector<std::string> out;
  for_each_match(subject, [&](const RegexMatch& m) {
    out.emplace_back(m.text(subject, group));
    return true;
  });
  return out;
}

// nullopt means that nothing matched, while an empty string means a match whose group is unset or
// empty.
std::optional<std::string> Regex::first_group(std::string_view subject, size_t group) const {
  auto m = first_match(subject);
  if (!m) return std::nullopt;
  return std::string(m->text(subject, group));
}

}  // namespace tavrix
