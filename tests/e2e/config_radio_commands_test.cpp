// The programmer configuration and radio test commands through the real
// binary against the virtual programmer: what the box received (its request
// log), its state afterwards, the messages and the exit codes. Options that
// can be judged without the box must never reach it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "packages/ChipFamilies.h"
#include "packages/PackageBytes.h"
#include "programmer/ProductRequest.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace {

namespace sim = qrv::sim;

namespace fs = std::filesystem;
using qrv::Bytes;
using qrv::sim::BoxState;
using qrv::sim::parseFault;
using qrv::sim::RequestRecord;
using qrv::test::contains;
using qrv::test::faultOn;
using qrv::test::RunResult;
using qrv::test::SimFixture;
using qrv::test::SimFixtureOptions;

// Drives the real program against a simulated programmer and checks both sides of the
// conversation: the messages and exit code on the host, and the requests and state in the box. A
// SimFixture holds one box whose state, request log and host home folder last across several
// runDevice calls, so one command can check what an earlier one left behind. Tests clear the
// request log between commands when they compare exact requests. Faults and a setup function,
// given in SimFixtureOptions before the fixture is built, shape boxes that refuse requests or lack
// a capability.
constexpr std::uint8_t kSoftReset = sim::FUNC_ID_SERIAL_API_SOFT_RESET;
constexpr std::uint8_t kOptions = sim::FUNC_ID_QRV_SERIAL_API_OPTIONS;
constexpr std::uint8_t kLongBuffer = sim::FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER;
constexpr std::uint8_t kExtension = sim::PROGRAMMER_EXTENSION_CMD;

// Connector actions as the box codes them.
constexpr std::uint8_t kGnd = 0, kVcc = 1, kNc = 3, kReset = 4, kSwdio = 5, kSwclk = 7, kBtn = 8;

// The first line holding `part`, without trailing blanks.
std::string lineWith(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!contains(line, part)) continue;
    // With no other character than blanks, find_last_not_of returns npos and adding 1 wraps to 0,
    // which empties the line.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  // An empty result stands for no match, and a comparison with the expected text then fails.
  return {};
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string optionsText(const SimFixture& sim) {
  return readFile(sim.home() / "QRVStorage" / "prog7" / "options.json");
}

// The exact bytes of the stored options: a tab before the key, the key spelled as the program
// writes it, and no newline after the closing brace.
std::string rememberedSpeed(int speed) {
  return "{\n\t\"uart_sapi_sped\": " + std::to_string(speed) + "\n}";
}

// The requests of one Serial API function (0xFB: of one subcommand), in order.
std::vector<Bytes> sent(SimFixture& sim, std::uint8_t func, int sub = -1) {
  // A negative sub switches the subcommand filter off. The collected data does not include the
  // function number, so for extension requests it starts with the subcommand.
  std::vector<Bytes> out;
  for (const RequestRecord& r : sim.requests())
    if (r.func == func && (sub < 0 || r.sub() == sub)) out.push_back(r.data);
  return out;
}

// The soft reset must be the last request in the log; a reset followed by more traffic does not
// count, and neither does an empty log.
bool rebooted(SimFixture& sim) {
  const auto all = sim.requests();
  return !all.empty() && all.back().func == kSoftReset;
}

std::array<std::uint8_t, 10> pinoutActions(SimFixture& sim) {
  return sim.state([](BoxState& s) {
    std::array<std::uint8_t, 10> a{};
    // The pinout is stored in pairs of bytes with the action second, so position 3, index 2 here,
    // has its action at byte 5.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = s.pinout[2 * i + 1];
    return a;
  });
}

