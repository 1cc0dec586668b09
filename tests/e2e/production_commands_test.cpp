// presetInfo, presetSet, presetReset, logInfo and logReset run as the real
// binary against the virtual programmer. The storage is filled with package
// records placed straight into the box's state, so that each test shows the
// exact selection it depends on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "console/Format.h"
#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "sim/Faults.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::faultOn;
using test::SimFixture;
using test::SimFixtureOptions;
using S = QRVProgSign;

// place() stores these two values unchanged. Other key values are relative, and key_min is added
// to them.
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
constexpr std::uint32_t kProgrammerKey = 0xFFFFFFFE;
constexpr std::uint32_t kRamVersion = 0x01020007;  // what the factory box reports
// Bit numbers within capabilities[0], as dropCapability() uses them: 6 is the mask 0x40 and 2 is
// the mask 0x04.
constexpr int kPresetsBit = 6, kLogBit = 2;

// Where a stored preset keeps its fields (the 204-byte request, then the name).
namespace preset_at {
// Byte offsets. The five slot fields from RAM_BOOT to SE are four bytes each, lowest byte first;
// FAMILY, CHIP, LOCK and DSK are read as single bytes.
constexpr std::size_t FAMILY = 0, CHIP = 1, RAM_BOOT = 2, APP = 6, BOOT = 10, KEY = 14, SE = 18,
                      LOCK = 22, DSK = 23, USER_DATA = 28, NAME = 204;
// A whole record is 204 + 32 = 236 bytes.
constexpr std::size_t USER_DATA_SIZE = 60, NAME_SIZE = 32, RECORD_SIZE = NAME + NAME_SIZE;
}  // namespace preset_at

