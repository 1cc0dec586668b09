#pragma once
// Address and length arguments of the flash commands, and the check that a
// range lies inside one memory area of the target chip.

#include <cstdint>
#include <optional>
#include <string_view>

#include "programmer/QRVProgCpu.h"

namespace qrv {

// A hexadecimal number when the text is longer than two characters and begins
// with "0x" or "0X", otherwise a decimal number. Digits only (no sign, no
// blanks); no result for anything else or for a value beyond 64 bits.
std::optional<std::uint64_t> parseAddressNumber(std::string_view text);

// True when the `length` bytes at addr lie inside the area [start, start +
// size): addr >= start, addr < end, addr + length > start and addr + length
// <= end. False when the area is unknown (either value absent).
bool rangeInsideArea(std::uint64_t addr, std::uint64_t length, std::optional<std::uint32_t> start,
                     std::optional<std::uint32_t> size);

// True when the `length` bytes at addr lie inside one area of the chip: main
// flash, user data, the bootloader area or the lock-bit area (where the
// family has them), as rangeInsideArea; an empty range is accepted only
// strictly inside an area.
bool rangeInsideChipArea(const QRVProgCpu& cpu, std::uint64_t addr, std::uint64_t length);

}  // namespace qrv
