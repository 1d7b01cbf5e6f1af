/*
 * Turns version texts into keys whose parts compare as numbers of any length. version_key cuts the
 * text, piece_value reads each piece, and from_digits strips the leading zeros that would break
 * the comparison, which ranks numbers by digit count first. Whole keys compare part by part as
 * vectors do, so {2, 6} sorts below {2, 6, 0}.
 */
#include "core/version_key.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <limits>

#include "platform/text.h"

namespace tavrix {

VersionKeyPart::VersionKeyPart(long long v) {
  if (v < 0) return;  // every negative value stands for "not a number"
  number_ = true;
  digits_ = std::to_string(v);
}

VersionKeyPart VersionKeyPart::from_digits(std::string ascii_digits) {
  VersionKeyPart p;
  p.number_ = true;
  const size_t nz = ascii_digits.find_first_not_of('0');
  // "007" becomes "7"; "000" has no nonzero digit and becomes "0".
  p.digits_ = nz == std::string::npos ? "0" : ascii_digits.substr(nz);
  return p;
}

long long VersionKeyPart::value() const {
  if (!number_) return -1;
  constexpr auto kMax = std::numeric_limits<long long>::max();
  // The largest long long has 19 digits, and even nineteen nines fit the unsigned sum, so the loop
  // cannot overflow before the final clamp.
  if (digits_.size() > 19) return kMax;
  unsigned long long v = 0;
  for (char c : digits_) v = v * 10 + static_cast<unsigned>(c - '0');
  return v > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(v);
}

std::strong_ordering VersionKeyPart::operator<=>(const VersionKeyPart& o) const {
  // A piece that is not a number sorts below every number, zero included: "1.x" comes before
  // "1.0".
  if (number_ != o.number_) return number_ ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!number_) return std::strong_ordering::equal;
  // Without leading zeros the longer number is the larger: 848 beats 99, though as text "848"
  // sorts first. At equal length text order is numeric order.
  if (digits_.size() != o.digits_.size()) return digits_.size() <=> o.digits_.size();
  const int c = digits_.compare(o.digits_);
  return c < 0 ? std::strong_ordering::less
               : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::ostream& operator<<(std::ostream& os, const VersionKeyPart& p) { return os << p.text(); }

namespace {

bool ascii_space(char c) { return (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= ' '); }

VersionKeyPart piece_value(std::string_view piece) {
  // Pure ASCII pieces (nearly all of them) need no Unicode tables.
  if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    while (!piece.empty() && ascii_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && ascii_space(piece.back())) piece.remove_suffix(1);
    // One sign only: "+5" is 5, while "++5" and a lone "+" give -1.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    return VersionKeyPart::from_digits(std::string(piece));
  }
  const QString t = to_q(trim(piece));
  const auto cps = t.toUcs4();
  qsizetype i = 0;
  if (i < cps.size() && cps[i] == U'+') ++i;
  if (i == cps.size()) return {};
  std::string digits;
  for (; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // Decimal digits of every script count (Nd), but not superscripts or
    // other numerals that merely have a numeric value.
    if (QChar::category(c) != QChar::Number_DecimalDigit) return {};
    const int d = QChar::digitValue(c);
    if (d < 0 || d > 9) return {};
    digits += static_cast<char>('0' + d);
  }
  return VersionKeyPart::from_digits(std::move(digits));
}

}  // namespace

VersionKey version_key(std::string_view version) {
  VersionKey key;
  size_t start = 0;
  // Runs one step past the end to flush the last piece, so an empty version still yields one part,
  // -1.
  for (size_t i = 0; i <= version.size(); ++i) {
    if (i == version.size() || version[i] == '.' || version[i] == '-' || version[i] == '_') {
      key.push_back(piece_value(version.substr(start, i - start)));
      start = i + 1;
    }
  }
  return key;
}

}  // namespace tavrix
