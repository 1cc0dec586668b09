// The product selection against a made-up storage: which stored packages are
// chosen, each refusal with its text and exit code, the RAM bootloader plan,
// the user-data area and the 204-byte request.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "cli/procedures/ProductSelection.h"
#include "packages/QRVProgSign.h"

namespace qrv::cli {
namespace {

using S = QRVProgSign;

// Records count slots from 0, while the request carries kMin plus the slot: slot 22 goes out as
// 86.
constexpr std::uint32_t kMin = 64;
constexpr std::uint32_t kKey = 16;  // programmer index of the key the packages need
// The RAM bootloader version passed to the selection as the wanted one; a stored copy with another
// version is marked for refilling.
constexpr std::uint32_t kRam = 0x01020007;
const std::string kZg23 = "EFR32ZG23B020F512IM48";
const std::string kMg24 = "EFR32MG24B220F1536IM48";
const std::string kZgm13 = "ZGM130S037HGN1";

// One stored package in short form. The defaults describe a package that matches in key and asks
// for no particular SE version, so a case spells out just the fields it is about.
struct Rec {
  std::uint32_t slot;
  std::uint8_t type;
  std::string chip;
  std::uint32_t version = 1;
  std::uint32_t crc = 0;  // 0: one of its own
  // On a firmware record this is the lowest SE version it accepts.
  std::uint32_t se_version = 0;
  std::uint32_t key = kKey;
};

// Builds the file list as if read from a programmer. Each record yields an entry in md and a set
// bit in mask, and the two must agree, since a slot counts as taken through them.
FileList storage(const std::vector<Rec>& recs) {
  FileList f;
  f.min = kMin;
  // Four bytes hold 32 bits, one for each slot from 0 to 31, in step with max below. A record with
  // slot 32 or more would write past the end of the mask.
  f.mask.assign(4, 0);
  f.max = kMin + 32;
  for (const Rec& r : recs) {
    FileListEntry e;
    e.index = r.slot;
    // Dereferenced without a check, so a record must name a chip that the family table knows.
    const ChipFamily cf = *ChipFamilies::_get_chip_family_str_to_int(r.chip);
    e.info.type = r.type;
    e.info.family = cf.family;
    e.info.chip = cf.chip;
    e.info.version = r.version;
    // The slot is part of the default checksum, so two records of the same version count as
    // different builds unless a case gives both the same crc, as the 77 in the equal copies row
    // does.
    e.info.crc32_hex = r.crc ? r.crc : 0xC000 + r.slot;
    e.info.se_version = r.se_version;
    // A RAM bootloader record gets this fixed value whatever its key field says.
    e.info.index_key = r.type == S::PKQRV_TYPE_RAMBOOT ? 0xFFFFFFFE : r.key;
    f.md.push_back(e);
    // Slot 22 sets bit 6 of byte 2. The shift yields an unsigned int, hence the cast back to a
    // byte.
    f.mask[r.slot / 8] = static_cast<std::uint8_t>(f.mask[r.slot / 8] | 1u << (r.slot % 8));
  }
  return f;
}

// A complete product for the chip at slots 20.. (so that tests use 0..19).
std::vector<Rec> rest(const std::string& chip, bool se = true) {
  std::vector<Rec> v = {{20, S::PKQRV_TYPE_BOOTLOADER, chip},
                        {21, S::PKQRV_TYPE_KEY, chip},
                        {22, S::PKQRV_TYPE_RAMBOOT, chip, kRam}};
  // Left out when a case brings its own SE or tests that none is there.
  if (se) v.push_back({23, S::PKQRV_TYPE_SE, chip, 0x00030000});
  return v;
}

// The base comes in by value, so the caller's list stays as it was. Additions go to the end, which
// leaves the entries out of slot order: 20 to 23 come before 0.
std::vector<Rec> with(std::vector<Rec> base, const std::vector<Rec>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

struct Case {
  const char* name;
  std::vector<Rec> recs;
  ProductOptions options;
  // Empty when no chip is named; the selection then takes the chip from the firmware it finds.
  std::optional<std::string> chip;
  // Expected: the firmware slot, or the refusal's text and code.
  std::optional<std::uint32_t> firmware;
  // Compared as a part of the refusal's text, and used, like the code, when no firmware slot is
  // expected.
  std::string text;
  int code = 0;
};

// Sets the firmware index and leaves the other options at their defaults, so a row can ask for one
// thing in a single call.
ProductOptions fi(std::int64_t index) {
  ProductOptions o;
  o.firmwareIndex = index;
  return o;
}
ProductOptions user(const std::string& text) {
  ProductOptions o;
  o.userData = text;
  return o;
}
ProductOptions dsk() {
  ProductOptions o;
  o.dsk = true;
  return o;
}

// Runs one selection on a fresh storage. The default tech byte 0x7F has bit 0 set, the bit that
// stands for DSK; the capability test passes 0x7E to clear it.
SelectionOutcome run(const std::vector<Rec>& recs, const ProductOptions& o,
                     std::optional<std::string> chip = std::nullopt, Bytes tech = {0x7F}) {
  // The input holds a pointer to this list. Being static, the list still exists after the return,
  // but the next call replaces its contents.
  static FileList files;
  files = storage(recs);
  SelectionInput in;
  in.files = &files;
  in.version_boot_ram = kRam;
  if (chip) in.chip = ChipFamilies::_get_chip_family_str_to_int(*chip);
  in.support_tech = tech;
  in.options = o;
  return selectProduct(in);
}

// The rows go from choosing a firmware to the packages that must go with it, then to the options.
// In the key row the stored key has index 17 while the firmware needs 16; in the SE row version
// 0x00010000 is below the required 0x00020000. 122 hexadecimal digits make 61 bytes, too long for
// ZG23 yet accepted for MG24.
TEST(ProductSelection, ChoosesOrRefusesAsTheStorageDictates) {
  const std::string sev = "Several options found ";
  const std::string none = "Not one option found APP suitable";
  const std::vector<Case> cases = {
      {"highest version wins",
       with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23, 2}, {1, S::PKQRV_TYPE_APP, kZg23, 3}}),
       {},
       kZg23,
       1u,
       "",
       0},
      {"equal copies take the lower slot",
       with(rest(kZg23),
            {{3, S::PKQRV_TYPE_APP, kZg23, 3, 77}, {1, S::PKQRV_TYPE_APP, kZg23, 3, 77}}),
       {},
       kZg23,
       1u,
       "",
       0},
      {"two builds of one version are ambiguous",
       with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23, 3}, {1, S::PKQRV_TYPE_APP, kZg23, 3}}),
       {},
       kZg23,
       std::nullopt,
       sev + "APP suitable",
       36},
      {"APP and PROGBOARD together are ambiguous",
       with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23}, {1, S::PKQRV_TYPE_PROGBOARD, kZg23}}),
       {},
       kZg23,
       std::nullopt,
       sev + "APP|PROGBOARD suitable",
       36},
      {"another chip's firmware does not match",
       with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kMg24}}),
       {},
       kZg23,
       std::nullopt,
       none,
       36},
      {"index 0 that does not match", with(rest(kZg23), {{1, S::PKQRV_TYPE_APP, kZg23}}), fi(0),
       kZg23, std::nullopt, none, 36},
      {"index 5 that does not match", with(rest(kZg23), {{1, S::PKQRV_TYPE_APP, kZg23}}), fi(5),
       kZg23, std::nullopt, "Specified index 5 not suitable for APP", 27},
      {"index picks one of two builds",
       with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23, 3}, {1, S::PKQRV_TYPE_APP, kZg23, 3}}),
       fi(1), kZg23, 1u, "", 0},
      {"no chip given: the firmware decides",
       with(rest(kMg24), {{2, S::PKQRV_TYPE_APP, kMg24}}),
       {},
       std::nullopt,
       2u,
       "",
       0},
      {"the key must be the one the firmware needs",
       {{0, S::PKQRV_TYPE_APP, kZg23},
        {20, S::PKQRV_TYPE_BOOTLOADER, kZg23},
        {21, S::PKQRV_TYPE_KEY, kZg23, 1, 0, 0, kKey + 1},
        {22, S::PKQRV_TYPE_RAMBOOT, kZg23, kRam}},
       {},
       kZg23,
       std::nullopt,
       "Not one option found KEY suitable",
       36},
      {"SE below the firmware's minimum",
       with(rest(kZg23, false), {{0, S::PKQRV_TYPE_APP, kZg23, 1, 0, 0x00020000},
                                 {5, S::PKQRV_TYPE_SE, kZg23, 0x00010000}}),
       {},
       kZg23,
       std::nullopt,
       "For APP(0) needed SE at least 0x00020000, but only managed to find SE(5) with version "
       "0x00010000",
       36},
      {"missing SE on a family that has one",
       with(rest(kZg23, false), {{0, S::PKQRV_TYPE_APP, kZg23}}),
       {},
       kZg23,
       std::nullopt,
       "Not one option found SE suitable",
       36},
      {"user data 61 bytes on ZG23", with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23}}),
       user(std::string(122, 'A')), kZg23, std::nullopt, "is too long", 27},
      {"user data 61 bytes on MG24", with(rest(kMg24), {{0, S::PKQRV_TYPE_APP, kMg24}}),
       user(std::string(122, 'A')), kMg24, 0u, "", 0},
      {"user data not hexadecimal", with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23}}),
       user("01G2"), kZg23, std::nullopt, "User data string \"01G2\" contains unsupported", 27},
      {"DSK on a family without one", with(rest(kMg24), {{0, S::PKQRV_TYPE_APP, kMg24}}), dsk(),
       kMg24, std::nullopt, "DSK does not support this family chip", 27},
  };
  for (const Case& c : cases) {
    const SelectionOutcome out = run(c.recs, c.options, c.chip);
    if (c.firmware) {
      const auto* sel = std::get_if<ProductSelection>(&out);
      // The message is evaluated on failure alone, when the outcome does hold a Refusal, so
      // std::get cannot throw here.
      ASSERT_NE(sel, nullptr) << c.name << ": " << std::get<Refusal>(out).text;
      EXPECT_EQ(sel->firmware.index, *c.firmware) << c.name;
    } else {
      const auto* f = std::get_if<Refusal>(&out);
      ASSERT_NE(f, nullptr) << c.name;
      EXPECT_NE(f->text.find(c.text), std::string::npos) << c.name << ": " << f->text;
      EXPECT_EQ(f->code, c.code) << c.name;
    }
  }
}

