#pragma once
// Writing a whole file so that readers see either the old file or the new
// one: the content goes to a temporary file in the same folder, which is
// renamed over the target only when it is complete.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qrv::cli {

// False when the file cannot be written; the temporary file is then removed
// and an existing file at `path` is left as it was.
bool writeFileReplacing(const std::string& path, std::span<const std::uint8_t> content);
bool writeFileReplacing(const std::string& path, std::string_view content);

}  // namespace qrv::cli