// Writes the lowest byte first: 0x01020304 with width 4 becomes 04 03 02 01. The buffer must
// already reach to at + width, as nothing is appended, and width may be at most 8.
void putLe(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Record {
  // Relative to the box's file_min, which place() adds.
  std::uint32_t slot;
  std::uint8_t type;
  std::string chip;  // a chip name; its family goes with it
  std::uint32_t version = 0x01000000;
  // Zero asks place() for a checksum made from the slot, so that records differ without naming
  // one: slot 3 gets 0x1003.
  std::uint32_t crc = 0;
  std::uint32_t key = 5;  // programmer key index (relative + key min added by place())
  std::uint32_t se_version = 0;
};

// Only for names that the family table knows, since the result is dereferenced directly.
ChipFamily chipOf(const std::string& name) {
  return *ChipFamilies::_get_chip_family_str_to_int(name);
}

// Places package records into the box's file storage.
void place(SimFixture& sim, const std::vector<Record>& records) {
  // The records go into the box's state directly, so no upload command has to work for these
  // tests.
  sim.state([&](sim::BoxState& s) {
    for (const Record& r : records) {
      sim::StoredFile f;
      // Fields that are not written below read as zero.
      f.metadata.assign(112, 0);
      // The type is at 53, the version at 55 to 58, the chip at 59, the family at 60 and the SE
      // version at 61 to 64. The chip comes before the family here, while a stored preset has them
      // the other way round.
      putLe(f.metadata, 53, r.type, 1);
      putLe(f.metadata, 55, r.version, 4);
      const ChipFamily cf = chipOf(r.chip);
      putLe(f.metadata, 59, cf.chip, 1);
      putLe(f.metadata, 60, cf.family, 1);
      putLe(f.metadata, 61, r.se_version, 4);
      f.crc32 = r.crc ? r.crc : 0x1000 + r.slot;
      // Key 5 becomes key_min + 5. The two special values must not be shifted, as the sum would
      // wrap around in 32 bits.
      f.index_key = r.key == kNoKey || r.key == kProgrammerKey ? r.key : s.key_min + r.key;
      // A second record for the same slot replaces the first.
      s.files[s.file_min + r.slot] = f;
    }
  });
}

// Two chips of different families: the second one makes a selection ambiguous, or contradicts the
// connected chip.
const std::string kZg23 = "EFR32ZG23B020F512IM48";
const std::string kMg24 = "EFR32MG24B220F1536IM48";

// One complete ZG23 product (APP, BOOT, KEY, SE, RAM bootloader).
std::vector<Record> zg23Product() {
  // The slot numbers matter: the preset tests expect these packages at file_min + 0 to file_min +
  // 4. There is exactly one package of each type, so naming the chip leaves nothing to choose. The
  // RAM bootloader has the version the box reports and the programmer key, while the others keep
  // key 5.
  return {{0, S::PKQRV_TYPE_APP, kZg23},
          {1, S::PKQRV_TYPE_BOOTLOADER, kZg23},
          {2, S::PKQRV_TYPE_KEY, kZg23},
          {3, S::PKQRV_TYPE_SE, kZg23, 0x00020000},
          {4, S::PKQRV_TYPE_RAMBOOT, kZg23, kRamVersion, 0, kProgrammerKey}};
}

// Returns a copy taken from the box's state; an empty optional means that the preset at this index
// is not set.
std::optional<Bytes> preset(SimFixture& sim, std::size_t i) {
  return sim.state([&](sim::BoxState& s) { return s.presets[i]; });
}

void dropCapability(sim::BoxState& s, int bit) {
  s.capabilities[0] = static_cast<std::uint8_t>(s.capabilities[0] & ~(1u << bit));
}

TEST(Presets, SetStoresTheSelectionAndInfoShowsIt) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Having no presets is not an error: the command says so and ends with 0.
  auto r = sim.runDevice({"presetInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "You don't have more than one preset")) << r.out;

  place(sim, zg23Product());
  // Neither a name nor an index is given, so the preset goes to the first place, 0, under the name
  // "preset 00".
  r = sim.runDevice({"presetSet", "-c", kZg23, "-u", "0102", "-o", "NO_LOCK"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Select slots")) << r.out;
  EXPECT_TRUE(contains(r.out, "Preset setting saved successfully. 0:'preset 00'")) << r.out;

  const auto stored = preset(sim, 0);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), preset_at::RECORD_SIZE);
  const Bytes& p = *stored;
  // The preset holds absolute slot numbers, while zg23Product() counts from 0, so the box's own
  // base is needed to compare them.
  const std::uint32_t min = sim.state([](sim::BoxState& s) { return s.file_min; });
  // Reads back what putLe() would write with width 4.
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | p[at + 3] << 24);
  };
  namespace at = preset_at;
  EXPECT_EQ(p[at::FAMILY], chipOf(kZg23).family);
  EXPECT_EQ(p[at::CHIP], chipOf(kZg23).chip);
  // Each field is checked against a different slot, so two fields that changed places would show.
  EXPECT_EQ(le32(at::RAM_BOOT), min + 4);
  EXPECT_EQ(le32(at::APP), min + 0);
  EXPECT_EQ(le32(at::BOOT), min + 1);
  EXPECT_EQ(le32(at::KEY), min + 2);
  EXPECT_EQ(le32(at::SE), min + 3);
  EXPECT_EQ(p[at::LOCK], 0);  // NO_LOCK
  EXPECT_EQ(p[at::DSK], 0);
  EXPECT_EQ(p[at::USER_DATA], 0x01);
  EXPECT_EQ(p[at::USER_DATA + 1], 0x02);
  // The user data is two bytes long; this is the last byte of its field, at 28 + 60 - 1 = 87, so
  // the padding has to reach the end.
  EXPECT_EQ(p[at::USER_DATA + at::USER_DATA_SIZE - 1], 0xFF);  // padding of the user data
  const std::string name = "preset 00";
  EXPECT_EQ(std::string(p.begin() + at::NAME, p.begin() + at::NAME + name.size()), name);
  // A name shorter than its field is followed by a zero, here at 204 + 9 = 213.
  EXPECT_EQ(p[at::NAME + name.size()], 0);

  r = sim.runDevice({"presetInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* part : {"PRESET 00", "preset 00", "EFR32ZG23", "APP", "BOOT", "KEY", "SE",
                           "BOOT RAM", "004", "FALSE", "USER DATA", "01 02 FF FF"})
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;

  // The same selection again (at another time) is recognised.
  r = sim.runDevice({"presetSet", "-c", kZg23, "-u", "0102", "-o", "NO_LOCK"});
  EXPECT_EQ(r.exitCode, 52) << r.out;
  EXPECT_TRUE(contains(r.out, "This preset has already been uploaded to 0:'preset 00'")) << r.out;
  // The repeated selection must not be stored a second time at the next index.
  EXPECT_FALSE(preset(sim, 1).has_value());
}

