// The offline check: its pure parts as tables, and whole checks through the
// SSH stand-in, whose sandbox runs the real curl against a module API
// stand-in on the sandbox's own 127.0.0.1:5995.
#include <gtest/gtest.h>

#include <chrono>

#include "code_check/offline_check.h"
#include "code_check/printed_form.h"
#include "lm_api_standin.h"
#include "platform/ssh_client.h"
#include "ssh_standin.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::LmApiStandin;
using tavrix::test::SshStandin;
using tavrix::test::TempDir;

namespace {

// --- pure parts ------------------------------------------------------------------

TEST(OfflineCheckPure, CisAndItsDocument) {
  // The expected document is built from the cut code, not the scanned one: cis_of keeps what
  // stands before the first \x1d, so a code that starts with the separator gives an empty cis and
  // still a document. The literals are split after \x1d because a hex escape would otherwise
  // swallow the digits that follow it. In the last row JSON escapes the tab, while 0x7f passes
  // through raw.
  struct Case {
    std::string code, cis, document;
  } cases[] = {
      {"0104600439931256215Fk5Jm", "0104600439931256215Fk5Jm", R"({"cis_list":[{"cis":"0104600439931256215Fk5Jm"}]})"},
      {"010460043993125621Fk5Jm\x1d" "91EE06\x1d" "92abc", "010460043993125621Fk5Jm",
       R"({"cis_list":[{"cis":"010460043993125621Fk5Jm"}]})"},
      {"\x1d" "rest", "", R"({"cis_list":[{"cis":""}]})"},
      {"it's \"q\" \\ Код", "it's \"q\" \\ Код", R"({"cis_list":[{"cis":"it's \"q\" \\ Код"}]})"},
      {"a\tb\x7f", "a\tb\x7f", "{\"cis_list\":[{\"cis\":\"a\\tb\x7f\"}]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cis_of(c.code), c.cis);
    EXPECT_EQ(cis_document(c.cis), c.document);
  }
}

// The credential is encoded from its UTF-8 bytes in standard base64. "rovak:tupel" has 11 bytes
// and so ends in one "=", "a:b" has 3 and needs no padding, and the Cyrillic pair has 21 bytes,
// which give 28 characters, a "/" among them.
TEST(OfflineCheckPure, BasicCredential) {
  EXPECT_EQ(basic_authorization("rovak:tupel"), "Basic cm92YWs6dHVwZWw=");
  EXPECT_EQ(basic_authorization("a:b"), "Basic YTpi");
  EXPECT_EQ(basic_authorization("юзер:пароль"), "Basic 0Y7Qt9C10YA60L/QsNGA0L7Qu9GM");
  EXPECT_EQ(basic_authorization(""), "Basic ");
}

TEST(OfflineCheckPure, CurlTakesEverythingVariableOnItsInput) {
  // The code carries quotes, a command substitution, backticks and a backslash. The command must
  // come out the same whatever the code is, since the remote shell interprets it; "-K -" makes
  // curl read the rest from its standard input.
  const CurlInvocation inv = offline_curl("rovak:tupel", "it's \"q\" $(rm -rf /) `x` \\");
  EXPECT_EQ(inv.command, "curl -s -K -");
  // The body is escaped twice, for JSON and then for curl's config syntax: a quote in the code
  // becomes \" and then \\\", the lone backslash at its end becomes two and then four. The C++
  // literal doubles them once more. The write-out value puts the status marker on a line of its
  // own after the answer, where split_http_status looks for it.
  EXPECT_EQ(inv.input,
            "url = \"http://127.0.0.1:5995/api/v2/cis/outCheck\"\n"
            "request = \"POST\"\n"
            "header = \"Content-Type: application/json\"\n"
            "header = \"Authorization: Basic cm92YWs6dHVwZWw=\"\n"
            "data-binary = \"{\\\"cis_list\\\":[{\\\"cis\\\":\\\"it's \\\\\\\"q\\\\\\\" $(rm -rf /) `x` "
            "\\\\\\\\\\\"}]}\"\n"
            "write-out = \"\\ntavrix-http-status:%{http_code}\"\n"
            "connect-timeout = \"10\"\n"
            "max-time = \"120\"\n");
  // A config value has to stay on one line inside its quotes: a raw newline would end the option,
  // and an unescaped quote would end the value.
  EXPECT_EQ(curl_config_quote("a\nb\r\t\v\"\\"), "\"a\\nb\\r\\t\\v\\\"\\\\\"");
}

TEST(OfflineCheckPure, ResultFromCurlsOutput) {
  const Json timed_out = Json{{"error", "ЛМ ЧЗ не ответил за 120 с (истекло время ожидания curl)"}};
  // Most rows leave status at 0. Text on stderr outranks even a valid JSON answer on stdout, and
  // exit status 28 outranks the partial answer that came before the time-out. White space around
  // the JSON does no harm.
  struct Case {
    std::string out, err;
    Json result;
    int status = 0;
  } cases[] = {
      {R"({"results": []})", "", Json::parse(R"({"results": []})")},
      {"  [1]\n", "", Json::parse("[1]")},
      {"", "", Json{{"error", "Невалидный JSON: "}}},
      {"<html>502</html>", "", Json{{"error", "Невалидный JSON: <html>502</html>"}}},
      {R"({"ok": 1})", "bash: line 1: curl: command not found\n",
       Json{{"error", "SSH ошибка: bash: line 1: curl: command not found\n"}}},
      {"", "\n", Json{{"error", "SSH ошибка: \n"}}},
      // curl's time-out (exit status 28), also after part of an answer
      {"", "", timed_out, 28},
      {R"({"results": [)", "", timed_out, 28},
      {R"({"big": 123456789012345678901234567890})", "", Json::object(), 0},
  };
  for (const Case& c : cases) {
    const Json got = offline_result_from(c.out, c.err, c.status);
    // An empty object serves as the mark of the big-integer row, as no row expects {} for a
    // result. The 30 digits do not fit a 64-bit integer, so the row compares the printed form.
    if (c.result == Json::object()) {  // a big integer keeps its digits
      EXPECT_EQ(printed_form(got["big"]), "123456789012345678901234567890");
      continue;
    }
    EXPECT_EQ(got, c.result) << c.out << c.err;
  }

  // Output that is not JSON names its likely cause where the statuses tell it.
  struct Cause {
    // curl's exit status 7 means no connection and 52 an empty reply; 127 is the shell's "command
    // not found". The body is appended to a 401 or 403 message only when there is one, and a 502
    // keeps the plain message about invalid JSON. The same stderr text with exit status 0, in the
    // table above, gets no advice to install curl.
    std::string out, err;
    int exit_status, http_status;
    std::string error;
  } causes[] = {
      {"", "", 7, 0,
       "ЛМ ЧЗ не ответил: на порту 5995 сервера никто не принимает подключения — модуль не установлен или его "
       "служба regime не запущена (проверьте «systemctl status regime»)."},
      {"", "", 0, 401, "ЛМ ЧЗ отказал в доступе (HTTP 401): API модуля не принял логин и пароль (настройка lm_api_auth)."},
      {"denied", "", 0, 403,
       "ЛМ ЧЗ отказал в доступе (HTTP 403): API модуля не принял логин и пароль (настройка lm_api_auth). Ответ: denied"},
      {"", "", 0, 204, "ЛМ ЧЗ вернул пустой ответ (HTTP 204)."},
      {"", "", 52, 0, "ЛМ ЧЗ не ответил: curl на сервере завершился с кодом 52 и ничего не получил."},
      {"<html>502</html>", "", 0, 502, "Невалидный JSON: <html>502</html>"},
      {"", "bash: line 1: curl: command not found\n", 127, 0,
       "На сервере нет программы curl, нужной для офлайн-проверки (установите пакет curl). SSH ошибка: bash: line 1: "
       "curl: command not found\n"},
  };
  // The time-out is spelled out only because the HTTP status is the parameter after it.
  for (const Cause& c : causes)
    EXPECT_EQ(offline_result_from(c.out, c.err, c.exit_status, kOfflineAnswerTimeoutS, c.http_status)["error"], c.error)
        << c.exit_status << " " << c.http_status;

  // The HTTP status comes off the end of curl's output.
  std::string out = "{\"a\": 1}\ntavrix-http-status:200";
  // The string is changed in place: the marker goes together with the newline before it, so the
  // answer is left exactly as the module sent it.
  EXPECT_EQ(split_http_status(out), 200);
  EXPECT_EQ(out, "{\"a\": 1}");
  out = "no marker";
  // Without a marker the status is 0 and the text stays untouched.
  EXPECT_EQ(split_http_status(out), 0);
  EXPECT_EQ(out, "no marker");

  // Only the first 200 characters of a long answer are shown (characters, not bytes).
  std::string cyr;
  // "ж" takes two bytes in UTF-8, so 250 letters are 500 bytes and the 200 shown are the first
  // 400. A limit counted in bytes would show only 100 letters.
  for (int i = 0; i < 250; ++i) cyr += "ж";
  EXPECT_EQ(offline_result_from(cyr, "")["error"], "Невалидный JSON: " + cyr.substr(0, 400));
}

TEST(OfflineCheckPure, IpFromSelection) {
  struct Case {
    std::string text;
    std::optional<std::string> ip;
  } cases[] = {
      {"A (10.0.0.1)", "10.0.0.1"},
      {"Склад (главный) (10.0.0.5)", "10.0.0.5"},
      {"(10.0.0.5)", "10.0.0.5"},
      {"srv ( 10.0.0.5 )", "10.0.0.5"},
      {"srv (10.0.0.5", "10.0.0."},
      {"srv (10.0.0.5ж", "10.0.0.5"},
      {"srv (10.0.0.5😀", "10.0.0.5"},
      {"srv (", ""},
      {"srv ()", ""},
      {"10.0.0.5", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ip_from_selection(c.text), c.ip) << c.text;
}

TEST(OfflineCheckPure, ResultText) {
  const std::string head = "\n=== Результат офлайн-проверки ===\n";
  // Values print in Python's manner: True, False, None, and a nested object with single quotes. A
  // missing flag reads as False but an explicit null as None; a missing mrp or smp drops its line,
  // while a null mrp prints "None коп.". Absent, empty and null results all read as no data,
  // whereas results of another kind leave the heading alone.
  struct Case {
    const char* json;
    std::string lines;
  } cases[] = {
      {R"({"error": "Невалидный JSON: "})", "Ошибка: Невалидный JSON: \n"},
      {R"({"error": {"code": 401}})", "Ошибка: {'code': 401}\n"},
      {R"({})", "Нет данных\n"},
      {R"({"results": []})", "Нет данных\n"},
      {R"({"results": null})", "Нет данных\n"},
      {R"({"results": [{}]})", "reqId: \nreqTimestamp: \ninst: \nversion: \n"},
      {R"({"results": [{"reqId": "r1", "reqTimestamp": 1700000000000, "inst": "i-1", "version": "2.6.0",
           "codes": [{"cis": "0104600439931256215Fk5Jm", "isBlocked": false, "isGreyGtin": true, "sold": null,
                      "gtin": "04600439931256", "mrp": 12345, "smp": 100.5},
                     {"cis": "x", "mrp": null}]}]})",
       "reqId: r1\nreqTimestamp: 1700000000000\ninst: i-1\nversion: 2.6.0\n"
       "  КИ: 0104600439931256215Fk5Jm\n    isBlocked: False\n    isGreyGtin: True\n    sold: None\n"
       "    gtin: 04600439931256\n    mrp: 12345 коп.\n    smp: 100.5 коп.\n------------------------------\n"
       "  КИ: x\n    isBlocked: False\n    isGreyGtin: False\n    sold: False\n    gtin: \n"
       "    mrp: None коп.\n------------------------------\n"},
      {R"({"results": [{"reqId": 1}, {"reqId": 2, "codes": []}]})",
       "reqId: 1\nreqTimestamp: \ninst: \nversion: \nreqId: 2\nreqTimestamp: \ninst: \nversion: \n"},
      // parts of unexpected kinds end the block where they stand
      {R"({"results": [{"reqId": 1, "codes": [{"cis": "a"}, "b"]}]})",
       "reqId: 1\nreqTimestamp: \ninst: \nversion: \n  КИ: a\n    isBlocked: False\n    isGreyGtin: False\n"
       "    sold: False\n    gtin: \n------------------------------\n"},
      {R"({"results": [{"reqId": 1}, 5]})", "reqId: 1\nreqTimestamp: \ninst: \nversion: \n"},
      {R"({"results": "abc"})", ""},
      {R"("text")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(offline_result_text(Json::parse(c.json)), head + c.lines) << c.json;
}

// --- through the SSH stand-in ------------------------------------------------------

class OfflineCheckStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    ssh_ = std::make_unique<SshStandin>();
  }
  ConnParams params() const { return {ssh_->host(), ssh_->port(), ssh_->user(), ssh_->password()}; }
  // The known_hosts file lies in the test's own temporary directory. GoogleTest makes a new
  // fixture for each test, so each one meets the server's key for the first time.
  Json check(const std::string& code, const std::string& auth = "rovak:tupel") {
    return check_code_offline(params(), auth, code, dir_ / "known_hosts");
  }

