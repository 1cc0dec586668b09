// Package decoder and extraction (decryption without a key, LZ4, address
// checks) and the HEX/S-record writers on what comes out.

#include <cstddef>
#include <cstdint>

#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qrv::ByteView bytes(data, size);
  qrv::QRVProgSign::decoder(bytes);
  const qrv::DecodeResult d =
      qrv::QRVProgSign::_decoder(bytes, qrv::ExtractRequest{true, std::nullopt});
  if (d.ok()) {
    qrv::writeIntelHex(d.header.base_addr, d.header.bin_data);
    qrv::writeSRecord(d.header.base_addr, d.header.bin_data);
  }
  return 0;
}