TEST(Presets, NamesAreCheckedAgainstReservedAndUsedOnes) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  place(sim, zg23Product());
  // The cases run in order on one box, and the third needs the preset stored by the second.
  // "Preset 04" is refused at index 5 but accepted at index 4, the place its number belongs to.
  // The last name has 32 bytes, the longest one allowed. The user data differs in each case, so
  // that no refusal can come from an equal selection.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {{"-n", "Preset 04", "-i", "5", "-u", "01"}, 53, "This name Preset 04 is reserved"},
      {{"-n", "Preset 04", "-i", "4", "-u", "01"}, 0, "saved successfully. 4:'Preset 04'"},
      {{"-n", "Preset 04", "-u", "02"}, 52, "this is already used in 4"},
      {{"-n", std::string(32, 'x'), "-u", "03"}, 0, "saved successfully. 0:'xxxx"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"presetSet", "-c", kZg23};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = sim.runDevice(args);
    // args[1] is the preset name in each case, which tells the cases apart in a failure.
    EXPECT_EQ(r.exitCode, c.code) << c.args[1] << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << c.text << "\n" << r.out;
  }
  // The refused first case must not have left a preset at the index it asked for.
  EXPECT_FALSE(preset(sim, 5).has_value());
}

TEST(Presets, OptionsAreRefusedBeforeThePortIsOpened) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::string long_name;
  // Eleven characters of three bytes each: the limit of 32 counts bytes, so this name is too long
  // although it has few characters.
  for (int i = 0; i < 11; ++i) long_name += "\xE2\x82\xAC";  // 33 bytes
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {{"presetSet", "-i", "10"}, 9, "The index must be between 0 and 9, but 10 was specified"},
      {{"presetReset", "-i", "-1"}, 9, "but -1 was specified"},
      {{"presetSet", "-n", ""}, 51, "You cannot use a zero-length name"},
      {{"presetReset", "-n", long_name}, 9, "no more than 32 bytes, you currently have 33"},
  };
  for (const Case& c : cases) {
    const auto r = sim.runDevice(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << c.text << "\n" << r.out;
  }
  // Checked once after all the cases: not one of them may have sent a request to the box.
  EXPECT_TRUE(sim.requests().empty());
}