// A stored preset of family 4 with a valid user-data CRC and the given name.
Bytes presetRecord(const std::string& name) {
  namespace at = qrv::product_layout;
  Bytes d(qrv::PRESET_RECORD_SIZE, 0);
  d[at::FAMILY] = 4;
  d[at::CHIP] = 1;
  // The number of user-data bytes that the checksum covers depends on the family; the checksum
  // itself is stored directly behind them. The lookup is dereferenced unchecked, so the family
  // must be one it knows.
  const auto user = static_cast<std::size_t>(*qrv::ChipFamilies::getUserDataMaxFlashLessCrc(4));
  const std::uint32_t crc = qrv::crc32Of(qrv::ByteView(d).subspan(at::USER_DATA, user));
  // The checksum goes in with its lowest byte first: 0x01020304 would be stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i)
    d[at::USER_DATA + user + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  // The record starts zeroed, so the bytes after a short name stay 0. The length is not checked,
  // so the name must fit its field.
  for (std::size_t i = 0; i < name.size(); ++i)
    d[at::NAME + i] = static_cast<std::uint8_t>(name[i]);
  return d;
}

// ---------------------------------------------------------------------------
// configSpeed

TEST(ConfigSpeedE2E, NewHostLinkSpeedIsFoundNextRunAndByFallbackWhenTheBoxIgnoredIt) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = sim.runDevice({"configSpeed", "--sapi", "921600"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "SAPI speed changed successfully"));
  // The payload is the subcommand, 0 for the host link, and the speed with its lowest byte first:
  // 921600 is 0x000E1000, hence 00 10 0E 00.
  EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_TO_ULTRA_UART),
            (std::vector<Bytes>{{sim::SUBCMD_TO_ULTRA_UART, 0, 0x00, 0x10, 0x0E, 0x00}}));
  EXPECT_TRUE(rebooted(sim)) << "the speed applies at the restart";
  EXPECT_EQ(optionsText(sim), rememberedSpeed(921600));
  EXPECT_EQ(sim.state([](BoxState& s) { return s.uart_speed; }), 921600);

  sim.clearRequests();
  r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(optionsText(sim), rememberedSpeed(921600));

  // Firmware that accepts the change but comes back at its old speed: the
  // stored speed is wrong, and the next run still finds the box.
  sim.state([](BoxState& s) { s.ignores_uart_speed_change = true; });
  r = sim.runDevice({"configSpeed", "-sapi", "460800"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Host and box now disagree on purpose: the file says 460800 while the box still talks at
  // 921600. The next run has to cope with exactly this.
  EXPECT_EQ(optionsText(sim), rememberedSpeed(460800));
  EXPECT_EQ(sim.state([](BoxState& s) { return s.uart_speed; }), 921600);
  r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(optionsText(sim), rememberedSpeed(921600)) << "the speed that answered is remembered";
}

TEST(ConfigSpeedE2E, EachSpeedIsSentInOrderAndOnlyRestartSettingsReboot) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Bytes> requests;  // 0x35 and 0xF8 requests, in order
    bool reboot;
    std::string message;
  };
  // The byte after the subcommand selects the link: 0 for -sapi, 1 for -swd and 4 for -uart.
  // Speeds follow with the lowest byte first, so 8000000, or 0x007A1200, becomes 00 12 7A 00. A
  // PTI change alone needs no restart, and an empty command sends no setting at all yet still
  // reports success.
  const Case cases[] = {
      {{"-pti", "921600"},
       {{kOptions, sim::QRV_FUNC_TYPE_PTI, 1, 0x00, 0x10, 0x0E, 0x00}},
       false,
       "PTI speed changed successfully"},
      {{"-swd", "8000000", "-uart", "2000000"},
       {{sim::SUBCMD_TO_ULTRA_UART, 1, 0x00, 0x12, 0x7A, 0x00},
        {sim::SUBCMD_TO_ULTRA_UART, 4, 0x80, 0x84, 0x1E, 0x00}},
       true,
       "UART SWD speed changed successfully"},
      // --pti goes after --sapi whatever the order on the command line.
      {{"-pti", "460800", "-sapi", "460800"},
       {{sim::SUBCMD_TO_ULTRA_UART, 0, 0x00, 0x08, 0x07, 0x00},
        {kOptions, sim::QRV_FUNC_TYPE_PTI, 1, 0x00, 0x08, 0x07, 0x00}},
       true,
       "SAPI speed changed successfully"},
      {{}, {}, false, "SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SimFixture sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::vector<std::string> args = {"configSpeed"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sim.runDevice(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    std::vector<Bytes> got;
    for (const RequestRecord& q : sim.requests()) {
      if (q.sub() == sim::SUBCMD_TO_ULTRA_UART) got.push_back(q.data);
      if (q.func == kOptions) {
        // The function number is put back in front, so both kinds of request fit in one list that
        // shows their relative order.
        Bytes b = {kOptions};
        b.insert(b.end(), q.data.begin(), q.data.end());
        got.push_back(b);
      }
    }
    EXPECT_EQ(got, c.requests);
    EXPECT_EQ(rebooted(sim), c.reboot);
  }
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  EXPECT_EQ(sim.runDevice({"configSpeed", "-pti", "921600"}).exitCode, 0);
  EXPECT_EQ(sim.state([](BoxState& s) { return s.pti_speed; }), 921600u);
  // These values are the limits themselves, the highest for -swd and the lowest for -uart; the
  // next test shows that one step further is refused.
  EXPECT_EQ(sim.runDevice({"configSpeed", "-swd", "19000000", "-uart", "960000"}).exitCode, 0);
  EXPECT_EQ(sim.state([](BoxState& s) { return s.swd_speed; }), 19000000u);
  EXPECT_EQ(sim.state([](BoxState& s) { return s.swd_uart_speed; }), 960000u);
}

