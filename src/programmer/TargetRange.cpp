/*
 * Reads address arguments and tests whether a byte range fits the target chip. rangeInsideChipArea
 * gathers the areas the chip has and tries rangeInsideArea on each, so a range running across two
 * adjoining areas is refused.
 */
#include "programmer/TargetRange.h"

#include <utility>
#include <vector>

#include "base/Text.h"

namespace qrv {

std::optional<std::uint64_t> parseAddressNumber(std::string_view text) {
  return parseNumber(text, NumberPrefixes::Hex);
}

bool rangeInsideArea(std::uint64_t addr, std::uint64_t length, std::optional<std::uint32_t> start,
                     std::optional<std::uint32_t> size) {
  // A sum beyond 64 bits would wrap to a small end address and could pass the checks below.
  if (!start || !size || length > UINT64_MAX - addr) return false;
  const std::uint64_t end = std::uint64_t{*start} + *size;
  const std::uint64_t last = addr + length;
  // For an area 0x1000 to 0x1100, 0x10 bytes at 0x10F0 end exactly at 0x1100 and pass; 0x11 bytes
  // do not.
  return addr >= *start && addr < end && last > *start && last <= end;
}

bool rangeInsideChipArea(const QRVProgCpu& cpu, std::uint64_t addr, std::uint64_t length) {
  std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> areas = {
      {cpu.getFlashAddr(), cpu.getFlashSize()},
      {cpu.getUserDataAddr(), cpu.getUserDataSize()},
  };
  if (cpu.isSupportBootloaderFlash())
    areas.emplace_back(cpu.getBootloaderAddr(), cpu.getBootloaderSize());
  if (cpu.isSupportLockBit()) areas.emplace_back(cpu.getLockBitAddr(), cpu.getLockBitSize());
  for (const auto& [start, size] : areas) {
    if (rangeInsideArea(addr, length, start, size)) return true;
  }
  return false;
}

}  // namespace qrv
