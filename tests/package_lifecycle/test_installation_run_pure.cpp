// The installation run's pure parts: file name and version from a link, the
// shell words and the installer command, the printed codes map, the
// architecture rule and the version check.
#include <gtest/gtest.h>

#include "package_lifecycle/installation_run.h"

using namespace tavrix;

TEST(DebBasename, FromLinks) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://markirovka.crpt.ru/upload/ubuntu22_regime_2.6.0-848_amd64.deb",
       "ubuntu22_regime_2.6.0-848_amd64.deb"},
      // Query and fragment are not part of the path.
      {"https://h/x/regime_2.7.0-1_arm64.deb?x=1#top", "regime_2.7.0-1_arm64.deb"},
      {"https://h/upload/download", "module.deb"},
      {"https://h/", "module.deb"},
      {"https://h", "module.deb"},
      {"https://h/a/REGIME.DEB", "REGIME.DEB"},
      // A percent-encoded space and other characters become "_".
      {"https://h/a/my%20regime%3B(1).deb", "my_regime__1_.deb"},
      // Cyrillic letters stay; a slash encoded in the last component splits it.
      {"https://h/%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C_2.6.0-1.deb", "модуль_2.6.0-1.deb"},
      {"https://h/a%2Fb.deb", "b.deb"},
      // An invalid percent sequence is replaced, then made "_".
      {"https://h/x%FF.deb", "x_.deb"},
      {"/tmp/local.deb", "local.deb"},
      {"", "module.deb"},
  };
  for (const auto& c : cases) EXPECT_EQ(deb_basename(c.url), c.name) << c.url;
}

TEST(ExpectedVersion, FromFileNames) {
  const struct {
    const char* name;
    const char* version;
  } cases[] = {
      {"ubuntu22_regime_2.6.0-848_amd64.deb", "2.6.0-848"},
      {"regime_2.6_amd64.deb", "2.6"},
      {"regime_1.2.3.4.5_amd64.deb", "1.2.3.4"},
      {"ubuntu22_regime_amd64.deb", ""},
      {"module.deb", ""},
      {"regime_3.0-7-2.deb", "3.0-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(expected_version_from_name(c.name), c.version) << c.name;
}

TEST(ShellWord, PosixSingleQuoteRule) {
  EXPECT_EQ(shell_word("/tmp/ubuntu22_regime_2.6.0-848_amd64.deb"),
            "/tmp/ubuntu22_regime_2.6.0-848_amd64.deb");
  EXPECT_EQ(shell_word("https://h:8443/a,b@c%20+d=e"), "https://h:8443/a,b@c%20+d=e");
  EXPECT_EQ(shell_word(""), "''");
  EXPECT_EQ(shell_word("a b"), "'a b'");
  EXPECT_EQ(shell_word("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(shell_word("$(reboot);`x`&|"), "'$(reboot);`x`&|'");
  EXPECT_EQ(shell_word("/tmp/модуль.deb"), "'/tmp/модуль.deb'");
}

TEST(InstallerCommand, SudoAndRoot) {
  EXPECT_EQ(installer_command("/tmp/ubuntu22_regime_2.6.0-848_amd64.deb", true),
            "sudo -S bash -c 'export DEBIAN_FRONTEND=readline; apt-get install -y "
            "/tmp/ubuntu22_regime_2.6.0-848_amd64.deb; echo __APT_RC__:$?; apt-get -f install -y; "
            "echo __FIX_RC__:$?; dpkg --configure -a; echo __CFG_RC__:$?'");
  EXPECT_EQ(installer_command("/tmp/a.deb", false).rfind("bash -c 'export DEBIAN_FRONTEND", 0), 0u);
  // A path that needs quoting is quoted inside the quoted inner command.
  EXPECT_EQ(installer_command("/tmp/модуль.deb", false),
            "bash -c 'export DEBIAN_FRONTEND=readline; apt-get install -y '\"'\"'/tmp/модуль.deb'"
            "\"'\"'; echo __APT_RC__:$?; apt-get -f install -y; echo __FIX_RC__:$?; dpkg "
            "--configure -a; echo __CFG_RC__:$?'");
}

TEST(FormatCodes, InMapOrder) {
  EXPECT_EQ(format_codes({}), "{}");
  EXPECT_EQ(format_codes({{"__APT_RC__", 0}, {"__FIX_RC__", 0}, {"__CFG_RC__", 0}}),
            "{'__APT_RC__': 0, '__FIX_RC__': 0, '__CFG_RC__': 0}");
  EXPECT_EQ(format_codes({{"__FIX_RC__", 100}, {"__APT_RC__", 1}}),
            "{'__FIX_RC__': 100, '__APT_RC__': 1}");
}

TEST(ArchMismatch, Rule) {
  const struct {
    const char* arch;
    const char* name;
    bool mismatch;
  } cases[] = {
      {"amd64\n", "regime_2.6.0-1_arm64.deb", true},
      {" X86_64 \n", "regime_2.6.0-1_AARCH64.deb", true},
      {"arm64", "regime_2.6.0-1_amd64.deb", true},
      {"aarch64", "regime_x86_64.deb", true},
      {"amd64", "regime_2.6.0-1_amd64.deb", false},
      {"arm64", "regime_2.6.0-1_arm64.deb", false},
      {"armhf", "regime_2.6.0-1_amd64.deb", false},
      {"", "regime_2.6.0-1_arm64.deb", false},
      {"amd64", "module.deb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(arch_mismatch(c.arch, c.name), c.mismatch) << c.arch << " / " << c.name;
}

TEST(InstallationVerified, ExpectedInsideInstalled) {
  EXPECT_TRUE(installation_verified("2.6.0-848", "2.6.0-848"));
  EXPECT_TRUE(installation_verified("2.6.0-848", "1:2.6.0-848ubuntu1"));
  EXPECT_FALSE(installation_verified("2.6.0-848", "Не установлен"));
  EXPECT_FALSE(installation_verified("", "2.6.0-848"));
  EXPECT_FALSE(installation_verified("2.6.0-848", ""));
}