TEST(ConfigSpeedE2E, SpeedsOutOfRangeAreRefusedBeforeThePortIsOpened) {
  // Each value lies one step outside its range. A valid -sapi goes along with it, so a program
  // that checked and sent its settings one by one would already have changed the host link before
  // refusing.
  const std::vector<std::vector<std::string>> cases = {
      {"-swd", "1023999"}, {"-swd", "19000001"}, {"-uart", "959999"}, {"-uart", "2500001"}};
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"configSpeed", "-sapi", "921600"};
    args.insert(args.end(), c.begin(), c.end());
    const RunResult r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, 27) << c[0] << " " << c[1];
    EXPECT_TRUE(contains(r.out, "Use speed from ")) << r.out;
  }
  // The cases share one box, so a single look after the loop covers them together. The options
  // file must be absent as well, or a refused command would have left a remembered speed behind.
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_FALSE(fs::exists(sim.home() / "QRVStorage" / "prog7" / "options.json"));
}

TEST(ConfigSpeedE2E, AFailedLaterSettingStillRestartsTheBoxForTheEarlierOnes) {
  SimFixtureOptions o;
  // The fault lets the first speed request through and refuses the second with status 1, so the
  // host link changes and the SWD speed does not.
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_TO_ULTRA_UART, "skip=1,status=1"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.runDevice({"configSpeed", "-sapi", "460800", "-swd", "8000000"});
  EXPECT_EQ(r.exitCode, 2) << r.out;
  // The refused request in full: function FB, subcommand 23, link 01 for SWD, then 8000000 with
  // its lowest byte first.
  EXPECT_TRUE(contains(r.out, "fail cmd:    FB 23 01 00 12 7A 00")) << r.out;
  // Without this restart the box would hold a new host link speed that is not yet in use.
  EXPECT_TRUE(rebooted(sim));
  EXPECT_EQ(sim.state([](BoxState& s) { return s.uart_speed; }), 460800);
}

// ---------------------------------------------------------------------------
// pinoutSet

// A box whose positions 3 and 5 are free to change (the factory has ground there).
SimFixtureOptions mutablePinout() {
  SimFixtureOptions o;
  o.setup = [](BoxState& s) {
    // The action of position p is at byte 2 * (p - 1) + 1, which gives bytes 5 and 9 for positions
    // 3 and 5.
    s.pinout[2 * 2 + 1] = kNc;
    s.pinout[2 * 4 + 1] = kNc;
  };
  return o;
}

TEST(PinoutSetE2E, RefusedOptionsLeaveThePinoutAlone) {
  struct Case {
    std::vector<std::string> options;
    int code;
    std::string message;
    bool reaches_box;  // judged only with the box's pinout at hand
  };
  // Conflicts and fixed positions can be judged only against the present pinout, so those cases do
  // reach the box. SWDIO already sits at position 2, which makes 3:SWDIO a duplicate even as the
  // sole option. Format, index and action name are judged on the host, and action names are
  // case-sensitive. One bad entry refuses the whole command: 3:BTN is fine by itself but is not
  // sent along with 12:N/C.
  const Case cases[] = {
      {{"3:BTN", "5:BTN"}, 27, "Don't use one action for multiple indexes", true},
      {{"3:SWDIO"}, 27, "Don't use one action for multiple indexes", true},
      {{"1:RESET"}, 27, "Use only mutable indexes for changing", true},
      {{"3:N/C", "7:N/C"}, 27, "Use only mutable indexes for changing", true},
      {{"11:RESET"}, 27, "Use the action index from 1 to 10", false},
      {{"0:RESET"}, 27, "Use the action index from 1 to 10", false},
      {{"x:RESET"}, 27, "Use this format for arguments: dd:text", false},
      {{"RESET"}, 27, "Use this format for arguments: dd:text", false},
      {{"3:RESET:4"}, 27, "Use this format for arguments: dd:text", false},
      {{"3:reset"}, 27, "Use the supported actions - RESET SWDIO SWO SWCLK BTN N/C ", false},
      {{"3:SWO"}, 27, "Use the supported actions - RESET SWDIO SWCLK BTN N/C ", false},
      {{"3:BTN", "12:N/C"}, 27, "Use the action index from 1 to 10", false},
      {{}, 26, "No options specified", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SimFixture sim(mutablePinout());
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto before = pinoutActions(sim);
    std::vector<std::string> args = {"pinoutSet"};
    for (const auto& o : c.options) {
      args.push_back("-o");
      args.push_back(o);
    }
    const RunResult r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_SET_IDC).size(), 0u);
    EXPECT_FALSE(rebooted(sim));
    // Reads as two checks in one: a case that needs the pinout must have sent something, and the
    // others nothing at all.
    EXPECT_EQ(sim.requests().empty(), !c.reaches_box);
    EXPECT_EQ(pinoutActions(sim), before);
  }
}

