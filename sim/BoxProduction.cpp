// The box's production flashing (33): it takes the packages a production
// request names from its storage, opens them with its key slots (or its own
// key for the RAM bootloader), erases the target and writes firmware and
// bootloader at their base addresses, the key package's tokens into the key
// page, upgrades the secure element from the SE image, writes the user data
// and the DSK, locks the chip when asked, appends a log record and answers
// with the flash result. Every check comes before the target is touched.

#include <lz4.h>

#include <random>

#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "sim/Box.h"
#include "sim/BoxInternal.h"

namespace qrv::sim {

namespace {

constexpr std::size_t kHeaderSize = 80;
constexpr std::size_t kSegmentSize = 32;
constexpr std::size_t kRequestSize = 204;
constexpr std::size_t kLz4Prefix = 13;
constexpr std::uint32_t kLz4MaxImage = 4 * 1024 * 1024;
constexpr std::size_t kNoSlot = 255;
// The device is flashed, only its log record could not be written.
constexpr std::uint32_t kStatusFlashedLogFailed = 77;
// No RAM bootloader of the version the box runs with.
constexpr std::uint32_t kStatusRamBootVersion = 23;
// Where the two secure-boot key tokens sit in a key package's image.
constexpr std::size_t kKeyEncryptAt = 2, kKeyEncryptSize = 16;
constexpr std::size_t kKeySignAt = 22, kKeySignSize = 64;
constexpr std::size_t kKeyImageSize = kKeySignAt + kKeySignSize;
// The DSK's place in the user-data page: after the largest user data and CRC.
constexpr std::uint32_t kDskOffset = ChipFamilies::getUserDataMaxFlashLessCrcMax() + 4;

}  // namespace

std::optional<Bytes> Box::plainImage(const StoredFile& f, std::uint32_t& key_crc) const {
  OpenTransfer t;
  t.metadata = f.metadata;
  t.payload = f.payload;
  StoredFile check;
  if (verifyPackage(t, check, false)) return std::nullopt;
  Bytes data(f.metadata.begin() + kHeaderSize, f.metadata.end());
  data.insert(data.end(), f.payload.begin(), f.payload.end());
  key_crc = 0;
  if (check.encrypted) {
    const AesKey key = check.index_key == PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER
                           ? s_.internal_key
                           : KeyPackage::open(s_.keys.at(check.index_key), s_.internal_key)->key;
    data = QRVProgSign::_encrypt_data(data, key.key, key.iv);
    key_crc = key.checkValue();
  }
  const ByteView payload = ByteView(data).subspan(kSegmentSize);
  if (!(f.metadata[54] & QRVProgSign::PKQRV_OBJ_FORMAT_LZ4))
    return Bytes(payload.begin(), payload.end());
  // A compressed payload: lengths and CRC of the block, then the LZ4 block.
  if (payload.size() < kLz4Prefix) return std::nullopt;
  const std::uint32_t clen = readLe32(payload, 0), ulen = readLe32(payload, 4);
  if (clen > payload.size() - kLz4Prefix || ulen > kLz4MaxImage) return std::nullopt;
  Bytes image(ulen);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data() + kLz4Prefix),
                                    reinterpret_cast<char*>(image.data()), static_cast<int>(clen),
                                    static_cast<int>(ulen));
  if (n < 0 || static_cast<std::uint32_t>(n) != ulen || crc32Of(image) != readLe32(payload, 8))
    return std::nullopt;
  return image;
}

