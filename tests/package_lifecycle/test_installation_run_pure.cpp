// The installation run's pure parts: file name and version from a link, the
// shell words and the installer command, the printed codes map, the
// architecture rule and the version check.
#include <gtest/gtest.h>

#include "package_lifecycle/installation_run.h"
#include "remote/probe.h"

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

// The report's file name and the run's package file are one reading of the
// link: they once split an encoded slash differently ("a/b.deb" against
// "b.deb").
TEST(DebBasename, AgreesWithTheReportsFileName) {
  for (const char* url : {"https://h/x/a%2Fb.deb", "https://h/a%2F%2Fb.deb?x=%2F", "https://h/dir%2F"}) {
    const auto file = release_file_name(url);
    ASSERT_TRUE(file) << url;
    EXPECT_EQ(file->find('/'), std::string::npos) << url;
    EXPECT_EQ(deb_basename(url), link_ends_with_deb(*file) ? *file : "module.deb") << url;
  }
  EXPECT_EQ(release_file_name("https://h/x/a%2Fb.deb"), "b.deb");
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
  // Left bare, an empty word would vanish from the command line and shift the arguments after it.
  EXPECT_EQ(shell_word(""), "''");
  EXPECT_EQ(shell_word("a b"), "'a b'");
  // Nothing can be escaped inside single quotes, so the word is closed, the quote is added in
  // double quotes, and the word is reopened: 'it' then "'" then 's'.
  EXPECT_EQ(shell_word("it's"), "'it'\"'\"'s'");
  // Inside single quotes the shell expands no substitution and ends no command, so these
  // characters stay plain text.
  EXPECT_EQ(shell_word("$(reboot);`x`&|"), "'$(reboot);`x`&|'");
  // Letters outside ASCII count as needing quotes, so a Cyrillic name kept by deb_basename reaches
  // the shell quoted.
  EXPECT_EQ(shell_word("/tmp/модуль.deb"), "'/tmp/модуль.deb'");
}

TEST(InstallerCommand, SudoAndRoot) {
  EXPECT_EQ(installer_command("/tmp/ubuntu22_regime_2.6.0-848_amd64.deb", true),
            "sudo -S bash -c 'export DEBIAN_FRONTEND=readline; apt-get install -y "
            "/tmp/ubuntu22_regime_2.6.0-848_amd64.deb; echo __APT_RC__:$?; apt-get -f install -y; "
            "echo __FIX_RC__:$?; dpkg --configure -a; echo __CFG_RC__:$?'");
  EXPECT_EQ(installer_command("/tmp/a.deb", false).rfind("bash -c 'export DEBIAN_FRONTEND", 0), 0u);
  // apt's own lock wait on the first apt-get step only: the later ones do
  // not wait for it again.
  EXPECT_EQ(installer_command("/tmp/a.deb", false, 120),
            "bash -c 'export DEBIAN_FRONTEND=readline; apt-get install -y -o DPkg::Lock::Timeout=120 "
            "/tmp/a.deb; echo __APT_RC__:$?; apt-get -f install -y; "
            "echo __FIX_RC__:$?; dpkg --configure -a; echo __CFG_RC__:$?'");
  // With a run token: a process group of its own in the foreground of the
  // terminal, the token in its environment, and a stopped step ends the line.
  EXPECT_EQ(installer_command("/tmp/a.deb", true, 0, "0123abcd"),
            "sudo -S perl -MPOSIX -e 'setpgid(0, 0); if (-t STDIN) { $SIG{TTOU} = \"IGNORE\"; "
            "tcsetpgrp(0, getpgrp()); $SIG{TTOU} = \"DEFAULT\"; } exec @ARGV or die \"$ARGV[0]: $!\\n\"' "
            "env TAVRIX_INSTALL_RUN=0123abcd bash -c 'export DEBIAN_FRONTEND=readline; "
            "trap '\"'\"'exit 130'\"'\"' INT TERM HUP; apt-get install -y /tmp/a.deb; echo __APT_RC__:$?; "
            "apt-get -f install -y; echo __FIX_RC__:$?; dpkg --configure -a; echo __CFG_RC__:$?'");
  // A path that needs quoting is quoted inside the quoted inner command.
  EXPECT_EQ(installer_command("/tmp/модуль.deb", false),
            "bash -c 'export DEBIAN_FRONTEND=readline; apt-get install -y '\"'\"'/tmp/модуль.deb'"
            "\"'\"'; echo __APT_RC__:$?; apt-get -f install -y; echo __FIX_RC__:$?; dpkg "
            "--configure -a; echo __CFG_RC__:$?'");
}

