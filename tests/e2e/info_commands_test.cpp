// The information commands through the real binary against the virtual
// programmer: info, chipInfo, chipRadio and chipSupport, their blocks, rows,
// warnings and exit codes for every target model and failure path.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "packages/QRVProgSign.h"
#include "sim/Protocol.h"
#include "sim/TargetChip.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace {

namespace sim = qrv::sim;

using qrv::sim::BoxState;
using qrv::sim::FaultRule;
using qrv::sim::parseFault;
using qrv::sim::TargetChip;
using qrv::test::blocks;
using qrv::test::contains;
using qrv::test::faultOn;
using qrv::test::row;
using qrv::test::SimFixture;
using qrv::test::SimFixtureOptions;

// Runs info, chipInfo, chipRadio and chipSupport through the real binary against a simulated
// programmer and compares the printed report with the simulator's state. A test shapes the box
// through withSetup() or a list of faults, runs one command, then reads the output with blocks()
// for the order of the block titles and row() for a single value, which is empty when the row is
// missing. The small formatters here rebuild the expected text from raw numbers. Where the output
// cannot show an order or an omission, the recorded requests and subcommands are examined instead.
std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The size is given twice, in hexadecimal and in whole units of 1024: 0x00080000 becomes
// "0x00080000 - 512Kb". The division drops a remainder, so a value below 1024 reads 0Kb.
std::string sizeForm(std::uint32_t v) {
  return hex8(v) + " - " + std::to_string(v / 1024) + "Kb";
}

std::string versionText(std::uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%02u.%02u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                v & 0xFF);
  return buf;
}

// Shortens the common case of one changed box state and no faults. Tests that need faults fill
// SimFixtureOptions themselves.
SimFixtureOptions withSetup(std::function<void(BoxState&)> setup,
                            const std::string& chip = "EFR32ZG23") {
  SimFixtureOptions o;
  o.chip = chip;
  o.setup = std::move(setup);
  return o;
}

// Leaves out the UNKNOWN model, for which chipInfo ends with code 4 and no full report; it has its
// own cases further down.
std::vector<std::string> supportedModels() {
  std::vector<std::string> models;
  for (const auto& m : TargetChip::modelNames()) {
    if (m != "UNKNOWN") models.push_back(m);
  }
  return models;
}

