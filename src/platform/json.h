// JSON as the program keeps it: member order preserved, written in the
// files' layout (two-space indent, raw non-ASCII, no final line break).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

using Json = nlohmann::ordered_json;

// The files' layout. Invalid UTF-8 inside strings is replaced, never thrown.
std::string dump_file_json(const Json& value);

// Parses a whole file's bytes. Fails (nullopt, with the reason in *error) on
// invalid UTF-8, a byte-order mark or invalid JSON.
std::optional<Json> parse_file_json(std::string_view bytes, std::string* error = nullptr);

// A value as a text: the string itself, "" for null, else its compact JSON.
std::string json_text(const Json& value);

// The truth rule: false, null, 0, "", [] and {} are false; all else is true.
bool json_truthy(const Json& value);

}  // namespace tavrix