  std::unique_ptr<SshStandin> ssh_;
  TempDir dir_;
};

TEST_F(OfflineCheckStandin, SendsTheCisThroughCurlAndReturnsTheAnswer) {
  LmApiStandin api(*ssh_);
  const std::string answer = R"({"code": 0, "results": [{"reqId": "r-1", "codes": [{"cis": "x"}]}]})";
  api.set_reply(answer);

  // Both kinds of quote and Cyrillic letters must survive the shell, curl's config and JSON; the
  // parts after the first separator must not reach the module.
  const std::string code = "0104600439931256215it's\"Код\x1d" "91EE06\x1d" "92abc";
  EXPECT_EQ(check(code), Json::parse(answer));

  const auto reqs = api.requests();
  // An assertion that ends the test, since the lines below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/v2/cis/outCheck");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic cm92YWs6dHVwZWw=");
  EXPECT_EQ(reqs[0].body, "{\"cis_list\":[{\"cis\":\"0104600439931256215it's\\\"Код\"}]}");

  // Neither the credential nor anything of the code stood on a command line.
  for (const std::string& line : ssh_->exec_log()) {
    if (line.find("tavrix_lm_api_standin") != std::string::npos) continue;  // the stand-in itself
    EXPECT_EQ(line, "curl -s -K -");
  }
  // The host key was recorded on first use.
  EXPECT_NE(tavrix::test::slurp(dir_ / "known_hosts").find("[127.0.0.1]:" + std::to_string(ssh_->port())),
            std::string::npos);
}

