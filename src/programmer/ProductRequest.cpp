/*
 * Serialises a production request into a fixed-layout record and cuts an encoded record back into
 * the parts that presets compare. encodePresetRequest builds on encodeProductRequest, so both
 * share the first 204 bytes.
 */
#include "programmer/ProductRequest.h"

#include <algorithm>

namespace qrv {

namespace L = product_layout;

Bytes encodeProductRequest(const ProductRequest& r) {
  Bytes b;
  b.push_back(r.family);
  b.push_back(r.chip);
  appendLe(b, r.ram_boot, 4);
  appendLe(b, r.app, 4);
  appendLe(b, r.boot, 4);
  appendLe(b, r.key, 4);
  appendLe(b, r.se, 4);
  b.push_back(r.lock ? 1 : 0);
  b.push_back(r.dsk ? 1 : 0);
  appendLe(b, r.time, 4);
  b.insert(b.end(), r.user_area.begin(), r.user_area.end());
  // The fields above fill 28 bytes, so a 100-byte user area is followed by 28 bytes of 0xFF up to
  // offset 156; one above 128 bytes would be cut here.
  b.resize(L::RESERVED, 0xFF);
  b.resize(PRODUCT_REQUEST_SIZE, 0x00);
  return b;
}

Bytes encodePresetRequest(const ProductRequest& request, std::string_view name) {
  Bytes b = encodeProductRequest(request);
  b.insert(b.end(), name.begin(), name.begin() + std::min(name.size(), L::NAME_SIZE));
  b.resize(PRESET_RECORD_SIZE, 0x00);
  return b;
}

ProductRequestChunks productRequestChunks(ByteView encoded, std::size_t user_area_size) {
  auto part = [&](std::size_t at, std::size_t n) {
    const auto from = encoded.begin() + static_cast<std::ptrdiff_t>(at);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(n));
  };
  return {part(L::FAMILY, L::CHUNK_01_SIZE), part(L::USER_DATA, user_area_size),
          part(L::RESERVED, L::RESERVED_SIZE)};
}

}  // namespace qrv
