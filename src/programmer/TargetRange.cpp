#include "programmer/TargetRange.h"

#include <utility>
#include <vector>

namespace qrv {

std::optional<std::uint64_t> parseAddressNumber(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

bool rangeInsideArea(std::uint64_t addr, std::uint64_t length, std::optional<std::uint32_t> start,
                     std::optional<std::uint32_t> size) {
  if (!start || !size || length > UINT64_MAX - addr) return false;
  const std::uint64_t end = std::uint64_t{*start} + *size;
  const std::uint64_t last = addr + length;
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
