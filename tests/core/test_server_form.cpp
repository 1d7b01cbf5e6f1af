// The add form's and the editor's validation.
#include <gtest/gtest.h>

#include "core/server_form.h"

using namespace tavrix;

// Each row gives the form's fields in the order name, address, port, login, password. A row with
// an empty `error` is valid and has its port and name checked. A refused row has only its message
// compared, so its 0 and "" are never looked at.
TEST(ServerForm, ValidationTable) {
  struct Case {
    ServerForm in;
    QString error;  // empty when valid
    int port;
    QString name;
  };
  // A no-break space, joined with a tab in one row below: a password of nothing but such white
  // space counts as missing, like one of plain blanks.
  const QString nbsp = QString(QChar(0x00A0));
  // A blank port becomes 22 and a blank name becomes the address. Both ends of the port range, 1
  // and 65535, are accepted, while 0 and 65536 just outside it are refused. In the last row the
  // name is only a direction mark and a tab: cleaning empties it, so the address "h" takes its
  // place.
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
    // Rows that share a port and a password share this trace too, so the compared values are what
    // tells them apart.
    SCOPED_TRACE(c.in.port.toStdString() + " / " + c.in.password.toStdString());
    const auto r = validate_server_form(c.in);
    if (c.error.isEmpty()) {
      // Must be an ASSERT: std::get on the wrong alternative throws. The streamed text is
      // evaluated only on failure, when the result holds the message instead of a form.
      ASSERT_TRUE(std::holds_alternative<ValidServerForm>(r)) << std::get<QString>(r).toStdString();
      EXPECT_EQ(std::get<ValidServerForm>(r).port, c.port);
      EXPECT_EQ(std::get<ValidServerForm>(r).name, c.name);
    } else {
      ASSERT_TRUE(std::holds_alternative<QString>(r));
      EXPECT_EQ(std::get<QString>(r), c.error);
    }
  }
}

// Addresses that can never be connected to are refused with their reason;
// every host name, IPv4 and IPv6 form that can is accepted.
TEST(ServerForm, AddressesThatCanNeverWork) {
  // Among the less obvious forms are a host name with a trailing dot, a link-local address with
  // its zone after "%", and an IPv6 address ending in a dotted IPv4 one.
  const char* good[] = {"127.0.0.1", "0.0.0.0", "255.255.255.255", "shop-1.example.ru", "localhost",
                        "srv.", "xn--80aswg.xn--p1ai", "::1", "fe80::1%eth0", "2001:db8::8:800:200c:417a",
                        "1:2:3:4:5:6:7:8", "::ffff:192.0.2.1", "::", "a1b2::"};
  for (const char* a : good) EXPECT_EQ(address_problem(QString::fromUtf8(a)), std::nullopt) << a;
  const struct {
    const char* address;
    const char* reason;  // after "Адрес «…» не подходит: "
  } bad[] = {
      {"999.1.1.1", "это не IPv4-адрес"},
      {"1.2.3", "это не IPv4-адрес"},
      {"010.0.0.1", "это не IPv4-адрес"},
      {"1.2.3.4.5", "это не IPv4-адрес"},
      {"[::1]", "адрес пишется без квадратных скобок — укажите «::1»."},
      {"[::1", "квадратные скобки в адресе не нужны"},
      {"10.0.0.1:22", "порт указывается в поле «Порт», а в поле адреса — только «10.0.0.1»."},
      {"1:2:3:4:5:6:7:8:9", "это не IPv6-адрес"},
      {"1::2::3", "это не IPv6-адрес"},
      {"12345::", "это не IPv6-адрес"},
      {"fe80::1%", "это не IPv6-адрес"},
      {"shop 1", "это не имя хоста"},
      {"-shop.example", "это не имя хоста"},
      {"shop..example", "это не имя хоста"},
      {"shop_1.example", "это не имя хоста"},
      {"магазин.рф", "имя хоста на кириллице (или другом алфавите) нужно записать латиницей, в виде «xn--80aairftm.xn--p1ai»."},
  };
  for (const auto& b : bad) {
    const auto problem = address_problem(QString::fromUtf8(b.address));
    // The lines below dereference the optional, so an address wrongly accepted has to end the test
    // here.
    ASSERT_TRUE(problem.has_value()) << b.address;
    const QString head = QStringLiteral("Адрес «%1» не подходит: ").arg(QString::fromUtf8(b.address));
    EXPECT_TRUE(problem->startsWith(head + QString::fromUtf8(b.reason))) << problem->toStdString();
  }
  // The form reports it after the required fields, before the port.
  const auto r = validate_server_form({"", "999.1.1.1", "bad", "u", "p"});
  // Both the address and the port "bad" are wrong here, so the message shows which check comes
  // first.
  ASSERT_TRUE(std::holds_alternative<QString>(r));
  EXPECT_TRUE(std::get<QString>(r).startsWith(QStringLiteral("Адрес «999.1.1.1»")));
}
