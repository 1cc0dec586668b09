// File storage (packages), key slots, and the programmer's own update slots.

#include <algorithm>
#include <functional>

#include "packages/QRVProgSign.h"
#include "sim/Box.h"
#include "sim/BoxInternal.h"

namespace qrv::sim {

namespace {

// The header is readable as it stands; the 32 bytes between it and the end of the metadata are the
// cipher segment, which is encrypted in one run with the payload.
constexpr std::size_t kHeaderSize = 80;
constexpr std::size_t kMetadataSize = 112;

// Replies with the first index, the mask length in bytes, and one bit per slot, lowest bit first.
// For min 64 and count 32 that is 4 + 1 + 4 bytes, and an occupied slot 73 is n = 9, bit 1 of the
// second mask byte. The count must be a multiple of 8, or the last slots would fall outside the
// mask.
Bytes maskReply(std::uint32_t min, std::uint32_t count,
                const std::function<bool(std::uint32_t)>& occupied) {
  Bytes r;
  appendLe(r, min, 4);
  r.push_back(static_cast<std::uint8_t>(count / 8));  // mask length, not read by the host
  Bytes mask(count / 8, 0);
  for (std::uint32_t n = 0; n < count; ++n)
    if (occupied(min + n)) mask[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
  r.insert(r.end(), mask.begin(), mask.end());
  return r;
}

// Bytes 0..3 hold the CRC-32 of bytes 4..79. The caller may pass the whole metadata, as what
// follows the header is not looked at.
bool headerCrcOk(ByteView header) {
  return header.size() >= kHeaderSize &&
         crc32Of(header.subspan(4, kHeaderSize - 4)) == readLe32(header, 0);
}

// Checks decrypted data, cipher segment first and payload after it. Bytes 4..7 must repeat the
// header's CRC, which ties the segment to this header, and bytes 0..3 must be the CRC-32 of
// everything behind them. The copy is compared first, so a wrong key is usually dropped before the
// CRC runs over the whole payload.
bool segmentOk(ByteView header, ByteView plain) {
  return plain.size() >= 32 && readLe32(plain, 4) == readLe32(header, 0) &&
         readLe32(plain, 0) == crc32Of(plain.subspan(4));
}

// Checks the header of a package being opened; a status when refused.
std::optional<std::uint32_t> checkHeader(ByteView md) {
  // Fixes the length first, as the offsets read below, and later by the callers and
  // verifyPackage(), rely on it.
  if (md.size() != kMetadataSize) return ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT;
  if (!headerCrcOk(md)) return ERRCODE_LAST_STATUS_INVALID_PKQRV;
  const auto* type = QRVProgSign::packageType(md[53]);
  if (!type) return ERRCODE_LAST_STATUS_INVALID_SLOT_UN_SUPPORT_TYPE_PKQRV;
  const std::uint8_t obj = md[54];
  if ((obj & QRVProgSign::PKQRV_OBJ_FORMAT_LZ4) && !type->lz4_allowed)
    return ERRCODE_LAST_STATUS_INVALID_LZ4;
  // Pieces are taken only in multiples of 16 bytes, so another size could never be completed: for
  // 1000 the payload could reach 992 and no further.
  if (readLe32(md, 8) % 16 != 0) return ERRCODE_LAST_STATUS_INVALID_PKQRV;
  return std::nullopt;
}

}  // namespace

// Judges a completely received package and fills in encrypted, crc32 and index_key of out;
// metadata, payload and pages are left to the caller. The metadata must have passed checkHeader()
// when the transfer was opened. With programmer_keys_only the keys in the key slots are not tried.
std::optional<std::uint32_t> Box::verifyPackage(const OpenTransfer& t, StoredFile& out,
                                                bool programmer_keys_only) const {
  const ByteView header = ByteView(t.metadata).first(kHeaderSize);
  // Joins cipher segment and payload again, because they form one cipher stream and one CRC range.
  Bytes data(t.metadata.begin() + kHeaderSize, t.metadata.end());
  data.insert(data.end(), t.payload.begin(), t.payload.end());
  const std::uint8_t type = header[53];
  const bool internal = programmer_keys_only || QRVProgSign::pkqrv_type_aes_internal(type);
  out.encrypted = header[54] & QRVProgSign::PKQRV_OBJ_FORMAT_AES_CTR;

  std::optional<Bytes> plain;
  // This is the index reported for an unencrypted package too; for an encrypted one it is replaced
  // by the index of the key that fits.
  std::uint32_t index_key =
      internal ? PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER : PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE;
  if (!out.encrypted) {
    if (!segmentOk(header, data)) return ERRCODE_LAST_STATUS_INVALID_PKQRV;
    plain = std::move(data);
  } else {
    // Try every key the package may be sealed with; the cipher segment's copy
    // of the header CRC tells the right one.
    std::vector<std::pair<std::uint32_t, AesKey>> candidates;
    if (internal) {
      candidates.emplace_back(PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER, s_.internal_key);
    } else {
      // A stored package that does not open under the internal key is passed over. The map is
      // walked by rising index, so when slots 16 and 20 hold the same key, 16 is the one reported.
      for (const auto& [index, sealed] : s_.keys)
        if (auto k = KeyPackage::open(sealed, s_.internal_key))
          candidates.emplace_back(index, k->key);
    }
    for (const auto& [index, key] : candidates) {
      // Counter mode applies the same key stream in both directions, so the encrypting function
      // also decrypts.
      Bytes p = QRVProgSign::_encrypt_data(data, key.key, key.iv);
      if (segmentOk(header, p)) {
        plain = std::move(p);
        index_key = index;
        break;
      }
    }
    if (!plain) {
      // Tells the host which case it is: the one internal key did not fit, or none of the stored
      // keys did, which includes having none at all.
      return internal ? ERRCODE_LAST_STATUS_INVALID_DECIPHER : ERRCODE_LAST_STATUS_INVALID_FIND_KEY;
    }
  }
  // Leaves out the cipher segment, whose 32 bytes segmentOk() has made sure of. The payload is not
  // unpacked first, so for a compressed package this covers the compressed bytes.
  out.crc32 = crc32Of(ByteView(*plain).subspan(32));
  out.index_key = index_key;
  return std::nullopt;
}

// Runs one storage command. Each case reads its arguments, then tests the reader before using
// them: exact() where the arguments are fixed, ok() where rest() has taken the remaining data. A
// file passes through open, write and end, with open_file holding it in between; files changes
// only at the end.
Box::Result Box::storage(std::uint8_t sub, ByteView args) {
  ArgReader a(args);
  const Result bad_args{ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  const Result no_id{ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID, {}};
  auto fileInRange = [&](std::uint32_t i) {
    // Written as a difference so that file_min + file_count cannot overflow; the first test keeps
    // the difference from wrapping. With 64 and 32, index 95 passes and 96 does not.
    return i >= s_.file_min && i - s_.file_min < s_.file_count;
  };
  auto keyInRange = [&](std::uint32_t i) {
    return i >= s_.key_min && i - s_.key_min < s_.key_count;
  };

  switch (sub) {
    case SUBCMD_STOGARE_INFO: {
      if (!a.exact()) return bad_args;
      Bytes r;
      appendLe(r, s_.page_count, 4);
      appendLe(r, s_.page_size, 4);
      appendLe(r, s_.storage_base, 4);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_STOGARE_PAGE_INFO: {
      const std::uint32_t page = a.u32();
      if (!a.exact()) return bad_args;
      if (page >= s_.page_count) return {ERRCODE_LAST_STATUS_INVALID_OUTSIDE, {}};
      Bytes r;
      appendLe(r, page < s_.erase_counts.size() ? s_.erase_counts[page] : 0, 4);
      r.push_back(s_.pageStatus(page));
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_STOGARE_FILE_MASK:
      if (!a.exact()) return bad_args;
      return {ERRCODE_LAST_STATUS_OK, maskReply(s_.file_min, s_.file_count, [&](std::uint32_t i) {
                return s_.files.count(i) > 0;
              })};
    case SUBCMD_STOGARE_KEY_MASK:
      if (!a.exact()) return bad_args;
      return {ERRCODE_LAST_STATUS_OK, maskReply(s_.key_min, s_.key_count, [&](std::uint32_t i) {
                return s_.keys.count(i) > 0;
              })};
    case SUBCMD_STOGARE_FREE_BYTES: {
      if (!a.exact()) return bad_args;
      Bytes r;
      // Counts whole free pages only. The rest of a file's last page is not included, and a new
      // file also needs room for its 112 bytes of metadata.
      appendLe(r, s_.freeBytes(), 8);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_STOGARE_OPEN_FILE: {
      const std::uint32_t index = a.u32();
      const ByteView md = a.rest();
      if (!a.ok()) return bad_args;
      if (!fileInRange(index)) return no_id;
      if (auto st = checkHeader(md)) return {*st, {}};
      // An occupied index has to be cleared first; files are not overwritten, unlike key slots.
      if (s_.files.count(index)) return {ERRCODE_LAST_STATUS_INVALID_SSD_ALREDY, {}};
      const std::uint32_t size = readLe32(md, 8);
      // Rounds up to whole pages: a size of 4992 gives (112 + 4992 + 4095) / 4096 = 2. The sum is
      // 64 bits wide, so an announced size close to 4 GiB cannot wrap. No pages are set aside yet.
      const std::uint64_t need =
          (kMetadataSize + std::uint64_t{size} + s_.page_size - 1) / s_.page_size;
      if (need > s_.freePages()) return {ERRCODE_LAST_STATUS_INVALID_NOT_ENOUGHT_FREE_SPACE, {}};
      // Opening a file abandons one that was left open.
      s_.open_file = OpenTransfer{index, Bytes(md.begin(), md.end()), {}, size, 0};
      return {};
    }
    case SUBCMD_STOGARE_WRITE_FILE: {
      const std::uint32_t index = a.u32();
      const ByteView piece = a.rest();
      if (!a.ok()) return bad_args;
      if (!s_.open_file || s_.open_file->index != index)
        return {ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER, {}};
      if (piece.size() % 16 != 0) return {ERRCODE_LAST_STATUS_INVALID_AES_ALING, {}};
      auto& f = *s_.open_file;
      // A piece that would exceed the announced size is refused whole; the transfer stays open
      // with what it had.
      if (f.payload.size() + piece.size() > f.expected)
        return {ERRCODE_LAST_STATUS_INVALID_SSD_FILE_OVERLOW, {}};
      f.payload.insert(f.payload.end(), piece.begin(), piece.end());
      return {};
    }
    case SUBCMD_STOGARE_END_FILE: {
      const std::uint32_t index = a.u32();
      if (!a.exact()) return bad_args;
      if (!s_.open_file || s_.open_file->index != index)
        return {ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER, {}};
      // Takes the transfer out before any check, so a failed end closes it as well and the host
      // has to begin again with open.
      OpenTransfer t = std::move(*s_.open_file);
      s_.open_file.reset();
      if (t.payload.size() != t.expected) return {ERRCODE_LAST_STATUS_INVALID_CRC, {}};
      StoredFile f;
      if (auto st = verifyPackage(t, f, false)) return {*st, {}};
      // Opening reserved nothing, so the pages are chosen only now, after the package has proved
      // valid. They count as taken once f is in files.
      const auto pages = s_.allocatePages(static_cast<std::uint32_t>(
          (kMetadataSize + t.payload.size() + s_.page_size - 1) / s_.page_size));
      if (!pages) return {ERRCODE_LAST_STATUS_INVALID_NOT_ENOUGHT_FREE_SPACE, {}};
      f.pages = *pages;
      f.metadata = std::move(t.metadata);
      f.payload = std::move(t.payload);
      s_.files[index] = std::move(f);
      return {};
    }
    case SUBCMD_STOGARE_INFO_FILE: {
      const std::uint32_t index = a.u32();
      if (!a.exact()) return bad_args;
      auto it = s_.files.find(index);
      if (it == s_.files.end()) return no_id;
      const StoredFile& f = it->second;
      // The reply is the 80-byte header and 14 bytes more. The first number is the space taken in
      // whole pages, 8192 for a file on two 4096-byte pages, not the payload length.
      Bytes r(f.metadata.begin(), f.metadata.begin() + kHeaderSize);
      appendLe(r, std::uint64_t{f.pages.size()} * s_.page_size, 4);
      appendLe(r, f.crc32, 4);
      appendLe(r, f.index_key, 4);
      // The flag is inverted: 1 stands for a plain package.
      r.push_back(f.encrypted ? 0 : 1);
      r.push_back(f.index_key == PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER ? 1 : 0);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_STOGARE_CLEAR_FILE: {
      const std::uint32_t index = a.u32();
      if (!a.exact()) return bad_args;
      auto it = s_.files.find(index);
      if (it == s_.files.end()) return no_id;
      // Must come before the erase, which destroys the page list that it points to.
      s_.releasePages(it->second.pages);
      s_.files.erase(it);
      return {};
    }
    case SUBCMD_RESET_SLOT: {
      // Clears the storage files below the given relative number; 0 clears all.
      const std::uint8_t count = a.u8();
      if (!a.exact()) return bad_args;
      for (auto it = s_.files.begin(); it != s_.files.end();) {
        // The number is relative to file_min: with 64, a count of 3 clears files 64, 65 and 66.
        if (count == 0 || it->first - s_.file_min < count) {
          s_.releasePages(it->second.pages);
          // Erasing invalidates the iterator, so the loop goes on from the one returned.
          it = s_.files.erase(it);
        } else {
          ++it;
        }
      }
      return {};
    }
    case SUBCMD_KEY_INDEX_INFO: {
      const std::uint32_t index = a.u32();
      if (!a.exact()) return bad_args;
      // The count() test also keeps the operator[] below from adding an empty entry.
      if (!keyInRange(index) || !s_.keys.count(index)) return no_id;
      auto k = KeyPackage::open(s_.keys[index], s_.internal_key);
      if (!k) return {ERRCODE_LAST_STATUS_INVALID_DECIPHER, {}};
      Bytes r;
      // Answers with a check value and the type, so the host can recognise a key without the box
      // giving it out.
      appendLe(r, k->key.checkValue(), 4);
      r.push_back(k->type);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_KEY_INDEX_SET: {
      const std::uint32_t index = a.u32();
      const ByteView package = a.rest();
      if (!a.ok() || package.size() != KeyPackage::SIZE) return bad_args;
      if (!keyInRange(index)) return no_id;
      // Opened only to check it; what gets stored is the sealed package. A programmer_uuid of 0
      // fits every box, any other value must be this box's own.
      auto k = KeyPackage::open(package, s_.internal_key);
      if (!k || (k->programmer_uuid != 0 && k->programmer_uuid != s_.uuid))
        return {ERRCODE_LAST_STATUS_INVALID_DECIPHER, {}};
      // An occupied slot is overwritten.
      s_.keys[index] = Bytes(package.begin(), package.end());
      return {};
    }
    case SUBCMD_KEY_INDEX_CLEAR: {
      const std::uint32_t index = a.u32();
      if (!a.exact()) return bad_args;
      if (!keyInRange(index) || !s_.keys.count(index)) return no_id;
      // Files encrypted with this key stay in storage and keep its index in their records.
      s_.keys.erase(index);
      return {};
    }
    default:
      return {ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT, {}};
  }
}

// Updates the programmer's own images by start, write and end, with open_slot holding the transfer
// in between. Restarts are not carried out here but requested through out.restart.
Box::Result Box::systemSlots(std::uint8_t sub, ByteView args, Outcome& out) {
  ArgReader a(args);
  const Result bad_args{ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  switch (sub) {
    case SUBCMD_TO_BOOTLOADER_FIRST:
      if (!a.exact()) return bad_args;
      out.restart = Restart::Bootloader;
      return {};
    case SUBCMD_SWD_RUN_APP:
      if (!a.exact()) return bad_args;
      if (s_.version == 0) return {ERRCODE_LAST_STATUS_INVALID_UNKNOWN, {}};  // nothing to run
      out.restart = Restart::Application;
      return {};
    case SUBCMD_SLOT_INDEX_INFO: {
      const std::uint8_t index = a.u8();
      if (!a.exact()) return bad_args;
      auto it = s_.slots.find(index);
      if (it == s_.slots.end()) return {ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID, {}};
      const SystemSlot& sl = it->second;
      Bytes r;
      r.push_back(sl.status);
      appendLe(r, sl.address, 4);
      appendLe(r, sl.size, 4);
      appendLe(r, sl.crc32, 4);
      r.insert(r.end(), sl.header.begin(), sl.header.end());
      // Only the low byte of the key index is sent, where the file information sends all four.
      r.push_back(static_cast<std::uint8_t>(sl.index_key));
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_SLOT_START_INDEX: {
      const std::uint8_t index = a.u8();
      const ByteView md = a.rest();
      if (!a.ok()) return bad_args;
      auto it = s_.slots.find(index);
      if (it == s_.slots.end()) return {ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID, {}};
      if (!s_.bootloader_mode) return {ERRCODE_LAST_STATUS_INVALID_PROGRAMMER_RUN, {}};
      if (auto st = checkHeader(md)) return {*st, {}};
      const std::uint8_t type = md[53];
      // Each slot takes one package type; an index that is neither SE nor bootloader expects the
      // application type.
      const std::uint8_t wanted = index == SAPI_SLOT_INDEX_SE ? QRVProgSign::PKQRV_TYPE_SE
                                  : index == SAPI_SLOT_INDEX_BOOTLOADER
                                      ? QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD
                                      : QRVProgSign::PKQRV_TYPE_PROGBOARD;
      if (type != wanted) return {ERRCODE_LAST_STATUS_INVALID_SLOT_TYPE, {}};
      // How closely the package must match the box depends on its type: an application needs the
      // same family and chip, a bootloader the same family, and an SE image neither.
      const ChipFamily cf = QRVProgSign::old_chip_family(md[59], md[60]);
      if (type != QRVProgSign::PKQRV_TYPE_SE && cf.family != s_.family)
        return {ERRCODE_LAST_STATUS_INVALID_CHIP, {}};
      if (type == QRVProgSign::PKQRV_TYPE_PROGBOARD && cf.chip != s_.chip)
        return {ERRCODE_LAST_STATUS_INVALID_CHIP, {}};
      const std::uint32_t size = readLe32(md, 8);
      if (size > it->second.size) return {ERRCODE_LAST_STATUS_INVALID_SLOT_SIZE, {}};
      // The secure element cannot go back to an older image.
      if (type == QRVProgSign::PKQRV_TYPE_SE && readLe32(md, 55) < s_.version_se)
        return {ERRCODE_LAST_STATUS_INVALID_UPDATE_VERSION, {}};
      // The expected address starts at the slot's own, so the first piece has to name that.
      s_.open_slot = OpenTransfer{index, Bytes(md.begin(), md.end()), {}, size, it->second.address};
      return {};
    }
    case SUBCMD_SLOT_WRITE_INDEX: {
      const std::uint8_t index = a.u8();
      const std::uint32_t addr = a.u32();
      const ByteView piece = a.rest();
      if (!a.ok()) return bad_args;
      // Pieces must follow each other without gap or repeat: after 256 bytes at 0x080E0000 the
      // next address has to be 0x080E0100.
      if (!s_.open_slot || s_.open_slot->index != index || addr != s_.open_slot->next_address)
        return {ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER, {}};
      if (piece.size() % 16 != 0) return {ERRCODE_LAST_STATUS_INVALID_AES_ALING, {}};
      auto& t = *s_.open_slot;
      if (t.payload.size() + piece.size() > t.expected)
        return {ERRCODE_LAST_STATUS_INVALID_SLOT_SIZE, {}};
      t.payload.insert(t.payload.end(), piece.begin(), piece.end());
      // Moves on only after the piece is accepted, so a refused one can be sent again at the same
      // address.
      t.next_address += static_cast<std::uint32_t>(piece.size());
      return {};
    }
    case SUBCMD_SLOT_END_INDEX: {
      const std::uint8_t index = a.u8();
      if (!a.exact()) return bad_args;
      if (!s_.open_slot || s_.open_slot->index != index)
        return {ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER, {}};
      OpenTransfer t = std::move(*s_.open_slot);
      // Closed before the checks, as with files: after a failed end the host must start the slot
      // anew.
      s_.open_slot.reset();
      if (t.payload.size() != t.expected) return {ERRCODE_LAST_STATUS_INVALID_CRC, {}};
      StoredFile f;
      if (auto st = verifyPackage(t, f, true)) return {*st, {}};
      // The entry exists, as the start command found it, and its address and size stay as they
      // are. Only the description of the image is kept; the payload itself is dropped when the
      // command ends.
      SystemSlot& sl = s_.slots[index];
      sl.status = 1;
      sl.crc32 = f.crc32;
      sl.header.assign(t.metadata.begin(), t.metadata.begin() + kHeaderSize);
      sl.index_key = f.index_key;
      const std::uint32_t version = readLe32(t.metadata, 55);
      // An SE image takes effect at once and asks for no restart.
      if (index == SAPI_SLOT_INDEX_SE) {
        s_.version_se = version;
      } else if (index == SAPI_SLOT_INDEX_BOOTLOADER) {
        s_.version_boot = version;
        // Without an application there is nothing to start, so no restart is requested after a
        // bootloader update.
        if (s_.version != 0) out.restart = Restart::Application;
      } else {
        // A nonzero version is also what marks an application as installed, for the run command
        // and for the test above.
        s_.version = version;
        out.restart = Restart::Application;
      }
      return {};
    }
    default:
      return {ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT, {}};
  }
}

}  // namespace qrv::sim
