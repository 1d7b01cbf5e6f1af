// Whether the installer's output is waiting for a password. The answer the
// user types then is a secret: the log window masks it while it is typed,
// and no log (the window's or a saved one) ever carries it.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// True when the output's last line, with terminal control sequences left
// out, asks for a password: it names one ("password", "пароль",
// "passphrase", any letter case) and ends in ":" or "?" (trailing blanks
// aside). Examples: "[sudo] password for admin: ", "\e[4mRegime admin
// password:\e[24m ", "Пароль: ". Output that ends with a line break asks
// nothing.
bool is_password_question(std::string_view output);

// The text shown instead of a secret answer.
inline constexpr const char* kSecretMask = "******";

// `text` with every occurrence of `secret` (when not empty) replaced by
// kSecretMask.
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace tavrix