TEST(Presets, AutoTakesTheConnectedChipWhereTheChoiceIsOtherwiseAmbiguous) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::vector<Record> records = zg23Product();
  // A second APP, for another family, gives the selection two candidates as long as no chip is
  // named.
  records.push_back({10, S::PKQRV_TYPE_APP, kMg24});
  place(sim, records);
  // Without a chip the command must stop and not pick one of the two, and nothing may be stored.
  auto r = sim.runDevice({"presetSet"});
  EXPECT_EQ(r.exitCode, 36) << r.out;
  EXPECT_TRUE(contains(r.out, "Several options found APP suitable")) << r.out;
  EXPECT_FALSE(preset(sim, 0).has_value());

  r = sim.runDevice({"presetSet", "--auto", "true"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto stored = preset(sim, 0);
  ASSERT_TRUE(stored.has_value());
  // Byte 6 is the low byte of the APP slot. It has to be that of file_min + 0, the ZG23 package,
  // and not that of file_min + 10, the MG24 one.
  EXPECT_EQ((*stored)[6], sim.state([](sim::BoxState& s) { return s.file_min; }) & 0xFF);

  // The connected chip must be the one named.
  r = sim.runDevice({"presetSet", "-a", "1", "-c", kMg24, "-i", "3"});
  EXPECT_EQ(r.exitCode, 47) << r.out;
  EXPECT_TRUE(contains(r.out, "The specified chip does not match the one actually connected"));
  EXPECT_FALSE(preset(sim, 3).has_value());
}

TEST(Presets, ResetClearsByIndexNameOrAll) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  place(sim, zg23Product());
  // The user data differs because an equal selection would be refused as already stored. Without
  // an index the three presets fill 0, 1 and 2.
  for (const char* u : {"01", "02", "03"})
    ASSERT_EQ(sim.runDevice({"presetSet", "-c", kZg23, "-u", u}).exitCode, 0);
  ASSERT_EQ(
      sim.runDevice({"presetSet", "-c", kZg23, "-u", "04", "-n", "line A", "-i", "7"}).exitCode, 0);

  // Each case starts from what the one before it left. A name and an index given together must
  // both fit, so "preset 01" with index 2 clears nothing. Clearing an empty index still succeeds,
  // but the message then has no name to show, and clearing all succeeds on an empty box too.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
    std::vector<bool> occupied;  // presets 0, 1, 2, 7 afterwards
  } cases[] = {
      {{"-n", "nothing"}, 36, "Preset 'nothing' not found", {true, true, true, true}},
      {{"-n", "preset 01", "-i", "2"},
       36,
       "Preset 2:'preset 01' not found",
       {true, true, true, true}},
      {{"-n", "line A"}, 0, "Preset 7:'line A' successfully cleared", {true, true, true, false}},
      {{"-i", "1"}, 0, "Preset 1:'preset 01' successfully cleared", {true, false, true, false}},
      {{"-i", "1"}, 0, "Preset 1 successfully cleared", {true, false, true, false}},
      {{"-n", "preset 02", "-i", "2"},
       0,
       "Preset 2:'preset 02' successfully cleared",
       {true, false, false, false}},
      {{}, 0, "All preset were successfully cleared", {false, false, false, false}},
      {{}, 0, "All preset were successfully cleared", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"presetReset"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = sim.runDevice(args);
    EXPECT_EQ(r.exitCode, c.code) << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << c.text << "\n" << r.out;
    // All four places are compared after each case, so a reset that clears too much fails as well
    // as one that clears too little.
    const std::vector<bool> now = {preset(sim, 0).has_value(), preset(sim, 1).has_value(),
                                   preset(sim, 2).has_value(), preset(sim, 7).has_value()};
    EXPECT_EQ(now, c.occupied) << c.text;
  }
}

TEST(ProductionCommands, MissingCapabilitiesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int bit;
    const char* name;
  } cases[] = {
      {{"presetInfo"}, kPresetsBit, "PRESETS"},
      {{"presetSet", "-c", kZg23}, kPresetsBit, "PRESETS"},
      {{"presetReset"}, kPresetsBit, "PRESETS"},
      {{"logInfo"}, kLogBit, "Log"},
      {{"logReset"}, kLogBit, "Log"},
  };
  for (const Case& c : cases) {
    SimFixtureOptions o;
    // The capability is removed in the setup, so each case gets a box of its own that lacks just
    // the one bit.
    o.setup = [&](sim::BoxState& s) { dropCapability(s, c.bit); };
    SimFixture sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error();
    // One entry of zeros, so that a logReset that ran in spite of the missing capability would be
    // seen by the count below.
    sim.state([](sim::BoxState& s) { s.log.assign(1, Bytes(71, 0)); });
    const auto r = sim.runDevice(c.args);
    EXPECT_EQ(r.exitCode, 25) << c.args[0] << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, std::string(c.name) + " not supported by the programmer")) << r.out;
    EXPECT_EQ(sim.state([](sim::BoxState& s) { return s.log.size(); }), 1u) << c.args[0];
  }
}

