#pragma once
// The chip families and chips the tool knows: their numbers, names, SE names,
// DSK and user-data columns, and the old chip-code conversion. Plain data and
// small lookups only, so that the programmer layer can decode family and chip
// bytes without the package code; QRVProgSign inherits these names.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

struct ChipFamily {
  std::uint8_t family = 0;
  std::uint8_t chip = 0;
  bool operator==(const ChipFamily&) const = default;
};

struct ChipFamilyNames {
  std::string family;
  std::string chip;
};

class ChipFamilies {
 public:
  static constexpr std::uint8_t FAMILY_ZGM13 = 0;
  static constexpr std::uint8_t FAMILY_EFR32MG21 = 1;
  static constexpr std::uint8_t FAMILY_ZGM23 = 2;
  static constexpr std::uint8_t FAMILY_MGM21 = 3;
  static constexpr std::uint8_t FAMILY_EFR32ZG23 = 4;
  static constexpr std::uint8_t FAMILY_EFR32MG24 = 5;
  static constexpr std::uint8_t FAMILY_UNKNOWN = 255;
  static constexpr std::uint8_t CHIP_UNKNOWN = 255;
  static constexpr std::uint8_t CHIP_OLD = 0;

  struct FamilyInfo {
    std::uint8_t value;
    const char* name;
    const char* se_name;  // nullptr: the family has no SE
    bool dsk;
    int user_data;                       // user-data bytes of a preset, without its CRC32
    std::span<const char* const> chips;  // chip numbers count from 1
  };
  static const std::array<FamilyInfo, 6> FAMILIES;

  // Every chip name, family by family in table order.
  static std::vector<std::string> chipChoices();
  // First match in table order; none for a name not in the table.
  static std::optional<ChipFamily> _get_chip_family_str_to_int(std::string_view chip_name);
  static std::optional<ChipFamilyNames> _get_chip_family_int_to_str(std::uint8_t family,
                                                                    std::uint8_t chip);
  // Nullptr for a family number the tool does not know.
  static const FamilyInfo* familyInfo(std::uint8_t family);
  static std::optional<std::string> _get_se_name(std::uint8_t family);
  // False for an unknown family.
  static bool get_dsk(std::uint8_t family);
  // None for an unknown family.
  static std::optional<int> getUserDataMaxFlashLessCrc(std::uint8_t family);
  static constexpr int getUserDataMaxFlashLessCrcMax() { return 124; }
  // Converts the old encoding (chip 0, old code in the family byte).
  static ChipFamily old_chip_family(std::uint8_t chip, std::uint8_t family);
};

}  // namespace qrv
