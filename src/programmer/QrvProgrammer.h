#pragma once
// The programmer object every command handler works with. It owns one command
// channel, sends each request through it and decodes the reply into records.
//
// Common rule of every operation that returns a result record: when the
// object (or, for target operations, the SWD or family connection) is not
// connected it returns at once with the guard's error code and an empty
// `cmd_list`, sending nothing; a failed channel result is returned unchanged
// (with `last_status` when the channel fetched it); a reply that breaks the
// operation's length rule gives ERRCODE_WRONG_DATA_LEN; otherwise the decoded
// record is stored in `value`, `info` or `slot`. Nothing is thrown.
//
// One object belongs to one thread at a time; it holds no lock.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "programmer/QrvProgrammerSapi.h"
#include "programmer/Records.h"
#include "programmer/Result.h"

namespace qrv {

template <class T>
struct ValueResult : SapiResult {
  std::optional<T> value;
};

struct BoardInfoResult : SapiResult {
  std::optional<BoardInfo> info;  // board-information record
};

template <class T>
struct SlotResult : SapiResult {
  std::optional<T> slot;
};

struct FlashUploadResult : SapiResult {
  std::optional<FlashResultRecord> info;  // what the programmer flashed
};

struct KeyListEntry {
  std::uint32_t index = 0;  // relative to the mask's min
  KeyRecord info;
};
struct KeyListResult : SapiResult {
  std::optional<std::vector<KeyListEntry>> value;
  std::optional<IndexMask> mask_dict;
};
// A successful KeyListResult's records, taken out together.
struct KeyList {
  std::vector<KeyListEntry> entries;
  IndexMask mask;
};

struct FileListEntry {
  std::uint32_t index = 0;  // relative to the mask's min
  StorageFileRecord info;
};
struct FileList : IndexMask {
  std::vector<FileListEntry> md;
};

struct ButtonListEntry {
  std::string type;
  std::uint32_t index = 0;
  ButtonRecord info;
};

// A production flash request built by the production commands: the request
// bytes and whether they ask for a DSK (the result then carries one).
struct FlashRequest {
  Bytes send_array;
  bool dsk = false;  // the result carries a DSK

  FlashRequest() = default;
  FlashRequest(Bytes bytes, bool with_dsk) : send_array(std::move(bytes)), dsk(with_dsk) {}
  explicit FlashRequest(const ProductRequest& request)
      : send_array(encodeProductRequest(request)), dsk(request.dsk) {}
};

// Progress of a chunked transfer: bytes done so far and the total.
using TransferProgress = std::function<void(std::size_t done, std::size_t total)>;

class QrvProgrammer {
 public:
  static constexpr std::size_t SERIAL_NUMBER_SIZE = 16;
  static constexpr std::size_t DSK_NUMBER_SIZE = 16;
  static constexpr std::size_t MAX_SEND_DATA = 240;
  static constexpr std::size_t MAX_SEND_DATA_EXT = 2048;
  static constexpr std::uint8_t KEY_SLOT_MANUFACTURER = 0;
  static constexpr std::uint8_t KEY_SLOT_CUSTOM = 1;
  static constexpr int KEY_SLOT_MIN_INDEX = 0;
  static constexpr int KEY_SLOT_MAX_INDEX = 255;
  static constexpr std::size_t KEY_SLOT_LOAD_KEY_PACKAGE_LENGHT_STR_HEX = 144;
  static constexpr int SAPI_SLOT_INDEX_MIN_RANGE = 0;
  static constexpr int SAPI_SLOT_INDEX_MAX_RANGE = 208;
  static constexpr std::uint8_t SAPI_SLOT_INDEX_SE = 252;
  static constexpr std::uint8_t SAPI_SLOT_INDEX_BOOTLOADER = 254;
  static constexpr std::uint8_t SAPI_SLOT_INDEX_PROGRAMMER = 255;
  static constexpr std::uint32_t PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER = 0xFFFFFFFE;
  static constexpr std::uint32_t PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE = 0xFFFFFFFF;
  static constexpr std::array<int, 3> UART_SAPI_SPEED = {230400, 460800, 921600};
  static constexpr std::array<int, 3> PTI_SPEED = {230400, 460800, 921600};
  static constexpr std::uint32_t UART_SWD_MIN = 960000;
  static constexpr std::uint32_t UART_SWD_MAX = 2500000;
  static constexpr std::uint32_t SWD_SPEED_MIN = 1024000;
  static constexpr std::uint32_t SWD_SPEED_MAX = 19000000;
  static constexpr std::uint64_t RADIO_TEST_TIMEOUT_MIN = 0;
  static constexpr std::uint64_t RADIO_TEST_TIMEOUT_MAX = 0xFFFFFFFF;
  static constexpr std::uint64_t RADIO_TEST_TIMEOUT_DEFAULT = 1000;
  static constexpr int RADIO_TEST_POWER_MIN = 1;
  static constexpr int RADIO_TEST_POWER_MAX = 180;
  static constexpr int RADIO_TEST_POWER_DEFAULT = 100;
  static constexpr int RADIO_TEST_CHANNEL_DEFAULT = 11;
  static constexpr int RADIO_TEST_CHANNEL_2P4GHZ_MIN = 11;
  static constexpr int RADIO_TEST_CHANNEL_2P4GHZ_MAX = 26;
  static constexpr int RADIO_TEST_CHANNEL_BLE_MIN = 0;
  static constexpr int RADIO_TEST_CHANNEL_BLE_MAX = 39;
  static constexpr std::uint8_t STORAGE_STATUS_FREE = 7;
  static constexpr std::uint8_t STORAGE_STATUS_PARTIALLY = 6;
  static constexpr std::uint8_t STORAGE_STATUS_FILE = 5;
  static constexpr std::uint8_t STORAGE_STATUS_RESERVED = 4;
  static constexpr std::uint8_t STORAGE_STATUS_SYSTEM = 3;
  static constexpr std::uint8_t STORAGE_STATUS_BRICK = 0;
  static constexpr int PRESET_MIN = 0;
  static constexpr int PRESET_MAX = 9;
  static constexpr std::size_t PRESET_MAX_LENGHT_NAME = product_layout::NAME_SIZE;
  // Wait of one report poll when the caller gives none.
  static constexpr double REPORT_WAIT_DEFAULT = QrvProgrammerSapi::REPORT_WAIT_DEFAULT;

