#pragma once
// The command channel to the programmer box. Every programmer-specific request
// travels in the extension function 0xFB, whose first data byte selects a
// subcommand; a few requests use plain Serial API functions. Each operation
// below builds its argument bytes and goes through one send path that frames
// the request, checks the reply, and on a failed 0xFB request fetches the
// box's last-status record. Every operation returns a SapiResult; nothing is
// thrown. One channel belongs to one thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "link/SerialAPICommand.h"
#include "programmer/Result.h"

namespace qrv {

// n bytes of the value, least significant first; bytes above the value's
// width are 0, wider values are cut to their low bytes.
Bytes qrv_int_toarr(std::uint64_t value, std::size_t n);
// The first n bytes read least significant first; missing bytes count as 0.
// Only the first 8 bytes can contribute to the 64-bit result.
std::uint64_t qrv_costruct_int(std::span<const std::uint8_t> bytes, std::size_t n);
// `size` bytes, least / most significant first.
Bytes intToBytearrayLsbMsb(std::uint64_t value, std::size_t size = 4);
Bytes intToBytearrayMsbLsb(std::uint64_t value, std::size_t size = 4);

// Decodes the last-status reply data (four little-endian u32 fields).
LastStatus decodeLastStatus(std::span<const std::uint8_t> data);

class QrvProgrammerSapi {
 public:
  static constexpr std::uint8_t PROGRAMMER_EXTENSION_CMD = 0xFB;

