#pragma once
// Records decoded from the programmer's reply data, and their decoders.
// Every decoder is a pure function of the reply bytes: it returns the record,
// or nothing when the bytes break the record's length rule (the programmer
// object then reports ERRCODE_WRONG_DATA_LEN). All integers are little-endian
// unless a field says otherwise.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "programmer/ProductRequest.h"
#include "programmer/Result.h"

namespace qrv {

// Bit n of a mask: bit (n mod 8) of byte n / 8, bit 0 least significant.
bool maskBit(ByteView mask, std::size_t n);

// ---- programmer information ----

struct BoardInfo {
  Bytes serial;  // 16 raw bytes
  std::uint64_t uuid = 0;
  std::uint32_t version = 0;  // 0 when no application is present
  std::uint32_t version_se = 0;
  std::uint32_t version_sdk = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t count_current = 0;
  std::uint32_t crc_key = 0;
  std::uint8_t lock_status = 0;
  std::optional<std::uint32_t> version_boot;
  std::optional<std::uint32_t> version_boot_ram;  // 0 while the bootloader runs
  std::optional<std::uint8_t> family;
  std::optional<std::uint8_t> chip;
  bool b_user_data_valid = false;
  bool b_user_data_pin_valid = false;
  bool b_user_data_idc_valid = false;
  std::optional<std::uint8_t> swd_status;  // 0 stopped, 1 started, else must be fully stopped
  bool bootloader_mode = false;
  bool app_slot_free = false;
};
inline constexpr std::size_t BOARD_INFO_MIN_SIZE = 53;
std::optional<BoardInfo> decodeBoardInfo(ByteView data);

struct ButtonEntry {
  std::uint8_t type = 0;  // click kind; 0 is the single click
  std::uint8_t action = 0;
  Bytes arg;
};
struct ButtonRecord {
  std::uint16_t delay_debounce = 0;
  std::uint16_t delay_single_click = 0;
  std::uint16_t delay_long_click = 0;
  std::uint16_t delay_free = 0;
  std::uint8_t entry_size = 0;
  std::uint8_t entry_count = 0;
  std::vector<ButtonEntry> button;
};
std::optional<ButtonRecord> decodeButtonRecord(ByteView data);
// The write form of a button: its number, then the record as laid out above,
// each argument cut or zero-padded to the entry size.
Bytes encodeButtonRecord(std::uint8_t button, const ButtonRecord& record);
// The record a button is reconfigured with: the delays as read, one single
// click entry (size 6) with the action and a zero argument.
ButtonRecord singleClickButton(const ButtonRecord& read, std::uint8_t action);

// Pinout: ten positions, each a position byte (port in bits 0-3, pin in bits
// 4-7) and an action code.
inline constexpr std::size_t PINOUT_POSITIONS = 10;
inline constexpr std::size_t PINOUT_RECORD_SIZE = 2 * PINOUT_POSITIONS;
// The action code at each position of a 20-byte pinout record.
std::array<std::uint8_t, PINOUT_POSITIONS> pinoutActions(ByteView record);
// One position (0..9) to change and its new action; a pinout set request
// carries one pair per changed position.
struct PinoutChange {
  std::uint8_t position = 0;
  std::uint8_t action = 0;
};
Bytes encodePinoutChanges(std::span<const PinoutChange> changes);

struct StorageInfo {
  std::uint32_t count_page = 0;
  std::uint32_t clacter_size = 0;
  std::uint32_t storage_base = 0;
};
std::optional<StorageInfo> decodeStorageInfo(ByteView data);

struct StoragePageInfo {
  std::uint32_t erase_count = 0;
  std::uint8_t status = 0;
};
std::optional<StoragePageInfo> decodeStoragePageInfo(ByteView data);

struct RadioTestState {
  std::uint8_t mode = 0;
  std::uint8_t protocol = 0;
  std::uint8_t channel = 0;
  std::uint8_t power = 0;
  std::uint32_t timout = 0;        // big-endian on the wire
  std::uint32_t timout_count = 0;  // packets or milliseconds left
};
std::optional<RadioTestState> decodeRadioTestState(ByteView data);

// Exactly `size` bytes read as one little-endian value (speeds, clock, CRC, SE version).
std::optional<std::uint64_t> decodeExactLe(ByteView data, std::size_t size);

// ---- storage ----

struct IndexMask {
  std::uint32_t min = 0;
  Bytes mask;
  std::uint64_t max = 0;  // min + 8 * mask bytes
  // Relative entry numbers of the set bits, ascending.
  std::vector<std::uint32_t> entries() const;
  // The lowest clear bit, or none when every entry is taken.
  std::optional<std::uint32_t> firstFree() const;
  // Marks relative entry n as free (nothing for an entry past the mask).
  void release(std::uint32_t n);
};
std::optional<IndexMask> decodeIndexMask(ByteView data);

struct KeyRecord {
  std::uint32_t crc32 = 0;
  std::uint8_t type = 0;  // KEY_SLOT_MANUFACTURER or KEY_SLOT_CUSTOM
};
std::optional<KeyRecord> decodeKeyRecord(ByteView data);

// The package description a stored file and a system slot both carry, in the
// same layout from a record-specific start offset.
struct StoredPackageMeta {
  std::uint32_t fw_size = 0;
  std::uint64_t timestamp = 0;
  std::string filename;
  std::uint8_t type = 0;
  std::uint8_t pkqrvObj = 0;
  std::uint32_t version = 0;
  std::uint8_t chip = 0;
  std::uint8_t family = 0;
  std::uint32_t se_version = 0;
};

struct StorageFileRecord : StoredPackageMeta {
  std::uint32_t size_hex = 0;
  std::uint32_t crc32_hex = 0;
  std::uint32_t index_key = 0;
};
std::optional<StorageFileRecord> decodeStorageFileRecord(ByteView data);

struct ProgrammerSlotRecord : StoredPackageMeta {
  std::uint8_t status = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t crc32 = 0;
  std::optional<std::uint8_t> index_key;
};
std::optional<ProgrammerSlotRecord> decodeProgrammerSlotRecord(ByteView data);

struct FreeBytes {
  std::uint64_t free_bytes = 0;
};
std::optional<FreeBytes> decodeFreeBytes(ByteView data);

struct LogCount {
  std::uint32_t count_log = 0;
  std::uint32_t max_log = 0;
};
std::optional<LogCount> decodeLogCount(ByteView data);

struct LogEntry {
  std::uint8_t family = 0;
  std::uint8_t chip = 0;
  bool lock = false;
  Bytes serial;
  std::uint64_t uuid = 0;
  std::uint32_t crc_app = 0;
  std::uint32_t version_app = 0;
  std::uint32_t crc_boot = 0;
  std::uint32_t version_boot = 0;
  std::optional<std::uint32_t> crc_se;
  std::optional<std::uint32_t> version_se;
  std::optional<std::uint32_t> crc_key;
  std::optional<Bytes> dsk;
};
// `with_dsk`: the programmer has the "DSK" capability (71-byte entries).
std::optional<LogEntry> decodeLogEntry(ByteView data, bool with_dsk);

struct PresetRecord {
  std::uint8_t index = 0;
  bool bFree = true;
  std::uint8_t family = 0;
  std::uint8_t chip = 0;
  std::uint32_t program_ram = 0;
  std::uint32_t app = 0;
  std::uint32_t boot = 0;
  std::uint32_t key = 0;
  std::uint32_t se = 0;
  bool lock = false;
  std::optional<bool> dsk;  // only for families that take a DSK
  Bytes user_data;          // without its CRC
  std::string name;
  Bytes chunk_01;  // bytes 0..23
  Bytes chunk_02;  // user data with its CRC
  Bytes chunk_03;  // the 48 reserved bytes
};
// Decodes a preset reply; the error code on failure is ERRCODE_WRONG_DATA_LEN
// or ERRCODE_WRONG_USER_DATA, checked in that documented order.
struct PresetDecode {
  std::uint64_t errcode = PROGERR_OK;
  std::optional<PresetRecord> record;
};
PresetDecode decodePresetRecord(std::uint8_t index, ByteView data);

// ---- target ----

struct SwdConnectInfo {
  std::uint32_t icode = 0;
  bool b_support = false;
};
std::optional<SwdConnectInfo> decodeSwdConnect(ByteView data);

struct FamilyConnectInfo {
  std::uint8_t family = 0;
  bool b_support = false;  // false for FAMILY_UNKNOWN (255)
};
std::optional<FamilyConnectInfo> decodeFamilyConnect(ByteView data);

struct FlashResultRecord {
  Bytes serial;
  std::uint64_t uuid = 0;
  std::uint32_t crc_app = 0;
  std::uint32_t version_app = 0;
  std::uint32_t crc_boot = 0;
  std::uint32_t version_boot = 0;
  std::uint32_t crc_se = 0;
  std::uint32_t version_se = 0;
  std::uint32_t crc_key = 0;
  std::optional<Bytes> dsk;
};
std::optional<FlashResultRecord> decodeFlashResult(ByteView data, bool with_dsk);

// ---- texts shared by reports ----

// "01.02.10.03" for 0x01020A03.
std::string versionText(std::uint32_t version);

}  // namespace qrv
