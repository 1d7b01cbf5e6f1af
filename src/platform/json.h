// JSON as the program keeps it: member order preserved, written in the
// files' layout (two-space indent, raw non-ASCII, no final line break).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

using Json = nlohmann::ordered_json;

// Integers too large for 64 bits keep their digits: the parsers below hold
// them as a binary value of subtype kBigIntegerSubtype whose bytes are the
// integer as written (an optional minus sign and decimal digits), and the
// writers below write those digits back as a JSON number. nlohmann's own
// parser would turn them into doubles and lose digits.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x42;
bool is_big_integer(const Json& value);
// The digits of a big integer (its minus sign included).
std::string big_integer_digits(const Json& value);

// Compact JSON text (no blanks), non-ASCII characters as themselves, big
// integers as their digits. Invalid UTF-8 inside strings is replaced.
std::string dump_json(const Json& value);

// The files' layout. Invalid UTF-8 inside strings is replaced, never thrown.
std::string dump_file_json(const Json& value);

// The deepest nesting of arrays and objects accepted from outside. Copying,
// printing and writing a value recurse once per level, so a deeper document
// (a few kilobytes of "[[[[...") would use up the stack; it is refused as
// invalid JSON instead.
inline constexpr int kMaxJsonDepth = 512;

// Whether the arrays and objects of a JSON text nest no deeper than
// `max_depth` (brackets inside strings do not count). Linear, no allocation.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// Parses JSON text (big integers kept). nullopt, with the reason in *error,
// when it is not valid JSON or nests deeper than kMaxJsonDepth; invalid
// UTF-8 inside strings is an error too. Never throws.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);

// Parses a whole file's bytes. Fails (nullopt, with the reason in *error) on
// invalid UTF-8, a byte-order mark or invalid JSON (too deep a nesting
// included).
std::optional<Json> parse_file_json(std::string_view bytes, std::string* error = nullptr);

// A value as a text: the string itself, "" for null, else its compact JSON.
std::string json_text(const Json& value);

// The truth rule: false, null, 0, "", [] and {} are false; all else is true.
bool json_truthy(const Json& value);

}  // namespace tavrix
