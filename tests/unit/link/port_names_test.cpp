// Port names: the alias grammar resolved among a given listing, the
// "device@host" split, and the factory choosing the half with nothing
// installed beforehand.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/Port.h"
#include "link/PortFactory.h"
#include "link/PortNames.h"
#include "link/RemotePort.h"

namespace qrv {
namespace {

// Listed out of name order on purpose: matches come back sorted by name.
const std::vector<PortRecord> kPorts = {
    {"/dev/ttyACM2", 0x10C4, 0xEA60, "ABC1", "CP2102"},
    {"/dev/ttyACM0", 0x10C4, 0xEA60, "abc1", "CP2102"},
    {"/dev/ttyACM1", 0x1366, 0x0105, "000440112233", "J-Link"},
    {"/dev/ttyS0", 0, 0, "-", ""},
};

TEST(PortNames, AliasesResolveAmongTheListing) {
  struct Case {
    const char* name;
    std::optional<std::string> device;
    bool listed;  // whether the listing was asked for
  };
  const Case cases[] = {
      {"/dev/ttyUSB3", "/dev/ttyUSB3", false},
      {"COM3", "COM3", false},
      {"vidpid", "vidpid", false},  // no colon: not an alias
      {"vidpid:0x10C4EA60", "/dev/ttyACM0", true},
      {"vidpid:0x10C4EA60#1", "/dev/ttyACM2", true},
      {"vidpid:0x10C4EA60#0b1", "/dev/ttyACM2", true},
      {"vidpid:0x10C4EA60#2", std::nullopt, true},
      {"vidpid:281340512", "/dev/ttyACM0", true},     // decimal
      {"vidpid:0o2061165140", "/dev/ttyACM0", true},  // octal
      {"vidpid:0X13660105", "/dev/ttyACM1", true},    // upper-case prefix
      {"vidpid:0", "/dev/ttyS0", true},               // not USB: 0 and 0
      {"vidpid:0x1234", std::nullopt, true},          // nothing matches
      {"vidpid:0x100000000", std::nullopt, false},    // beyond 32 bits
      {"vidpid:nonsense", std::nullopt, false},
      {"vidpid:0x10C4EA60#x", std::nullopt, false},  // pick not a number
      {"vidpid:#0", std::nullopt, false},
      {"uuid:abc1", "/dev/ttyACM0", true},
      {"uuid:ABC1#1", "/dev/ttyACM2", true},  // case ignored
      {"uuid:0xABC1", "/dev/ttyACM0", true},  // leading 0x dropped
      {"uuid:abc1#2", std::nullopt, true},
      {"uuid:000440112233", "/dev/ttyACM1", true},
      {"uuid:-", "/dev/ttyS0", true},
      {"uuid:nothing", std::nullopt, true},
      {"uuid:abc1#", std::nullopt, false},  // empty pick
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int listings = 0;
    const auto device = resolvePortAlias(c.name, [&] {
      ++listings;
      return kPorts;
    });
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(listings, c.listed ? 1 : 0);
  }
}

TEST(PortNames, BridgeNamesSplitAtTheLastAt) {
  struct Case {
    const char* name;
    std::optional<RemotePortName> parts;
  };
  const Case cases[] = {
      {"VIRTUAL@localhost:8998", RemotePortName{"VIRTUAL", "localhost:8998"}},
      {"uuid:abc1#1@10.0.0.2:8998", RemotePortName{"uuid:abc1#1", "10.0.0.2:8998"}},
      {"a@b@[::1]:8998", RemotePortName{"a@b", "[::1]:8998"}},
      {"@host:1", RemotePortName{"", "host:1"}},
      {"/dev/ttyACM0", std::nullopt},
      {"vidpid:0x10C4EA60", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRemotePortName(c.name), c.parts.has_value());
    const auto parts = splitRemotePortName(c.name);
    ASSERT_EQ(parts.has_value(), c.parts.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->device, c.parts->device);
    EXPECT_EQ(parts->host, c.parts->host);
  }
}

// Nothing is installed in this process: the factory alone must pick the half
// and resolve local aliases.
TEST(PortFactory, ChoosesTheHalfAndResolvesLocalNamesByItself) {
  auto remote = createPort("VIRTUAL@127.0.0.1:1", 230400, false);
  const auto* bridged = dynamic_cast<RemotePort*>(remote.get());
  ASSERT_NE(bridged, nullptr);
  EXPECT_EQ(bridged->name(), "VIRTUAL");
  EXPECT_EQ(bridged->host(), "127.0.0.1:1");
  EXPECT_EQ(bridged->getBaudrate(), 230400);

  auto local = createPort("/dev/ttyACM0", 230400, false);
  ASSERT_NE(dynamic_cast<Port*>(local.get()), nullptr);
  EXPECT_EQ(local->name(), "/dev/ttyACM0");
  EXPECT_EQ(local->getBaudrate(), 230400);

  EXPECT_EQ(resolvePortName("/dev/ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(resolvePortName("dev@host:1"), std::nullopt);  // not a device of this computer
  // No serial device of a test machine has this serial number: the alias is
  // resolved (to nothing), never taken as a device name.
  EXPECT_EQ(resolvePortName("uuid:no-such-serial-qrv-test"), std::nullopt);
  EXPECT_EQ(createPort("uuid:no-such-serial-qrv-test")->name(), "");
  EXPECT_EQ(resolvePortName("vidpid:0x100000000"), std::nullopt);
}

}  // namespace
}  // namespace qrv