  // Creates the channel for the port at the speed; nothing is opened.
  QrvProgrammer(const std::string& port_name, int baud);
  // Uses an existing channel (tests, other port halves).
  explicit QrvProgrammer(std::unique_ptr<QrvProgrammerSapi> channel);
  ~QrvProgrammer();
  QrvProgrammer(const QrvProgrammer&) = delete;
  QrvProgrammer& operator=(const QrvProgrammer&) = delete;

  QrvProgrammerSapi& channel() { return *channel_; }
  bool isConnected() const { return connected_; }
  bool isSwdConnected() const { return swd_connected_; }
  bool isFamilyConnected() const { return family_connected_; }

  // Opens the channel; false (and still unconnected) when the port cannot be opened.
  bool connect();
  // Sends the SWD disconnect first when the SWD connection is up (its result
  // is ignored), closes the channel and clears all flags. Nothing when not connected.
  void disconnect();
  // Soft reset without waiting for an answer; nothing when not connected.
  void reboot();

  // ---- programmer information ----
  BoardInfoResult getBoardInfo();
  ValueResult<Bytes> supportTech();
  ValueResult<Bytes> getSupportFamily();
  ValueResult<std::uint32_t> getSwdSpeed();
  ValueResult<std::uint32_t> getSwdUartSpeed();
  ValueResult<std::uint32_t> pti_get_speed();
  SapiResult pti_set_speed(std::uint32_t baudrate);
  SapiResult setUartSapi(std::uint32_t baudrate);
  SapiResult setSwdSpeed(std::uint32_t baudrate);
  SapiResult setUartSwd(std::uint32_t baudrate);
  ValueResult<std::uint64_t> rtcc_get();
  SapiResult rtcc_set(std::uint64_t ts);
  ValueResult<Bytes> getIdc();  // 20 raw bytes, ten pairs
  SapiResult idcSet(std::span<const std::uint8_t> pairs);
  SapiResult idcSet(std::span<const PinoutChange> changes);
  SapiResult idcReset();
  ValueResult<ButtonRecord> getButtonsIndexInfo(std::uint32_t index);
  SapiResult setButtonsIndexInfo(std::span<const std::uint8_t> packet);
  // Writes the record of one button (the packet starts with its number).
  SapiResult setButtonsIndexInfo(std::uint8_t index, const ButtonRecord& record);
  // Button 0 only, as a one-entry list with type "N/A".
  ValueResult<std::vector<ButtonListEntry>> getButtonsIndexInfoAll();
  ValueResult<StorageInfo> getStogareInfo();
  ValueResult<StoragePageInfo> getStogarePageInfo(std::uint32_t index);
  SapiResult radiotest(std::uint8_t mode, std::uint8_t region, std::uint8_t ch, std::uint8_t power,
                       std::uint32_t t);
  ValueResult<RadioTestState> radiotestGet();
  SapiResult radiotestManual(std::uint8_t ch, std::span<const std::uint8_t> packet);
  SapiResult radiotestStop();
  SapiResult runApp();

