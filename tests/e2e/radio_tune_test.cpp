// "radioTune" through the real binary against the virtual programmer, whose
// target answers as the tuning firmware once its flash holds the firmware's
// image: the RADIO report, which stored firmware is used, uploaded or
// removed, the refusals before anything on the target changes, and the
// finish (radio stopped, bridge stopped, tunnel released) on a bad probe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/QRVProgSign.h"
#include "packages/ShippedFirmware.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace {

namespace sim = qrv::sim;

namespace fs = std::filesystem;
using qrv::Bytes;
using qrv::QRVProgSign;
using qrv::sim::BoxState;
using qrv::test::contains;
using qrv::test::countOf;
using qrv::test::faultOn;
using qrv::test::row;
using qrv::test::RunResult;
using qrv::test::SimFixture;
using qrv::test::SimFixtureOptions;

// Set by the build. The same text goes into the packages written here and is compared with what
// the target's flash holds after a run, so both must use this one definition.
constexpr const char* kIdentity = QRV_TUNE_RAIL_IDENTITY;
// The version of the tuning firmware this build ships.
constexpr const char* kShippedVersion = "00.01.00.00";
constexpr std::uint32_t kZg23Flash = 0x08000000;
constexpr std::uint8_t kZg23Family = 4;
// A stored package's metadata: the chip family byte.
constexpr std::size_t kMetaFamilyAt = 60;

// Kept as int so they compare directly with the entries of the subcommand list that countOf and
// std::find search.
constexpr int kMassErase = sim::SUBCMD_MASS_ERASE, kOpenFile = sim::SUBCMD_STOGARE_OPEN_FILE,
              kClearFile = sim::SUBCMD_STOGARE_CLEAR_FILE,
              kSlotFlash = sim::SUBCMD_SWD_FLASH_WRITE_SLOT;
constexpr int kUartStart = sim::SUBCMD_SWD_UART_START, kFullStop = sim::SUBCMD_SWD_FULL_STOP;
// Request codes in the order-sensitive list that served() returns. A good run leaves 0, 3, 2 and a
// failed probe leaves 0, 2.
constexpr std::uint8_t kProbe = 0, kRadioStop = 2, kBoardInfo = 3;

// A tuning firmware package as the tool ships them, of another version or
// with another identity.
fs::path writeTunePackage(const fs::path& path, std::uint32_t version,
                          const std::string& identity = kIdentity) {
  // The version and family go into both the metadata and the image. The two must agree, because a
  // stored package is chosen by its metadata while the image is what ends up in flash and answers
  // the probe.
  qrv::PackageMetadata md;
  md.type = QRVProgSign::PKQRV_TYPE_TUNE;
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.base_addr = kZg23Flash;
  md.version_app = version;
  md.family = kZg23Family;
  md.chip = 1;
  md.filename = path.filename().string();
  md.timestamp = 1767225600;
  md.image = qrv::shipped::tuneRailImage(identity, version, kZg23Family);
  const qrv::BuildResult built = QRVProgSign::_append_header(md);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The file
  // is therefore complete before the path is returned and another process opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.value.data()),
             static_cast<std::streamsize>(built.value.size()));
  return path;
}

// The tuning firmware the target's flash holds, if any.
std::optional<qrv::shipped::TuneRailImageInfo> installed(SimFixture& sim) {
  // Decodes the first 64 bytes at the flash base. The result is empty when they are not a tuning
  // image, as with the 16 zero bytes some tests write there to stand for an application.
  return sim.state([](BoxState& s) {
    Bytes head;
    s.target->read(kZg23Flash, 64, head);
    return qrv::shipped::readTuneRailImage(head);
  });
}

std::vector<std::uint8_t> served(SimFixture& sim) {
  return sim.state([](BoxState& s) { return s.uart.tune_rail_served; });
}

