// Numbering tables of the package format: chips, families, old codes, types
// and payload format names.

#include <gtest/gtest.h>

#include "packages/QRVProgSign.h"

namespace qrv {
namespace {

using S = QRVProgSign;

// The samples include the last entry of each family, so a chip inserted in the middle of a family
// table shifts the later numbers and fails here. Both directions are checked: name to numbers,
// then numbers back to the same name.
TEST(PackageTables, ChipNumbersFollowTableOrderWithinEachFamily) {
  struct Case {
    const char* chip;
    std::uint8_t family;
    std::uint8_t number;
  };
  const Case cases[] = {
      {"ZGM130S037HGN", 0, 1},           {"ZGM130S037HGN1", 0, 2},
      {"EFR32MG21A010F1024IM32", 1, 1},  {"EFR32MG21B020F768IM32", 1, 12},
      {"ZGM230SB27HNN", 2, 4},           {"MGM210PA32JIA", 3, 8},
      {"MGM211LA02JNF", 3, 11},          {"EFR32ZG23A020F512GM40", 4, 3},
      {"EFR32ZG23B020F512IM48", 4, 9},   {"EFR32ZG23B021F512IM40", 4, 10},
      {"EFR32MG24A010F1024IM40", 5, 1},  {"EFR32MG24A021F1024IM40", 5, 16},
      {"EFR32MG24B610F1536IM40", 5, 41},
  };
  for (const auto& c : cases) {
    auto cf = S::_get_chip_family_str_to_int(c.chip);
    // The ASSERT stops the test before cf is dereferenced below.
    ASSERT_TRUE(cf) << c.chip;
    EXPECT_EQ(cf->family, c.family) << c.chip;
    EXPECT_EQ(cf->chip, c.number) << c.chip;
    auto names = S::_get_chip_family_int_to_str(c.family, c.number);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->chip, c.chip);
  }
  EXPECT_FALSE(S::_get_chip_family_str_to_int("efr32zg23b020f512im48"));  // case matters
  // Chip numbers run from 1 to the family's size. Family 5 ends at 41, so 42 is one past the end,
  // family 6 does not exist, and 0 lies below the first number.
  EXPECT_FALSE(S::_get_chip_family_int_to_str(5, 42));
  EXPECT_FALSE(S::_get_chip_family_int_to_str(6, 1));
  EXPECT_FALSE(S::_get_chip_family_int_to_str(0, 0));
}

TEST(PackageTables, ChipChoicesListEveryChipFamilyByFamily) {
  auto choices = S::chipChoices();
  // One term per family in table order, 80 chips in all. The families therefore start at indexes
  // 0, 2, 14, 18, 29 and 39, which is where the spot checks on 2, 14 and 29 come from.
  ASSERT_EQ(choices.size(), 2u + 12 + 4 + 11 + 10 + 41);
  EXPECT_EQ(choices.front(), "ZGM130S037HGN");
  EXPECT_EQ(choices[2], "EFR32MG21A010F1024IM32");
  EXPECT_EQ(choices[14], "ZGM230SA27HGN");
  EXPECT_EQ(choices[29], "EFR32ZG23A010F512GM40");
  EXPECT_EQ(choices.back(), "EFR32MG24B610F1536IM40");
  // Every choice maps back to its own position.
  std::size_t i = 0;
  // i runs on through the whole list while k restarts with each family. For example, choices[39]
  // must map to family 5, number 1.
  for (const auto& f : S::FAMILIES)
    for (std::size_t k = 0; k < f.chips.size(); ++k, ++i) {
      auto cf = S::_get_chip_family_str_to_int(choices[i]);
      ASSERT_TRUE(cf);
      EXPECT_EQ(*cf, (ChipFamily{f.value, static_cast<std::uint8_t>(k + 1)})) << choices[i];
    }
}

// A stored chip of 0 means the family byte holds an old combined code that stands for one concrete
// chip. Old codes are not today's family numbers: code 6 becomes family 4, number 9, which is
// EFR32ZG23B020F512IM48.
TEST(PackageTables, OldChipCodesConvertToFamilyAndChip) {
  struct Case {
    // The order is chip first, as old_chip_family takes its arguments, while ChipFamily puts the
    // family first. Swapping two bytes of the same type would compile silently.
    std::uint8_t chip, family;  // as stored
    const char* family_name;
    const char* chip_name;
  };
  const Case cases[] = {
      {0, 0, "ZGM13", "ZGM130S037HGN1"},
      {0, 1, "EFR32MG21", "EFR32MG21A020F1024IM32"},
      {0, 2, "ZGM23", "ZGM230SB27HGN"},
      {0, 3, "MGM21", "MGM210PA32JIA"},
      {0, 4, "ZGM23", "ZGM230SA27HGN"},
      {0, 5, "EFR32ZG23", "EFR32ZG23B010F512IM48"},
      {0, 6, "EFR32ZG23", "EFR32ZG23B020F512IM48"},
      {0, 7, "EFR32ZG23", "EFR32ZG23A020F512GM40"},
      {2, 5, "EFR32MG24", "EFR32MG24A010F1024IM48"},  // numbered chips pass through
  };
  for (const auto& c : cases) {
    ChipFamily cf = S::old_chip_family(c.chip, c.family);
    auto names = S::_get_chip_family_int_to_str(cf.family, cf.chip);
    ASSERT_TRUE(names) << int(c.family);
    EXPECT_EQ(names->family, c.family_name);
    EXPECT_EQ(names->chip, c.chip_name);
  }
  // Codes 0 to 7 are the only old codes. With chip 0, anything above them yields the pair 255,
  // 255.
  EXPECT_EQ(S::old_chip_family(0, 8), (ChipFamily{255, 255}));
  EXPECT_EQ(S::old_chip_family(0, 255), (ChipFamily{255, 255}));
  // A nonzero chip is passed through without a table check. Family 9 does not exist, yet the pair
  // comes back unchanged, so a caller still has to look it up.
  EXPECT_EQ(S::old_chip_family(42, 9), (ChipFamily{9, 42}));
}

TEST(PackageTables, FamilyProperties) {
  struct Case {
    std::uint8_t family;
    const char* se;  // nullptr: none
    bool dsk;
    int user_data;
  };
  // The last two columns move together: families with dsk have a user data limit of 60, the others
  // 124.
  const Case cases[] = {{0, nullptr, true, 60},      {1, "SERIES2 C1", false, 124},
                        {2, "SERIES2 C3", true, 60}, {3, "SERIES2 C1", false, 124},
                        {4, "SERIES2 C3", true, 60}, {5, "SERIES2 C4", false, 124}};
  for (const auto& c : cases) {
    auto se = S::_get_se_name(c.family);
    // Comparing presence first lets one table cover both cases. For family 0 the name must be
    // absent, not merely empty.
    EXPECT_EQ(se.has_value(), c.se != nullptr) << int(c.family);
    if (c.se) {
      EXPECT_EQ(*se, c.se);
    }
    EXPECT_EQ(S::get_dsk(c.family), c.dsk);
    EXPECT_EQ(S::getUserDataMaxFlashLessCrc(c.family), c.user_data);
  }
  EXPECT_FALSE(S::get_dsk(255));
  EXPECT_FALSE(S::getUserDataMaxFlashLessCrc(255));
  EXPECT_FALSE(S::_get_se_name(6));
  // This is the largest limit over all families, so it changes if a family with a larger one is
  // added.
  EXPECT_EQ(S::getUserDataMaxFlashLessCrcMax(), 124);
}

TEST(PackageTables, PackageTypeColumns) {
  struct Case {
    std::uint8_t type;
    const char* name;
    bool aes_internal, chip, family;
  };
  // A type that is tied to a chip is also tied to a family, but not the reverse: BOOT needs only
  // the family. SE is tied to neither.
  const Case cases[] = {
      {0, "BOOT", false, false, true},    {1, "PROGBOARD", false, true, true},
      {2, "BOOT RAM", true, false, true}, {3, "APP", false, true, true},
      {4, "KEY", false, true, true},      {5, "EXTENSION", false, true, true},
      {6, "SE", false, false, false},     {7, "BOOT PROG", false, false, true},
      {8, "TUNE RAM", true, false, true}, {9, "TUNE", false, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S::typeName(c.type), c.name);
    EXPECT_EQ(S::pkqrv_type_aes_internal(c.type), c.aes_internal) << c.name;
    EXPECT_EQ(S::pkqrv_type_chip(c.name), c.chip) << c.name;
    EXPECT_EQ(S::pkqrv_type_family(c.type), c.family) << c.name;
    // The same property looked up by name. The string_view selects the text overload, which must
    // agree with the numeric one.
    EXPECT_EQ(S::pkqrv_type_family(std::string_view(c.name)), c.family) << c.name;
  }
  // Types 0 to 9 are assigned, so 10 is the first free number. It gives a printable placeholder.
  EXPECT_EQ(S::typeName(10), "UNKNOWN");
}

TEST(PackageTables, PayloadFormatNames) {
  // Each format is one bit: BIN is 1, AES is 2 and LZ4 is 4.
  EXPECT_EQ(S::_obj_parse({"BIN", "AES"}), 3);
  // Bits are combined with OR, so the repeated LZ4 counts once: 1 | 4 = 5, not 9.
  EXPECT_EQ(S::_obj_parse({"LZ4", "BIN", "LZ4"}), 5);
  EXPECT_EQ(S::_obj_parse({}), 0);
  // Names are case sensitive, and one unknown name rejects the whole list even though BIN is
  // valid.
  EXPECT_FALSE(S::_obj_parse({"BIN", "lz4"}));
  // This form puts a space before every name, including the first, while obj_name joins the names
  // with a bar.
  EXPECT_EQ(S::obj_parse_int_to_str(3), " BIN AES");
  EXPECT_FALSE(S::obj_parse_int_to_str(0));
  EXPECT_FALSE(S::obj_parse_int_to_str(0x80));
  EXPECT_EQ(S::obj_name(7), "BIN|AES|LZ4");
  EXPECT_EQ(S::obj_name(5), "BIN|LZ4");
  // 0x88 has none of the three known bits set, so there is no name to join.
  EXPECT_EQ(S::obj_name(0x88), "N/A");
  EXPECT_EQ(S::objDescriptions(), (std::vector<std::string>{" BIN", " AES", " LZ4"}));
  // The defaults carry no leading space, unlike the descriptions, so they are valid input for
  // _obj_parse and give 3.
  EXPECT_EQ(S::objDefault(), (std::vector<std::string>{"BIN", "AES"}));
}

}  // namespace
}  // namespace qrv