TEST(PinoutSetE2E, AcceptedChangesAreSentAsPairsAndShowAfterTheRestart) {
  SimFixture sim(mutablePinout());
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Two disabled positions, the button moved in twice (the last one counts)
  // and RESET moved from position 10 to 6.
  RunResult r = sim.runDevice({"pinoutSet", "-o", "4:N/C", "-o", "6:N/C", "-o", "3:BTN", "-o",
                               "5:BTN", "-o", "3:N/C", "-o", "10:N/C", "-o", "6:RESET"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Successfully changed the pinout"));
  // Each pair is a position counted from 0 and an action, so 4:N/C becomes 3, kNc. Pairs keep the
  // order of the command line and repeats are not merged. Duplicates are judged on the final
  // layout: BTN at 3 and 5 passes because 3 is set to N/C later, while the same two options alone
  // are refused in the test above.
  EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_SET_IDC),
            (std::vector<Bytes>{{sim::SUBCMD_SET_IDC, 3, kNc, 5, kNc, 2, kBtn, 4, kBtn, 2, kNc, 9,
                                 kNc, 5, kReset}}));
  EXPECT_TRUE(rebooted(sim));
  // The 2 at position 7 was there before and no pair touches it. Position 10 ends as N/C because
  // RESET had to leave it before it could stand at position 6.
  const std::array<std::uint8_t, 10> want = {kVcc,   kSwdio, kNc, kNc,  kBtn,
                                             kReset, 2,      kNc, kGnd, kNc};
  EXPECT_EQ(pinoutActions(sim), want);
  EXPECT_TRUE(sim.state([](BoxState& s) { return s.pinout_active == s.pinout; }))
      << "the box restarted with it";

  r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "05:BTN")) << r.out;
  EXPECT_TRUE(contains(r.out, "06:RESET")) << r.out;
  EXPECT_TRUE(contains(r.out, "04:N/C")) << r.out;

  // -r with any value brings the factory pinout back.
  sim.clearRequests();
  // With -r given, the -o text is not even checked; otherwise its missing colon would end the
  // command with code 27.
  r = sim.runDevice({"pinoutSet", "-r", "false", "-o", "nonsense"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "The pinout was successfully resetted to default state"));
  EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_RESET_IDC).size(), 1u);
  EXPECT_TRUE(sent(sim, kExtension, sim::SUBCMD_SET_IDC).empty());
  EXPECT_TRUE(rebooted(sim));
  // The comparison covers the whole pinout, so the two positions freed by mutablePinout must be
  // back at ground too.
  EXPECT_EQ(sim.state([](BoxState& s) { return s.pinout; }), BoxState::factoryPinout());
}

TEST(PinoutSetE2E, ABoxWithoutPinoutSupportOrARefusalEndsWithItsCode) {
  SimFixtureOptions o;
  o.setup = [](BoxState& s) { s.setCapability("Pinout change", false); };
  SimFixture without(o);
  ASSERT_TRUE(without.ok()) << without.error();
  RunResult r = without.runDevice({"pinoutSet", "-o", "6:BTN"});
  EXPECT_EQ(r.exitCode, 25);
  EXPECT_TRUE(contains(r.out, "Pinout change not supported by the programmer")) << r.out;

  SimFixtureOptions refusing;
  // The refused request is the one that reads the pinout. It comes before the reset, so a failed
  // read must stop the command with nothing changed and no restart.
  refusing.faults.push_back(faultOn("refuse", sim::SUBCMD_GET_IDC, "status=10"));
  SimFixture sim(refusing);
  ASSERT_TRUE(sim.ok()) << sim.error();
  r = sim.runDevice({"pinoutSet", "-r", "1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(
      r.out, "Pinout change supported by the programmer, but something unexpected happened"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "fail cmd:    FB 30")) << r.out;
  EXPECT_TRUE(sent(sim, kExtension, sim::SUBCMD_RESET_IDC).empty());
  EXPECT_FALSE(rebooted(sim));
}

