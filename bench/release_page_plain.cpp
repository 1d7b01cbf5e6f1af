// Reference of bench/release-page: the plain use of PCRE2 for the same job,
// in one process. It reads the page, tests it for the block-page literals
// with one caseless alternation, runs each of the three link patterns with
// the JIT over the whole page, and keeps the distinct captures in the order
// found (the reader's rule). All patterns are compiled as the reader's are:
// UTF, UCP, caseless, invalid UTF-8 allowed.
//   release_page_plain FILE   prints "blocked" or "links <n>"
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

pcre2_code* compile(const char* pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &err,
                                 &offset, nullptr);
  if (!re) {
    std::cerr << "pattern does not compile: " << pattern << "\n";
    std::exit(2);
  }
  if (pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0) {
    std::cerr << "no JIT for: " << pattern << "\n";
    std::exit(2);
  }
  return re;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: release_page_plain FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string page(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(page.data(), static_cast<std::streamsize>(page.size()));
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());

  pcre2_code* blocked = compile("включен впн|vpn|за рубежом|geoblock|ddos-guard");
  pcre2_code* links[] = {
      compile(R"(href\s*=\s*["']([^"']+\.deb)["'])"),
      compile(R"(["']((?:https?:)?//[^"']+\.deb|/[^"'\s]+\.deb)["'])"),
      compile(R"((https?://[^\s"'<>()]+\.deb))"),
  };
  pcre2_match_data* md = pcre2_match_data_create(4, nullptr);

  if (pcre2_jit_match(blocked, subject, page.size(), 0, 0, md, nullptr) > 0) {
    std::puts("blocked");
    return 0;
  }
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (pcre2_code* re : links) {
    PCRE2_SIZE start = 0;
    while (start < page.size() && pcre2_jit_match(re, subject, page.size(), start, 0, md, nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      const std::string_view link(page.data() + ov[2], ov[3] - ov[2]);
      if (seen.insert(link).second) out.emplace_back(link);
      start = ov[1];  // matches are never empty
    }
  }
  std::printf("links %zu\n", out.size());
  return 0;
}
