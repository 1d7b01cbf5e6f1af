/*
 * Parses and prints JSON with nlohmann's library, keeping the exact digits of integers beyond 64
 * bits and limiting the nesting depth. The parser stores such an integer as a binary value with
 * its own subtype, and the writer here prints the digits back as a plain number. These values must
 * therefore be printed through this writer, since nlohmann's dump would show them as a binary
 * object. File contents pass encoding checks before the common parser, and failures come back as
 * nullopt with an optional error text.
 */
#include "platform/json.h"

#include "platform/text.h"

namespace tavrix {

namespace {

// A number's text without a fraction or an exponent: an integer that
// nlohmann hands over as a double only because it does not fit 64 bits.
bool integral_text(const std::string& s) {
  // 18446744073709551616 (2^64) passes; "1.0" and "1e3" do not and stay doubles.
  if (s.empty()) return false;
  return s.find_first_of(".eE") == std::string::npos;
}

// The DOM builder, except that integers beyond 64 bits keep their digits.
class DigitKeepingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // The true lets the base class throw on bad input, which parse_json catches for its message.
  explicit DigitKeepingSax(Json& result) : Base(result, true) {}
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    if (!integral_text(text)) return Base::number_float(value, text);
    Json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kBigIntegerSubtype);
    return Base::binary(digits);
  }
};

// One value in nlohmann's own layout (`indent` < 0: compact), big integers
// as digits.
void write(std::string& out, const Json& v, int indent, int depth) {
  const bool pretty = indent >= 0;
  const auto newline = [&](int level) {
    // Returning here also keeps a negative indent out of the size computed below.
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<size_t>(level * indent), ' ');
  };
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        // Wrapping the key in a Json value borrows the library's quoting and escaping; invalid
        // UTF-8 is replaced instead of throwing.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += pretty ? ": " : ":";
        write(out, member, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write(out, e, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::binary:
      if (is_big_integer(v)) {
        out += big_integer_digits(v);
        return;
      }
      [[fallthrough]];
    default:
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

bool is_big_integer(const Json& v) {
  // The type is tested first because get_binary throws on other types.
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kBigIntegerSubtype;
}

std::string big_integer_digits(const Json& v) {
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// Only counts brackets outside strings and leaves syntax to the parser: "[[" has depth 2.
bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // Stray closing brackets must not push the count below zero, or they would make room for
        // deeper nesting later.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

std::optional<Json> parse_json(std::string_view text, std::string* error) {
  // Checked before parsing because write recurses once per level.
  if (!json_depth_within(text)) {
    if (error) *error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  Json result;
  DigitKeepingSax sax(result);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &sax)) return result;
    if (error) *error = "invalid JSON";
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  }
  return std::nullopt;
}

std::string dump_json(const Json& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string dump_file_json(const Json& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

std::optional<Json> parse_file_json(std::string_view bytes, std::string* error) {
  // Refused explicitly, because a byte-order mark is valid UTF-8 and nlohmann's parser would skip
  // it silently.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    if (error) *error = "byte-order mark at the start of the file";
    return std::nullopt;
  }
  if (!is_valid_utf8(bytes)) {
    if (error) *error = "the file is not valid UTF-8";
    return std::nullopt;
  }
  return parse_json(bytes, error);
}

// Strings come without quotes or escapes, so the number 5 and the string "5" give the same text.
std::string json_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return dump_json(v);
}

bool json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    // Only the empty string is false; "0" and "false" count as true.
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    // Big integers arrive here as binary values; being too large for 64 bits, they cannot be zero.
    default: return true;
  }
}

}  // namespace tavrix
