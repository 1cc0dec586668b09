#pragma once
// Reads a QR code image back: the PNG is decoded and scanned in-process, so
// that a label is known to carry exactly the text it was made from.

#include <optional>
#include <string>

namespace qrv::ledger {

// The text of the first QR code symbol in the PNG at `path`; nothing when
// the file cannot be read or holds no readable symbol.
std::optional<std::string> decodeQrImage(const std::string& path);

}  // namespace qrv::ledger
