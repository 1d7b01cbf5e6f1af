// Text helpers shared by every room: the program's white-space set, trimming,
// UTF-8 validation and lossy decoding.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

// The white-space set used wherever a text is trimmed or a rule speaks of
// white space: C0 separators and blanks, NEL, NBSP, the Unicode spaces, line
// and paragraph separators, NNBSP, MMSP and the ideographic space.
bool is_space(char32_t c);

// Removes characters of the white-space set at both ends only.
std::string trim(std::string_view utf8);
QString trim(const QString& text);

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, dropping every byte that is not part of a valid sequence.
std::string utf8_lossy(std::string_view bytes);

// A byte count as limits are named in messages: "32 МиБ", "512 КиБ", "100 байт".
std::string byte_size_text(std::uint64_t bytes);

inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString to_q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace tavrix