TEST(ChipInfo, ReportsEveryModelAsItsDeviceInformationDecodes) {
  const auto models = supportedModels();
  // Guards the loop below, which would pass without checking anything if the list came back empty.
  ASSERT_GE(models.size(), 6u);
  for (const auto& model : models) {
    SCOPED_TRACE(model);
    SimFixtureOptions o;
    o.chip = model;
    SimFixture sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error();
    // A copy of the simulated chip, taken before the command runs, supplies the expected values,
    // so they do not depend on anything the command changes or prints.
    const TargetChip chip = sim.state([](BoxState& s) { return *s.target; });

    const auto r = sim.runDevice({"chipInfo"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(blocks(r.out), std::vector<std::string>{"CHIP"});
    EXPECT_EQ(row(r.out, "ICODE"), hex8(chip.icode()));
    EXPECT_EQ(row(r.out, "LOCK"), "FALSE");
    EXPECT_EQ(row(r.out, "CHIP"), chip.chipName());
    char uuid[32];
    // chipInfo prints the chip's UUID in upper case, while info prints the programmer's UUID in
    // lower case.
    std::snprintf(uuid, sizeof uuid, "%016llX", static_cast<unsigned long long>(chip.uuid()));
    EXPECT_EQ(row(r.out, "UUID"), uuid);
    EXPECT_EQ(row(r.out, "Flash addr"), hex8(chip.area("flash")->addr));
    EXPECT_EQ(row(r.out, "Flash size"), sizeForm(chip.area("flash")->size));
    EXPECT_EQ(row(r.out, "Flash page size"), sizeForm(chip.area("flash")->page));
    EXPECT_EQ(row(r.out, "RAM size"), sizeForm(chip.area("ram")->size));
    EXPECT_EQ(row(r.out, "User data addr"), hex8(chip.area("userdata")->addr));
    EXPECT_EQ(row(r.out, "User data size"), sizeForm(chip.area("userdata")->size));
    // Flash, RAM and user data are read above without a check because each model listed here must
    // have them. The bootloader and lock bit areas may be missing, and the expected value is then
    // nullopt: the row must be absent, not empty or zero.
    const auto* boot = chip.area("bootloader");
    EXPECT_EQ(row(r.out, "Bootloader addr"),
              boot ? std::optional<std::string>(hex8(boot->addr)) : std::nullopt);
    const auto* lockbits = chip.area("lockbits");
    EXPECT_EQ(row(r.out, "Lock bit size"),
              lockbits ? std::optional<std::string>(sizeForm(lockbits->size)) : std::nullopt);
    if (chip.hasSe()) {
      EXPECT_EQ(row(r.out, "Version se"), versionText(chip.seVersion()));
      EXPECT_TRUE(row(r.out, "Name se").has_value());
    } else {
      EXPECT_FALSE(row(r.out, "Version se"));
      EXPECT_EQ(row(r.out, "SE"), "FALSE");
    }
    // The core is resumed before the SWD connection is closed.
    const auto subs = sim.subcommands();
    // The second search begins at the resume, so it finds a disconnect that comes after it; one
    // that came earlier would not satisfy the test.
    const auto resume = std::find(subs.begin(), subs.end(), sim::SUBCMD_CHIP_CORE_RESUME);
    ASSERT_NE(resume, subs.end());
    EXPECT_NE(std::find(resume, subs.end(), sim::SUBCMD_SWD_DIS_CONNECT), subs.end());
  }
}

TEST(ChipInfo, ModuleRowsAndSecureElementFallback) {
  SimFixtureOptions o;
  o.chip = "ZGM230S";
  // The request for the secure element's version is refused while the rest of the box works, which
  // separates the version row from the name row below.
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_GET_VERSION_SE, "status=31"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"chipInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(row(r.out, "MODULE"), "TRUE");
  EXPECT_TRUE(row(r.out, "Hard rev").has_value());
  EXPECT_EQ(row(r.out, "FAMILY"), "ZGM23");
  // A failed SE version read shows N/A and the command goes on.
  EXPECT_EQ(row(r.out, "Version se"), "N/A");
  // The name is still printed, so it does not depend on the version request that was refused.
  EXPECT_EQ(row(r.out, "Name se"), "SERIES2 C3");
}

TEST(ChipRadio, BandsPowerAndRegionsPerModel) {
  for (const auto& model : supportedModels()) {
    SCOPED_TRACE(model);
    SimFixtureOptions o;
    o.chip = model;
    SimFixture sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"chipRadio"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(blocks(r.out), std::vector<std::string>{"RADIO"});
    const auto band = row(r.out, "Freq band");
    ASSERT_TRUE(band);
    // The band text is checked first because the names of the power and mode rows are built from
    // it, for example "Sub-GHz power tx".
    ASSERT_TRUE(*band == "Sub-GHz" || *band == "2.4GHz") << *band;
    const auto power = row(r.out, *band + " power tx");
    ASSERT_TRUE(power);
    // " raw" has four characters, so a length above four means that something stands in front of
    // the unit. It also keeps the substr() offset from wrapping around.
    EXPECT_TRUE(power->size() > 4 && power->substr(power->size() - 4) == " raw") << *power;
    const auto regions = row(r.out, *band + " mode");
    if (*band == "Sub-GHz") {
      EXPECT_EQ(regions,
                "ANZ, CN, EU, EU_LR, EU_LR_BK, HK, IL, IN, JP, KR, RU, US, US_LR, US_LR_BK");
    } else {
      EXPECT_EQ(regions, "N/A");
    }
    const auto tuning = row(r.out, "Crystal tuning");
    ASSERT_TRUE(tuning);
    // rfind() with position 0 is a test for the prefix. The upper end of the tuning range is left
    // open because the models may differ in it.
    EXPECT_EQ(tuning->rfind("YES (0 - ", 0), 0u) << *tuning;
    // Either the factory value of a module or whether tuning is required.
    EXPECT_NE(row(r.out, "Crystal tuning value").has_value(),
              row(r.out, "Crystal tuning must").has_value());
  }
}

TEST(ChipCommands, UnknownCpuEndsWithCode4AndTheMatchingMessage) {
  struct Case {
    std::string model;
    std::uint8_t support;
    const char* message;
    bool cpu_row;
  };
  // Two facts choose the message: whether the tool knows the chip, and what the programmer reports
  // as CPU support. An unknown chip with support 1 points to an old tool, with 0 to neither side,
  // and a known chip with 0 to old firmware. In the last case alone the CPU row can be filled.
  const Case cases[] = {
      {"UNKNOWN", 1, "Software is older than the programmer firmware Update this application",
       false},
      {"UNKNOWN", 0, "The chip type could not be determined. Try updating the programmer", false},
      {"EFR32MG24", 0, "Programmer firmware is older than the software. Update the programmer",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.support));
    SimFixture sim(withSetup([&](BoxState& s) { s.target->setCpuSupport(c.support); }, c.model));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"chipInfo"});
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    // The chip block comes first here, since the command had already printed what it knew. After a
    // refused request the error block precedes it.
    EXPECT_EQ(blocks(r.out), (std::vector<std::string>{"CHIP", "***ERROR***"}));
    EXPECT_TRUE(row(r.out, "ICODE").has_value());
    EXPECT_EQ(row(r.out, "CPU").has_value(), c.cpu_row);
    // The missing row shows that the command ends before it reports the lock state.
    EXPECT_FALSE(row(r.out, "LOCK"));
  }
}