  // Subcommands of function 0xFB.
  static constexpr std::uint8_t SUBCMD_SLOT_COUNT = 0;  // reserved
  static constexpr std::uint8_t SUBCMD_SLOT_INFO = 1;   // reserved
  static constexpr std::uint8_t SUBCMD_SLOT_START = 2;  // reserved
  static constexpr std::uint8_t SUBCMD_SLOT_WRITE = 3;  // reserved
  static constexpr std::uint8_t SUBCMD_SLOT_END = 4;    // reserved
  static constexpr std::uint8_t SUBCMD_SWD_UPLOAD = 5;  // reserved
  static constexpr std::uint8_t SUBCMD_SWD_CONNECT = 6;
  static constexpr std::uint8_t SUBCMD_SWD_WRITERAM = 7;  // reserved
  static constexpr std::uint8_t SUBCMD_SWD_READ = 8;
  static constexpr std::uint8_t SUBCMD_BOARDINFO = 9;
  static constexpr std::uint8_t SUBCMD_CHIP_REBOOT = 10;
  static constexpr std::uint8_t SUBCMD_CHIP_UNLOCK = 11;
  static constexpr std::uint8_t SUBCMD_CHIP_CORE_RESUME = 12;
  static constexpr std::uint8_t SUBCMD_CHIP_CORE_HALT = 13;
  static constexpr std::uint8_t SUBCMD_CHIP_WRITE_DP = 14;  // reserved
  static constexpr std::uint8_t SUBCMD_CHIP_WRITE_AP = 15;  // reserved
  static constexpr std::uint8_t SUBCMD_CHIP_READ_DP = 16;   // reserved
  static constexpr std::uint8_t SUBCMD_CHIP_READ_AP = 17;   // reserved
  static constexpr std::uint8_t SUBCMD_RTC_GET = 19;
  static constexpr std::uint8_t SUBCMD_RTC_SET = 20;
  static constexpr std::uint8_t SUBCMD_LOG_COUNT = 21;
  static constexpr std::uint8_t SUBCMD_LOG_GET = 22;
  static constexpr std::uint8_t SUBCMD_LOG_RESET = 23;
  static constexpr std::uint8_t SUBCMD_AUTO_OPTIONS_SET = 24;
  static constexpr std::uint8_t SUBCMD_EXE = 25;  // reserved
  static constexpr std::uint8_t SUBCMD_IS_LOCK = 26;
  static constexpr std::uint8_t SUBCMD_SLOT_INDEX_INFO = 27;
  static constexpr std::uint8_t SUBCMD_SLOT_START_INDEX = 28;
  static constexpr std::uint8_t SUBCMD_SLOT_WRITE_INDEX = 29;
  static constexpr std::uint8_t SUBCMD_SLOT_END_INDEX = 30;
  static constexpr std::uint8_t SUBCMD_PUSH_SLOT = 31;  // reserved
  static constexpr std::uint8_t SUBCMD_RESET_SLOT = 32;
  static constexpr std::uint8_t SUBCMD_SWD_FLASH_RULE = 33;
  static constexpr std::uint8_t SUBCMD_TO_BOOTLOADER_FIRST = 34;
  static constexpr std::uint8_t SUBCMD_TO_ULTRA_UART = 35;
  static constexpr std::uint8_t SUBCMD_AUTO_OPTIONS_GET_INFO = 36;
  static constexpr std::uint8_t SUBCMD_PAGE_ERASE = 37;
  static constexpr std::uint8_t SUBCMD_MASS_ERASE = 38;
  static constexpr std::uint8_t SUBCMD_FLASH_WRITE = 39;
  static constexpr std::uint8_t SUBCMD_LOCK = 40;
  static constexpr std::uint8_t SUBCMD_SUPPORT_TECH = 41;
  static constexpr std::uint8_t SUBCMD_KEY_INDEX_INFO = 42;
  static constexpr std::uint8_t SUBCMD_KEY_INDEX_SET = 43;
  static constexpr std::uint8_t SUBCMD_KEY_INDEX_CLEAR = 44;
  static constexpr std::uint8_t SUBCMD_BUTTON_INDEX_INFO = 45;
  static constexpr std::uint8_t SUBCMD_BUTTON_INDEX_INFO_SET = 47;
  static constexpr std::uint8_t SUBCMD_GET_IDC = 48;
  static constexpr std::uint8_t SUBCMD_SET_IDC = 49;
  static constexpr std::uint8_t SUBCMD_RESET_IDC = 50;
  static constexpr std::uint8_t SUBCMD_GET_VERSION_SE = 51;
  static constexpr std::uint8_t SUBCMD_SWD_CONNECT_FAMILY = 52;
  static constexpr std::uint8_t SUBCMD_SWD_DIS_CONNECT = 53;
  static constexpr std::uint8_t SUBCMD_SWD_FLASH_CRC32 = 54;
  static constexpr std::uint8_t SUBCMD_GET_LAST_STATUS = 55;
  static constexpr std::uint8_t SUBCMD_SUPPORT_FAMILY = 56;
  static constexpr std::uint8_t SUBCMD_STOGARE_INFO = 57;
  static constexpr std::uint8_t SUBCMD_STOGARE_PAGE_INFO = 58;
  static constexpr std::uint8_t SUBCMD_STOGARE_FILE_MASK = 59;
  static constexpr std::uint8_t SUBCMD_STOGARE_KEY_MASK = 60;
  static constexpr std::uint8_t SUBCMD_STOGARE_FREE_BYTES = 61;
  static constexpr std::uint8_t SUBCMD_STOGARE_OPEN_FILE = 62;
  static constexpr std::uint8_t SUBCMD_STOGARE_WRITE_FILE = 63;
  static constexpr std::uint8_t SUBCMD_STOGARE_END_FILE = 64;
  static constexpr std::uint8_t SUBCMD_STOGARE_INFO_FILE = 65;
  static constexpr std::uint8_t SUBCMD_STOGARE_CLEAR_FILE = 66;
  static constexpr std::uint8_t SUBCMD_SWD_READ_REGISTER = 67;     // reserved
  static constexpr std::uint8_t SUBCMD_PULSE_GENERATOR_EMIT = 68;  // reserved
  static constexpr std::uint8_t SUBCMD_PULSE_GENERATOR_TUNE = 69;  // reserved
  static constexpr std::uint8_t SUBCMD_SWD_CALIBRATION = 70;       // reserved
  static constexpr std::uint8_t SUBCMD_SWD_RUN_APP = 71;
  static constexpr std::uint8_t SUBCMD_STOGARE_PRESET_MASK = 72;  // reserved
  static constexpr std::uint8_t SUBCMD_STOGARE_CLEAR_PRESET = 73;
  static constexpr std::uint8_t SUBCMD_SWD_CALIBRATION_LOOP = 74;  // reserved
  static constexpr std::uint8_t SUBCMD_SWD_FLASH_WRITE_SLOT = 75;
  static constexpr std::uint8_t SUBCMD_SWD_FULL_STOP = 76;
  static constexpr std::uint8_t SUBCMD_SWD_START = 77;
  static constexpr std::uint8_t SUBCMD_SWD_UART_START = 78;
  static constexpr std::uint8_t SUBCMD_SWD_UART_WRITE = 79;
  static constexpr std::uint8_t SUBCMD_SWD_UART_READ = 80;

  // Selectors of SUBCMD_TO_ULTRA_UART (first argument byte).
  static constexpr std::uint8_t ULTRA_UART_SET_SAPI_SPEED = 0;
  static constexpr std::uint8_t ULTRA_UART_SET_SWD_SPEED = 1;
  static constexpr std::uint8_t ULTRA_UART_GET_SWD_SPEED = 2;
  static constexpr std::uint8_t ULTRA_UART_GET_SWD_UART_SPEED = 3;
  static constexpr std::uint8_t ULTRA_UART_SET_SWD_UART_SPEED = 4;

