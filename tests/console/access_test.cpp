// Names, origins and passwords of strangers.

#include "console/access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/gate.h"

namespace kestrelbridge::test {
namespace {

using namespace console;  // NOLINT(google-build-using-namespace): the subject
using std::chrono::seconds;

TEST(Access, KnowsTheNamesOfThisBoxAndNoOther) {
  const HostNames known = KnownHosts("Box", {"Kestrel.Example.org."});
  for (const char* const host :
       {"127.0.0.1", "127.0.0.1:8080", "10.42.0.1:8080", "[::1]", "[::1]:8080", "localhost",
        "LOCALHOST:80", "box", "BOX.local:8080", "box.local.", "kestrel.example.org:443"}) {
    EXPECT_TRUE(IsKnownHost(host, known)) << host;
  }
  for (const char* const host : {"",
                                 ":8080",
                                 "evil.example",
                                 "box.evil.example",
                                 "evil.example:8080",
                                 "local",
                                 ".local",
                                 "box.local.evil",
                                 "127.0.0.1.evil.example",
                                 "127.0.0.1:",
                                 "127.0.0.1:80x",
                                 "127.0.0.1:99999",
                                 "[::1",
                                 "[box]",
                                 "[127.0.0.1]",
                                 "::1",
                                 "127.1",
                                 "0x7f.1",
                                 "box@evil",
                                 "box/..",
                                 "box box",
                                 "localhost:80:80"}) {
    EXPECT_FALSE(IsKnownHost(host, known)) << host;
  }
  EXPECT_TRUE(IsKnownHost("box", KnownHosts("box.local", {})));
  EXPECT_FALSE(IsKnownHost(std::string("127.0.0.1\0; evil", 16), known));
  EXPECT_FALSE(IsKnownHost(std::string("[::1\0; evil]", 12), known));
  EXPECT_FALSE(IsKnownHost(std::string(5'000, 'a'), known));
}

TEST(Access, TakesWebSocketsOfItsOwnPageAlone) {
  const struct {
    const char* origin;
    const char* host;
    bool is_same;
  } rows[] = {
      {"http://box:8080", "box:8080", true},
      {"http://BOX.local:8080", "box.LOCAL:8080", true},
      {"http://box", "box:80", true},
      {"https://box", "box:443", true},
      {"https://box:8080", "box:8080", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://box:8081", "box:8080", false},
      {"http://evil.example", "box:8080", false},
      {"http://box:8080.evil.example", "box:8080", false},
      {"http://box:8080/", "box:8080", false},
      {"http://u@box:8080", "box:8080", false},
      {"https://box", "box:80", false},
      {"file://", "box:8080", false},
      {"ws://box:8080", "box:8080", false},
      {"box:8080", "box:8080", false},
      {"null", "box:8080", false},
      {"", "box:8080", false},
      {"http://", "", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsSameOrigin(row.origin, row.host), row.is_same) << row.origin << " " << row.host;
  }
}

TEST(Access, ReadsCookiesAndPasswordsAsTheyAreMeant) {
  EXPECT_EQ(CookieValue("a=1; kestrel_session=xyz; b=2", kSessionCookie), "xyz");
  EXPECT_EQ(CookieValue("kestrel_session=", kSessionCookie), "");
  for (const char* const cookies :
       {"", "xkestrel_session=1", "kestrel_session", ";;;", " ; =x; "}) {
    EXPECT_EQ(CookieValue(cookies, kSessionCookie), std::nullopt) << cookies;
  }
  EXPECT_EQ(BasicPassword("Basic dXNlcjpwYTpzcw=="), "pa:ss");
  for (const char* const header : {"", "Basic", "Basic !", "Basic dXNlcg==", "Bearer dXNlcjpw"}) {
    EXPECT_EQ(BasicPassword(header), std::nullopt) << header;
  }
  EXPECT_EQ(PostedPassword(R"({"password":"pass word"})"), "pass word");
  for (const char* const body :
       {"", "{", "[]", R"("password")", R"({"password":1})", R"({"x":"y"})"}) {
    EXPECT_EQ(PostedPassword(body), std::nullopt) << body;
  }
  const std::string longest(kLongestPassword, 'x');
  EXPECT_TRUE(IsSamePassword(longest, longest));
  EXPECT_FALSE(IsSamePassword(longest + "x", longest));
  EXPECT_FALSE(IsSamePassword("right", "righT"));
  EXPECT_FALSE(IsSamePassword("right", std::string("right\0", 6)));
  EXPECT_FALSE(IsSamePassword("", "right"));
}

TEST(Gate, SlowsWhoGuessesAndNobodyElse) {
  Gate gate("right password", KnownHosts("box", {}), false);
  SteadyTime now{std::chrono::hours{1}};
  std::vector<int> waits;
  for (int guess = 0; guess < 11; ++guess) {
    for (waits.push_back(0); gate.TakePassword("wrong", "10.0.0.1", now).wait; ++waits.back()) {
      now += seconds{1};
    }
  }
  EXPECT_EQ(waits, (std::vector<int>{0, 0, 0, 1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_TRUE(gate.TakePassword("right password", "10.0.0.1", now).wait) << "not even then";
  const auto other = gate.TakePassword("right password", "10.0.0.2", now);
  ASSERT_TRUE(other.is_right);
  for (const char* const part : {"; HttpOnly", "; SameSite=Strict", "; Path=/"}) {
    EXPECT_NE(other.set_cookie.find(part), std::string::npos) << other.set_cookie;
  }
  EXPECT_EQ(other.set_cookie.find("Secure"), std::string::npos);
  // Many addresses together: ten a second.
  int tried = 0;
  now += seconds{2};
  for (int guess = 0; guess < 100; ++guess) {
    tried += gate.TakePassword("wrong", "10.1.0." + std::to_string(guess), now).wait ? 0 : 1;
  }
  EXPECT_EQ(tried, 10);
}

TEST(Gate, LetsInBySessionUntilItEnds) {
  Gate gate("right password", KnownHosts("box", {}), true);
  const SteadyTime now{std::chrono::hours{1}};
  Credentials credentials{.cookies = {}, .authorization = {}, .peer = "10.0.0.1"};
  EXPECT_FALSE(gate.MayPass(credentials, now));
  const std::string cookie = gate.TakePassword("right password", "10.0.0.1", now).set_cookie;
  EXPECT_NE(cookie.find("; Secure"), std::string::npos);
  credentials.cookies = "other=1; " + cookie.substr(0, cookie.find(';'));
  EXPECT_TRUE(gate.MayPass(credentials, now));
  EXPECT_FALSE(gate.MayPass(credentials, now + Sessions::kLife + seconds{1}));
  gate.SignOut(credentials.cookies, now);
  EXPECT_FALSE(gate.MayPass(credentials, now));
  credentials.authorization = "Basic dTpyaWdodCBwYXNzd29yZA==";
  EXPECT_TRUE(gate.MayPass(credentials, now)) << "u:right password";
  credentials.authorization = "Basic dTp3cm9uZw==";
  for (int guess = 0; guess < 3; ++guess) {
    EXPECT_FALSE(gate.MayPass(credentials, now));
  }
  EXPECT_TRUE(gate.TakePassword("right password", "10.0.0.1", now).wait) << "guesses count alike";
}

}  // namespace
}  // namespace kestrelbridge::test