// The chip family supports DSK here, so the refusal comes from the programmer's side and has its
// own code, 25, not the 27 of an unsuitable family.
TEST(ProductSelection, DskNeedsTheProgrammersCapability) {
  const auto out =
      run(with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23}}), dsk(), kZg23, {0x7E});  // all but DSK
  const auto* f = std::get_if<Refusal>(&out);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->text, "DSK not supported by the programmer");
  EXPECT_EQ(f->code, 25);
}

TEST(ProductSelection, RamBootloaderIsKeptRefreshedOrPlacedInTheFirstFreeSlot) {
  // Slots 0, 1, 2 and 4 are taken, which leaves 3 as the first gap.
  const std::vector<Rec> base = {{0, S::PKQRV_TYPE_APP, kZg23},
                                 {1, S::PKQRV_TYPE_BOOTLOADER, kZg23},
                                 {2, S::PKQRV_TYPE_KEY, kZg23},
                                 {4, S::PKQRV_TYPE_SE, kZg23}};
  // existing tells whether a RAM bootloader for this family was found, refill whether it has to be
  // written. The wanted version in slot 7 is kept; version kRam - 1 is overwritten in the same
  // slot; a foreign one or none at all leads to slot 3.
  struct RamCase {
    std::vector<Rec> extra;
    std::uint32_t slot;
    bool existing;
    bool refill;
  } cases[] = {
      {{{7, S::PKQRV_TYPE_RAMBOOT, kZg23, kRam}}, 7, true, false},
      {{{7, S::PKQRV_TYPE_RAMBOOT, kZg23, kRam - 1}}, 7, true, true},
      {{{7, S::PKQRV_TYPE_RAMBOOT, kMg24, kRam}}, 3, false, true},  // another family's
      {{}, 3, false, true},
  };
  for (const RamCase& c : cases) {
    const auto out = run(with(base, c.extra), {}, kZg23);
    const auto* sel = std::get_if<ProductSelection>(&out);
    ASSERT_NE(sel, nullptr) << std::get<Refusal>(out).text;
    EXPECT_EQ(sel->ram_boot.slot, c.slot);
    EXPECT_EQ(sel->ram_boot.existing.has_value(), c.existing);
    EXPECT_EQ(sel->ram_boot.refill, c.refill);
  }
  // A full storage leaves no room for it.
  std::vector<Rec> full = base;
  // Slots 5 to 31 here and slot 3 below join the four of the base, so all 32 bits of the mask are
  // set and none of the records is a RAM bootloader.
  for (std::uint32_t s = 5; s < 32; ++s) full.push_back({s, S::PKQRV_TYPE_EXTENSION, kZg23});
  full.push_back({3, S::PKQRV_TYPE_EXTENSION, kZg23});
  const auto out = run(full, {}, kZg23);
  const auto* f = std::get_if<Refusal>(&out);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, 36);
  EXPECT_NE(f->text.find("Could not find free space"), std::string::npos);
}