  // Plain Serial API functions.
  static constexpr std::uint8_t FUNC_ID_SERIAL_API_SOFT_RESET = 0x08;
  static constexpr std::uint8_t FUNC_ID_QRV_SERIAL_API_OPTIONS = 0xF8;
  static constexpr std::uint8_t FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER = 0x2B;

  // Sub-functions (first data byte) of FUNC_ID_QRV_SERIAL_API_OPTIONS.
  static constexpr std::uint8_t QRV_FUNC_TYPE_PTI = 10;
  static constexpr std::uint8_t QRV_FUNC_TYPE_SETUP_MODEM = 11;
  static constexpr std::uint8_t QRV_FUNC_TYPE_SETUP_GET = 16;
  static constexpr std::uint8_t QRV_FUNC_TYPE_SETUP_STOP = 17;
  // Selectors of QRV_FUNC_TYPE_PTI.
  static constexpr std::uint8_t PTI_SPEED_SET = 1;
  static constexpr std::uint8_t PTI_SPEED_GET = 2;

  // Address of the radio packet buffer written with the long-buffer function.
  static constexpr std::uint32_t RADIO_PACKET_BUFFER_ADDRESS = 0xABCD00;

  // SOF timeout of the soft reset, whose reply a restarting box never sends.
  static constexpr double REBOOT_SOF_TIMEOUT = 0.1;
  // Default wait for one report.
  static constexpr double REPORT_WAIT_DEFAULT = 1.0;

  // The box's last-status codes (status field of the last-status record).
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_OK = 0;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ARGUMENT = 1;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_ERASE = 2;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_WRITE = 3;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_PKQRV = 4;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CHIP = 5;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_AES_MUST = 6;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_SIZE = 7;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_TYPE = 8;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UPDATE_VERSION = 9;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UNKNOWN = 10;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT = 11;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_AES_ALING = 12;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_OUTSIDE = 13;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER = 14;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_DECIPHER = 15;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SE_UPDATE = 16;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_FLASH_BAD = 17;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CRC = 18;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_AES_GEN_KEY = 19;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_NOT_FREE = 20;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_READ = 21;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FIND_KEY = 22;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_BOOT_RAM_VERSION = 23;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_UN_SUPPORT_TYPE_PKQRV = 24;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UN_SUPPORT_SPI = 25;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UN_SUPPORT_HARDWARE = 26;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_COMUNITY_HARDWARE = 27;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UN_SUPPORT_I2C = 29;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UN_CONNECT_SWD = 30;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CHIP_UN_SUPPORT_SE = 31;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_WAIT = 32;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_FAULT = 33;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_PARITY = 34;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_NOT_PIN_INIT = 35;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UNKNOWN_FAMILY = 36;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UNKNOWN_CPU = 37;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FULL_UNLOCK = 38;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_ALING = 39;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_TIMOUT = 40;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK = 41;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SE = 42;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SEND_UART_BOOT_RAM = 43;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_PAKET_BOOTLOADER_RAM = 44;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_DATA_BOOTLOADER_RAM = 45;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_INDEX_TYPE = 46;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_LOCK_FALSE_AES = 47;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_KEYS_INDEX_ALL = 48;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BAD_PIN = 49;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOTLOADER_RUN = 50;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_PROGRAMMER_RUN = 51;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOTLOADER_PIN = 52;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOTLOADER_SOFT = 53;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_PIN_RESET_NOT_INIT = 54;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_FLASH_ADDR = 55;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_USER_DATA_WRITE = 56;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_USER_DATA_ERASE = 57;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_FLASH_WRITE = 58;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_NOT_LOCK = 59;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_WRITE_KEY = 60;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FAMILY_CONNECT_NOT_EQ = 61;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SE_MIN = 62;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_NOT_ENOUGHT_FREE_SPACE = 63;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FIND_STRUCT = 64;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID = 65;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FIND_BUFFER = 66;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_ALREDY = 67;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SAPCE_SMALL = 68;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FILE_OVERLOW = 69;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FILE_BRICKET = 70;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_LZ4 = 71;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UART_BOOT_RAM = 72;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_FLASH_ERASE = 73;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ACTION_SELECT_PIN = 74;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ACTION_BUSY_PIN = 75;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_DMA = 76;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOTS_FLASH_OK_LOG_FAILL = 77;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_TUNE_RAM_VERSION = 78;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_RAM_VERSION = 79;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ALL_VALUE = 80;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ALL_VALUE_BORDER = 81;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT = 82;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_RAILL = 83;
  static constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SUBSEQUENCE_CMD = 84;

