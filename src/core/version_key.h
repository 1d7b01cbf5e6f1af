// Ordering of dotted version texts ("2.6.0-848", "1.11").
#pragma once

#include <compare>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// One element of a version key: -1 for a piece that is not a number, else
// the number's value. Numbers of any length compare exactly (they are held
// as their digits without leading zeros), so a 30-digit build number still
// orders correctly.
class VersionKeyPart {
 public:
  VersionKeyPart() = default;  // -1
  VersionKeyPart(long long v);  // NOLINT: implicit, so keys read as {2, 6, 0, 848}
  static VersionKeyPart from_digits(std::string ascii_digits);

  bool is_number() const { return number_; }
  // The value; saturates at the largest long long for longer numbers.
  long long value() const;
  std::string text() const { return number_ ? digits_ : "-1"; }

  std::strong_ordering operator<=>(const VersionKeyPart& o) const;
  bool operator==(const VersionKeyPart& o) const = default;

 private:
  bool number_ = false;
  std::string digits_;  // ASCII digits, no leading zeros ("0" for zero)
};

using VersionKey = std::vector<VersionKeyPart>;

// Splits at ".", "-" and "_"; each piece that is, after trimming white
// space, an optional "+" and decimal digits (of any script) is its number,
// every other piece (the empty one included) is -1. Never fails.
VersionKey version_key(std::string_view version);

std::ostream& operator<<(std::ostream& os, const VersionKeyPart& p);

}  // namespace tavrix