Box::Result Box::production(ByteView request, bool& with_dsk) {
  ArgReader a(request);
  const std::uint8_t family = a.u8();
  const std::uint8_t chip = a.u8();
  const std::uint32_t ram = a.u32(), app = a.u32(), boot = a.u32(), key = a.u32(), se = a.u32();
  const bool lock = a.u8() != 0;
  with_dsk = a.u8() != 0;
  a.u32();   // time of the request
  a.rest();  // user data, padding and the reserved bytes
  if (request.size() != kRequestSize) return {ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  const auto user_data_length = ChipFamilies::getUserDataMaxFlashLessCrc(family);
  if (!user_data_length || (with_dsk && !ChipFamilies::get_dsk(family)))
    return {ERRCODE_LAST_STATUS_INVALID_ARGUMENT, {}};

  auto file = [&](std::uint32_t index) -> const StoredFile* {
    auto it = s_.files.find(index);
    return it == s_.files.end() ? nullptr : &it->second;
  };
  const std::uint32_t none = s_.file_min + kNoSlot;
  // The box flashes through the RAM bootloader of its own version only.
  const StoredFile* ram_file = file(ram);
  if (!ram_file || ram_file->metadata[53] != QRVProgSign::PKQRV_TYPE_RAMBOOT ||
      readLe32(ram_file->metadata, 55) != s_.version_boot_ram)
    return {kStatusRamBootVersion, {}};
  const StoredFile* app_file = file(app);
  const StoredFile* boot_file = file(boot);
  const StoredFile* key_file = key == none ? nullptr : file(key);
  const StoredFile* se_file = se == none ? nullptr : file(se);
  if (!app_file || !boot_file || (key != none && !key_file) || (se != none && !se_file))
    return {ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID, {}};

  // Each named file must hold what its place in the request asks for, made
  // for the request's family (and, for the firmware, its chip).
  auto type = [](const StoredFile* f) { return f->metadata[53]; };
  const bool progboard = type(app_file) == QRVProgSign::PKQRV_TYPE_PROGBOARD;
  if ((type(app_file) != QRVProgSign::PKQRV_TYPE_APP && !progboard) ||
      type(boot_file) != (progboard ? QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD
                                    : QRVProgSign::PKQRV_TYPE_BOOTLOADER) ||
      (key_file && type(key_file) != QRVProgSign::PKQRV_TYPE_KEY) ||
      (se_file && type(se_file) != QRVProgSign::PKQRV_TYPE_SE))
    return {ERRCODE_LAST_STATUS_INVALID_SLOT_INDEX_TYPE, {}};
  for (const StoredFile* f : {ram_file, app_file, boot_file, key_file}) {
    if (!f) continue;
    const ChipFamily fc = ChipFamilies::old_chip_family(f->metadata[59], f->metadata[60]);
    if (fc.family != family || (f == app_file && fc.chip != chip))
      return {ERRCODE_LAST_STATUS_INVALID_CHIP, {}};
  }

  // The chip on the SWD lines must be the one the request was made for.
  if (!s_.target) return {ERRCODE_LAST_STATUS_INVALID_SWD_WAIT, {}};
  TargetChip& t = *s_.target;
  const auto target_chip = ChipFamilies::_get_chip_family_str_to_int(t.chipName());
  if (t.family() != family || !target_chip || target_chip->chip != chip)
    return {ERRCODE_LAST_STATUS_INVALID_FAMILY_CONNECT_NOT_EQ, {}};
  if (se_file && !t.hasSe()) return {ERRCODE_LAST_STATUS_INVALID_CHIP_UN_SUPPORT_SE, {}};
  if (t.lockState() == 2) return {ERRCODE_LAST_STATUS_INVALID_FULL_UNLOCK, {}};

  std::uint32_t app_key = 0, boot_key = 0, se_key = 0, ram_key = 0, key_key = 0;
  const auto app_image = plainImage(*app_file, app_key);
  const auto boot_image = plainImage(*boot_file, boot_key);
  const auto ram_image = plainImage(*ram_file, ram_key);
  std::optional<Bytes> se_image, key_image;
  if (se_file) se_image = plainImage(*se_file, se_key);
  if (key_file) key_image = plainImage(*key_file, key_key);
  if (!app_image || !boot_image || !ram_image || (se_file && !se_image) || (key_file && !key_image))
    return {ERRCODE_LAST_STATUS_INVALID_FIND_KEY, {}};
  // A key package image: FF FF, the 16-byte encryption key, FF FF FF FF, the
  // 64-byte signing key (X then Y), FF FF.
  const auto tokens = t.keyTokens();
  if (key_image && (key_image->size() < kKeyImageSize || !tokens))
    return {ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_WRITE_KEY, {}};

  // A locked chip is unlocked (erased) first, as the box does over SWD.
  t.deviceErase();
  t.massErase();
  if (t.write(readLe32(boot_file->metadata, 4), *boot_image) != MemResult::Ok ||
      t.write(readLe32(app_file->metadata, 4), *app_image) != MemResult::Ok)
    return {ERRCODE_LAST_STATUS_INVALID_OUTSIDE, {}};
  if (key_image) {
    // The key page may lie outside the main flash (the lock-bit page).
    t.erase(tokens->page, tokens->page_size);
    const ByteView k(*key_image);
    if (t.write(tokens->encrypt, k.subspan(kKeyEncryptAt, kKeyEncryptSize)) != MemResult::Ok ||
        t.write(tokens->sign, k.subspan(kKeySignAt, kKeySignSize)) != MemResult::Ok)
      return {ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_WRITE_KEY, {}};
  }
  if (se_file) t.upgradeSe(readLe32(se_file->metadata, 55), *se_image);

  Bytes dsk(16, 0);
  if (with_dsk) {
    std::mt19937_64 gen(t.uuid() ^ s_.log.size());
    for (auto& b : dsk) b = static_cast<std::uint8_t>(gen());
  }
  // The user-data page: the request's user data with its CRC, then the DSK
  // after the largest user-data record any family has.
  if (const MemoryArea* area = t.area("userdata")) {
    const auto n = static_cast<std::size_t>(*user_data_length) + 4;
    t.erase(area->addr, area->page);
    if (t.write(area->addr, request.subspan(28, n)) != MemResult::Ok ||
        (with_dsk && t.write(area->addr + kDskOffset, dsk) != MemResult::Ok))
      return {ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_USER_DATA_WRITE, {}};
  }
  if (lock) t.setLockState(1);

  Bytes serial(16);
  for (std::size_t i = 0; i < 8; ++i) serial[i] = static_cast<std::uint8_t>(t.uuid() >> (8 * i));
  for (std::size_t i = 8; i < 16; ++i)
    serial[i] = static_cast<std::uint8_t>(s_.log.size() >> (8 * (i - 8)));
  const std::uint32_t crc_key = key_file ? app_key : 0;
  const std::uint32_t crc_se = se_file ? crc32Of(*se_image) : 0;
  const std::uint32_t ver_se = se_file ? readLe32(se_file->metadata, 55) : 0;

  Bytes result = serial;
  appendLe(result, t.uuid(), 8);
  appendLe(result, app_file->crc32, 4);
  appendLe(result, readLe32(app_file->metadata, 55), 4);
  appendLe(result, boot_file->crc32, 4);
  appendLe(result, readLe32(boot_file->metadata, 55), 4);
  appendLe(result, crc_se, 4);
  appendLe(result, ver_se, 4);
  appendLe(result, crc_key, 4);
  if (with_dsk) result.insert(result.end(), dsk.begin(), dsk.end());

  Bytes entry{family, app_file->metadata[59], static_cast<std::uint8_t>(lock ? 1 : 0)};
  entry.insert(entry.end(), serial.begin(), serial.end());
  appendLe(entry, t.uuid(), 8);
  entry.insert(entry.end(), result.begin() + 24, result.begin() + 40);  // app and boot
  appendLe(entry, crc_se, 4);
  appendLe(entry, ver_se, 4);
  appendLe(entry, crc_key, 4);
  entry.insert(entry.end(), dsk.begin(), dsk.end());
  if (s_.log_max != 0 && s_.log.size() >= s_.log_max) return {kStatusFlashedLogFailed, result};
  s_.log.push_back(entry);
  return {ERRCODE_LAST_STATUS_OK, result};
}

}  // namespace qrv::sim