// Stores a package with slotStore and forgets the requests it made.
void store(SimFixture& sim, const fs::path& package) {
  // The requests are cleared so that later counts cover the radioTune run alone; otherwise the
  // upload made here would count as one of its own. A failed ASSERT leaves just this helper, and
  // the calling test goes on, already marked as failed.
  const RunResult r = sim.runDevice({"slotStore", package.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  sim.clearRequests();
}

TEST(RadioTune, InstallsTheShippedFirmwareOnceAndReportsTheRadio) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  sim.state([](BoxState& s) { s.target->write(kZg23Flash, Bytes(16, 0x00)); });  // an application

  const RunResult first = sim.runDevice({"radioTune", "-fr", "EU"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_TRUE(contains(first.out, "***LOAD***")) << first.out;
  EXPECT_TRUE(contains(first.out, "tune_rail.pkqrv")) << first.out;
  EXPECT_EQ(row(first.out, "version"), kShippedVersion) << first.out;
  EXPECT_EQ(row(first.out, "band"), "Sub-GHz");
  EXPECT_EQ(row(first.out, "region"), "EU");
  EXPECT_EQ(row(first.out, "freq"), "868.420 MHZ");
  EXPECT_EQ(row(first.out, "channel"), "2");
  EXPECT_EQ(row(first.out, "power"), "118");
  const auto image = installed(sim);
  ASSERT_TRUE(image) << "the target's flash holds the tuning firmware";
  EXPECT_EQ(image->identity, kIdentity);
  // The order matters as much as the content: the probe comes first, and the radio is stopped
  // last, after the board information was read.
  EXPECT_EQ(served(sim), (std::vector<std::uint8_t>{kProbe, kBoardInfo, kRadioStop}));
  const auto subs = sim.subcommands();
  EXPECT_EQ(countOf(subs, kOpenFile), 1u);
  // Erased, then written by the box, then the tunnel for the bridge.
  const auto erase = std::find(subs.begin(), subs.end(), kMassErase);
  const auto flash = std::find(subs.begin(), subs.end(), kSlotFlash);
  const auto tunnel = std::find(subs.begin(), subs.end(), kUartStart);
  // std::find gives end() for a missing entry. With tunnel not end() and both others strictly
  // before it, this one check proves that all three requests were made and in this order.
  EXPECT_TRUE(erase < flash && flash < tunnel && tunnel != subs.end());
  EXPECT_EQ(subs.back(), kFullStop) << "the bridge released the tunnel";
  EXPECT_FALSE(sim.state([](BoxState& s) { return s.uart.open; }));

  // The same version is stored now: nothing is uploaded again.
  sim.clearRequests();
  const RunResult second = sim.runDevice({"radioTune", "-fr", "EU"});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_FALSE(contains(second.out, "LOAD")) << second.out;
  EXPECT_EQ(countOf(sim.subcommands(), kOpenFile), 0u);
  // The slot is still written to flash once. A stored package saves the upload, not the flashing.
  EXPECT_EQ(countOf(sim.subcommands(), kSlotFlash), 1u);
  EXPECT_EQ(row(second.out, "version"), kShippedVersion);
}

// Without -c the highest channel of the region is expected, 3 for US_LR, and without -p a power of
// 118. The other rows give both values and use the ends of the power range, 240 and 1. The runs
// share one box, so later ones meet the firmware the first one stored.
TEST(RadioTune, RegionChannelAndPowerAsGivenOrDerived) {
  struct Case {
    std::vector<std::string> args;
    std::string region, freq, channel, power;
  };
  const std::vector<Case> cases = {
      {{"-fr", "US_LR"}, "US_LR", "912.000 MHZ", "3", "118"},
      {{"-fr", "JP", "-c", "0", "-p", "240"}, "JP", "922.500 MHZ", "0", "240"},
      {{"-fr", "EU_LR", "-c", "1", "-p", "1"}, "EU_LR", "868.400 MHZ", "1", "1"},
  };
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"radioTune"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sim.runDevice(args);
    ASSERT_EQ(r.exitCode, 0) << c.region << r.out << r.err;
    EXPECT_EQ(row(r.out, "region"), c.region) << r.out;
    EXPECT_EQ(row(r.out, "freq"), c.freq) << r.out;
    EXPECT_EQ(row(r.out, "channel"), c.channel) << r.out;
    EXPECT_EQ(row(r.out, "power"), c.power) << r.out;
  }
}

TEST(RadioTune, RefusalsComeBeforeTheTargetOrTheStorageChanges) {
  struct Case {
    std::string chip;
    std::vector<std::string> args;
    std::string message;
  };
  // The values lie just outside the limits: channel 3 where EU ends at 2, -1 below the first
  // channel, and powers 241 and 0 around the range 1 to 240.
  const std::vector<Case> cases = {
      {"EFR32ZG23", {"-fr", "EU", "-c", "3"}, "Use a channel from 0 to 2 for \"EU\""},
      {"EFR32ZG23", {"-fr", "US_LR", "-c", "-1"}, "Use a channel from 0 to 3 for \"US_LR\""},
      {"EFR32ZG23", {"-fr", "EU", "-p", "241"}, "Use a power from 1 to 240 for \"EU\""},
      {"EFR32ZG23", {"-fr", "EU", "-p", "0"}, "Use a power from 1 to 240 for \"EU\""},
      {"EFR32ZG23", {"-fr", "XX"}, "This XX frequency is not supported"},
      // A chip with a 2.4 GHz radio only.
      {"EFR32MG21", {"-fr", "EU"}, "This EU frequency is not supported"},
  };
  // Each case gets its own box, because the chip is fixed when the fixture is built and the
  // storage has to start empty for the last check.
  for (const Case& c : cases) {
    SimFixtureOptions o;
    o.chip = c.chip;
    SimFixture sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::vector<std::string> args = {"radioTune"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, 27) << c.message << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    const auto subs = sim.subcommands();
    // Counts cannot be negative, so a sum of zero means that none of the three requests was made.
    EXPECT_EQ(countOf(subs, kMassErase) + countOf(subs, kOpenFile) + countOf(subs, kSlotFlash), 0u)
        << c.message;
    EXPECT_TRUE(sim.state([](BoxState& s) { return s.files.empty(); }));
  }
}

TEST(RadioTune, ANewerStoredFirmwareIsUsedAndAnOlderOneReplaced) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  store(sim, writeTunePackage(sim.dir() / "tune_newer.pkqrv", 0x00020001));
  RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "LOAD")) << r.out;
  EXPECT_EQ(row(r.out, "version"), "00.02.00.01");
  EXPECT_EQ(countOf(sim.subcommands(), kOpenFile), 0u);
  EXPECT_EQ(countOf(sim.subcommands(), kClearFile), 0u);
  EXPECT_EQ(installed(sim)->version, 0x00020001u);

  // An older one is removed and the shipped one takes its place.
  SimFixture old_box;
  ASSERT_TRUE(old_box.ok()) << old_box.error();
  store(old_box, writeTunePackage(old_box.dir() / "tune_older.pkqrv", 0x00000900));
  r = old_box.runDevice({"radioTune", "-fr", "EU"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "***LOAD***")) << r.out;
  EXPECT_EQ(row(r.out, "version"), kShippedVersion);
  EXPECT_EQ(countOf(old_box.subcommands(), kClearFile), 1u);
  // One file cleared and one file left shows that the shipped package replaced the old one and was
  // not stored beside it.
  EXPECT_EQ(old_box.state([](BoxState& s) { return s.files.size(); }), 1u);
}