// A 71-byte log entry as the box keeps it.
Bytes logEntry(std::uint64_t uuid, bool with_key, bool with_se, bool with_dsk) {
  // The optional parts that are not asked for stay zero, and the log tests expect no line and no
  // JSON field for them.
  Bytes e(71, 0);
  e[0] = chipOf(kZg23).family;
  e[1] = chipOf(kZg23).chip;
  // This byte comes out as "lock": true in the JSON file.
  e[2] = 1;
  // The serial number, 16 bytes from A0 to AF, at 3 to 18.
  for (std::size_t i = 0; i < 16; ++i) e[3 + i] = static_cast<std::uint8_t>(0xA0 + i);
  putLe(e, 19, uuid, 8);
  putLe(e, 27, 0x11111111, 4);
  putLe(e, 31, 0x01020304, 4);
  putLe(e, 35, 0x22222222, 4);
  putLe(e, 39, 0x00000205, 4);
  // The SE checksum at 43 and its version at 47 are set together, so an entry has both or neither.
  if (with_se) {
    putLe(e, 43, 0x33333333, 4);
    putLe(e, 47, 0x00020204, 4);
  }
  if (with_key) putLe(e, 51, 0x44444444, 4);
  // Bytes 1 to 16 at 55 to 70. They are printed in pairs, high byte first, as five decimal digits:
  // 01 02 is 258, shown as 00258, and 0F 10 is 3856, shown as 03856.
  if (with_dsk)
    for (std::size_t i = 0; i < 16; ++i) e[55 + i] = static_cast<std::uint8_t>(i + 1);
  return e;
}