TEST(ProductSelection, RequestCarriesSlotsFlagsAndUserData) {
  ProductOptions o = user("0102");
  o.noLock = true;
  o.dsk = true;
  const auto out = run(with(rest(kZg23), {{0, S::PKQRV_TYPE_APP, kZg23}}), o, kZg23);
  // Throws if the selection was refused, which fails the test at this point.
  const auto& sel = std::get<ProductSelection>(out);
  const ProductRequest r = buildProductRequest(sel, kMin, 0x5F000000);
  const ChipFamily zg = *ChipFamilies::_get_chip_family_str_to_int(kZg23);
  EXPECT_EQ(r.family, zg.family);
  EXPECT_EQ(r.chip, zg.chip);
  EXPECT_EQ(r.ram_boot, kMin + 22);
  EXPECT_EQ(r.app, kMin + 0);
  EXPECT_EQ(r.boot, kMin + 20);
  EXPECT_EQ(r.key, kMin + 21);
  EXPECT_EQ(r.se, kMin + 23);
  EXPECT_FALSE(r.lock);
  EXPECT_TRUE(r.dsk);
  EXPECT_EQ(r.time, 0x5F000000u);
  // The expected area is 01 02, then 58 bytes of 0xFF, then a four-byte checksum: 64 bytes in all.
  Bytes area = {0x01, 0x02};
  area.resize(60, 0xFF);
  // The checksum covers the padding as well as the two given bytes.
  const auto crc = static_cast<std::uint32_t>(crc32(0, area.data(), 60));
  // Lowest byte first: shifts of 0, 8, 16 and 24.
  for (int i = 0; i < 4; ++i) area.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(r.user_area, area);

  // A ZGM13 product has no SE and no key for a programmer-board image.
  const std::vector<Rec> board = {{0, S::PKQRV_TYPE_PROGBOARD, kZgm13},
                                  {1, S::PKQRV_TYPE_BOOT_PROGBOARD, kZgm13},
                                  {2, S::PKQRV_TYPE_RAMBOOT, kZgm13, kRam}};
  const auto out2 = run(board, {}, std::nullopt);
  const auto* sel2 = std::get_if<ProductSelection>(&out2);
  ASSERT_NE(sel2, nullptr) << std::get<Refusal>(out2).text;
  const ProductRequest r2 = buildProductRequest(*sel2, kMin, 0);
  // A package the product does without is marked by 255 in place of a slot, and the base is added
  // to it as to any other: 64 + 255 = 319.
  EXPECT_EQ(r2.key, kMin + 255);
  EXPECT_EQ(r2.se, kMin + 255);
  // Locking is the default; the first request had it off because noLock was set.
  EXPECT_TRUE(r2.lock);
  // The default "FF" is an area of 0xFF bytes with its CRC.
  ASSERT_EQ(r2.user_area.size(), 64u);
  EXPECT_EQ(Bytes(r2.user_area.begin(), r2.user_area.begin() + 60), Bytes(60, 0xFF));
}

}  // namespace
}  // namespace qrv::cli