  // Capability and family masks. Technology names: each stands for one bit of
  // the programmer's capability mask and is the word shown in the "not
  // supported" messages.
  static constexpr const char* SUPPORT_TECH_NAMES_DSK = "DSK";
  static constexpr const char* SUPPORT_TECH_NAMES_RTC = "RTC";
  static constexpr const char* SUPPORT_TECH_NAMES_LOG = "Log";
  static constexpr const char* SUPPORT_TECH_NAMES_IDC10 = "Pinout change";
  static constexpr const char* SUPPORT_TECH_NAMES_PTI = "PTI";
  static constexpr const char* SUPPORT_TECH_NAMES_GPC = "GPC";
  static constexpr const char* SUPPORT_TECH_NAMES_PRESETS = "PRESETS";
  struct TechName {
    const char* name;
    int bit;
  };
  static constexpr std::array<TechName, 7> SUPPORT_TECH_NAMES = {{
      {SUPPORT_TECH_NAMES_DSK, 0},
      {SUPPORT_TECH_NAMES_RTC, 1},
      {SUPPORT_TECH_NAMES_LOG, 2},
      {SUPPORT_TECH_NAMES_IDC10, 3},
      {SUPPORT_TECH_NAMES_PTI, 4},
      {SUPPORT_TECH_NAMES_GPC, 5},
      {SUPPORT_TECH_NAMES_PRESETS, 6},
  }};
  // Bit of a technology name in the capability mask; nullopt for an unknown name.
  static std::optional<int> support_tech_bit(std::string_view name);

  static bool supportTechTest(std::span<const std::uint8_t> mask, const std::string& name);
  static bool supportFamilyTest(std::span<const std::uint8_t> mask, unsigned family);
  static bool unSupportFamilyTest(std::span<const std::uint8_t> mask, unsigned family);

  // ---- storage ----
  ValueResult<IndexMask> getStogareKeyMask();
  ValueResult<IndexMask> getStogareFileMask();
  ValueResult<KeyRecord> getKeyIndexInfo(std::uint32_t index);
  SapiResult setKeyIndexInfo(std::uint32_t index, std::span<const std::uint8_t> package);
  SapiResult clearKeyIndex(std::uint32_t index);
  SlotResult<StorageFileRecord> getFileInfo(std::uint32_t index);
  SapiResult openFile(std::uint32_t index, std::span<const std::uint8_t> metadata);
  SapiResult writeFileData(std::uint32_t index, std::span<const std::uint8_t> bytes);
  SapiResult endFile(std::uint32_t index);
  SapiResult clearFile(std::uint32_t index);
  ValueResult<FreeBytes> getStogareFreeBytes();
  SlotResult<ProgrammerSlotRecord> getSlotIndexInfo(std::uint32_t index);
  SapiResult openSlot(std::uint32_t index, std::span<const std::uint8_t> metadata);
  SapiResult writeSlotData(std::uint32_t index, std::uint32_t addr,
                           std::span<const std::uint8_t> bytes);
  SapiResult finallizeSlot(std::uint32_t index);
  // The data of an opened storage file in consecutive pieces of MAX_SEND_DATA
  // bytes (a multiple of the package block size); stops at the first failed piece.
  SapiResult writeFileDataLoop(std::uint32_t index, std::span<const std::uint8_t> bytes,
                               const TransferProgress& progress = {});
  // The data of an opened programmer slot in pieces of MAX_SEND_DATA bytes at
  // consecutive addresses from `addr`; stops at the first failed piece.
  SapiResult writeSlotDataLoop(std::uint32_t index, std::uint32_t addr,
                               std::span<const std::uint8_t> bytes,
                               const TransferProgress& progress = {});
  SapiResult resetSlot(std::optional<long long> count = std::nullopt);
  // The capability mask is not needed to decode a preset; the parameter keeps
  // the call shape of the other listing operations.
  ValueResult<PresetRecord> presetInfo(std::uint8_t index,
                                       std::span<const std::uint8_t> capabilities = {});
  SapiResult setAutoOptionsFlash(std::uint8_t index, std::span<const std::uint8_t> bytes);
  // Stores the request with its name as preset `index`.
  SapiResult setAutoOptionsFlash(std::uint8_t index, const ProductRequest& request,
                                 std::string_view name);
  SapiResult clearPreset(std::uint8_t index);
  ValueResult<LogCount> getLogCount();
  // `support_tech`: the capability mask, which tells whether entries carry a DSK.
  ValueResult<LogEntry> getLog(std::uint32_t index, std::span<const std::uint8_t> support_tech);
  SapiResult getLogReset(double maximum_timeout);
  // Every occupied key slot in ascending order, with the mask in `mask_dict`.
  KeyListResult getKeyIndexInfoAll();
  // Every stored file in ascending order, in `value->md`.
  ValueResult<FileList> getStogareFileInfoAll();