  // Creates the link for the port (DTR off); nothing is opened. The first
  // sequence number is 1.
  QrvProgrammerSapi(const std::string& port_name, int baud);
  // Uses the given port and clock (tests, other port halves).
  explicit QrvProgrammerSapi(std::unique_ptr<PortInterface> port, Clock& clock = systemClock());
  ~QrvProgrammerSapi();
  QrvProgrammerSapi(const QrvProgrammerSapi&) = delete;
  QrvProgrammerSapi& operator=(const QrvProgrammerSapi&) = delete;

  SerialAPICommand& link() { return *link_; }

  // Opens the port and enables extended frames; false when it cannot be opened.
  bool connect();
  void disconnect();

  // --- The send path -------------------------------------------------------

  // Synchronous 0xFB request; a failed one carries `last_status` when the
  // fetch that follows it succeeded.
  SapiResult sendProgCmd(std::uint8_t subcmd, std::span<const std::uint8_t> args = {});
  // The sequence number for the next asynchronous request: 1..255, never 0.
  std::uint8_t _get_seq();
  // One wait of up to `timeout` seconds for a report of the subcommand. With a
  // start result the report must carry its sequence number; with none it
  // carries none. ERRCODE_PROCESS_WAIT when no frame began in time.
  SapiResult recvIncomingRequest(std::uint8_t subcmd, const SapiResult* start, double timeout);
  // Plain Serial API request; `data` is the reply after the function byte.
  SapiResult sendProgCmdSapi(std::uint8_t function, std::span<const std::uint8_t> args = {});
  // Plain request whose first data byte is a sub-function; `data` is the reply
  // after the function byte and the (unchecked) echoed sub-function.
  SapiResult sendProgCmdExt(std::uint8_t function, std::uint8_t subfunction,
                            std::span<const std::uint8_t> args = {});

  // --- Subcommands of 0xFB -------------------------------------------------