// ---------------------------------------------------------------------------
// buttonSet, buttonInfo

TEST(ButtonE2E, ActionsAreWrittenWithTheDelaysAsReadAndShownByButtonInfo) {
  SimFixtureOptions o;
  o.setup = [](BoxState& s) {
    // The values ahead of the action byte act as markers. buttonSet has to read the block, replace
    // the action and write the rest back, so a lost or reordered byte shows in the request
    // compared below.
    s.button = {0x32, 0, 0xC8, 0, 0xE8, 0x03, 0x10, 0, 6, 1, 0, 0, 0, 0, 0, 0};
    s.presets[7] = presetRecord("line B");
  };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  struct Case {
    std::string action;
    std::uint8_t code;
    std::string shown;
  };
  // The action code for a preset is its index plus 2, since 0 means nothing and 1 chipReboot:
  // index 3 gives 5. A name is looked up in the box, where line B is preset 7, so the code is 9
  // and buttonInfo shows the index in place of the name.
  const Case cases[] = {
      {"flashProduct:3", 5, "flashProduct:3"},
      {"flashProduct:line B", 9, "flashProduct:7"},
      {"chipReboot", 1, "chipReboot"},
      {"flashProduct:0", 2, "flashProduct:0"},
      {"nothing", 0, "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The cases share one box, so without clearing, the request of the case before would be listed
    // as well.
    sim.clearRequests();
    RunResult r = sim.runDevice({"buttonSet", "-a", c.action});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully changed the action for the button"));
    EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_BUTTON_INDEX_INFO_SET),
              (std::vector<Bytes>{{sim::SUBCMD_BUTTON_INDEX_INFO_SET, 0, 0x32, 0, 0xC8, 0, 0xE8,
                                   0x03, 0x10, 0, 6, 1, 0, c.code, 0, 0, 0, 0}}));
    r = sim.runDevice({"buttonInfo"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "BTN_0")) << r.out;
    const std::string row = lineWith(r.out, "SINGL CLICK");
    // The action is the last word of the row. This works because lineWith has cut the trailing
    // blanks and none of the shown actions contains a blank.
    EXPECT_EQ(row.substr(row.find_last_of(' ') + 1), c.shown) << r.out;
  }
}