TEST(ChipCommands, LockedChipEndsWithCode29BeforeReadingIt) {
  for (const char* command : {"chipInfo", "chipRadio"}) {
    SCOPED_TRACE(command);
    SimFixture sim(withSetup([](BoxState& s) { s.target->setLockState(1); }));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({command});
    EXPECT_EQ(r.exitCode, 29) << r.out << r.err;
    EXPECT_EQ(row(r.out, "LOCK"), "TRUE");
    EXPECT_TRUE(contains(r.out, "***WARNING***"));
    EXPECT_TRUE(contains(r.out, "The chip is locked"));
    const auto subs = sim.subcommands();
    // The lock must be noticed before the first memory read, so the count has to be zero and not
    // merely small.
    EXPECT_EQ(std::count(subs.begin(), subs.end(), sim::SUBCMD_SWD_READ), 0)
        << "no device information read";
  }
}

TEST(ChipCommands, SwdEngineStateDecidesStopAndStart) {
  struct Case {
    std::optional<std::uint8_t> status;  // none: firmware without the field
    std::vector<int> before_reboot;
  };
  // A stopped engine (0) is started and a running one (1) is left alone. The state 5 needs a full
  // stop before the start, and a missing field is treated like a running engine.
  const Case cases[] = {
      {0, {sim::SUBCMD_SWD_START}},
      {1, {}},
      {5, {sim::SUBCMD_SWD_FULL_STOP, sim::SUBCMD_SWD_START}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? std::to_string(*c.status) : "absent");
    SimFixture sim(withSetup([&](BoxState& s) {
      if (c.status) {
        s.swd_status = *c.status;
      } else {
        // A board information of 76 bytes ends before the status field, so the tool cannot learn
        // the state that is set on the next line.
        s.board_info_length = 76;  // older firmware: its engine always runs
        s.swd_status = 1;
      }
    }));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"chipInfo"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto subs = sim.subcommands();
    const auto reboot = std::find(subs.begin(), subs.end(), sim::SUBCMD_CHIP_REBOOT);
    ASSERT_NE(reboot, subs.end());
    std::vector<int> before;
    // Commands after the first reboot are ignored, as are others than stop and start in front of
    // it. The order is kept, so a start before the stop would fail the comparison.
    for (auto it = subs.begin(); it != reboot; ++it) {
      if (*it == sim::SUBCMD_SWD_FULL_STOP || *it == sim::SUBCMD_SWD_START) before.push_back(*it);
    }
    EXPECT_EQ(before, c.before_reboot);
  }
}

TEST(ChipCommands, RefusedRequestPrintsTheErrorReportWithTheChipBlock) {
  SimFixtureOptions o;
  // The status is given in decimal here and printed in hexadecimal: 21 appears as 0x00000015 in
  // the report.
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_SWD_READ, "status=21"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"chipInfo"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_EQ(blocks(r.out), (std::vector<std::string>{"***ERROR***", "CHIP"}));
  EXPECT_TRUE(contains(r.out, "fail cmd:    FB 08 00 80 E0 0F 14 00 00 00")) << r.out;
  EXPECT_TRUE(contains(r.out, "status:      0x00000015\n        Failed to read flash memory"));
  // The lock state was read before the refused request, so its row survives in the chip block
  // printed after the error.
  EXPECT_EQ(row(r.out, "LOCK"), "FALSE");
}

