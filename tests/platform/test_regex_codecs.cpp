// The regex adapter (Unicode classes, case folding of Cyrillic, invalid
// UTF-8 in subjects, find-all semantics, sharing across threads) and the
// strict decoders.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/codecs.h"
#include "platform/regex.h"
#include "platform/text.h"

using namespace tavrix;

TEST(Regex, WhiteSpaceIsTheProgramsSet) {
  const Regex space(R"(^\s$)");
  const Regex in_class(R"(^[x\s]$)");
  const Regex non_space(R"(^\S$)");
  const char* spaces[] = {"\t", "\n", "\x0B", "\r", "\x1C", "\x1D", "\x1F", " ", "\xC2\x85", "\xC2\xA0",
                          "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                          "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* s : spaces) {
    EXPECT_TRUE(space.search(s)) << s;
    EXPECT_TRUE(in_class.search(s)) << s;
    EXPECT_FALSE(non_space.search(s)) << s;
  }
  // Zero-width space, BOM and the Mongolian vowel separator are not white space.
  for (const char* s : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "a"}) {
    EXPECT_FALSE(space.search(s)) << s;
    EXPECT_TRUE(non_space.search(s)) << s;
  }
  // Escapes that only look alike are left alone.
  EXPECT_TRUE(Regex(R"(^\\s$)").search("\\s"));
  EXPECT_TRUE(Regex(R"(^\Q\s\E$)").search("\\s"));
  EXPECT_TRUE(Regex(R"(^[]\s]+$)").search("] ]"));
}

TEST(Regex, UnicodeDigitsCaseFoldingAndInvalidBytes) {
  EXPECT_TRUE(Regex(R"(^\d+$)").search("\xD9\xA3\xD9\xA4"));  // Arabic-Indic digits
  EXPECT_TRUE(Regex("ВЕРСИЯ").search("версия 2.6"));
  EXPECT_TRUE(Regex("(?i)впн").search("Включите ВПН"));
  EXPECT_FALSE(Regex("ВЕРСИЯ", Regex::kNone).search("версия"));
  // Invalid UTF-8 never matches but does not stop the search either.
  const std::string subject = "\xFF\xFE href=\x98x.deb \xC3 y.deb";
  EXPECT_EQ(Regex(R"((\w)\.deb)").find_all(subject), (std::vector<std::string>{"x", "y"}));
  EXPECT_THROW(Regex("(unclosed"), RegexError);
}

TEST(Regex, FindAllIsLeftToRightAndNonOverlapping) {
  EXPECT_EQ(Regex(R"((a+))").find_all("aa-a-aaa"), (std::vector<std::string>{"aa", "a", "aaa"}));
  EXPECT_EQ(Regex(R"((\d*))").find_all("a1я2"), (std::vector<std::string>{"", "1", "", "2", ""}));
  EXPECT_EQ(Regex(R"(x(y)?)").find_all("xyx"), (std::vector<std::string>{"y", ""}));
  auto m = Regex(R"(b(c))").first_match("abcbc", 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin(), 3u);
  EXPECT_EQ(m->text("abcbc", 1), "c");
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
  const Regex re(R"((\d+(?:\.\d+){1,3}(?:-\d+)?))");
  std::string subject;
  for (int i = 0; i < 2000; ++i) subject += "ubuntu_regime_2.6." + std::to_string(i) + "-848.deb ";
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        if (re.find_all(subject).size() != 2000) ++bad;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

TEST(Codecs, StrictDecoders) {
  EXPECT_EQ(decode_utf8_strict("Версия"), "Версия");
  EXPECT_FALSE(decode_utf8_strict("\xC2"));
  EXPECT_FALSE(decode_utf8_strict("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(decode_windows1251("\xC2\xE5\xF0\xF1\xE8\xFF \xB8\xA8 \x88 \xB9"), "Версия ёЁ € №");
  EXPECT_FALSE(decode_windows1251("\xC2\xE5\x98"));  // 0x98 has no character
  EXPECT_EQ(decode_windows1251(""), "");
  EXPECT_FALSE(decode_strict("abc", "NO-SUCH-CHARSET"));
  // The built-in table (for systems without iconv) is iconv's code page, byte for byte.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(decode_windows1251_table(one), decode_windows1251(one)) << "byte " << b;
  }
  // Larger than the first output buffer guess: every byte becomes two.
  const std::string big(100000, '\xE0');
  auto out = decode_windows1251(big);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 200000u);
}

// The page check works 32 bytes at a time; it must give the one rule of
// is_valid_utf8 wherever a sequence falls against those blocks and their
// 16-byte halves, and at the very end of the input.
TEST(Codecs, FastUtf8CheckIsTheRule) {
  int disagreements = 0;
  const auto agree = [&](const std::string& s) {
    if (utf8_valid(s) != is_valid_utf8(s) && ++disagreements <= 5) ADD_FAILURE() << "bytes " << testing::PrintToString(s);
  };
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int at : {0, 15, 31, 45}) {
        std::string s(at, 'x');
        s += {static_cast<char>(a), static_cast<char>(b)};
        agree(s);
        agree(s + std::string(20, 'y'));
      }
  // Every lead against the edges of each continuation range.
  const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC2, 0xF4};
  for (int a = 0; a < 256; ++a)
    for (unsigned char b : edges)
      for (unsigned char c : edges)
        for (unsigned char d : edges)
          for (int at : {13, 30}) {
            std::string s(at, 'x');
            s += {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
            agree(s);
            agree(s + "zz");
          }
  // Mixed text, then the same with one byte changed and cut short.
  std::mt19937 rng(7);
  const char* pieces[] = {"a", " ", "Я", "€", "𝄞", "\xC2\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int i = static_cast<int>(rng() % 80); i > 0; --i) s += pieces[rng() % std::size(pieces)];
    agree(s);
    if (s.empty()) continue;
    s[rng() % s.size()] = static_cast<char>(rng());
    agree(s);
    s.resize(rng() % s.size());
    agree(s);
  }
  EXPECT_EQ(disagreements, 0);
}