TEST(ButtonE2E, BadActionsAreRefusedAndTheButtonIsLeftAlone) {
  struct Case {
    std::string action;
    int code;
    std::string message;
    bool reaches_box;
  };
  const std::string help = "Use only - An action that can be assigned to a programmer button";
  // Text after the colon that is a number counts as an index, so 10 and -1 fail on range and not
  // as unknown names. The 33 letters are one more than a name may have. Only the last case needs
  // the box, because a well-formed name must be searched among the stored presets.
  const Case cases[] = {
      {"flashProduct", 27, help, false},
      {"flashProduct:1:2", 27, help, false},
      {"reboot", 27, help, false},
      {"flashProduct:10", 9, "The index must be between 0 and 9, but 10 was specified", false},
      {"flashProduct:-1", 9, "The index must be between 0 and 9, but -1 was specified", false},
      {"flashProduct:", 51, "You cannot use a zero-length name", false},
      {"flashProduct:" + std::string(33, 'n'), 9,
       "The name length should be no more than 32 bytes, you currently have 33", false},
      {"flashProduct:nowhere", 27, "There is no preset with the same name 'nowhere'.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SimFixture sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    const RunResult r = sim.runDevice({"buttonSet", "-a", c.action});
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(sim.requests().empty(), !c.reaches_box);
    EXPECT_TRUE(sent(sim, kExtension, sim::SUBCMD_BUTTON_INDEX_INFO_SET).empty());
  }
  SimFixtureOptions o;
  // Even a preset index within range is refused when the box has no presets, with code 25 for a
  // missing capability.
  o.setup = [](BoxState& s) { s.setCapability("PRESETS", false); };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.runDevice({"buttonSet", "-a", "flashProduct:2"});
  EXPECT_EQ(r.exitCode, 25);
  EXPECT_TRUE(contains(r.out, "PRESETS not supported by the programmer")) << r.out;
  EXPECT_EQ(sim.runDevice({"buttonSet", "-a", "chipReboot"}).exitCode, 0)
      << "the other actions need no presets";
}

// ---------------------------------------------------------------------------
// rtcSet

TEST(RtcSetE2E, TheTimeIsSentAsEightBytesAndReadsBack) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = sim.runDevice({"rtcSet", "-ts", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "The time has been successfully set"));
  EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_RTC_SET),
            (std::vector<Bytes>{{sim::SUBCMD_RTC_SET, 0, 0, 0, 0, 0, 0, 0, 0}}));
  r = sim.runDevice({"info"});
  // The last digit of the seconds is left open, which allows up to nine seconds to pass between
  // the two commands.
  EXPECT_TRUE(contains(r.out, "01.01.1970 00:00:0")) << r.out;

  sim.clearRequests();
  r = sim.runDevice({"rtcSet", "-ts", "16909060"});  // 0x01020304
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The lowest byte comes first and the upper four are 0; four different digits make a wrong byte
  // order visible.
  EXPECT_EQ(sent(sim, kExtension, sim::SUBCMD_RTC_SET),
            (std::vector<Bytes>{{sim::SUBCMD_RTC_SET, 4, 3, 2, 1, 0, 0, 0, 0}}));

  // Without a timestamp: the host's clock.
  sim.clearRequests();
  ASSERT_EQ(sim.runDevice({"rtcSet"}).exitCode, 0);
  const auto set = sent(sim, kExtension, sim::SUBCMD_RTC_SET);
  ASSERT_EQ(set.size(), 1u);
  std::uint64_t ts = 0;
  // Byte 0 is the subcommand, so the time is rebuilt from byte 8, the highest, down to byte 1.
  for (int i = 8; i >= 1; --i) ts = ts << 8 | set[0][static_cast<std::size_t>(i)];
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(ts, now);
  // Adding 60 to the sent time, instead of subtracting it from now, avoids an unsigned wrap. A
  // time up to 59 seconds old passes.
  EXPECT_GT(ts + 60, now);
}

TEST(RtcSetE2E, MissingClockAndARefusalEndWithTheirCodes) {
  SimFixtureOptions o;
  o.setup = [](BoxState& s) { s.setCapability("RTC", false); };
  SimFixture without(o);
  ASSERT_TRUE(without.ok()) << without.error();
  RunResult r = without.runDevice({"rtcSet"});
  EXPECT_EQ(r.exitCode, 25);
  EXPECT_TRUE(contains(r.out, "RTC not supported by the programmer")) << r.out;
  EXPECT_TRUE(sent(without, kExtension, sim::SUBCMD_RTC_SET).empty());

  SimFixtureOptions refusing;
  refusing.faults.push_back(faultOn("refuse", sim::SUBCMD_RTC_SET, "status=1"));
  SimFixture sim(refusing);
  ASSERT_TRUE(sim.ok()) << sim.error();
  r = sim.runDevice({"rtcSet", "-ts", "5"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.out, "RTC supported by the programmer, but something unexpected happened"))
      << r.out;
  // The timestamp 5 fills eight bytes with the lowest first, which is why 05 directly follows the
  // subcommand 14.
  EXPECT_TRUE(contains(r.out, "fail cmd:    FB 14 05 00 00 00 00 00 00 00")) << r.out;
}

// ---------------------------------------------------------------------------
// radioTest, radioSendPacked, radioStop