TEST(RadioTune, AProbeAnswerOneCharacterOffEndsWith60AfterRadioStopAndBridgeStop) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::string other = kIdentity;
  // Swaps the last character for one that surely differs: a final 1 becomes 2, anything else
  // becomes 1. The length stays the same, so the probe must compare the text to its end to notice.
  other.back() = other.back() == '1' ? '2' : '1';
  // The version is above the shipped one, so this stored package is preferred and its differing
  // identity reaches the probe. With a lower version it would be replaced and the run would
  // succeed.
  store(sim, writeTunePackage(sim.dir() / "tune_other.pkqrv", 0x00020000, other));
  const RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  EXPECT_EQ(r.exitCode, 60) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Tune rail not responding")) << r.out;
  EXPECT_FALSE(row(r.out, "version").has_value()) << r.out;
  // Probed, then the radio stopped; no board information was asked for.
  EXPECT_EQ(served(sim), (std::vector<std::uint8_t>{kProbe, kRadioStop}));
  EXPECT_EQ(sim.subcommands().back(), kFullStop) << "the bridge released the tunnel";
  EXPECT_FALSE(sim.state([](BoxState& s) { return s.uart.open; }));
}

TEST(RadioTune, WithoutTheShippedPackageTheChipIsNotSupported) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // A copy of the binary with nothing beside it.
  const fs::path bin = sim.dir() / "bin";
  fs::create_directories(bin);
  std::error_code ec;
  // A hard link can fail, for example across file systems. The error_code overload reports that
  // without throwing, and a real copy is made in its place.
  fs::create_hard_link(QRV_PROG7_BIN, bin / "qrv_prog7", ec);
  if (ec) fs::copy_file(QRV_PROG7_BIN, bin / "qrv_prog7");
  sim.setBinary((bin / "qrv_prog7").string());
  const RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  EXPECT_EQ(r.exitCode, 64) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "The software does not support tuning for this chip "
                       "'EFR32ZG23B020F512IM48' - Contact Quorvia"))
      << r.out;
  EXPECT_EQ(countOf(sim.subcommands(), kMassErase), 0u);
}

