/*
 * Turns a parsed JSON value into display text in one recursive walk, form(), whose flag says
 * whether the value stands inside an array or object. Both public entry points start that walk and
 * differ in the flag alone, so a text keeps its raw characters at the top and is quoted and
 * escaped once nested. Object keys and nested texts are decoded code point by code point and
 * written back as UTF-8 or as an escape, while floating-point numbers get a layout of their own.
 * No state is kept between calls.
 */
#include "code_check/printed_form.h"

#include <QChar>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavrix {

namespace {

// Decodes one UTF-8 sequence at s[i]; the input comes from parsed JSON and
// is valid, but a broken byte is passed on as U+FFFD rather than trusted.
char32_t next_code_point(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The leading byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, and a
  // stray continuation byte gives 0. Every path moves i forward, which is what ends the loop in
  // quoted().
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Drops the length bits, then each further byte adds six bits: C3 A9 gives 3, then (3 << 6) |
  // 0x29 = U+00E9.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// The inverse of next_code_point: U+20AC is below 0x10000 and so becomes the three bytes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Printable: every character but controls, format characters, surrogates,
// private-use and unassigned ones, and separators other than the blank.
bool printable(char32_t c) {
  // The blank has to pass before the switch, because its category, Separator_Space, is refused
  // there together with the no-break space, which prints as \xa0.
  if (c == U' ') return true;
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

std::string quoted(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", while a text holding
  // both kinds stays in single quotes and gets \' for each single one.
  const char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  for (size_t i = 0; i < s.size();) {
    const char32_t c = next_code_point(s, i);
    if (c == U'\\' || c == static_cast<char32_t>(q)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (!printable(c)) {
      char buf[16];
      if (c < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      else if (c < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  out += q;
  return out;
}

std::string form(const Json& v, bool element, int depth = 0) {
  // Parsed answers nest no deeper than kMaxJsonDepth; a value built some
  // other way is cut there rather than allowed to exhaust the stack.
  if (depth >= kMaxJsonDepth && (v.is_array() || v.is_object()) && !v.empty())
    return v.is_array() ? "[...]" : "{...}";
  switch (v.type()) {
    case Json::value_t::string:
      return element ? quoted(v.get_ref<const std::string&>()) : v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case Json::value_t::null:
      return "None";
    case Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return float_form(v.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ", ";
        first = false;
        out += form(e, true, depth + 1);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, val] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += quoted(key) + ": " + form(val, true, depth + 1);
      }
      return out + "}";
    }
    case Json::value_t::binary:
      // Must come before the plain dump: an integer carried in a binary value prints as its
      // digits, like the other numbers.
      if (is_big_integer(v)) return big_integer_digits(v);
      return dump_json(v);
    default:  // discarded: never produced by the parser
      return dump_json(v);
  }
}

}  // namespace

std::string float_form(double value) {
  if (std::isnan(value)) return "nan";
  // Infinities and NaN have to leave before this point's successors, since their text has no
  // exponent for the parsing below to find.
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as the same double, then laid out:
  // fixed notation for exponents -4 to 15, scientific beyond.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const size_t epos = sci.find('e');
  const int exp = std::stoi(sci.substr(epos + 1));
  // The digits without their point, so 1.2345e+02 leaves "12345" and exponent 2 for the layouts
  // below.
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;

  if (exp < -4 || exp >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    // At least two exponent digits: 1.5e-05 keeps its zero, and an exponent of 100 prints as
    // e+100.
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + e;
  }
  // Exponent -3 with digits "1" puts two zeros after the point: 0.001.
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  const size_t int_digits = static_cast<size_t>(exp) + 1;
  // Digits that end before the point are filled up with zeros, and ".0" marks the number as a
  // float: "1" with exponent 2 gives 100.0. Otherwise the point goes inside, as in 123.45.
  if (digits.size() <= int_digits) return sign + digits + std::string(int_digits - digits.size(), '0') + ".0";
  return sign + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

std::string printed_form(const Json& value) { return form(value, false); }

std::string element_form(const Json& value) { return form(value, true); }

}  // namespace tavrix