  // ---- target ----
  SapiResult swdStart();
  SapiResult swdFullStop();
  ValueResult<SwdConnectInfo> swdConnect();
  ValueResult<FamilyConnectInfo> swdConnectFamily();
  SapiResult swdDisConnect();
  ValueResult<std::uint32_t> swdGetVersionSe();
  ValueResult<std::uint8_t> isLocked();  // 0 when not locked
  SapiResult swdChipHaltCore();
  SapiResult swdChipResumeCore();
  SapiResult swdChipReboot();
  SapiResult swdChipUnlock();
  SapiResult swdChipLock();
  ValueResult<Bytes> swdRead(std::uint32_t addr, std::uint32_t length);
  SapiResult swdFlashWrite(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  ValueResult<std::uint32_t> swdFlashCrc32(std::uint32_t addr, std::uint32_t length);
  SapiResult swdPageErase(std::uint32_t addr, std::uint32_t length);
  SapiResult swdChipMassErase();
  // Reads in requests of MAX_SEND_DATA_EXT bytes; the first failed chunk's
  // result is returned. On success `cmd_list` is empty and `value` holds all bytes.
  ValueResult<Bytes> swdReadLoop(std::uint32_t addr, std::uint32_t length,
                                 const TransferProgress& progress = {});
  // Writes in requests of MAX_SEND_DATA_EXT bytes; stops at the first failed
  // chunk (earlier chunks stay written). No erase is done here.
  SapiResult swdFlashWriteLoop(std::uint32_t addr, std::span<const std::uint8_t> bytes,
                               const TransferProgress& progress = {});

  SapiResult setBootloaderMode();
  FlashUploadResult flashAppUpload(const FlashRequest& request, double maximum_timeout);
  SapiResult flashAppUploadAsync(const FlashRequest& request);
  // One wait for the completion report; ERRCODE_PROCESS_WAIT while none came.
  // A report that fails with last status 77 (flashed, log not written) still
  // carries the flash result in `info`.
  FlashUploadResult flashAppUploadAsyncWait(const FlashRequest& request, const SapiResult& started,
                                            double timeout = REPORT_WAIT_DEFAULT);
  SapiResult flasWriteSlotAsync(std::uint32_t index);
  SapiResult flasWriteSlotAsyncWait(const SapiResult& started,
                                    double timeout = REPORT_WAIT_DEFAULT);

  // SWD-UART tunnel.
  SapiResult swdUartStart(std::uint32_t baudrate, bool dtr);
  SapiResult swdUartWrite(std::span<const std::uint8_t> bytes);
  SapiResult swdUartRead(double timeout = REPORT_WAIT_DEFAULT);

 private:
  enum class Guard { Connected, Swd, Family };
  // The refusal of an operation whose guard flag is clear, or none.
  std::optional<SapiResult> refuse(Guard guard) const;

  std::unique_ptr<QrvProgrammerSapi> channel_;
  bool connected_ = false;
  bool swd_connected_ = false;
  bool family_connected_ = false;
};

}  // namespace qrv
