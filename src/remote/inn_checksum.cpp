/*
 * Checks a taxpayer number by arithmetic alone and returns either nothing or a Russian sentence
 * for the user. The characters are tested first, because the later steps subtract u'0' without
 * looking.
 */
#include "remote/inn_checksum.h"

#include <array>

namespace tavrix {

namespace {

// The check digit over the first weights.size() digits: the weighted sum
// modulo 11, then modulo 10.
template <size_t N>
int check_digit(const QString& d, const std::array<int, N>& weights) {
  int sum = 0;
  for (size_t i = 0; i < N; ++i) sum += weights[i] * (d[static_cast<qsizetype>(i)].unicode() - u'0');
  // The second modulo turns a remainder of 10 into 0. For 123456789 the weighted sum is 279, 279 %
  // 11 is 4, so 1234567894 passes.
  return sum % 11 % 10;
}

int digit_at(const QString& d, qsizetype i) { return d[i].unicode() - u'0'; }

}  // namespace

std::optional<QString> inn_number_problem(const QString& d) {
  for (QChar c : d)
    if (c < u'0' || c > u'9') return QStringLiteral("ИНН «%1» должен состоять из цифр 0–9.").arg(d);
  if (d.size() == 10) {
    if (check_digit(d, std::array<int, 9>{2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit_at(d, 9)) return std::nullopt;
  } else if (d.size() == 12) {
    // The second sum runs over eleven digits, including the check digit just verified.
    if (check_digit(d, std::array<int, 10>{7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit_at(d, 10) &&
        check_digit(d, std::array<int, 11>{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == digit_at(d, 11))
      return std::nullopt;
  } else {
    return QStringLiteral("В ИНН «%1» %2 цифр, а у ИНН организации их 10, у ИНН предпринимателя или "
                          "физического лица — 12.")
        .arg(d)
        .arg(d.size());
  }
  return QStringLiteral("Контрольные цифры ИНН «%1» не сходятся с остальными — вероятно, в номере опечатка.")
      .arg(d);
}

}  // namespace tavrix
