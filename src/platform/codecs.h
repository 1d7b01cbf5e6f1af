// Strict decoders of byte strings into UTF-8 text. A decoder either
// converts every byte or refuses the whole input: no replacement
// characters, no dropped bytes (for lossy UTF-8 see utf8_lossy in text.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// Whether the bytes are valid UTF-8 (the rule of is_valid_utf8 in text.h,
// fast over long runs of ASCII).
bool utf8_valid(std::string_view bytes);

// The bytes themselves when they are valid UTF-8.
std::optional<std::string> decode_utf8_strict(std::string_view bytes);

// Windows-1251 (Cyrillic) to UTF-8 through iconv. Byte 0x98 has no
// character in this code page, so any input holding it is refused.
std::optional<std::string> decode_windows1251(std::string_view bytes);

// The same decoding by the program's own table of the code page, for
// platforms without iconv.
std::optional<std::string> decode_windows1251_table(std::string_view bytes);

// Any character set iconv knows, strictly; nullopt when the set is unknown
// or a byte sequence has no character in it.
std::optional<std::string> decode_strict(std::string_view bytes, const char* charset);

}  // namespace tavrix
