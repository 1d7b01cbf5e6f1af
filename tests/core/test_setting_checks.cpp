// The settings tab's checks: Debian versions and https addresses.
#include <gtest/gtest.h>

#include "core/setting_checks.h"

using namespace tavrix;

TEST(SettingChecks, DebianVersions) {
  // "1.0-1-2" is valid because only the last hyphen starts the revision: the upstream part is
  // "1.0-1" and the revision "2".
  for (const char* v : {"2.6.0-848", "2.6.0", "1:2.6.0-848", "2.7.0~rc1-1", "2.6.0+dfsg-1ubuntu0.1", "0", "1.0-1-2"})
    EXPECT_TRUE(is_debian_version(v)) << v;
  // Most of these leave a part empty or put a wrong character in it: "2.6.0-" has no revision,
  // "-1" no upstream version, ":2.6" no epoch. The trailing line break is refused, not trimmed.
  for (const char* v : {"", "абв", "v2.6.0", "2.6.0-", "-1", ":2.6", "a:2.6", "2.6 0", "2.6.0-1_2", "2.6/0",
                        "1:", "2.6.0-848\n"})
    EXPECT_FALSE(is_debian_version(v)) << v;
  // Blank is no problem here, although is_debian_version refuses it: the manual version may be
  // left unset.
  EXPECT_EQ(manual_version_problem(""), std::nullopt);
  EXPECT_EQ(manual_version_problem("2.6.0-900"), std::nullopt);
  EXPECT_TRUE(manual_version_problem(QStringLiteral("абв")).has_value());
}

TEST(SettingChecks, HttpsAddresses) {
  // The scheme matches in either case, and a blank address is accepted as well.
  for (const char* a : {"", "https://markirovka.crpt.ru/upload/x.deb", "HTTPS://h.example/v.json",
                        "https://[::1]:8443/v.json", "https://маркировка.рф/x.deb", "https://user@h.example/x"})
    EXPECT_EQ(https_address_problem(QString::fromUtf8(a)), std::nullopt) << a;
  // The whole message is compared. The first address has both a blank and no https scheme, so it
  // also fixes that blanks are reported first.
  const struct {
    const char* address;
    QString reason;
  } bad[] = {
      {"не ссылка", QStringLiteral("В адресе не должно быть пробелов.")},
      {"http://h.example/x.deb",
       QStringLiteral("Нужен адрес, начинающийся с https:// — по другим адресам загрузка не защищена.")},
      {"h.example/x.deb",
       QStringLiteral("Нужен адрес, начинающийся с https:// — по другим адресам загрузка не защищена.")},
      {"https:///x.deb", QStringLiteral("В адресе нет имени сервера: нужно https://сервер/путь.")},
      {"https:x.deb", QStringLiteral("В адресе нет имени сервера: нужно https://сервер/путь.")},
      {"https://[::1/x", QStringLiteral("Адрес записан с ошибкой (непарные квадратные скобки).")},
  };
  for (const auto& b : bad) EXPECT_EQ(https_address_problem(QString::fromUtf8(b.address)), b.reason) << b.address;
}