TEST(RadioE2E, ATestRunsShowsInInfoAndStops) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult r = sim.runDevice({"radioTest", "-m", "CARRIER", "-c", "15", "-t", "600000"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SUCCESS"));
  // After the request type come mode 1 for CARRIER, 249 for 2P4GHZ, channel 15 and power 100. The
  // timeout has its highest byte first, unlike the speeds and the clock: 600000 is 0x000927C0.
  EXPECT_EQ(sent(sim, kOptions), (std::vector<Bytes>{{sim::QRV_FUNC_TYPE_SETUP_MODEM, 1, 249, 15,
                                                      100, 0x00, 0x09, 0x27, 0xC0}}));
  r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "CARRIER")) << r.out;
  EXPECT_TRUE(contains(r.out, "2P4GHZ")) << r.out;

  sim.clearRequests();
  r = sim.runDevice({"radioStop"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SUCCESS"));
  EXPECT_EQ(sent(sim, kOptions), (std::vector<Bytes>{{sim::QRV_FUNC_TYPE_SETUP_STOP}}));
  // The test lives in the box and not in the program, which has long exited; mode 0 shows that the
  // stop really reached it.
  EXPECT_EQ(sim.state([](BoxState& s) { return s.radio.mode; }), 0);
  r = sim.runDevice({"info"});
  EXPECT_FALSE(contains(r.out, "CARRIER")) << r.out;
}

TEST(RadioE2E, TestOptionsAreCheckedBeforeThePortIsOpened) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // for refusals
    Bytes request;        // for accepted tests: the 0xF8 data
  };
  // The first case fixes the defaults: mode 4, 2P4GHZ, channel 11, power 100 and a timeout of
  // 1000, or 0x3E8. A timeout of -1 is accepted with MODEM but refused in the default mode, and it
  // is sent as the same four FF bytes as 4294967295. The channel limits follow the technology: 11
  // to 26 for ZIGBEE and 2P4GHZ, 0 to 39 for BLE_CODED_125KBPS.
  const Case cases[] = {
      {{}, 0, "SUCCESS", {sim::QRV_FUNC_TYPE_SETUP_MODEM, 4, 249, 11, 100, 0x00, 0x00, 0x03, 0xE8}},
      {{"-m", "MODEM", "-t", "-1"},
       0,
       "SUCCESS",
       {sim::QRV_FUNC_TYPE_SETUP_MODEM, 5, 249, 11, 100, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{"-fr", "BLE_1MBPS", "-c", "11"},
       0,
       "SUCCESS",
       {sim::QRV_FUNC_TYPE_SETUP_MODEM, 4, 253, 11, 100, 0, 0, 0x03, 0xE8}},
      {{"-fr", "BLE_2MBPS", "-c", "0", "-p", "1", "-t", "4294967295"},
       0,
       "SUCCESS",
       {sim::QRV_FUNC_TYPE_SETUP_MODEM, 4, 252, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{"-fr", "ZIGBEE", "-c", "5"}, 27, "Use a channel from 11 to 26 for \"ZIGBEE\"", {}},
      {{"-fr", "2P4GHZ", "-c", "27"}, 27, "Use a channel from 11 to 26 for \"2P4GHZ\"", {}},
      {{"-fr", "BLE_CODED_125KBPS", "-c", "40"},
       27,
       "Use a channel from 0 to 39 for \"BLE_CODED_125KBPS\"",
       {}},
      {{"-p", "0"}, 27, "Use a power from 1 to 180 for \"2P4GHZ\"", {}},
      {{"-p", "181", "-fr", "ZIGBEE"}, 27, "Use a power from 1 to 180 for \"ZIGBEE\"", {}},
      {{"-t", "-1"}, 27, "Use a timeout from 0 to 4294967295", {}},
      {{"-m", "PN9", "-t", "4294967296"}, 27, "Use a timeout from 0 to 4294967295", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + (c.args.empty() ? "" : c.args.back()));
    SimFixture sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::vector<std::string> args = {"radioTest"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    if (c.code == 0) {
      // The list must hold exactly this one request, so a repeated or additional options request
      // fails too.
      EXPECT_EQ(sent(sim, kOptions), std::vector<Bytes>{c.request});
    } else {
      EXPECT_TRUE(sim.requests().empty());
    }
  }
}

TEST(RadioE2E, OutdatedFirmwareAndRefusalsEndTheRadioCommands) {
  SimFixtureOptions old;
  // Each byte is one part of the version number: 0x13 is 19 and 0x5C is 92.
  old.setup = [](BoxState& s) { s.version = 0x0000135C; };  // 00.00.19.92: one too old
  SimFixture sim(old);
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"radioTest"}, {"radioSendPacked"}, {"radioStop"}}) {
    const RunResult r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, 54) << args[0];
    EXPECT_TRUE(contains(r.out, "Your programmer firmware is outdated")) << r.out;
  }
  EXPECT_TRUE(sent(sim, kOptions).empty());
  EXPECT_TRUE(sent(sim, kLongBuffer).empty());

  SimFixtureOptions refusing;
  // The fault has to outlast a single request, because radioStop at the end must be refused as
  // well.
  refusing.faults.push_back(*parseFault("refuse:func=0xF8,count=-1"));
  SimFixture box(refusing);
  ASSERT_TRUE(box.ok()) << box.error();
  const RunResult r = box.runDevice({"radioTest"});
  EXPECT_EQ(r.exitCode, 2) << r.out;
  // After F8 and the type 0B come the defaults in hexadecimal: mode 4, F9 for 249, channel 11, 64
  // for 100, and 1000 as 03 E8.
  EXPECT_TRUE(contains(r.out, "fail cmd:    F8 0B 04 F9 0B 64 00 00 03 E8")) << r.out;
  EXPECT_FALSE(contains(r.out, "uuid:")) << "a refused radio request has no last status";
  EXPECT_EQ(box.runDevice({"radioStop"}).exitCode, 2);
}