TEST(FormatCodes, EveryStepNamedInItsOrder) {
  EXPECT_EQ(format_codes({}), "{'__APT_RC__': —, '__FIX_RC__': —, '__CFG_RC__': —}");
  EXPECT_EQ(format_codes({{"__APT_RC__", 0}, {"__FIX_RC__", 0}, {"__CFG_RC__", 0}}),
            "{'__APT_RC__': 0, '__FIX_RC__': 0, '__CFG_RC__': 0}");
  EXPECT_EQ(format_codes({{"__FIX_RC__", 100}, {"__APT_RC__", 1}}),
            "{'__APT_RC__': 1, '__FIX_RC__': 100, '__CFG_RC__': —}");
}

TEST(InstallerState, ProcessesLeftAndTheLock) {
  const InstallerState none = parse_installer_state("L free\n");
  EXPECT_TRUE(none.left.empty());
  EXPECT_TRUE(none.lock_holders.empty());
  EXPECT_TRUE(none.lock_known);
  const InstallerState some = parse_installer_state("P 4242 dpkg\nP 4250 frontend\nL 4242 dpkg\n");
  EXPECT_EQ(process_list_text(some.left), "dpkg (4242), frontend (4250)");
  EXPECT_EQ(process_list_text(some.lock_holders), "dpkg (4242)");
  EXPECT_FALSE(parse_installer_state("L unknown\n").lock_known);
  // A cut answer says nothing about the lock.
  EXPECT_FALSE(parse_installer_state("P 1 apt-get\n").lock_known);
  EXPECT_EQ(fresh_run_token().size(), 16u);
  EXPECT_NE(fresh_run_token(), fresh_run_token());
}

// A mismatch needs a recognised architecture on both sides. The reported one is trimmed and
// compared without regard to case, with x86_64 equal to amd64 and aarch64 to arm64. Where either
// side is unknown, as with "armhf", empty output or "module.deb", the answer is false.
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

