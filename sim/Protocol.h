/*
 * Fixes the numbers by which a request and its outcome are identified: a one-byte function, a
 * one-byte number below it, and a 32-bit last status. The second byte has a meaning only together
 * with the function: 10 is QRV_FUNC_TYPE_PTI under 0xF8 but SUBCMD_CHIP_REBOOT under 0xFB, so code
 * that dispatches must look at the function first. The later groups are values held in records:
 * slot and key indexes, page states and connector actions. Both ends must agree on these numbers,
 * so changing one here alone breaks the exchange with the host.
 */
#pragma once
// The box's side of the protocol numbers: Serial API functions it serves, the
// subcommands of the programmer extension function, and the last-status codes
// it reports. Values are the firmware's; the host keeps its own copies.

#include <cstdint>

namespace qrv::sim {

// Plain Serial API functions.
inline constexpr std::uint8_t FUNC_ID_SERIAL_API_SOFT_RESET = 0x08;
// In a fault rule, func=0x2B and func=43 both name this function, whereas sub=43 names
// SUBCMD_KEY_INDEX_SET under 0xFB.
inline constexpr std::uint8_t FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER = 0x2B;
inline constexpr std::uint8_t FUNC_ID_QRV_SERIAL_API_OPTIONS = 0xF8;
// A fault rule that sets `sub` and leaves `func` at -1 applies to this function, so `sub` is
// compared with the SUBCMD_ numbers and not with the QRV_FUNC_TYPE_ ones.
inline constexpr std::uint8_t PROGRAMMER_EXTENSION_CMD = 0xFB;

// Sub-functions of FUNC_ID_QRV_SERIAL_API_OPTIONS.
inline constexpr std::uint8_t QRV_FUNC_TYPE_PTI = 10;
inline constexpr std::uint8_t QRV_FUNC_TYPE_SETUP_MODEM = 11;
// Not consecutive with the two above: 12 to 15 have no name here.
inline constexpr std::uint8_t QRV_FUNC_TYPE_SETUP_GET = 16;
inline constexpr std::uint8_t QRV_FUNC_TYPE_SETUP_STOP = 17;

// Subcommands of PROGRAMMER_EXTENSION_CMD.
inline constexpr std::uint8_t SUBCMD_SWD_CONNECT = 6;
// The SWD subcommands are not one block: they are 6, 8, 33, 52 to 54, 71 and 75 to 80. A range
// test cannot select them, so code that treats them alike has to list them.
inline constexpr std::uint8_t SUBCMD_SWD_READ = 8;
// The fault rule "slow:sub=9,ms=4000" holds back the reply to this subcommand by four seconds.
inline constexpr std::uint8_t SUBCMD_BOARDINFO = 9;
inline constexpr std::uint8_t SUBCMD_CHIP_REBOOT = 10;
inline constexpr std::uint8_t SUBCMD_CHIP_UNLOCK = 11;
inline constexpr std::uint8_t SUBCMD_CHIP_CORE_RESUME = 12;
inline constexpr std::uint8_t SUBCMD_CHIP_CORE_HALT = 13;
inline constexpr std::uint8_t SUBCMD_RTC_GET = 19;
inline constexpr std::uint8_t SUBCMD_RTC_SET = 20;
inline constexpr std::uint8_t SUBCMD_LOG_COUNT = 21;
inline constexpr std::uint8_t SUBCMD_LOG_GET = 22;
inline constexpr std::uint8_t SUBCMD_LOG_RESET = 23;
inline constexpr std::uint8_t SUBCMD_AUTO_OPTIONS_SET = 24;
inline constexpr std::uint8_t SUBCMD_IS_LOCK = 26;
inline constexpr std::uint8_t SUBCMD_SLOT_INDEX_INFO = 27;
inline constexpr std::uint8_t SUBCMD_SLOT_START_INDEX = 28;
inline constexpr std::uint8_t SUBCMD_SLOT_WRITE_INDEX = 29;
inline constexpr std::uint8_t SUBCMD_SLOT_END_INDEX = 30;
inline constexpr std::uint8_t SUBCMD_RESET_SLOT = 32;
inline constexpr std::uint8_t SUBCMD_SWD_FLASH_RULE = 33;
inline constexpr std::uint8_t SUBCMD_TO_BOOTLOADER_FIRST = 34;
inline constexpr std::uint8_t SUBCMD_TO_ULTRA_UART = 35;
inline constexpr std::uint8_t SUBCMD_AUTO_OPTIONS_GET_INFO = 36;
inline constexpr std::uint8_t SUBCMD_PAGE_ERASE = 37;
inline constexpr std::uint8_t SUBCMD_MASS_ERASE = 38;
// The fault rule "refuse:sub=39,status=41" refuses this subcommand and leaves
// ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK as the last status.
inline constexpr std::uint8_t SUBCMD_FLASH_WRITE = 39;
inline constexpr std::uint8_t SUBCMD_LOCK = 40;
inline constexpr std::uint8_t SUBCMD_SUPPORT_TECH = 41;
inline constexpr std::uint8_t SUBCMD_KEY_INDEX_INFO = 42;
inline constexpr std::uint8_t SUBCMD_KEY_INDEX_SET = 43;
inline constexpr std::uint8_t SUBCMD_KEY_INDEX_CLEAR = 44;
inline constexpr std::uint8_t SUBCMD_BUTTON_INDEX_INFO = 45;
// 47, not 46: the number cannot be derived by adding one to SUBCMD_BUTTON_INDEX_INFO.
inline constexpr std::uint8_t SUBCMD_BUTTON_INDEX_INFO_SET = 47;
inline constexpr std::uint8_t SUBCMD_GET_IDC = 48;
inline constexpr std::uint8_t SUBCMD_SET_IDC = 49;
inline constexpr std::uint8_t SUBCMD_RESET_IDC = 50;
inline constexpr std::uint8_t SUBCMD_GET_VERSION_SE = 51;
inline constexpr std::uint8_t SUBCMD_SWD_CONNECT_FAMILY = 52;
inline constexpr std::uint8_t SUBCMD_SWD_DIS_CONNECT = 53;
inline constexpr std::uint8_t SUBCMD_SWD_FLASH_CRC32 = 54;
inline constexpr std::uint8_t SUBCMD_GET_LAST_STATUS = 55;
inline constexpr std::uint8_t SUBCMD_SUPPORT_FAMILY = 56;
// This group runs from 57 to 66 without a gap, but SUBCMD_STOGARE_CLEAR_PRESET is 73, so a test
// for 57..66 misses it.
inline constexpr std::uint8_t SUBCMD_STOGARE_INFO = 57;
inline constexpr std::uint8_t SUBCMD_STOGARE_PAGE_INFO = 58;
inline constexpr std::uint8_t SUBCMD_STOGARE_FILE_MASK = 59;
inline constexpr std::uint8_t SUBCMD_STOGARE_KEY_MASK = 60;
inline constexpr std::uint8_t SUBCMD_STOGARE_FREE_BYTES = 61;
inline constexpr std::uint8_t SUBCMD_STOGARE_OPEN_FILE = 62;
inline constexpr std::uint8_t SUBCMD_STOGARE_WRITE_FILE = 63;
inline constexpr std::uint8_t SUBCMD_STOGARE_END_FILE = 64;
inline constexpr std::uint8_t SUBCMD_STOGARE_INFO_FILE = 65;
inline constexpr std::uint8_t SUBCMD_STOGARE_CLEAR_FILE = 66;
inline constexpr std::uint8_t SUBCMD_SWD_RUN_APP = 71;
inline constexpr std::uint8_t SUBCMD_STOGARE_CLEAR_PRESET = 73;
inline constexpr std::uint8_t SUBCMD_SWD_FLASH_WRITE_SLOT = 75;
inline constexpr std::uint8_t SUBCMD_SWD_FULL_STOP = 76;
inline constexpr std::uint8_t SUBCMD_SWD_START = 77;
inline constexpr std::uint8_t SUBCMD_SWD_UART_START = 78;
inline constexpr std::uint8_t SUBCMD_SWD_UART_WRITE = 79;
inline constexpr std::uint8_t SUBCMD_SWD_UART_READ = 80;

// Last-status codes the box reports (the full catalogue runs 0..84; these are
// the ones this box produces).
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_OK = 0;
// Zero is the one success code, so compare with ERRCODE_LAST_STATUS_OK; a test for 1 catches this
// single failure and lets the others pass.
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ARGUMENT = 1;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_PKQRV = 4;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CHIP = 5;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_SIZE = 7;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_TYPE = 8;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UPDATE_VERSION = 9;
// The code a FaultRule holds in `status` until a rule sets another one.
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UNKNOWN = 10;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT = 11;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_AES_ALING = 12;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_OUTSIDE = 13;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER = 14;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_DECIPHER = 15;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CRC = 18;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FIND_KEY = 22;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_UN_SUPPORT_TYPE_PKQRV = 24;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UN_CONNECT_SWD = 30;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_CHIP_UN_SUPPORT_SE = 31;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_WAIT = 32;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_NOT_PIN_INIT = 35;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_UNKNOWN_FAMILY = 36;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FULL_UNLOCK = 38;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_ALING = 39;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK = 41;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SLOT_INDEX_TYPE = 46;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BAD_PIN = 49;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_PROGRAMMER_RUN = 51;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SWD_PIN_RESET_NOT_INIT = 54;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_USER_DATA_WRITE = 56;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_BOOT_RAM_WRITE_KEY = 60;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_FAMILY_CONNECT_NOT_EQ = 61;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_NOT_ENOUGHT_FREE_SPACE = 63;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID = 65;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_ALREDY = 67;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SSD_FILE_OVERLOW = 69;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_LZ4 = 71;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ACTION_BUSY_PIN = 75;
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT = 82;
// Also the end of the catalogue, so a table indexed by status code needs 85 entries, 0 to 84.
inline constexpr std::uint32_t ERRCODE_LAST_STATUS_INVALID_SUBSEQUENCE_CMD = 84;

// Programmer slot indexes and key indexes of the storage records.
inline constexpr std::uint8_t SAPI_SLOT_INDEX_SE = 252;
// These reserved indexes sit at the top of the one-byte range. An ordinary slot must not be given
// 252, 254 or 255, or it cannot be told from them.
inline constexpr std::uint8_t SAPI_SLOT_INDEX_BOOTLOADER = 254;
inline constexpr std::uint8_t SAPI_SLOT_INDEX_PROGRAMMER = 255;
inline constexpr std::uint32_t PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER = 0xFFFFFFFE;
// All bits set, so four erased flash bytes (FF FF FF FF) read as this value. Keep the comparison
// unsigned and 32 bits wide: in a 64-bit signed variable, -1 does not equal it.
inline constexpr std::uint32_t PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE = 0xFFFFFFFF;

// Storage page states.
inline constexpr std::uint8_t STORAGE_STATUS_FREE = 7;
// The states fit in three bits and STORAGE_STATUS_FREE has all of them set, so the other states
// can be reached from it by clearing bits: 7 (111) to 5 (101) clears bit 1. Going from 6 (110) to
// 5 (101) would have to set bit 0, which flash cannot do without an erase.
inline constexpr std::uint8_t STORAGE_STATUS_PARTIALLY = 6;
inline constexpr std::uint8_t STORAGE_STATUS_FILE = 5;
inline constexpr std::uint8_t STORAGE_STATUS_RESERVED = 4;
inline constexpr std::uint8_t STORAGE_STATUS_SYSTEM = 3;
inline constexpr std::uint8_t STORAGE_STATUS_BRICK = 0;

// Connector actions of the pinout record.
inline constexpr std::uint8_t IDC_ACTION_GND = 0;
inline constexpr std::uint8_t IDC_ACTION_VCC = 1;
// Not the zero value: a record filled with zeros reads as IDC_ACTION_GND on its connections, so
// unused ones must be set to their action explicitly.
inline constexpr std::uint8_t IDC_ACTION_NC = 2;
inline constexpr std::uint8_t IDC_ACTION_OFF = 3;
inline constexpr std::uint8_t IDC_ACTION_SWD_RESET = 4;
inline constexpr std::uint8_t IDC_ACTION_SWD_SWDIO = 5;
// 6 is left out, so this is not IDC_ACTION_SWD_SWDIO plus one.
inline constexpr std::uint8_t IDC_ACTION_SWD_SWCLK = 7;
inline constexpr std::uint8_t IDC_ACTION_BTN = 8;

// Capability bits.
inline constexpr const char* CAPABILITY_NAMES[] = {"DSK", "RTC", "Log",    "Pinout change",
                                                   "PTI", "GPC", "PRESETS"};

}  // namespace qrv::sim
