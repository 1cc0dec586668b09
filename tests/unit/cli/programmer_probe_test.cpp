// Looking for programmers: which ports are candidates, what the probe of one
// port costs and finds, the state each port is shown in, and which programmer
// a device command without -d uses.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "cli/procedures/ProgrammerProbe.h"
#include "link/Frame.h"
#include "support/FakePort.h"

namespace qrv::cli {
namespace {

using test::FakeClock;
using test::FakePort;
using Strings = std::vector<std::string>;

// The facts are weighed in a fixed order: an answer first, then a refused permission, then another
// holder. With none of them the port is shown as not answering.
TEST(ProgrammerProbe, StateOfAPortFromWhatTheProbeFoundOut) {
  struct Case {
    ProbeFacts facts;
    ProbeState state;
  };
  const Case cases[] = {
      {{.answered = true}, ProbeState::Ready},
      {{}, ProbeState::NoAnswer},
      {{.held = true}, ProbeState::InUse},
      {{.permission_denied = true}, ProbeState::NoPermission},
      // The user can mend the permission, not the other holder.
      {{.permission_denied = true, .held = true}, ProbeState::NoPermission},
      // An answer outweighs whatever else was seen.
      {{.answered = true, .permission_denied = true, .held = true}, ProbeState::Ready},
  };
  for (const auto& c : cases) {
    // Shows the three facts as digits, so 011 is the row with both the permission refused and the
    // port held.
    SCOPED_TRACE(testing::Message()
                 << c.facts.answered << c.facts.permission_denied << c.facts.held);
    EXPECT_EQ(probeState(c.facts), c.state);
  }
}

// Fills in just the name and the state, as the choice under test depends on the states.
ProbeResult result(const std::string& name, ProbeState state) {
  return {{name, "-", ""}, state, {}, {}, {}};
}

TEST(ProgrammerProbe, ADeviceCommandUsesTheOnlyReadyProgrammer) {
  using K = ProgrammerChoice::Kind;
  constexpr auto R = ProbeState::Ready;
  constexpr auto U = ProbeState::InUse;
  constexpr auto N = ProbeState::NoAnswer;
  constexpr auto P = ProbeState::NoPermission;
  struct Case {
    const char* what;
    std::vector<ProbeState> states;
    K kind;
    // A position in the results when the kind is One; the other kinds expect 0, which then points
    // at nothing.
    std::size_t index;
  };
  const Case cases[] = {
      {"no port", {}, K::None, 0},
      {"no port answers", {N, U, P}, K::None, 0},
      {"one ready among others", {U, N, R, P}, K::One, 2},
      {"one ready alone", {R}, K::One, 0},
      {"two ready", {R, N, R}, K::Several, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ProbeResult> results;
    // The name is built from the size before the push, so the ports are called p0, p1 and so on.
    for (auto s : c.states) results.push_back(result("p" + std::to_string(results.size()), s));
    const ProgrammerChoice choice = chooseProgrammer(results);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.index, c.index);
  }
}

PortRecord usb(const std::string& name, std::uint16_t vid, std::uint16_t pid,
               const std::string& serial = "S") {
  return {name, vid, pid, serial, "desc " + name};
}

Strings names(const std::vector<PortCandidate>& candidates) {
  Strings out;
  for (const auto& c : candidates) out.push_back(c.name);
  return out;
}

// In the row with named ports, /dev/ttyACM0 is both listed and named and keeps its listed place,
// while the second /tmp/sim-b is dropped. The order is part of the check, since the names are
// compared as a sequence.
TEST(ProgrammerProbe, CandidatesAreThePortsWithTheBoxIdentityAndTheNamedOnes) {
  const std::vector<PortRecord> listing = {
      usb("/dev/ttyACM0", 0x10C4, 0xEA60),  // the box
      usb("/dev/ttyACM1", 0x10C4, 0xEA61),  // same vendor, other product
      usb("/dev/ttyUSB0", 0x0403, 0x6001),
      {"/dev/ttyS0", 0, 0, "-", ""},  // not USB
  };
  struct Case {
    const char* what;
    Strings extra;
    // Vendor in the upper 16 bits, product in the lower: 0x10C4EA60 matches 0x10C4 with 0xEA60.
    std::uint32_t vidpid;
    bool all;
    bool bridge;
    Strings expected;
  };
  const Case cases[] = {
      {"the box's identity only", {}, 0x10C4EA60, false, false, {"/dev/ttyACM0"}},
      {"another identity", {}, 0x04036001, false, false, {"/dev/ttyUSB0"}},
      {"every port",
       {},
       0x10C4EA60,
       true,
       false,
       {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0", "/dev/ttyS0"}},
      {"named ports after the listed ones, each once",
       {"/tmp/sim-b", "/dev/ttyACM0", "/tmp/sim-a", "/tmp/sim-b"},
       0x10C4EA60,
       false,
       false,
       {"/dev/ttyACM0", "/tmp/sim-b", "/tmp/sim-a"}},
      {"a bridge's port without a USB identity is one it lends",
       {},
       0x10C4EA60,
       false,
       true,
       {"/dev/ttyACM0", "/dev/ttyS0"}},
      {"nothing matches", {}, 0x12345678, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names(selectCandidates(listing, c.extra, c.vidpid, c.all, c.bridge)), c.expected);
  }
  // A listed port keeps the serial and description from the listing; a port known by name alone
  // gets "-" and an empty text.
  const auto box = selectCandidates(listing, {"/tmp/sim"}, 0x10C4EA60, false, false);
  ASSERT_EQ(box.size(), 2u);
  EXPECT_EQ(box[0].serial, "S");
  EXPECT_EQ(box[0].description, "desc /dev/ttyACM0");
  EXPECT_EQ(box[1].serial, "-");
  EXPECT_EQ(box[1].description, "");
}

TEST(ProgrammerProbe, SettingsTexts) {
  // A null pointer stands for a setting that is absent. Colons separate the ports, blanks around a
  // name are cut off and empty parts are skipped.
  const std::vector<std::pair<const char*, Strings>> ports = {
      {nullptr, {}},
      {"", {}},
      {"/tmp/a", {"/tmp/a"}},
      {"/tmp/a:/dev/pts/3", {"/tmp/a", "/dev/pts/3"}},
      {":/tmp/a:: /tmp/b :", {"/tmp/a", "/tmp/b"}},
  };
  for (const auto& [text, expected] : ports)
    EXPECT_EQ(portsSetting(text), expected) << (text ? text : "(not set)");

  // Both notations give the same number: 67330049 is 0x04036001. A value beyond 32 bits falls back
  // to the default as a whole instead of being cut to its low bits.
  const std::vector<std::pair<const char*, std::uint32_t>> ids = {
      {nullptr, PROGRAMMER_VIDPID_DEFAULT},
      {"0x04036001", 0x04036001},
      {"67330049", 67330049},
      {" 0x10C4EA61 ", 0x10C4EA61},
      {"0x1FFFFFFFF", PROGRAMMER_VIDPID_DEFAULT},
      {"box", PROGRAMMER_VIDPID_DEFAULT},
      {"", PROGRAMMER_VIDPID_DEFAULT},
  };
  for (const auto& [text, expected] : ids)
    EXPECT_EQ(vidpidSetting(text), expected) << (text ? text : "(not set)");
}

// A box that answers board information at one speed only: a frame of the
// programmer's reply with its UUID, after the acknowledgement.
Bytes boardInfoReply(std::uint64_t uuid) {
  Bytes data(BOARD_INFO_MIN_SIZE, 0);
  // Puts the UUID at bytes 16 to 23, lowest byte first: for 0x51C0FFEE00012345, byte 16 is 0x45
  // and byte 23 is 0x51.
  for (int i = 0; i < 8; ++i) data[16 + i] = static_cast<std::uint8_t>(uuid >> (8 * i));
  Bytes reply = {ACK_CODE};
  // The lambda is called on the spot to put the two leading bytes in front of the data, and its
  // result becomes the frame's payload.
  const Bytes frame = buildDeviceFrame(RESPONSE_CODE, 0xFB, [&] {
    Bytes d = {9, 0};
    d.insert(d.end(), data.begin(), data.end());
    return d;
  }());
  reply.insert(reply.end(), frame.begin(), frame.end());
  return reply;
}

struct ProbeRig {
  // Shared by the ports of one rig, so the waiting done at one speed counts against the same
  // deadline as the next.
  FakeClock clock;
  std::map<int, int> frames_at;  // speed -> request frames written at it
  std::vector<int> made;         // speeds a port was made for, in order
  // Empty means silent: the comparison with a speed is then false and no reply is fed.
  std::optional<int> answering;  // the speed the box answers at
  bool opens = true;

  // The maker and the responders hold the rig's address and the ports its clock, so the rig must
  // outlive them all.
  ProbePortMaker maker() {
    return [this](int speed) {
      // Noted before the port is opened, so a speed whose port fails to open is in the list too.
      made.push_back(speed);
      auto port = std::make_unique<FakePort>(clock);
      port->setOpenResult(opens);
      port->setResponder([this, speed](const Bytes& written, int, FakePort& p) {
        // Writes that do not begin with a frame's first byte are not counted as requests and get
        // no reply.
        if (written.empty() || written[0] != SOF_CODE) return;
        ++frames_at[speed];
        if (answering == speed) p.feed(boardInfoReply(0x51C0FFEE00012345ull));
      });
      return port;
    };
  }
};

const std::vector<int> kSpeeds = {230400, 460800, 921600};

// Time is the fake clock's, so the bound is checked without real waiting. The probe has to share
// the time out: it may neither pass the deadline nor spend so long on the first speed that a later
// one goes unasked.
TEST(ProgrammerProbe, ASilentPortCostsTheBoundAndEverySpeedIsAsked) {
  ProbeRig rig;
  const auto start = rig.clock.now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(PROBE_BOUND);
  const BoardInfoProbe found = boardInfoWithin(rig.maker(), kSpeeds, deadline, rig.clock);
  EXPECT_TRUE(found.opened);
  EXPECT_FALSE(found.info.has_value());
  EXPECT_EQ(rig.made, kSpeeds);
  // Indexing adds a zero for a speed without requests, so a speed that was skipped fails the
  // check.
  for (int speed : kSpeeds) EXPECT_GT(rig.frames_at[speed], 0) << speed;
  // Unbounded, one silent speed alone waits out seven acknowledgement rounds
  // and the last-status fetch's: more than the whole bound.
  EXPECT_LE(rig.clock.now(), deadline);
}

TEST(ProgrammerProbe, TheFirstSpeedThatAnswersEndsTheProbe) {
  ProbeRig rig;
  rig.answering = 460800;
  const auto deadline = rig.clock.now() + std::chrono::duration_cast<Clock::duration>(PROBE_BOUND);
  const BoardInfoProbe found = boardInfoWithin(rig.maker(), kSpeeds, deadline, rig.clock);
  EXPECT_TRUE(found.opened);
  ASSERT_TRUE(found.info.has_value());
  EXPECT_EQ(found.info->uuid, 0x51C0FFEE00012345ull);
  // The speed after the answering one is not tried, so no port is made for 921600.
  EXPECT_EQ(rig.made, (std::vector<int>{230400, 460800}));
  // The reply to the first request is enough; the box is not asked again.
  EXPECT_EQ(rig.frames_at[460800], 1);
}

// The probe gives up after the first speed and reports opened as false, which sets this case apart
// from a port that opened and stayed silent.
TEST(ProgrammerProbe, APortThatDoesNotOpenIsNotAskedAtOtherSpeeds) {
  ProbeRig rig;
  rig.opens = false;
  const auto deadline = rig.clock.now() + std::chrono::duration_cast<Clock::duration>(PROBE_BOUND);
  const BoardInfoProbe found = boardInfoWithin(rig.maker(), kSpeeds, deadline, rig.clock);
  EXPECT_FALSE(found.opened);
  EXPECT_FALSE(found.info.has_value());
  EXPECT_EQ(rig.made, (std::vector<int>{230400}));
  // No request frame went out on the port that failed to open.
  EXPECT_TRUE(rig.frames_at.empty());
}

}  // namespace
}  // namespace qrv::cli