TEST(RadioE2E, PacketsAreCheckedThenSentThroughTheMailbox) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // No test runs: the channel is not checked against any technology.
  RunResult r = sim.runDevice({"radioSendPacked", "-c", "5", "-p", "110E"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SUCCESS"));
  // Bytes 3 and 4 hold a length with the high byte first. It counts the channel byte as well, so
  // two packet bytes give 3.
  EXPECT_EQ(sent(sim, kLongBuffer),
            (std::vector<Bytes>{{0xAB, 0xCD, 0x00, 0x00, 0x03, 5, 0x11, 0x0E}}));

  // The largest packet, with blanks between pairs.
  std::string text;
  Bytes packet;
  // The 255 pairs and 254 blanks make 764 characters, an even number, so the text passes the
  // length check that counts blanks too. Each piece needs at most a blank, two digits and a
  // terminator, which is the size of pair.
  for (int i = 0; i < 255; ++i) {
    packet.push_back(static_cast<std::uint8_t>(i));
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", i);
    text += pair;
  }
  sim.clearRequests();
  r = sim.runDevice({"radioSendPacked", "-p", text});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto mailbox = sent(sim, kLongBuffer);
  ASSERT_EQ(mailbox.size(), 1u);
  // The length is now 255 packet bytes plus the channel, 256 or 0x0100, so it needs both length
  // bytes. The 11 is the channel used when -c is not given.
  EXPECT_EQ(Bytes(mailbox[0].begin(), mailbox[0].begin() + 6),
            (Bytes{0xAB, 0xCD, 0x00, 0x01, 0x00, 11}));
  EXPECT_EQ(sim.state([](BoxState& s) { return s.radio.last_packet; }), packet);

  // A running ZIGBEE test fixes the channels to 11..26.
  ASSERT_EQ(sim.runDevice({"radioTest", "-m", "MODEM", "-fr", "ZIGBEE"}).exitCode, 0);
  sim.clearRequests();
  r = sim.runDevice({"radioSendPacked", "-c", "5"});
  EXPECT_EQ(r.exitCode, 27) << r.out;
  // Here the message shows 245, a number, at the place where radioTest prints the technology's
  // name.
  EXPECT_TRUE(contains(r.out, "Use a channel from 11 to 26 for \"245\"")) << r.out;
  EXPECT_TRUE(sent(sim, kLongBuffer).empty());
  r = sim.runDevice({"radioSendPacked", "-c", "26"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(RadioE2E, BadPacketsNeverReachTheBox) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // 512 digits make 256 bytes, one more than allowed. The text 11ZZ has an even length, so it gets
  // past that check and fails on its characters. Without asking the box the program cannot know of
  // a running test, so -c is held only to 0 to 255 at this stage.
  const Case cases[] = {
      {{"-p", "110"}, 55, "The data must be even in length."},
      {{"-p", "11 0E"}, 55, "The data must be even in length."},  // the text counts, blanks too
      {{"-p", "11ZZ"}, 31, "The data provided for recording contains unsupported characters"},
      {{"-p", std::string(512, 'A')}, 32, "Data must not be larger than 255 bytes."},
      {{"-c", "256"}, 27, "Use a channel from 0 to 255 for \"2.4GHz\""},
      {{"-c", "-1"}, 27, "Use a channel from 0 to 255 for \"2.4GHz\""},
  };
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"radioSendPacked"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, c.code) << c.message;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
  // One box serves the whole table, so an empty log here clears each case, including those refused
  // for their channel.
  EXPECT_TRUE(sim.requests().empty());
}

}  // namespace