TEST_F(OfflineCheckStandin, ModuleAnswersThatAreNotJson) {
  {
    // Nothing listens on 5995: silent curl writes nothing, its status says why.
    EXPECT_EQ(check("x"), (Json{{"error", "ЛМ ЧЗ не ответил: на порту 5995 сервера никто не принимает подключения — "
                                          "модуль не установлен или его служба regime не запущена (проверьте "
                                          "«systemctl status regime»)."}}));
  }
  // Created only after the check above, which needs port 5995 without a listener.
  LmApiStandin api(*ssh_);
  api.set_reply("<html><body>502 Bad Gateway</body></html>", 502);
  EXPECT_EQ(check("x"), (Json{{"error", "Невалидный JSON: <html><body>502 Bad Gateway</body></html>"}}));
  // An answer that is valid JSON is returned as it is, even with status 401; the next reply has
  // the same status but a plain body, and there the status decides the message.
  api.set_reply(R"({"error": "unauthorized"})", 401);
  EXPECT_EQ(check("x", "other:pw"), (Json{{"error", "unauthorized"}}));
  // A refused credential with a body that is not JSON is named as such.
  api.set_reply("Unauthorized", 401);
  EXPECT_EQ(check("x", "other:pw"),
            (Json{{"error", "ЛМ ЧЗ отказал в доступе (HTTP 401): API модуля не принял логин и пароль (настройка "
                            "lm_api_auth). Ответ: Unauthorized"}}));
  EXPECT_EQ(api.requests().back().header("Authorization"), "Basic b3RoZXI6cHc=");
}

