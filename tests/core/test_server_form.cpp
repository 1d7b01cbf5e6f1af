// The add form's and the editor's validation.
#include <gtest/gtest.h>

#include "core/server_form.h"

using namespace tavrix;

TEST(ServerForm, ValidationTable) {
  struct Case {
    ServerForm in;
    QString error;  // empty when valid
    int port;
    QString name;
  };
  const QString nbsp = QString(QChar(0x00A0));
  const std::vector<Case> cases = {
      {{"", "10.0.0.1", "", "root", "pw"}, "", 22, "10.0.0.1"},
      {{" Склад ", " h ", " 22 ", " u ", " p "}, "", 22, "Склад"},
      {{"", "h", "+2222", "u", "p"}, "", 2222, "h"},
      {{"", "h", "1", "u", "p"}, "", 1, "h"},
      {{"", "h", "65535", "u", "p"}, "", 65535, "h"},
      {{"", "h", "0", "u", "p"}, kMsgPort, 0, ""},
      {{"", "h", "65536", "u", "p"}, kMsgPort, 0, ""},
      {{"", "h", "-22", "u", "p"}, kMsgPort, 0, ""},
      {{"", "h", "22a", "u", "p"}, kMsgPort, 0, ""},
      {{"", "h", "2 2", "u", "p"}, kMsgPort, 0, ""},
      {{"", "h", "+", "u", "p"}, kMsgPort, 0, ""},
      {{"", "h", "22", "u", "   "}, kMsgRequired, 0, ""},
      {{"", "h", "22", "u", nbsp + "\t"}, kMsgRequired, 0, ""},
      {{"", "", "22", "u", "p"}, kMsgRequired, 0, ""},
      {{"", "h", "22", "", "p"}, kMsgRequired, 0, ""},
      // Missing fields are reported before a bad port.
      {{"", "", "bad", "u", "p"}, kMsgRequired, 0, ""},
      // Control characters and direction marks: refused in the IP and the
      // login, taken out of the name (a line break becomes a blank).
      {{"", "10.6.0.3\n10.6.0.4", "", "u", "p"}, kMsgControlChars, 0, ""},
      {{"", "10.6.0.3", "", QStringLiteral("ro\u202Eot"), "p"}, kMsgControlChars, 0, ""},
      {{"", QString("h") + QChar(0) , "", "u", "p"}, kMsgControlChars, 0, ""},
      {{"", "h", "", QStringLiteral("u\u0085v"), "p"}, kMsgControlChars, 0, ""},
      {{QStringLiteral("\u2067Склад\r\n 2\x1b"), "h", "", "u", "p"}, "", 22, "Склад 2"},
      {{QStringLiteral("\u200E\t"), "h", "", "u", "p"}, "", 22, "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.port.toStdString() + " / " + c.in.password.toStdString());
    const auto r = validate_server_form(c.in);
    if (c.error.isEmpty()) {
      ASSERT_TRUE(std::holds_alternative<ValidServerForm>(r)) << std::get<QString>(r).toStdString();
      EXPECT_EQ(std::get<ValidServerForm>(r).port, c.port);
      EXPECT_EQ(std::get<ValidServerForm>(r).name, c.name);
    } else {
      ASSERT_TRUE(std::holds_alternative<QString>(r));
      EXPECT_EQ(std::get<QString>(r), c.error);
    }
  }
}
