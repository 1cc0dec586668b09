#pragma once
// Choosing the stored packages that make up one product, shared by
// flashProduct and presetSet. Everything here is a pure function of the
// records read from the programmer: no request is sent and the run is never
// ended, so that every refusal is decided before the box or the target is
// touched, and the rules can be tested against a made-up storage.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/Refusal.h"
#include "packages/ChipFamilies.h"
#include "programmer/ProductRequest.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

// Slot number that marks "no package" in a request (added to the mask's min).
inline constexpr std::uint32_t func_argparse_app_pre_invalid_id_value = 255;

// The words of the production --options, and the default of --userData.
inline constexpr const char* PRODUCT_OPTION_DSK = "DSK";
inline constexpr const char* PRODUCT_OPTION_NO_LOCK = "NO_LOCK";
inline constexpr const char* USER_DATA_DEFAULT = "FF";

// The production options as given on the command line.
struct ProductOptions {
  std::optional<std::int64_t> firmwareIndex;
  std::optional<std::int64_t> bootloaderIndex;
  std::optional<std::int64_t> keyIndex;
  std::optional<std::int64_t> seIndex;
  bool dsk = false;
  bool noLock = false;
  std::string userData = USER_DATA_DEFAULT;
};

// The records of `records` that match, after the version and same-build
// reduction: none, one, or several when the choice is ambiguous.
std::vector<FileListEntry> func_argparse_app_pre_find(const std::vector<FileListEntry>& records,
                                                      std::optional<std::int64_t> slot,
                                                      std::optional<std::uint8_t> family,
                                                      std::optional<std::uint8_t> chip,
                                                      std::uint8_t type,
                                                      std::optional<std::uint32_t> key_slot);

// What the RAM bootloader of the family needs before flashing.
struct RamBootPlan {
  std::uint32_t slot = 0;                 // relative storage slot it is (or will be) in
  std::optional<FileListEntry> existing;  // the stored one, current or outdated
  bool refill = false;                    // upload the shipped package into `slot`
};

struct SelectionInput {
  const FileList* files = nullptr;
  std::uint32_t version_boot_ram = 0;  // what the programmer needs
  std::optional<ChipFamily> chip;      // from --chip or the connected target
  Bytes support_tech;                  // capability mask
  ProductOptions options;
};

struct ProductSelection {
  std::uint8_t family = 0;
  std::uint8_t chip = 0;
  FileListEntry firmware;
  FileListEntry bootloader;
  std::optional<FileListEntry> key;
  std::optional<FileListEntry> se;
  RamBootPlan ram_boot;
  bool lock = true;
  bool dsk = false;
  Bytes user_data;  // the family's user-data length, then its CRC32
};

using SelectionOutcome = std::variant<ProductSelection, Refusal>;

// The whole choice for one product; the first refusal in the documented
// order is returned.
SelectionOutcome selectProduct(const SelectionInput& input);

// The user-data area of a family: the bytes of the hexadecimal text padded
// with 0xFF to the family's length, followed by their CRC32 (little-endian).
std::variant<Bytes, Refusal> userDataArea(const std::string& text, std::uint8_t family);

// The production request of the selection: absolute file numbers (the
// marker 255 above `file_min` for a package not used) and the given time.
ProductRequest buildProductRequest(const ProductSelection& selection, std::uint32_t file_min,
                                   std::uint64_t unix_time);

}  // namespace qrv::cli
