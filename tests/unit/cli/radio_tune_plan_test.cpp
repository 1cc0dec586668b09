// The radio tuning set-up's decisions without a programmer: the chip refusals
// that no chip of the virtual programmer can show, and which stored tuning
// firmware is kept, removed or used.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/procedures/RadioTunePlan.h"
#include "packages/QRVProgSign.h"
#include "support/TempDir.h"

namespace qrv::cli {
namespace {

using S = QRVProgSign;

// Both refusals print the chip as 'N/A', so the text and the exit code are compared together to
// tell them apart: 57 for an unknown CPU, 64 for a known one without bands.
TEST(RadioTunePlan, ChipsWithoutTuningOrBandsAreRefusedFirst) {
  test::TempDir dir{"qrv_tune_plan"};
  struct Case {
    std::uint32_t icode;
    std::string message;
    int code;
  };
  const std::vector<Case> cases = {
      // A CPU the tool does not know has no crystal tuning.
      {0x0BC11477, "Chip 'N/A' does not support tuning", 57},
      // A known CPU whose family was never decoded has no radio bands.
      {QRVProgCpu::CPU_M33_ICODE,
       "The software does not support tuning for this chip 'N/A' - Contact Quorvia", 64},
  };
  for (const Case& c : cases) {
    const auto planned =
        planRadioTune(QRVProgCpu(c.icode), "EU", std::nullopt, std::nullopt, dir.path());
    const auto* refusal = std::get_if<Refusal>(&planned);
    // A plan that went ahead holds no Refusal, and get_if then gives null. The assertion ends the
    // test before the pointer is read.
    ASSERT_NE(refusal, nullptr) << c.message;
    EXPECT_EQ(refusal->text, c.message);
    EXPECT_EQ(refusal->code, c.code);
  }
}

// The defaults describe a tuning image of family 4, the family the test asks for, so a case spells
// out type and family only when they should not match.
struct Rec {
  std::uint32_t index;
  std::uint32_t version;
  std::uint32_t crc;
  std::uint8_t type = S::PKQRV_TYPE_TUNE;
  std::uint8_t family = 4;
};

// Builds the file list as if read from a programmer: one entry per record, in the given order,
// with its bit set in the mask. The mask has 32 bytes, or 256 bits, so an index must stay below
// 256.
FileList storage(const std::vector<Rec>& recs) {
  FileList f;
  f.min = 64;
  f.mask.assign(32, 0);
  f.max = f.min + 8 * f.mask.size();
  for (const Rec& r : recs) {
    FileListEntry e;
    e.index = r.index;
    e.info.type = r.type;
    e.info.family = r.family;
    e.info.version = r.version;
    e.info.crc32_hex = r.crc;
    // Index 209 sets bit 1 of byte 26, since 209 / 8 is 26 with 1 left over.
    f.mask[r.index / 8] |= static_cast<std::uint8_t>(1u << (r.index % 8));
    f.md.push_back(e);
  }
  return f;
}

// Keeps the order of the entries, so a comparison also checks the order of removal.
std::vector<std::uint32_t> indexes(const std::vector<FileListEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) out.push_back(e.index);
  return out;
}

TEST(RadioTunePlan, StoredFirmwareKeptRemovedOrUsed) {
  constexpr std::uint32_t kPkg = 0x00010000;
  struct Case {
    const char* name;
    std::vector<Rec> stored;
    // The version to end up with: the package's own, unless a newer one is stored. With 0x00020000
    // stored against a package of 0x00010000, it is 0x00020000.
    std::uint32_t wanted;
    std::vector<std::uint32_t> remove;
    std::optional<std::uint32_t> use;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, kPkg, {}, std::nullopt},
      {"same version", {{3, kPkg, 0xA}}, kPkg, {}, 3},
      {"newer stored", {{3, 0x00020000, 0xA}}, 0x00020000, {}, 3},
      {"older stored", {{3, 0x00000100, 0xA}}, kPkg, {3}, std::nullopt},
      // Only the highest stored version counts; an even older one stays.
      {"two older", {{1, 0x00000050, 0xA}, {2, 0x00000100, 0xB}}, kPkg, {2}, std::nullopt},
      {"twins share a CRC: the first", {{4, kPkg, 0xA}, {6, kPkg, 0xA}}, kPkg, {}, 4},
      {"same version, other CRCs: the last", {{4, kPkg, 0xA}, {6, kPkg, 0xB}}, kPkg, {}, 6},
      {"older twins with other CRCs both go",
       {{4, 0x100, 0xA}, {6, 0x100, 0xB}},
       kPkg,
       {4, 6},
       std::nullopt},
      {"other family, other type, index beyond 208 ignored",
       {{1, 0x00090000, 0xA, S::PKQRV_TYPE_TUNE, 2},
        {2, 0x00090000, 0xB, S::PKQRV_TYPE_APP, 4},
        {209, 0x00090000, 0xC}},
       kPkg,
       {},
       std::nullopt},
      {"index 208 still counts", {{208, kPkg, 0xA}}, kPkg, {}, 208},
  };
  for (const Case& c : cases) {
    const TuneRailChoice got = chooseStoredTuneRail(storage(c.stored), 4, kPkg);
    EXPECT_EQ(got.wanted_version, c.wanted) << c.name;
    EXPECT_EQ(indexes(got.remove), c.remove) << c.name;
    // Reduced to an optional index, so that "nothing to use" compares equal to nullopt.
    EXPECT_EQ(got.use ? std::optional(got.use->index) : std::nullopt, c.use) << c.name;
  }
}

}  // namespace
}  // namespace qrv::cli
