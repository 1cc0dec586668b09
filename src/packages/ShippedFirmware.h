#pragma once
// The firmware images that ship beside the tool: one RAM bootloader and one
// radio tuning firmware per chip family. Their real content comes from the
// box maker; this build makes small stand-in images with a fixed layout that
// the virtual programmer recognises once they sit in a target's flash:
//
//   offset 0   8-byte magic ("QRVTRAIL" or "QRVRAMBL")
//   offset 8   32-byte identity text (tuning firmware) / zeros (RAM bootloader)
//   offset 40  version, 4 bytes little-endian
//   offset 44  family number, 1 byte
//   then a fixed filler up to the image size.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::shipped {

inline constexpr std::size_t kIdentityLength = 32;
inline constexpr std::size_t kTuneRailImageSize = 4096;
inline constexpr std::size_t kRamBootloaderImageSize = 2048;
inline constexpr std::uint32_t kRamBootloaderBase = 0x20000000;

// Main flash base of a family's chips, where the tuning firmware runs from.
std::uint32_t mainFlashBase(std::uint8_t family);

// Empty when identity is not exactly kIdentityLength printable ASCII characters.
std::vector<std::uint8_t> tuneRailImage(std::string_view identity, std::uint32_t version,
                                        std::uint8_t family);
std::vector<std::uint8_t> ramBootloaderImage(std::uint32_t version, std::uint8_t family);

struct TuneRailImageInfo {
  std::string identity;
  std::uint32_t version = 0;
  std::uint8_t family = 0;
};
// Reads the header of a tuning firmware image (the start of the flash it was
// written to); none when the bytes do not start with one.
std::optional<TuneRailImageInfo> readTuneRailImage(std::span<const std::uint8_t> bytes);

// Where the tool looks for them, relative to its own folder.
std::string tuneRailRelativePath(const std::string& family_name);
std::string ramBootloaderRelativePath(const std::string& family_name, std::uint32_t version);

}  // namespace qrv::shipped