TEST(Log, InfoPrintsEachEntryWithTheLinesItHas) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // One entry with all the optional parts and one with none. The UUIDs show that leading zeros are
  // not printed: 0x00AB000012345678 appears as AB000012345678.
  sim.state([](sim::BoxState& s) {
    s.log = {logEntry(0x0000000012345678, true, true, true),
             logEntry(0x00AB000012345678, false, false, false)};
  });
  const auto r = sim.runDevice({"logInfo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::size_t second = r.out.find("Log 0000000001");
  ASSERT_NE(second, std::string::npos) << r.out;
  // Cut at the second heading, so that text from one entry cannot satisfy or break a check on the
  // other.
  const std::string a = r.out.substr(0, second), b = r.out.substr(second);
  for (const char* part :
       {"Count", "Max", "Log 0000000000", " 12345678", "A0 A1 A2",
        "00258-00772-01286-01800-02314-02828-03342-03856", "APP CRC32", "0x11111111", "01.02.03.04",
        "BOOT CRC32", "SE CRC32", "0x33333333", "00.02.02.04", "KEY CRC32", "0x44444444"})
    EXPECT_TRUE(contains(a, part)) << part << "\n" << a;
  for (const char* part : {"AB000012345678", "PROGBOARD", "BOOT PROG CRC32"})
    EXPECT_TRUE(contains(b, part)) << part << "\n" << b;
  // Both entries hold the same values at 27 to 42, yet the second is shown under other labels, so
  // "APP CRC32" must be absent there too.
  for (const char* part : {"DSK", "KEY CRC32", "SE CRC32", "APP CRC32"})
    EXPECT_FALSE(contains(b, part)) << part << "\n" << b;
}

TEST(Log, OutputWritesTheJsonFileOnly) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  sim.state([](sim::BoxState& s) {
    s.log = {logEntry(0x1234, true, true, true), logEntry(0x5678, false, false, false)};
  });
  // The file already exists with other content, which the save has to replace completely, or the
  // text would not parse.
  const fs::path file = sim.dir() / "log.json";
  { std::ofstream(file) << "old content that is longer than nothing"; }
  auto r = sim.runDevice({"logInfo", "-o", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The file was successfully saved: " + file.string())) << r.out;
  // With -o the entries go to the file and are not printed as well.
  EXPECT_FALSE(contains(r.out, "Log 0000000000")) << r.out;
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The raw text is checked too, because the parser accepts any layout and would not notice a lost
  // line break or tab.
  EXPECT_TRUE(contains(text, "\n\t\"count\": 2")) << text;
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["count"], 2);
  ASSERT_EQ(j["log"].size(), 2u);
  const auto& e0 = j["log"][0];
  EXPECT_EQ(e0["uuid"], 0x1234);
  EXPECT_EQ(e0["lock"], true);
  EXPECT_EQ(e0["serial"].size(), 16u);
  // The last of the 16 bytes, so the whole array has to be there in the stored order.
  EXPECT_EQ(e0["dsk"][15], 16);
  EXPECT_EQ(e0["crc_key"], 0x44444444u);
  EXPECT_EQ(e0["version_se"], 0x00020204u);
  // Absent parts are left out of the entry, not written as zero.
  const auto& e1 = j["log"][1];
  for (const char* absent : {"dsk", "crc_key", "crc_se", "version_se"})
    EXPECT_FALSE(e1.contains(absent)) << absent;
  // Only the file itself is left in the folder.
  std::size_t files = 0;
  // Folders are not counted, so a temporary file left behind by the save would raise the count
  // above one.
  for (const auto& entry : fs::directory_iterator(sim.dir()))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, 1u);

  // An empty log, and a folder that does not exist.
  sim.state([](sim::BoxState& s) { s.log.clear(); });
  r = sim.runDevice({"logInfo", "-o", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::ifstream in2(file);
  EXPECT_TRUE(nlohmann::json::parse(in2)["log"].empty());
  // The missing folder is not created: the run ends with 27 and names the path it could not write.
  const std::string bad = (sim.dir() / "missing" / "log.json").string();
  r = sim.runDevice({"logInfo", "-o", bad});
  EXPECT_EQ(r.exitCode, 27) << r.out;
  EXPECT_TRUE(contains(r.out, "Failed to open and write to file " + bad)) << r.out;
}

TEST(Log, ResetClearsTheLog) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // One entry to begin with, so that the empty log afterwards is the work of the reset.
  sim.state([](sim::BoxState& s) { s.log = {logEntry(1, true, false, false)}; });
  auto r = sim.runDevice({"logReset"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Resetting the log. It might take up to 10.00 seconds")) << r.out;
  EXPECT_TRUE(
      contains(r.out, "The external memory of the programmer has been successfully cleared"));
  // Looks into the box itself, since the message alone would not prove that the entry is gone.
  EXPECT_TRUE(sim.state([](sim::BoxState& s) { return s.log.empty(); }));
  // An empty log still prints its summary with the count, only without entries.
  r = sim.runDevice({"logInfo"});
  EXPECT_TRUE(contains(r.out, "Count")) << r.out;
  EXPECT_FALSE(contains(r.out, "Log 0000000000")) << r.out;
}

// A box that takes longer than the link's usual wait for a reply's start byte
// still answers within the log reset's own time-out.
TEST(Log, ResetWaitsForASlowBox) {
  SimFixtureOptions o;
  // Only the reply to the log reset is delayed, by 4 seconds. That is well within the 10.00
  // seconds the command announces, so the run has to wait and succeed.
  o.faults.push_back(faultOn("slow", sim::SUBCMD_LOG_RESET, "ms=4000"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"logReset"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "successfully cleared")) << r.out;
}

}  // namespace
}  // namespace qrv