TEST(ChipSupport, WithoutDeviceListsTheToolsFamiliesOnly) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.run({"chipSupport"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(blocks(r.out), std::vector<std::string>{"Supported chips Programmer Tool"});
  for (const auto& family : qrv::QRVProgSign::FAMILIES) {
    const auto first = row(r.out, family.name);
    ASSERT_TRUE(first) << family.name;
    // row() gives the first chip, which shares its line with the family name; the loop below looks
    // for the others anywhere in the output.
    EXPECT_EQ(*first, family.chips[0]);
    for (const char* chip : family.chips) EXPECT_TRUE(contains(r.out, chip)) << chip;
  }
  EXPECT_TRUE(sim.requests().empty()) << "the programmer is not touched";
}

TEST(ChipSupport, WithDeviceMarksWhatEachSideLacks) {
  // Families 0, 2, 4 and 9 (unknown to the tool), and 255 which is never listed.
  SimFixture sim(withSetup([](BoxState& s) {
    s.families = qrv::Bytes(32, 0);
    // Bit b of byte n stands for family 8 * n + b. 0x15 has bits 0, 2 and 4 set, 0x02 in byte 1
    // gives 8 + 1 = 9, and 0x80 in byte 31 gives 248 + 7 = 255.
    s.families[0] = 0x15;
    s.families[1] = 0x02;
    s.families[31] = 0x80;
  }));
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"chipSupport"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(blocks(r.out),
            std::vector<std::string>{"Supported chips  Programmer Tool and Finware"});
  EXPECT_EQ(row(r.out, "ZGM13"), "ZGM130S037HGN");
  EXPECT_EQ(row(r.out, "EFR32MG21"), "not supported by the programmer");
  EXPECT_EQ(row(r.out, "ZGM23"), "ZGM230SA27HGN");
  EXPECT_EQ(row(r.out, "MGM21"), "not supported by the programmer");
  EXPECT_EQ(row(r.out, "EFR32ZG23"), "EFR32ZG23A010F512GM40");
  EXPECT_EQ(row(r.out, "EFR32MG24"), "not supported by the programmer");
  EXPECT_EQ(row(r.out, "9"), "not supported by the software");
  EXPECT_FALSE(row(r.out, "255"));
  // A family the programmer lacks gets the remark in place of its chips, so none of its chip names
  // may appear.
  EXPECT_FALSE(contains(r.out, "MGM210L022JIF"));
}

TEST(ChipSupport, RefusedFamilyMaskEndsWithTheErrorReport) {
  SimFixtureOptions o;
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_SUPPORT_FAMILY, "status=30"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"chipSupport"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  // The uuid and pc of the report come from the box's last status, so they are fetched after the
  // run and put into the expected text.
  const auto last = sim.state([](BoxState& s) { return s.last_status; });
  EXPECT_TRUE(contains(r.out,
                       "        fail cmd:    FB 38\n"
                       "        uuid:        " +
                           hex8(last.uuid) +
                           "\n"
                           "        pc:          " +
                           hex8(last.pc) +
                           "\n"
                           "        status:      0x0000001E\n"
                           "        The programmer is not connected to the device via SWD\n"))
      << r.out;
}

TEST(Info, EveryCapabilityGivesEveryBlockAndNoWarning) {
  SimFixture sim(withSetup([](BoxState& s) {
    // 0x7F sets the seven low bits, among them 0x02 for the clock and 0x08 for the pinout.
    s.capabilities = {0x7F};
    // The lowest version for which the radio state is asked; with 0x135C the RADIO block would be
    // missing.
    s.version = 0x135D;
  }));
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(blocks(r.out),
            (std::vector<std::string>{"BOARD", "SN", "SPEED", "RADIO", "RTC", "PINOUT"}));
  const BoxState s = sim.state([](BoxState& st) { return st; });
  char uuid[32];
  std::snprintf(uuid, sizeof uuid, "%016llx", static_cast<unsigned long long>(s.uuid));
  EXPECT_EQ(row(r.out, "UUID"), uuid);
  EXPECT_EQ(row(r.out, "VERSION PROGRAMMER"), "00.00.19.93");
  EXPECT_EQ(row(r.out, "VERSION BOOTLOADER"), versionText(s.version_boot));
  EXPECT_EQ(row(r.out, "VERSION SE"), versionText(s.version_se));
  EXPECT_EQ(row(r.out, "VALID"), "YES");
  EXPECT_EQ(row(r.out, "SAPI"), "230400");
  EXPECT_EQ(row(r.out, "SWD"), std::to_string(s.swd_speed));
  EXPECT_EQ(row(r.out, "SWD UART"), std::to_string(s.swd_uart_speed));
  EXPECT_EQ(row(r.out, "PTI"), std::to_string(s.pti_speed));
  EXPECT_EQ(row(r.out, "MODE"), "IDLE");
  EXPECT_TRUE(row(r.out, "UTC").has_value());
  EXPECT_FALSE(contains(r.out, "WARNING"));
  // The pinout picture stands beside the connector lines.
  EXPECT_TRUE(contains(r.out, "*   1    2  *")) << r.out;
  EXPECT_TRUE(contains(r.out, "01:")) << r.out;
}

TEST(Info, RunningRadioTestRows) {
  struct Case {
    std::uint8_t mode;
    const char* name;
    const char* unit;  // nullptr: no remaining row
  };
  const Case cases[] = {{4, "PKG", " count"}, {1, "CARRIER", " ms"}, {5, "MODEM", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimFixture sim(withSetup([&](BoxState& s) {
      s.radio.mode = c.mode;
      s.radio.protocol = 249;
      s.radio.channel = 15;
      s.radio.power = 100;
      s.radio.timeout = 600000;
      // The start time is taken now so that the simulated test has hardly used any of its 600000
      // when info asks, and the remaining row is still there.
      s.radio.started = std::chrono::steady_clock::now();
    }));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(row(r.out, "MODE"), c.name);
    EXPECT_EQ(row(r.out, "PROTOCOL"), "2P4GHZ");
    EXPECT_EQ(row(r.out, "CHANNEL"), "15");
    EXPECT_EQ(row(r.out, "POWER"), "100");
    const auto remaining = row(r.out, "REMAINING");
    if (c.unit) {
      ASSERT_TRUE(remaining);
      const std::string unit = c.unit;
      // The number in front counts down while the command runs, so the unit at the end is all that
      // can be compared.
      EXPECT_EQ(remaining->substr(remaining->size() - unit.size()), unit);
    } else {
      EXPECT_FALSE(remaining);
    }
  }
}

TEST(Info, RadioStateOnlyAboveVersion0x135C) {
  // The two versions lie on either side of the limit, so a comparison that is off by one fails in
  // one of them.
  for (const std::uint32_t version : {0x135Cu, 0x135Du}) {
    SCOPED_TRACE(version);
    SimFixture sim(withSetup([&](BoxState& s) { s.version = version; }));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto b = blocks(r.out);
    const bool radio = std::find(b.begin(), b.end(), "RADIO") != b.end();
    EXPECT_EQ(radio, version > 0x135C);
    bool asked = false;
    // A missing block could also come from a query that failed quietly. Looking through the
    // requests shows that older firmware is not asked at all.
    for (const auto& req : sim.requests()) {
      if (req.func == sim::FUNC_ID_QRV_SERIAL_API_OPTIONS && !req.data.empty() &&
          req.data[0] == sim::QRV_FUNC_TYPE_SETUP_GET)
        asked = true;
    }
    EXPECT_EQ(asked, version > 0x135C);
    EXPECT_FALSE(contains(r.out, "WARNING"));
  }
}

TEST(Info, FailingOptionalQueriesDropRowsOrWarnButNeverEndTheCommand) {
  SimFixtureOptions o;
  // Any version above 0x135C would do; without it the radio state would not be asked and its
  // warning could not appear.
  o.setup = [](BoxState& s) { s.version = 0x1400; };
  o.faults = {faultOn("refuse", sim::SUBCMD_TO_ULTRA_UART, "count=-1"),
              *parseFault("refuse:func=0xF8,count=-1,status=11"),
              faultOn("refuse", sim::SUBCMD_RTC_GET, "status=40"),
              faultOn("refuse", sim::SUBCMD_GET_IDC, "status=23")};
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(blocks(r.out), (std::vector<std::string>{"BOARD", "SN", "SPEED", "***WARNING***"}));
  EXPECT_EQ(row(r.out, "SAPI"), "230400");
  // The three speeds taken from the refused query lose their rows without a warning. SAPI stays,
  // so it does not depend on that query.
  EXPECT_FALSE(row(r.out, "SWD"));
  EXPECT_FALSE(row(r.out, "SWD UART"));
  EXPECT_FALSE(row(r.out, "PTI"));
  // Warnings in order: radio state, clock, pinout.
  const auto radio = r.out.find("fail cmd:    F8 10");
  const auto rtc =
      r.out.find("RTC supported by the programmer, but something unexpected happened...");
  const auto pinout =
      r.out.find("Pinout change supported by the programmer, but something unexpected happened...");
  // A text that is not found gives npos, the largest value, which could slip through the order
  // checks below; hence these checks come first.
  ASSERT_NE(radio, std::string::npos) << r.out;
  ASSERT_NE(rtc, std::string::npos) << r.out;
  ASSERT_NE(pinout, std::string::npos) << r.out;
  EXPECT_LT(radio, rtc);
  EXPECT_LT(rtc, pinout);
  EXPECT_TRUE(contains(r.out, "fail cmd:    FB 13\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "status:      0x00000028\n        Operation timeout")) << r.out;
  // Status 23 has no text: the pinout warning ends with its status line.
  EXPECT_TRUE(contains(r.out, "status:      0x00000017\n")) << r.out;
}

TEST(Info, FailedCapabilityQueryLeavesOutClockAndPinoutSilently) {
  SimFixtureOptions o;
  // Without the capability mask the tool cannot know of a clock or pinout, so both blocks are left
  // out. RADIO remains because it depends on the firmware version.
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_SUPPORT_TECH));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(blocks(r.out), (std::vector<std::string>{"BOARD", "SN", "SPEED", "RADIO"}));
  EXPECT_FALSE(contains(r.out, "WARNING"));
}

TEST(Info, CapabilitiesChooseClockAndPinoutBlocks) {
  struct Case {
    std::uint8_t mask;
    std::vector<std::string> extra;
  };
  // 0x02 brings the clock and 0x08 the pinout. 0x75 is 0x7F without these two bits, so it shows
  // that no other capability adds a block.
  const Case cases[] = {{0x02, {"RTC"}}, {0x08, {"PINOUT"}}, {0x75, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mask));
    SimFixture sim(withSetup([&](BoxState& s) { s.capabilities = {c.mask}; }));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> expected = {"BOARD", "SN", "SPEED", "RADIO"};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(blocks(r.out), expected);
  }
}

TEST(Info, SerialNumberWithABadCheckByteShowsOnlyValidNo) {
  // XOR flips one bit whatever the byte holds, so the serial number is sure to differ from the
  // valid one; setting a fixed value might not change it.
  SimFixture sim(withSetup([](BoxState& s) { s.serial[15] ^= 0x01; }));
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(row(r.out, "VALID"), "NO");
  EXPECT_FALSE(row(r.out, "RAW"));
  EXPECT_FALSE(row(r.out, "SEQUENCE"));
}

TEST(Info, OlderFirmwareWithoutOptionalBoardFields) {
  SimFixture sim(withSetup([](BoxState& s) {
    // The board information is cut to 53 bytes, which leaves out the bootloader versions and the
    // user data; their rows must vanish instead of showing zeros.
    s.board_info_length = 53;
    // A value the tool has no name for, which must be shown as UNKNOWN and not taken for locked or
    // unlocked.
    s.lock_status = 7;
  }));
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(row(r.out, "VERSION BOOTLOADER"));
  EXPECT_FALSE(row(r.out, "VERSION BOOT RAM"));
  EXPECT_FALSE(row(r.out, "User data"));
  EXPECT_EQ(row(r.out, "LOCK"), "UNKNOWN");
  // The third title must still be SPEED, as in the reports of current firmware, after BOARD and
  // SN.
  EXPECT_EQ(blocks(r.out)[2], "SPEED") << "53 bytes never mean bootloader mode";
}

}  // namespace