TEST(RadioTune, StorageWithoutAFreeFileEndsWith36AndKeepsTheTarget) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Every storage file taken by copies of one small package.
  store(sim, writeTunePackage(sim.dir() / "tune_other_family.pkqrv", 0x00010000));
  sim.state([](BoxState& s) {
    // Taken by value, because clear() below destroys the map's entries. The copies then fill the
    // numbers from file_min to file_min + file_count - 1, leaving none free.
    auto first = s.files.begin()->second;
    first.metadata[kMetaFamilyAt] = 2;  // another family: not a candidate for this chip
    s.files.clear();
    for (std::uint32_t i = 0; i < s.file_count; ++i) s.files[s.file_min + i] = first;
  });
  sim.state([](BoxState& s) { s.target->write(kZg23Flash, Bytes(16, 0x00)); });
  const RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  EXPECT_EQ(r.exitCode, 36) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Could not find free space to load this data")) << r.out;
  // The upload has to find its place before the erase. With no erase and no tuning image in flash,
  // the application on the target is kept.
  EXPECT_EQ(countOf(sim.subcommands(), kMassErase), 0u);
  EXPECT_FALSE(installed(sim).has_value());
}

TEST(RadioTune, ARefusedSlotFlashingEndsWithTheCommonReportAndNoBridge) {
  SimFixtureOptions o;
  // The box answers the slot write with status 65, so the run ends after the upload but before a
  // tunnel is requested.
  o.faults = {faultOn("refuse", sim::SUBCMD_SWD_FLASH_WRITE_SLOT, "status=65")};
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_EQ(countOf(sim.subcommands(), kUartStart), 0u);
}

TEST(RadioTune, ATunnelTheBoxRefusesEndsWithThePortErrorNamingTheBridgeAddress) {
  SimFixtureOptions o;
  o.faults = {faultOn("refuse", sim::SUBCMD_SWD_UART_START, "status=1")};
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The bridge's own address: loopback, at the port the system gave it.
  const auto at = r.out.find("Failed to open port \"VIRTUAL@localhost:");
  ASSERT_NE(at, std::string::npos) << r.out;
  // 39 is the length of the searched text, so the port starts there and runs to the closing quote.
  // For a port of 40123 the quote is at at + 44 and the length is 5.
  const std::string port = r.out.substr(at + 39, r.out.find('"', at + 39) - (at + 39));
  // Checked separately because std::all_of below is true for an empty string. A port of 0 would be
  // the request for a free port, not the one the system assigned.
  EXPECT_FALSE(port.empty());
  EXPECT_NE(port, "0");
  EXPECT_TRUE(std::all_of(port.begin(), port.end(), ::isdigit)) << port;
  EXPECT_TRUE(served(sim).empty()) << "nothing reached the tuning firmware";
}

}  // namespace