// Success needs dpkg's "installed" state and a version equal in Debian's
// order; a substring (2.6.0-8 in 2.6.0-848) or a half-configured package
// used to pass.
TEST(InstallationVerified, FullyInstalledAndEqualVersion) {
  // The third status word decides, so a held package passes as long as it is "installed". The
  // epoch is ignored in one direction: an expected "2.6.0-848" accepts "1:2.6.0-848", but an
  // expected epoch missing from the installed version fails. With an empty expected version or
  // status there is nothing to confirm, and the result is false.
  const struct {
    const char* expected;
    const char* status;
    const char* installed;
    bool ok;
  } cases[] = {
      {"2.6.0-848", "install ok installed", "2.6.0-848", true},
      {"2.6.0-848", "hold ok installed", "2.6.0-848", true},
      {"2.6.0-848", "install ok installed", "1:2.6.0-848", true},  // file names carry no epoch
      {"2.6.0-848", "install ok installed", "2.6.00-848", true},   // numbers compare as numbers
      {"1:2.6.0-848", "install ok installed", "2.6.0-848", false},
      {"2.6.0-8", "install ok installed", "2.6.0-848", false},
      {"2.6.0-848", "install ok installed", "2.6.0-848ubuntu1", false},
      {"2.6.0-848", "install ok installed", "2.6.0-849", false},
      {"2.6.0-848", "install ok half-configured", "2.6.0-848", false},
      {"2.6.0-848", "install ok unpacked", "2.6.0-848", false},
      {"2.6.0-848", "install reinstreq half-installed", "2.6.0-848", false},
      {"2.6.0-848", "deinstall ok config-files", "2.6.0-848", false},
      {"", "install ok installed", "2.6.0-848", false},
      {"2.6.0-848", "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installation_verified(c.expected, c.status, c.installed), c.ok)
        << c.expected << " / " << c.status << " / " << c.installed;
}

// A tilde sorts before even the end of the string, so "1.0~rc1" is older than "1.0". Digit runs
// compare by value: 848 beats 99, and "01" equals "1". The epoch outweighs the rest, which puts
// "1:0.1" above "9.9".
TEST(DebianVersionOrder, LikeDpkg) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"2.6.0-848", "2.6.0-848", 0}, {"2.6.0-848", "2.6.0-99", 1}, {"1.0~rc1", "1.0", -1},
      {"1.0", "1.0-1", -1},          {"1.0a", "1.0", 1},           {"1.0+b1", "1.0", 1},
      {"1:0.1", "9.9", 1},           {"1.01", "1.1", 0},           {"1.0~~", "1.0~", -1},
  };
  for (const auto& c : cases) {
    const int r = compare_debian_versions(c.a, c.b);
    // The checks rely on the sign of the result, not its size: a positive r gives 1 - 0 = 1, a
    // negative one 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(PackageStatus, StateShownBesideTheVersion) {
  // The output is the status words, a tab, then the version. A removed package whose configuration
  // files remain still reports a version, yet must be shown as not installed.
  const struct {
    const char* output;
    const char* shown;
    bool fully;
  } cases[] = {
      {"install ok installed\t2.6.0-848", "2.6.0-848", true},
      {"install ok half-configured\t2.6.0-900\n", "2.6.0-900 (не настроен)", false},
      {"install ok unpacked\t2.6.0-900", "2.6.0-900 (распакован, не настроен)", false},
      {"install reinstreq half-installed\t2.6.0-900", "2.6.0-900 (требует переустановки)", false},
      {"deinstall ok config-files\t2.6.0-848", "Не установлен", false},
      {"unknown ok not-installed\t", "Не установлен", false},
      {"not installed\n", "Не установлен", false},
      {"", "Не установлен", false},
      {"install ok triggers-pending\t2.6.0-848", "2.6.0-848 (ожидает триггеров)", false},
      {"hold ok installed\t2.6.0-848", "2.6.0-848", true},
      // No status words: nothing says the package is installed.
      {"2.6.0-848", "2.6.0-848 (состояние неизвестно)", false},
  };
  for (const auto& c : cases) {
    const PackageStatus st = parse_package_status(c.output);
    EXPECT_EQ(st.shown_version(), c.shown) << c.output;
    // Checked apart from the text, since a package awaiting triggers shows its version but is not
    // fully installed.
    EXPECT_EQ(st.fully_installed(), c.fully) << c.output;
  }
}

TEST(DownloadLinkAndFolder, HttpsOnlyAndPlainPaths) {
  EXPECT_TRUE(secure_download_link("https://example.ru/a.deb"));
  // Leading space and the case of the scheme do not matter.
  EXPECT_TRUE(secure_download_link(" HTTPS://example.ru/a.deb"));
  EXPECT_FALSE(secure_download_link("http://example.ru/a.deb"));
  EXPECT_FALSE(secure_download_link("ftp://example.ru/a.deb"));
  // The line feed that ends the command's output is stripped; an empty result means the path was
  // refused.
  EXPECT_EQ(private_folder_from("/tmp/tavrix-regime.AbC123xyz0\n"), "/tmp/tavrix-regime.AbC123xyz0");
  EXPECT_EQ(private_folder_from(""), "");
  // A relative path would depend on the remote working directory.
  EXPECT_EQ(private_folder_from("tmp/x"), "");
  EXPECT_EQ(private_folder_from("/tmp/x y"), "");
  // Every character here is acceptable, but ".." leads out of the folder that the path seems to
  // name.
  EXPECT_EQ(private_folder_from("/tmp/../etc"), "");
  EXPECT_EQ(remote_deb_path("a.deb", "/tmp/tavrix-regime.1"), "/tmp/tavrix-regime.1/a.deb");
}
