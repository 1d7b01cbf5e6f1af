// The printed form of JSON values, as both checks show them.
#include <gtest/gtest.h>

#include "code_check/printed_form.h"

namespace tavrix {
namespace {

// Pairs a JSON text with its expected printed form. The text is parsed before it is printed, so
// each row exercises the parser and the printer together.
struct Case {
  const char* json;
  const char* printed;
};

// Integers and floats stay apart by how they were written: "-0" prints 0 while "-0.0" keeps its
// sign, and 1e2 prints 100.0. Floats switch to an exponent at both ends of the scale: 1e15 is
// written out but 1e16 becomes 1e+16, and 0.0001 stays while 0.00001 becomes 1e-05, the exponent
// having at least two digits.
TEST(PrintedForm, Table) {
  const Case cases[] = {
      // top-level texts stand as they are
      {R"("плain текст")", "плain текст"},
      {R"("it's")", "it's"},
      {R"("")", ""},
      {"true", "True"},
      {"false", "False"},
      {"null", "None"},
      {"0", "0"},
      {"-0", "0"},
      {"12345", "12345"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      // integers beyond 64 bits keep every digit
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {R"({"mrp": [123456789012345678901234567890, 1e29]})", "{'mrp': [123456789012345678901234567890, 1e+29]}"},
      // numbers written with a fraction or an exponent
      {"100.0", "100.0"},
      {"1e2", "100.0"},
      {"0.1", "0.1"},
      {"-0.0", "-0.0"},
      {"1.5", "1.5"},
      {"123.456", "123.456"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"0.000123", "0.000123"},
      {"0.0000123", "1.23e-05"},
      {"1e15", "1000000000000000.0"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"1e16", "1e+16"},
      {"1.5e16", "1.5e+16"},
      {"1e100", "1e+100"},
      {"-2.5e-7", "-2.5e-07"},
      {"123456789012345678.0", "1.2345678901234568e+17"},
      {"0.30000000000000004", "0.30000000000000004"},
      // arrays and objects, their elements in element form
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, 3]", "[1, 3]"},
      {R"(["a", "b"])", "['a', 'b']"},
      {R"({"k": 1})", "{'k': 1}"},
      {R"({"b": 1, "a": [true, null, 1.0]})", "{'b': 1, 'a': [True, None, 1.0]}"},
      {R"([[1, [2]], {"x": {"y": "z"}}])", "[[1, [2]], {'x': {'y': 'z'}}]"},
      {R"(["Молоко", "ÿ"])", "['Молоко', 'ÿ']"},
      // quotes: single by default, double when only single ones are inside
      {R"(["it's"])", R"(["it's"])"},
      {R"(["say \"hi\""])", R"(['say "hi"'])"},
      {R"(["both ' and \""])", R"(['both \' and "'])"},
      {R"(["back\\slash"])", R"(['back\\slash'])"},
      // line breaks, tabs and other non-printable characters escaped
      {R"(["a\nb\rc\td"])", R"(['a\nb\rc\td'])"},
      {R"(["\u001d01"])", R"(['\x1d01'])"},
      {R"(["\u007f\u00a0\u00ad"])", R"(['\x7f\xa0\xad'])"},
      {R"(["\u200b\u2028\ue000"])", R"(['\u200b\u2028\ue000'])"},
      {R"(["\ud83d\ude00 ok"])", "['😀 ok']"},
      {R"(["a b"])", "['a b']"},
      {R"({"ключ\n": "v"})", R"({'ключ\n': 'v'})"},
  };
  for (const Case& c : cases) {
    const std::optional<Json> v = parse_json(c.json);
    // An assertion, because the next line dereferences the optional. A text that fails to parse
    // ends the whole table, while a wrong printed form is recorded and the loop goes on.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(printed_form(*v), c.printed) << c.json;
  }
}

// At the top level the same text prints as a bare x. A number and null look alike in both forms.
TEST(PrintedForm, ElementFormQuotesTextsOnly) {
  EXPECT_EQ(element_form(Json("x")), "'x'");
  EXPECT_EQ(element_form(Json(2)), "2");
  EXPECT_EQ(element_form(Json(nullptr)), "None");
}

TEST(PrintedForm, FloatsReadBackExactly) {
  // Includes fractions with no finite binary form, the smallest and the largest positive finite
  // double, and 9.999e15, just below the point where exponents begin.
  for (double v : {0.1, 1.0 / 3, 2.0 / 3e-9, 6.02214076e23, 5e-324, 1.7976931348623157e308, 1e-4, 9.999e15}) {
    const std::string s = float_form(v);
    // Exact equality is intended: a text with too few digits would read back as a neighbouring
    // double.
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  // Reading back does not fix the spelling, since 4.94e-324 would also give the same double. These
  // two lines pin the short form.
  EXPECT_EQ(float_form(5e-324), "5e-324");
  EXPECT_EQ(float_form(1.7976931348623157e308), "1.7976931348623157e+308");
}

}  // namespace
}  // namespace tavrix
