/*
 * Builds small firmware images with a fixed header and a computed filler, reads the tuning header
 * back, and forms the relative paths of the image files. Both image makers share image(), and
 * readTuneRailImage undoes the header part of it through the same offset constants, so writer and
 * reader must change together.
 */
#include "packages/ShippedFirmware.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "packages/ChipFamilies.h"

namespace qrv::shipped {

namespace {

constexpr std::array<std::uint8_t, 8> kTuneMagic = {'Q', 'R', 'V', 'T', 'R', 'A', 'I', 'L'};
constexpr std::array<std::uint8_t, 8> kRamMagic = {'Q', 'R', 'V', 'R', 'A', 'M', 'B', 'L'};
// Each field starts where the previous one ends: 8 + 32 = 40, 40 + 4 = 44, and 44 + 1 gives the
// header size of 45. A change to kIdentityLength moves all that follow.
constexpr std::size_t kIdentityOffset = 8;
constexpr std::size_t kVersionOffset = 40;
constexpr std::size_t kFamilyOffset = 44;
constexpr std::size_t kHeaderSize = 45;

// Needs a size of at least kHeaderSize and an identity of at most 32 characters, since a longer
// one would run into the version field. The buffer starts zeroed, so an empty identity leaves
// zeros.
std::vector<std::uint8_t> image(const std::array<std::uint8_t, 8>& magic, std::string_view identity,
                                std::uint32_t version, std::uint8_t family, std::size_t size) {
  std::vector<std::uint8_t> b(size);
  // A filler that differs per family and version, so no two images share a CRC.
  std::uint32_t x = 0x9E3779B9u ^ version ^ (static_cast<std::uint32_t>(family) << 24);
  for (std::size_t i = kHeaderSize; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits by design; the top byte is used because the low bits of
    // such a generator repeat quickly.
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<std::uint8_t>(x >> 24);
  }
  std::copy(magic.begin(), magic.end(), b.begin());
  std::copy(identity.begin(), identity.end(), b.begin() + kIdentityOffset);
  // Lowest byte first: 0x07010203 is stored as 03 02 01 07.
  for (int i = 0; i < 4; ++i) b[kVersionOffset + i] = static_cast<std::uint8_t>(version >> (8 * i));
  b[kFamilyOffset] = family;
  return b;
}

std::string versionDir(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%02u.%02u", (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

}  // namespace

std::uint32_t mainFlashBase(std::uint8_t family) {
  switch (family) {
    case ChipFamilies::FAMILY_ZGM23:
    case ChipFamilies::FAMILY_EFR32ZG23:
    case ChipFamilies::FAMILY_EFR32MG24:
      return 0x08000000;
    // A family not listed above gets base 0, so a new one with flash elsewhere needs its own case.
    default:
      return 0x00000000;
  }
}

std::vector<std::uint8_t> tuneRailImage(std::string_view identity, std::uint32_t version,
                                        std::uint8_t family) {
  if (identity.size() != kIdentityLength ||
      !std::all_of(identity.begin(), identity.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
    return {};
  return image(kTuneMagic, identity, version, family, kTuneRailImageSize);
}

std::vector<std::uint8_t> ramBootloaderImage(std::uint32_t version, std::uint8_t family) {
  return image(kRamMagic, {}, version, family, kRamBootloaderImageSize);
}

std::optional<TuneRailImageInfo> readTuneRailImage(std::span<const std::uint8_t> bytes) {
  // The size test must come first, as it covers the magic comparison and all the fixed offsets
  // below. Longer input is fine; the bytes after the header are ignored.
  if (bytes.size() < kHeaderSize ||
      !std::equal(kTuneMagic.begin(), kTuneMagic.end(), bytes.begin()))
    return std::nullopt;
  TuneRailImageInfo info;
  info.identity.assign(bytes.begin() + kIdentityOffset,
                       bytes.begin() + kIdentityOffset + kIdentityLength);
  for (int i = 0; i < 4; ++i)
    info.version |= static_cast<std::uint32_t>(bytes[kVersionOffset + i]) << (8 * i);
  info.family = bytes[kFamilyOffset];
  return info;
}

std::string tuneRailRelativePath(const std::string& family_name) {
  return "programmer/tune_rail/" + family_name + "/tune_rail.pkqrv";
}

std::string ramBootloaderRelativePath(const std::string& family_name, std::uint32_t version) {
  return "programmer/bootloader_ram/" + versionDir(version) + "/bootloader_ram_" + family_name +
         ".programmer.pkqrv";
}

}  // namespace qrv::shipped
