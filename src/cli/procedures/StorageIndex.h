#pragma once
// Checks shared by the key and slot commands: key package texts and the
// slot numbers users give, relative to a storage mask.

#include <cstdint>
#include <string>
#include <vector>

#include "packages/StoragePackage.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/Records.h"

namespace qrv::cli {

// The key text split into package and check value; a text of the wrong length
// ends the run with 6, one with a non-hexadecimal character with 5.
KeyText checkedKeyText(const std::string& text);

// "The index must be between %d and %d, but %d was specified", exit 9.
[[noreturn]] void failIndexRange(std::int64_t low, std::int64_t high, std::int64_t index);

// `index` when 0 <= index < max - min of the mask, else failIndexRange.
std::uint32_t checkedSlotIndex(std::int64_t index, const IndexMask& mask);

}  // namespace qrv::cli
