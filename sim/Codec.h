#pragma once
// Small text encodings of the state file: Base64 for byte runs and hex digits
// for short fixed-size fields.

#include <optional>
#include <string>
#include <string_view>

#include "packages/PackageBytes.h"

namespace qrv::sim {

std::string base64Encode(ByteView data);
// No result for characters outside the alphabet or a bad length.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace qrv::sim
