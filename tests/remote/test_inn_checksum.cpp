// The INN's length and check digits.
#include <gtest/gtest.h>

#include "remote/inn_checksum.h"

using namespace tavrix;

TEST(InnChecksum, LengthAndCheckDigits) {
  // Real numbers of organisations and of a person, each with its check digits.
  for (const char* inn : {"7707083893", "7736050003", "500100732259", "0000000000", "000000000000"})
    EXPECT_EQ(inn_number_problem(QString::fromUtf8(inn)), std::nullopt) << inn;
  // One digit changed anywhere breaks the check (every position tried).
  for (const QString& good : {QStringLiteral("7707083893"), QStringLiteral("500100732259")}) {
    for (qsizetype i = 0; i < good.size(); ++i) {
      QString bad = good;
      bad[i] = QChar(u'0' + (good[i].unicode() - u'0' + 1) % 10);
      const auto problem = inn_number_problem(bad);
      ASSERT_TRUE(problem.has_value()) << bad.toStdString();
      EXPECT_EQ(*problem, QStringLiteral("Контрольные цифры ИНН «%1» не сходятся с остальными — вероятно, в номере "
                                         "опечатка.")
                              .arg(bad));
    }
  }
  for (const char* inn : {"1", "12345", "770708389", "77070838931", "7707083893123"})
    EXPECT_TRUE(inn_number_problem(QString::fromUtf8(inn))->startsWith(QStringLiteral("В ИНН «"))) << inn;
  EXPECT_EQ(*inn_number_problem(QStringLiteral("12345")),
            QStringLiteral("В ИНН «12345» 5 цифр, а у ИНН организации их 10, у ИНН предпринимателя или физического "
                           "лица — 12."));
}
