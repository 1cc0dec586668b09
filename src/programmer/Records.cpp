/*
 * Turns raw reply bytes into typed records by fixed byte offsets, and builds request bytes for
 * buttons and pinouts. Decoders test the length before they read, because the slicing and indexing
 * that follow have no bounds checks of their own. Some demand an exact length; others set a
 * minimum and ignore or optionally read what comes after it. Nothing is kept between calls, so the
 * functions can run in any order. Log, preset and package records pass their chip and family codes
 * through ChipFamilies::old_chip_family, while board information keeps both bytes as received.
 */
#include "programmer/Records.h"

#include <cstdio>

#include "base/Bytes.h"
#include "packages/ChipFamilies.h"

namespace qrv {

namespace {

std::uint32_t le32(ByteView d, std::size_t off) {
  return readLe32(d, off);
}

// ASCII file name of a package header: non-ASCII bytes dropped, NULs removed.
std::string asciiName(ByteView d, std::size_t off, std::size_t n) {
  std::string name;
  // A NUL does not end the name: the bytes 'a', 0, 'b' give "ab". A range that runs past the data
  // is cut short.
  for (std::size_t i = off; i < off + n && i < d.size(); ++i) {
    const std::uint8_t c = d[i];
    if (c != 0 && c < 0x80) name.push_back(static_cast<char>(c));
  }
  return name;
}

// Copies n bytes, so the result outlives the reply buffer. The caller must have checked that off +
// n does not exceed d.size().
Bytes slice(ByteView d, std::size_t off, std::size_t n) {
  return Bytes(d.begin() + static_cast<std::ptrdiff_t>(off),
               d.begin() + static_cast<std::ptrdiff_t>(off + n));
}

bool allZero(ByteView d) {
  for (std::uint8_t b : d) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

bool maskBit(ByteView mask, std::size_t n) {
  const std::size_t byte = n / 8;
  // Bits past the end read as clear, so callers need no range check of their own. For n = 10 the
  // test is bit 2 of byte 1.
  if (byte >= mask.size()) return false;
  return (mask[byte] >> (n % 8)) & 1u;
}

std::optional<BoardInfo> decodeBoardInfo(ByteView d) {
  // The minimum covers the fixed part, whose last byte is lock_status at offset 52. Later fields
  // are read one by one as the length allows, so a shorter reply still decodes and leaves them
  // empty or false.
  if (d.size() < BOARD_INFO_MIN_SIZE) return std::nullopt;
  BoardInfo b;
  b.serial = slice(d, 0, 16);
  b.uuid = readLe(d, 16, 8);
  b.version = le32(d, 24);
  b.version_se = le32(d, 28);
  b.version_sdk = le32(d, 32);
  b.timestamp = readLe(d, 36, 8);
  b.count_current = le32(d, 44);
  b.crc_key = le32(d, 48);
  b.lock_status = d[52];
  // Bytes 53..60 are two words the tool does not interpret.
  if (d.size() >= 65) b.version_boot = le32(d, 61);
  if (d.size() >= 69) b.version_boot_ram = le32(d, 65);
  if (d.size() >= 70) b.family = d[69];
  if (d.size() >= 71) b.chip = d[70];
  if (d.size() >= 72) {
    b.b_user_data_valid = d[71] & 0x01;
    b.b_user_data_pin_valid = d[71] & 0x02;
    b.b_user_data_idc_valid = d[71] & 0x04;
  }
  // Bytes 72..75 are the tuning RAM image version, not used.
  if (d.size() >= 77) b.swd_status = d[76];
  // A reply too short to carry version_boot_ram counts as not being in bootloader mode; only a
  // zero that was actually received sets the flag.
  b.bootloader_mode = b.version_boot_ram.has_value() && *b.version_boot_ram == 0;
  b.app_slot_free = b.bootloader_mode && b.version == 0;
  return b;
}

std::optional<ButtonRecord> decodeButtonRecord(ByteView d) {
  if (d.size() < 10) return std::nullopt;
  ButtonRecord r;
  r.delay_debounce = readLe16(d, 0);
  r.delay_single_click = readLe16(d, 2);
  r.delay_long_click = readLe16(d, 4);
  r.delay_free = readLe16(d, 6);
  r.entry_size = d[8];
  r.entry_count = d[9];
  // Entries must fit in the reply and hold at least their type and action.
  if (r.entry_count > 0 && r.entry_size < 2) return std::nullopt;
  // Two entries of size 6 need 10 + 2 * 6 = 22 bytes. Extra bytes after the last entry are
  // ignored.
  const std::size_t need = 10 + static_cast<std::size_t>(r.entry_count) * r.entry_size;
  if (d.size() < need) return std::nullopt;
  for (std::size_t i = 0; i < r.entry_count; ++i) {
    const std::size_t off = 10 + i * r.entry_size;
    ButtonEntry e;
    e.type = d[off];
    e.action = d[off + 1];
    e.arg = slice(d, off + 2, r.entry_size - 2u);
    r.button.push_back(std::move(e));
  }
  return r;
}

Bytes encodeButtonRecord(std::uint8_t button, const ButtonRecord& r) {
  Bytes out{button};
  for (std::uint16_t delay :
       {r.delay_debounce, r.delay_single_click, r.delay_long_click, r.delay_free}) {
    // Low byte first, matching readLe16 in decodeButtonRecord: a delay of 300 (0x012C) is sent as
    // 2C 01.
    out.push_back(static_cast<std::uint8_t>(delay & 0xFF));
    out.push_back(static_cast<std::uint8_t>(delay >> 8));
  }
  out.push_back(r.entry_size);
  out.push_back(r.entry_count);
  const std::size_t arg_size = r.entry_size >= 2 ? r.entry_size - 2u : 0;
  for (std::size_t i = 0; i < r.entry_count; ++i) {
    // entry_count, not the vector's length, decides how many entries are written: missing ones go
    // out as zeros and surplus ones are dropped.
    const ButtonEntry e = i < r.button.size() ? r.button[i] : ButtonEntry{};
    out.push_back(e.type);
    out.push_back(e.action);
    Bytes arg = e.arg;
    arg.resize(arg_size, 0);
    out.insert(out.end(), arg.begin(), arg.end());
  }
  return out;
}

ButtonRecord singleClickButton(const ButtonRecord& read, std::uint8_t action) {
  ButtonRecord r = read;
  // Size 6 is the type byte, the action byte and the four argument bytes set below; the three
  // values must change together.
  r.entry_size = 6;
  r.entry_count = 1;
  r.button = {ButtonEntry{0, action, Bytes(4, 0)}};
  return r;
}

std::array<std::uint8_t, PINOUT_POSITIONS> pinoutActions(ByteView record) {
  std::array<std::uint8_t, PINOUT_POSITIONS> actions{};
  // Actions are the odd bytes of the record. A short record leaves the remaining positions at 0
  // instead of failing.
  for (std::size_t i = 0; i < PINOUT_POSITIONS && 2 * i + 1 < record.size(); ++i)
    actions[i] = record[2 * i + 1];
  return actions;
}

Bytes encodePinoutChanges(std::span<const PinoutChange> changes) {
  Bytes out;
  for (const PinoutChange& c : changes) {
    out.push_back(c.position);
    out.push_back(c.action);
  }
  return out;
}

std::optional<StorageInfo> decodeStorageInfo(ByteView d) {
  if (d.size() < 12) return std::nullopt;
  return StorageInfo{le32(d, 0), le32(d, 4), le32(d, 8)};
}

std::optional<StoragePageInfo> decodeStoragePageInfo(ByteView d) {
  if (d.size() < 5) return std::nullopt;
  return StoragePageInfo{le32(d, 0), d[4]};
}

std::optional<RadioTestState> decodeRadioTestState(ByteView d) {
  if (d.size() < 12) return std::nullopt;
  RadioTestState s;
  s.mode = d[0];
  s.protocol = d[1];
  s.channel = d[2];
  s.power = d[3];
  // The most significant byte comes first here, unlike the counter after it: 00 00 01 2C gives
  // 300. The casts keep the shift by 24 out of signed int.
  s.timout = (static_cast<std::uint32_t>(d[4]) << 24) | (static_cast<std::uint32_t>(d[5]) << 16) |
             (static_cast<std::uint32_t>(d[6]) << 8) | d[7];
  s.timout_count = le32(d, 8);
  return s;
}

std::optional<std::uint64_t> decodeExactLe(ByteView d, std::size_t size) {
  // A longer reply is rejected as well as a shorter one. The result holds 64 bits, so a size above
  // 8 cannot be represented.
  if (d.size() != size) return std::nullopt;
  return readLe(d, 0, size);
}

std::vector<std::uint32_t> IndexMask::entries() const {
  std::vector<std::uint32_t> out;
  for (std::size_t n = 0; n < mask.size() * 8; ++n) {
    if (maskBit(mask, n)) out.push_back(static_cast<std::uint32_t>(n));
  }
  return out;
}

std::optional<std::uint32_t> IndexMask::firstFree() const {
  // The loop must stop at the mask's end, since maskBit reports bits beyond it as clear. For the
  // mask FF 01 the result is 9; add min to get the absolute number.
  for (std::size_t n = 0; n < mask.size() * 8; ++n) {
    if (!maskBit(mask, n)) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

void IndexMask::release(std::uint32_t n) {
  // Only the local copy of the mask changes. Releasing an entry that is already free has no
  // effect.
  if (n / 8 < mask.size()) mask[n / 8] = static_cast<std::uint8_t>(mask[n / 8] & ~(1u << (n % 8)));
}

std::optional<IndexMask> decodeIndexMask(ByteView d) {
  if (d.size() < 5) return std::nullopt;
  IndexMask m;
  m.min = le32(d, 0);
  m.mask = slice(d, 5, d.size() - 5);
  // One past the last entry covered: min 100 with a two-byte mask gives 116. The sum is made in 64
  // bits so that a min near the 32-bit limit does not wrap.
  m.max = static_cast<std::uint64_t>(m.min) + 8u * m.mask.size();
  return m;
}

std::optional<KeyRecord> decodeKeyRecord(ByteView d) {
  if (d.size() < 5) return std::nullopt;
  return KeyRecord{le32(d, 0), d[4]};
}

// Package description from `base`: size, time stamp, 32-byte name, type,
// object format, version, old chip code, SE version. The caller has checked
// that the record reaches base + 57.
static void decodeStoredPackageMeta(ByteView d, std::size_t base, StoredPackageMeta& m) {
  m.fw_size = le32(d, base);
  m.timestamp = readLe(d, base + 4, 8);
  m.filename = asciiName(d, base + 12, 32);
  m.type = d[base + 45];
  m.pkqrvObj = d[base + 46];
  m.version = le32(d, base + 47);
  // The chip byte is passed first and the family byte second, in the order they are stored here;
  // log entries hold them the other way round.
  const auto fc = ChipFamilies::old_chip_family(d[base + 51], d[base + 52]);
  m.family = fc.family;
  m.chip = fc.chip;
  m.se_version = le32(d, base + 53);
}

std::optional<StorageFileRecord> decodeStorageFileRecord(ByteView d) {
  if (d.size() < 94) return std::nullopt;
  StorageFileRecord r;
  decodeStoredPackageMeta(d, 8, r);
  r.size_hex = le32(d, 80);
  r.crc32_hex = le32(d, 84);
  r.index_key = le32(d, 88);
  return r;
}

std::optional<ProgrammerSlotRecord> decodeProgrammerSlotRecord(ByteView d) {
  // 78 is the description's start at 21 plus its 57 bytes. The key index at byte 93 is optional
  // and stays empty in shorter replies.
  if (d.size() < 78) return std::nullopt;
  ProgrammerSlotRecord r;
  r.status = d[0];
  r.address = le32(d, 1);
  r.size = le32(d, 5);
  r.crc32 = le32(d, 9);
  decodeStoredPackageMeta(d, 21, r);
  if (d.size() >= 94) r.index_key = d[93];
  return r;
}

std::optional<FreeBytes> decodeFreeBytes(ByteView d) {
  if (d.size() < 8) return std::nullopt;
  return FreeBytes{readLe(d, 0, 8)};
}

std::optional<LogCount> decodeLogCount(ByteView d) {
  if (d.size() != 8) return std::nullopt;
  return LogCount{le32(d, 0), le32(d, 4)};
}

std::optional<LogEntry> decodeLogEntry(ByteView d, bool with_dsk) {
  if (d.size() != (with_dsk ? 71u : 55u)) return std::nullopt;
  LogEntry e;
  const auto fc = ChipFamilies::old_chip_family(d[1], d[0]);
  e.family = fc.family;
  e.chip = fc.chip;
  e.lock = d[2] != 0;
  e.serial = slice(d, 3, 16);
  e.uuid = readLe(d, 19, 8);
  e.crc_app = le32(d, 27);
  e.version_app = le32(d, 31);
  e.crc_boot = le32(d, 35);
  e.version_boot = le32(d, 39);
  // A zero CRC means no SE data is reported, so crc_se and version_se are either both set or both
  // empty.
  if (const std::uint32_t crc_se = le32(d, 43); crc_se != 0) {
    e.crc_se = crc_se;
    e.version_se = le32(d, 47);
  }
  if (const std::uint32_t crc_key = le32(d, 51); crc_key != 0) e.crc_key = crc_key;
  if (with_dsk) {
    const ByteView dsk = d.subspan(55, 16);
    if (!allZero(dsk)) e.dsk = Bytes(dsk.begin(), dsk.end());
  }
  return e;
}

PresetDecode decodePresetRecord(std::uint8_t index, ByteView d) {
  PresetDecode out;
  PresetRecord r;
  r.index = index;
  // An empty reply is a success, not an error: it yields a record marked free with the other
  // fields at their defaults.
  if (d.empty()) {
    r.bFree = true;
    out.record = r;
    return out;
  }
  namespace at = product_layout;
  if (d.size() < at::USER_DATA) {
    out.errcode = ERRCODE_WRONG_DATA_LEN;
    return out;
  }
  r.bFree = false;
  const auto fc = ChipFamilies::old_chip_family(d[at::CHIP], d[at::FAMILY]);
  r.family = fc.family;
  r.chip = fc.chip;
  r.program_ram = le32(d, at::RAM_BOOT);
  r.app = le32(d, at::APP);
  r.boot = le32(d, at::BOOT);
  r.key = le32(d, at::KEY);
  r.se = le32(d, at::SE);
  r.lock = d[at::LOCK] != 0;
  // For families without a DSK the field stays empty, which keeps "not applicable" distinct from
  // false.
  if (ChipFamilies::get_dsk(r.family)) r.dsk = d[at::DSK] != 0;

  // The user data length depends on the family, so the family must be converted first. A family
  // with no known length ends decoding here.
  const auto user_size = ChipFamilies::getUserDataMaxFlashLessCrc(r.family);
  if (!user_size) {
    out.errcode = ERRCODE_WRONG_USER_DATA;
    return out;
  }
  const auto u = static_cast<std::size_t>(*user_size);
  if (d.size() < at::USER_DATA + u + 4) {
    out.errcode = ERRCODE_WRONG_DATA_LEN;
    return out;
  }
  const ByteView user = d.subspan(at::USER_DATA, u);
  // The CRC is stored directly after the u user bytes and covers those alone. It is checked before
  // the total length, so a reply failing both reports ERRCODE_WRONG_USER_DATA.
  if (crc32Of(user) != le32(d, at::USER_DATA + u)) {
    out.errcode = ERRCODE_WRONG_USER_DATA;
    return out;
  }
  if (d.size() != PRESET_RECORD_SIZE) {
    out.errcode = ERRCODE_WRONG_DATA_LEN;
    return out;
  }
  r.user_data = Bytes(user.begin(), user.end());
  // The length passed includes the four CRC bytes, unlike user_data, which leaves them out.
  ProductRequestChunks chunks = productRequestChunks(d, u + 4);
  r.chunk_01 = std::move(chunks.chunk_01);
  r.chunk_02 = std::move(chunks.chunk_02);
  r.chunk_03 = std::move(chunks.chunk_03);
  // The exact length check above makes indexing up to PRESET_RECORD_SIZE valid. The name ends at
  // the first NUL or at the record's end, and non-ASCII bytes are kept.
  for (std::size_t i = at::NAME; i < PRESET_RECORD_SIZE && d[i] != 0; ++i)
    r.name.push_back(static_cast<char>(d[i]));
  out.record = std::move(r);
  return out;
}

std::optional<SwdConnectInfo> decodeSwdConnect(ByteView d) {
  if (d.size() != 5) return std::nullopt;
  return SwdConnectInfo{le32(d, 0), d[4] == 1};
}

std::optional<FamilyConnectInfo> decodeFamilyConnect(ByteView d) {
  if (d.size() != 1) return std::nullopt;
  return FamilyConnectInfo{d[0], d[0] != ChipFamilies::FAMILY_UNKNOWN};
}

std::optional<FlashResultRecord> decodeFlashResult(ByteView d, bool with_dsk) {
  // 52 bytes are the serial (16), the uuid (8) and seven 32-bit words; a DSK adds 16. Unlike log
  // entries, longer replies pass and zero CRCs are stored as they are.
  if (d.size() < (with_dsk ? 68u : 52u)) return std::nullopt;
  FlashResultRecord r;
  r.serial = slice(d, 0, 16);
  r.uuid = readLe(d, 16, 8);
  r.crc_app = le32(d, 24);
  r.version_app = le32(d, 28);
  r.crc_boot = le32(d, 32);
  r.version_boot = le32(d, 36);
  r.crc_se = le32(d, 40);
  r.version_se = le32(d, 44);
  r.crc_key = le32(d, 48);
  if (with_dsk) r.dsk = slice(d, 52, 16);
  return r;
}

std::string versionText(std::uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%02u.%02u", (v >> 24) & 0xFFu, (v >> 16) & 0xFFu,
                (v >> 8) & 0xFFu, v & 0xFFu);
  return buf;
}

}  // namespace qrv
