// Version keys: the pieces, and the order they give.
#include <gtest/gtest.h>

#include "core/version_key.h"

using namespace tavrix;

TEST(VersionKey, PiecesOfATable) {
  const struct {
    const char* text;
    VersionKey key;
  } cases[] = {
      {"2.6.0-848", {2, 6, 0, 848}},
      {"1.11", {1, 11}},
      {"2.6.0", {2, 6, 0}},
      {"", {-1}},
      {"2..6", {2, -1, 6}},
      {".2.", {-1, 2, -1}},
      {"2_6-0", {2, 6, 0}},
      {"2.6.0-rc1", {2, 6, 0, -1}},
      {"2.06", {2, 6}},
      {" 2 .+6.\t7\xC2\xA0", {2, 6, 7}},  // white space around a piece, "+" sign
      {"+.-5.++5.+ 5.5+", {-1, -1, 5, -1, -1, -1}},  // sign alone, doubled, apart; trailing sign
      {"\xD9\xA3.\xE0\xA5\xAA", {3, 4}},               // Arabic-Indic three, Devanagari four
      {"\xC2\xB2.1", {-1, 1}},                         // a superscript is not a decimal digit
      {"v2.6", {-1, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_key(c.text), c.key) << '"' << c.text << '"';
}

TEST(VersionKey, Ordering) {
  const auto lt = [](const char* a, const char* b) { return version_key(a) < version_key(b); };
  EXPECT_TRUE(lt("1.9", "1.11"));
  EXPECT_TRUE(lt("2.6.0", "2.6.0-848"));
  EXPECT_TRUE(lt("2.6.0", "2.6.0-rc1"));  // an element, even -1, beats the end of the key
  EXPECT_TRUE(lt("2.6.0-rc1", "2.6.0-0"));
  EXPECT_TRUE(lt("2.9.1", "2.10.0"));
  EXPECT_TRUE(lt("2.6.0-848", "2.6.0-900"));
  EXPECT_EQ(version_key("2.06"), version_key("2.6"));
  // Numbers beyond 64 bits still order by value.
  EXPECT_TRUE(lt("1.99999999999999999999", "1.100000000000000000000"));
  EXPECT_TRUE(lt("1.9223372036854775807", "1.9223372036854775808"));
  EXPECT_EQ(version_key("1.000000000000000000000000007"), version_key("1.7"));
}