TEST_F(OfflineCheckStandin, ModuleThatHoldsTheRequestTimesOut) {
  LmApiStandin api(*ssh_);
  api.set_reply(R"({"results": []})");
  // The reply comes after 10 s but curl may wait only 1 s, the last argument below, while the
  // channel's own wait keeps its usual value. So curl gives up first and the check returns an
  // error object. The 5 s bound proves that nobody waited for the reply.
  api.set_reply_delay(10);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(check_code_offline(params(), "a:b", "x", dir_ / "known_hosts", kOfflineConnectTimeoutS, kOfflineWaitS, 1),
            (Json{{"error", "ЛМ ЧЗ не ответил за 1 с (истекло время ожидания curl)"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(OfflineCheckStandin, FailuresOfTheConnectionAndTheOutput) {
  LmApiStandin api(*ssh_);
  // The byte 0xff cannot occur in UTF-8. Such output throws, unlike text that is merely not JSON,
  // which comes back as an error object.
  api.set_reply("{\"cis\": \"\xff\"}");
  EXPECT_THROW(check("x"), SshError);

  ConnParams wrong = params();
  wrong.password = "nope";
  EXPECT_THROW(check_code_offline(wrong, "a:b", "x", dir_ / "known_hosts"), SshError);

  ConnParams closed = params();
  // A port without a listener, so here the connection itself fails, before any password is tried.
  closed.port = tavrix::test::unused_loopback_port();
  EXPECT_THROW(check_code_offline(closed, "a:b", "x", dir_ / "known_hosts"), SshError);
}

// A module (or a server) that stops answering while curl waits: the
// channel's wait is bounded, the check fails instead of holding on.
TEST_F(OfflineCheckStandin, SilentAnswerFailsTheCheckAfterItsWait) {
  LmApiStandin api(*ssh_);
  // The reverse of the time-out test above: the channel waits 1 s and curl keeps its longer
  // default, so the channel gives up first and the check throws instead of returning an error
  // object. The 3 s bound lies below the 4 s delay, so a check that sat out the reply would fail
  // here.
  api.set_reply_delay(4);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(check_code_offline(params(), "a:b", "x", dir_ / "known_hosts", kOfflineConnectTimeoutS, 1),
               SshTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