  SapiResult swdConnect();
  SapiResult swdRead(std::uint32_t addr, std::uint32_t length);
  SapiResult getBoardInfo();
  SapiResult swdChipReboot();
  SapiResult swdChipUnlock();
  SapiResult swdChipResumeCore();
  SapiResult swdChipHaltCore();
  SapiResult rtcc_get();
  SapiResult rtcc_set(std::uint64_t ts);
  SapiResult getLogCount();
  SapiResult getLog(std::uint32_t index);
  // The port's read timeout is `timeout` for this request only.
  SapiResult getLogReset(double timeout);
  SapiResult setAutoOptionsFlash(std::uint32_t index, std::span<const std::uint8_t> bytes);
  SapiResult isLocked();
  SapiResult getSlotIndexInfo(std::uint32_t index);
  SapiResult openSlot(std::uint32_t index, std::span<const std::uint8_t> md);
  SapiResult writeSlotData(std::uint32_t index, std::uint32_t address,
                           std::span<const std::uint8_t> bytes);
  SapiResult finallizeSlot(std::uint32_t index);
  // Argument byte: the count, 0 when none is given, 255 above 255.
  SapiResult resetSlot(std::optional<long long> count = std::nullopt);
  // The port's read timeout is `timeout` for this request only.
  SapiResult flashAppUpload(std::span<const std::uint8_t> bytes, double timeout);
  SapiResult flashAppUploadAsync(std::span<const std::uint8_t> bytes);
  SapiResult flashAppUploadAsyncWait(const SapiResult& start, double timeout = REPORT_WAIT_DEFAULT);
  SapiResult setBootloaderMode();
  SapiResult setUartSapi(std::uint32_t baud);
  SapiResult setSwdSpeed(std::uint32_t baud);
  SapiResult getSwdSpeed();
  SapiResult getSwdUartSpeed();
  SapiResult setUartSwd(std::uint32_t baud);
  SapiResult presetInfo(std::uint32_t index);
  SapiResult swdPageErase(std::uint32_t addr, std::uint32_t length);
  SapiResult swdChipMassErase();
  SapiResult swdFlashWrite(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  SapiResult swdChipLock();
  SapiResult supportTech();
  SapiResult getKeyIndexInfo(std::uint32_t index);
  SapiResult setKeyIndexInfo(std::uint32_t index, std::span<const std::uint8_t> package);
  SapiResult clearKeyIndex(std::uint32_t index);
  SapiResult getButtonsIndexInfo(std::uint32_t index);
  SapiResult setButtonsIndexInfo(std::span<const std::uint8_t> packet);
  SapiResult getIdc();
  SapiResult idcSet(std::span<const std::uint8_t> bytes);
  SapiResult idcReset();
  SapiResult swdGetVersionSe();
  SapiResult swdConnectFamily();
  SapiResult swdDisConnect();
  SapiResult swdFlashCrc32(std::uint32_t addr, std::uint32_t length);
  SapiResult getSupportFamily();
  SapiResult getStogareInfo();
  SapiResult getStogarePageInfo(std::uint32_t index);
  SapiResult getStogareFileMask();
  SapiResult getStogareKeyMask();
  SapiResult getStogareFreeBytes();
  SapiResult openFile(std::uint32_t index, std::span<const std::uint8_t> md);
  SapiResult writeFileData(std::uint32_t index, std::span<const std::uint8_t> bytes);
  SapiResult endFile(std::uint32_t index);
  SapiResult getFileInfo(std::uint32_t index);
  SapiResult clearFile(std::uint32_t index);
  SapiResult runApp();
  SapiResult clearPreset(std::uint32_t index);
  SapiResult flasWriteSlotAsync(std::uint32_t index);
  SapiResult flasWriteSlotAsyncWait(const SapiResult& start, double timeout = REPORT_WAIT_DEFAULT);
  SapiResult swdFullStop();
  SapiResult swdStart();
  SapiResult swdUartStart(std::uint32_t baud, bool dtr);
  SapiResult swdUartWrite(std::span<const std::uint8_t> bytes);
  // Sends nothing: takes the oldest UART report kept aside during earlier
  // requests, else waits for one (no sequence number).
  SapiResult swdUartRead(double timeout = REPORT_WAIT_DEFAULT);
  // UART reports kept aside beyond this are dropped (logged): a reader that
  // never reads must not grow the host's memory without end.
  static constexpr std::size_t MAX_KEPT_UART_REPORTS = 4096;

  // --- Plain Serial API functions ------------------------------------------

  // Soft reset with the SOF timeout lowered for this request; the answer (if
  // any) is ignored.
  void reboot();
  SapiResult pti_get_speed();
  SapiResult pti_set_speed(std::uint32_t baud);
  // Duration `t` in milliseconds, sent most significant byte first.
  SapiResult radiotest(std::uint8_t mode, std::uint8_t region, std::uint8_t ch, std::uint8_t power,
                       std::uint32_t t);
  SapiResult radiotestGet();
  SapiResult radiotestStop();
  SapiResult radiotestManual(std::uint8_t ch, std::span<const std::uint8_t> packet);

 private:
  // Sends one 0xFB request and checks its reply, without the last-status fetch.
  SapiResult exchange(std::uint8_t subcmd, std::span<const std::uint8_t> args);
  // Attaches the last-status record to a failed result when it can be fetched.
  void _last_error(SapiResult& failed);
  // A request whose first argument is a fresh sequence number.
  SapiResult sendAsync(std::uint8_t subcmd, std::span<const std::uint8_t> args);
  // An 0xFB request sent with the port's read timeout changed for it.
  SapiResult sendWithReadTimeout(std::uint8_t subcmd, std::span<const std::uint8_t> args,
                                 double timeout);
  // A TO_ULTRA_UART read selector: strips the echoed selector.
  SapiResult ultraUartGet(std::uint8_t selector);
  // PTI request: checks and strips the selector echo.
  SapiResult ptiRequest(std::uint8_t selector, std::span<const std::uint8_t> args);
  // 0xF8 request whose first reply byte is the status (moved to errcode;
  // removed from data when asked).
  SapiResult setupStatusRequest(std::uint8_t type, std::span<const std::uint8_t> args,
                                bool strip_status);

  // Decodes a received unsolicited frame of `subcmd` into `r`.
  void decodeIncoming(SapiResult& r, std::uint8_t subcmd, const SapiResult* start);
  // Keeps UART reports that arrive around other requests, in order; true
  // when the frame was one.
  bool keepUnsolicited(const RecvResult& frame);

  std::unique_ptr<SerialAPICommand> link_;
  std::uint8_t next_seq_ = 1;
  std::deque<RecvResult> kept_uart_;
};

// A failed production result whose last status says the device was flashed
// and only the programmer's log entry failed.
inline bool flashedButLogFailed(const SapiResult& r) {
  return !r.ok() && r.last_status &&
         r.last_status->status ==
             QrvProgrammerSapi::ERRCODE_LAST_STATUS_INVALID_SLOTS_FLASH_OK_LOG_FAILL;
}

}  // namespace qrv
