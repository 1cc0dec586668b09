// Intel HEX / S-record reader and the flattening of what it read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packages/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qrv::ImageReadResult r = qrv::readFirmwareText(text);
  if (r.error == qrv::ImageReadError::None) {
    qrv::flattenImage(r.image, true, 1u << 22);
    qrv::flattenImage(r.image, false, 1u << 22);
  }
  return 0;
}
