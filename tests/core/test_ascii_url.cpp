// to_ascii_url: only an international host changes, everything else of the
// URL stays as written; a failure is one console line and the URL unchanged.
#include <gtest/gtest.h>

#include "core/ascii_url.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;

namespace {

const std::string kHost = "xn--e1afmkfd.xn--p1ai";  // пример.рф

}  // namespace

TEST(AsciiUrl, Conversions) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // ASCII hosts come back character for character, whatever else is odd.
      {"https://markirovka.crpt.ru/local-module/", "https://markirovka.crpt.ru/local-module/"},
      {"  https://xn--e1afmkfd.xn--p1ai:99999/x ", "  https://xn--e1afmkfd.xn--p1ai:99999/x "},
      {"https://Example.COM:22a/ß", "https://Example.COM:22a/ß"},
      {"mailto:иван@пример.рф", "mailto:иван@пример.рф"},  // no authority, no host
      {"/upload/файл.deb", "/upload/файл.deb"},
      // Only the host changes.
      {"https://user:pa%20ss@пример.рф:8443/путь/файл.deb?q=значение&a=1#якорь",
       "https://user:pa%20ss@" + kHost + ":8443/путь/файл.deb?q=значение&a=1#якорь"},
      {"https://ПРИМЕР.РФ/x", "https://" + kHost + "/x"},
      {"HTTPS://Пример.рф", "https://" + kHost},
      {"https://пример.рф/x?", "https://" + kHost + "/x"},
      {"https://пример.рф/x?#", "https://" + kHost + "/x"},
      {"https://пример.рф:0/", "https://" + kHost + "/"},
      {"https://пример.рф:/", "https://" + kHost + "/"},
      {"https://пример.рф:0080/", "https://" + kHost + ":80/"},
      {"https://пример.рф./", "https://" + kHost + "./"},
      {"https://пример。рф/", "https://" + kHost + "/"},  // U+3002 separates labels
      {"https://user@пример.рф/", "https://user@" + kHost + "/"},
      {"https://:pw@пример.рф/", "https://" + kHost + "/"},  // no user name: no user information
      {"https://a@b@пример.рф/", "https://a@b@" + kHost + "/"},  // the host follows the last "@"
      {" \x01\thttps://при\tмер.рф/a\n", "https://" + kHost + "/a"},
      {"https://straße.de/", "https://strasse.de/"},  // Nameprep: ß becomes ss
  };
  for (const auto& c : cases) {
    CaptureStdout out;
    EXPECT_EQ(to_ascii_url(c.in), c.out) << c.in;
    EXPECT_EQ(out.text(), "") << c.in;
  }
}

TEST(AsciiUrl, FailuresLeaveTheUrlAndSayWhyOnTheConsole) {
  const std::string long_label(64, 'a');
  const std::string failing[] = {
      "https://пример.рф:22a/x",
      "https://пример.рф:65536/",
      "https://пример.рф:-1/",
      "https://пример..рф/",                // empty label
      "https://" + long_label + ".рф/",     // label longer than 63
      "https://при\xE2\x84\x80мер.рф/",     // U+2100 would turn into "a/c" in the host
      "https://[пример.рф/",                // unbalanced bracket
      // A control character in the host: the IDNA library would stop at a
      // NUL and hand back a shorter, different host.
      std::string("https://evil.example\0.пример.рф/x", 41),
      "https://evil.example\x01.пример.рф/x",
      "https://при\x7Fмер.рф/",
      "https://при\xC2\x85мер.рф/",          // U+0085, a C1 control
      "https://user@evil.example\x1B.рф/",
      "https://evil.example\x1F/",            // an ASCII host too
  };
  for (const auto& url : failing) {
    CaptureStdout out;
    EXPECT_EQ(to_ascii_url(url), url);
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("to_ascii_url: ", 0), 0u) << url << " -> " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}
