// Who the bridge serves: the token rules for clients on and off the loopback
// host, the Origin rules with the bridge's own page added, and which
// addresses count as the loopback host. Clients off this computer cannot be
// made in a test, so the decision is checked as a table here; the service
// tests run the loopback rows with real clients.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "programmer/WebSerialService.h"

namespace qrv {
namespace {

using V = Admission::Verdict;

TEST(BridgeAccess, TokenAndOriginRulesDecideWhoIsServed) {
  const BridgeKey made{"c0ffee", false};  // made at start: off-loopback clients only
  const BridgeKey fixed{"c0ffee", true};  // fixed by the setting: everyone
  const std::string trusted = "https://tools.example.com";
  struct Case {
    const char* what;
    BridgeKey key;
    bool loopback;
    bool upgrade;
    std::string target;
    std::optional<std::string> origin;
    std::string host;
    std::string subprotocols;
    V verdict;
    std::string selected;
  } cases[] = {
      // Loopback without a set token: as before.
      {"loopback tool", made, true, true, "/", std::nullopt, "", "", V::Serve, ""},
      {"loopback page", made, true, true, "/", "http://localhost:8998", "localhost:8998", "",
       V::Serve, ""},
      {"loopback page of the trusted list", made, true, true, "/", trusted, "x", "", V::Serve, ""},
      {"loopback, foreign page", made, true, true, "/", "https://evil.example", "x", "",
       V::Forbidden, ""},
      {"loopback, wrong token", made, true, true, "/?token=bad", std::nullopt, "", "",
       V::Unauthorized, ""},
      {"loopback asks for the page", made, true, false, "/", std::nullopt, "", "", V::Serve, ""},
      // Off the loopback host.
      {"remote tool, no token", made, false, true, "/", std::nullopt, "", "", V::Unauthorized, ""},
      {"remote page request, no token", made, false, false, "/", std::nullopt, "", "",
       V::Unauthorized, ""},
      {"remote tool, token", made, false, true, "/?token=c0ffee", std::nullopt, "", "", V::Serve,
       ""},
      {"remote, token as subprotocol", made, false, true, "/", std::nullopt, "", "qrv.token.c0ffee",
       V::Serve, "qrv.token.c0ffee"},
      {"remote, wrong subprotocol", made, false, true, "/", std::nullopt, "", "qrv.token.c0ffef",
       V::Unauthorized, ""},
      {"remote, a right and a wrong token", made, false, true, "/?token=c0ffee", std::nullopt, "",
       "qrv.token.bad", V::Serve, ""},
      // The bridge's own page opened from another computer.
      {"own page with token", made, false, true, "/", "http://bench-pc:8998", "bench-pc:8998",
       "qrv.token.c0ffee", V::Serve, "qrv.token.c0ffee"},
      {"own page, host letter case", made, false, true, "/?token=c0ffee", "http://Bench-PC:8998",
       "bench-pc:8998", "", V::Serve, ""},
      {"another port of that host", made, false, true, "/?token=c0ffee", "http://bench-pc:8999",
       "bench-pc:8998", "", V::Forbidden, ""},
      {"rebound name on loopback, no token", made, true, true, "/", "http://rebound.example:8998",
       "rebound.example:8998", "", V::Forbidden, ""},
      {"rebound name, wrong token", made, true, true, "/?token=guess",
       "http://rebound.example:8998", "rebound.example:8998", "", V::Unauthorized, ""},
      {"not a web scheme", made, false, true, "/?token=c0ffee", "file://bench-pc:8998",
       "bench-pc:8998", "", V::Forbidden, ""},
      // A token fixed by the setting binds loopback clients too.
      {"fixed, loopback without", fixed, true, true, "/", std::nullopt, "", "", V::Unauthorized,
       ""},
      {"fixed, loopback page without", fixed, true, false, "/", std::nullopt, "", "",
       V::Unauthorized, ""},
      {"fixed, loopback with", fixed, true, true, "/?token=c0ffee", std::nullopt, "", "", V::Serve,
       ""},
      // No token could be made: nothing off the loopback host gets in.
      {"empty key, empty token", BridgeKey{"", false}, false, true, "/?token=", std::nullopt, "",
       "", V::Unauthorized, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientRequest r;
    r.loopback = c.loopback;
    r.upgrade = c.upgrade;
    r.target = c.target;
    r.origin = c.origin;
    r.host = c.host;
    r.subprotocols = c.subprotocols;
    const Admission a = admitClient(r, c.key, trusted);
    EXPECT_EQ(a.verdict, c.verdict);
    EXPECT_EQ(a.subprotocol, c.selected);
    EXPECT_EQ(a.why.empty(), c.verdict == V::Serve);
  }
}

TEST(BridgeAccess, LoopbackAddressesAreTheLoopbackRangeOnly) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.200.3.4", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"192.168.1.5", false},
      {"::ffff:10.0.0.1", false}, {"fe80::1", false},    {"0.0.0.0", false},
      {"localhost", false},       {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace qrv
