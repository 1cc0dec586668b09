/*
 * Keeps the wording of the tool in one place as compile-time constants, grouped by command,
 * followed by tables that turn numbers into words. A caller picks a constant, fills its
 * conversions if it has some, and hands the finished text to the layout functions of
 * QRVProgMessage, which carries this catalogue as its member lang. There is no shared state and no
 * order of calls. What must stay in step is each format with the code that fills it: the number,
 * order and types of the arguments. The exit-code table repeats numbers defined in QRVProgMessage,
 * and the status table is searched by last_status_text.
 */
#pragma once
// The message catalogue: every text the tool shows, by constant name, and the
// texts of the programmer's last-status numbers. Texts with conversions are
// printf formats, filled by the code that prints them (qrv::strprintf).

#include <array>
#include <cstdint>

namespace qrv {

// Has static members only, so an object of it, such as QRVProgMessage::lang, holds no data and
// copying it costs nothing. The pointers refer to string literals, which live as long as the
// process: callers may keep them and must not free them. Static constexpr members are implicitly
// inline, so the header can be included in many source files without duplicate definitions.
class QRVProgMessageLanguage {
 public:
  // Words and captions shared by many reports.
  static constexpr const char* STRING_CAPTION_UUID = "UUID";
  // The short captions of this group name a concept, not a report, so one edit here changes the
  // word wherever the constant is used. Captions also set column widths in aligned reports: a
  // longer word can push the message column to the right.
  static constexpr const char* STRING_CAPTION_LOCK = "LOCK";
  static constexpr const char* STRING_CAPTION_FAMILY = "FAMILY";
  static constexpr const char* STRING_CAPTION_NAME = "NAME";
  static constexpr const char* STRING_CAPTION_CHIP = "CHIP";
  static constexpr const char* STRING_CAPTION_SE = "SE";
  static constexpr const char* STRING_CAPTION_SN = "SN";
  static constexpr const char* STRING_CAPTION_RADIO = "RADIO";
  static constexpr const char* STRING_CAPTION_SPEED = "SPEED";
  // STRING_CHIP_LEFT_KEYS_CRC32 and ARGS_CMD_SLOTS_CRC32 further down hold the same word. They are
  // separate constants, so changing this one leaves the key and slot tables as they are.
  static constexpr const char* STRING_CAPTION_CRC32 = "CRC32";
  static constexpr const char* STRING_CAPTION_MODE = "MODE";
  static constexpr const char* STRING_CAPTION_CHANNEL = "CHANNEL";
  static constexpr const char* STRING_CAPTION_POWER = "POWER";
  static constexpr const char* STRING_CAPTION_PROTOCOL = "PROTOCOL";
  static constexpr const char* STRING_CAPTION_REMAINING = "REMAINING";
  // Not to be confused with the connector action "N/C": in QRVProgMessage's action table "N/A" is
  // code 2, which the user cannot assign, while "N/C" is code 3, which can be. The two texts
  // differ by one letter but mean different things in a pinout.
  static constexpr const char* STRING_VALUE_N_A = "N/A";
  // The same word that get_lock_status_txt is declared to give for a lock state without a name,
  // that is, for a number outside 0 to 3, the indexes of LKTEXT.
  static constexpr const char* STRING_VALUE_UNKNOWN = "UNKNOWN";
  static constexpr const char* STRING_VALUE_TRUE = "TRUE";
  static constexpr const char* STRING_VALUE_FALSE = "FALSE";
  static constexpr const char* STRING_VALUE_YES = "YES";
  // The constant's name ends in NOT, but the word shown is NO. Its counterpart is
  // STRING_VALUE_YES; TRUE and FALSE above form a separate pair, so a report should take both of
  // its answers from the same pair.
  static constexpr const char* STRING_VALUE_NOT = "NO";
  static constexpr const char* STRING_VALUE_FREE = "FREE";
  static constexpr const char* STRING_VALUE_PARTIALLY = "PARTIALLY";
  static constexpr const char* STRING_VALUE_RESERVED = "RESERVED";
  static constexpr const char* STRING_VALUE_FILE = "FILE";
  static constexpr const char* STRING_VALUE_SYSTEM = "SYSTEM";
  static constexpr const char* STRING_VALUE_BRICK = "BRICK";
  static constexpr const char* STRING_VALUE_INDEX = "INDEX";
  // The caption that print_dump is declared to put over its block of 26 bytes per line.
  static constexpr const char* STRING_ERROR_CAPTION_DUMP = "DUMP";
  static constexpr const char* STRING_ERROR_CAPTION_ERROR = "ERROR";
  // Holds the bare word. The stars of "***INFO***" are added where the caption is built, so they
  // must not be written here as well.
  static constexpr const char* STRING_ERROR_CAPTION_INFO = "INFO";
  static constexpr const char* STRING_ERROR_CAPTION_LOAD = "LOAD";
  static constexpr const char* STRING_ERROR_CAPTION_WARNING = "WARNING";
  static constexpr const char* STRING_ERROR_VALUE_SUCCESS = "SUCCESS";
  static constexpr const char* STRING_ERROR_VALUE_IDLE = "IDLE";
  // A strftime pattern, unlike the printf formats around it: %d is the day, %m the month and %M
  // the minute. Day and month are padded to two digits, so the third day of the second month
  // begins with "03.02.". Passing this text to a printf-style function would read the same letters
  // as other conversions and take arguments that are not there.
  static constexpr const char* STRING_PRINTF_FORMAT_TIMESTAMP = "%d.%m.%Y %H:%M:%S";

  // Texts shared by several commands: connection, error report, files, decoding.
  static constexpr const char* STRING_ERROR_NOT_OPEN_PORT = "Failed to open port \"%s\"";
  // Has no conversion and so names no port; a caller that wants the port or the cause in the
  // output has to add a line of its own.
  static constexpr const char* STRING_ERROR_NOT_CONEECT_FINWARE =
      "Failed to contact the programmers, check if the port is specified incorrectly.";
  // The blanks after the colon pad the label to 13 characters, as in the next three lines: "fail
  // cmd:" plus 4, "uuid:" plus 8, "pc:" plus 10, "status:" plus 6. The values therefore start in
  // the same column, and a renamed label needs its blanks counted again.
  static constexpr const char* STRING_ERROR_PROGRAMMER_CMD = "fail cmd:    %s";
  // %08X takes an unsigned int and pads with zeros to eight digits, so 0x2A is shown as
  // 0x0000002A. The "0x" is literal text; adding the # flag as well would print the prefix twice.
  static constexpr const char* STRING_ERROR_PROGRAMMER_LAST_STATUS_UUID = "uuid:        0x%08X";
  static constexpr const char* STRING_ERROR_PROGRAMMER_LAST_STATUS_PC = "pc:          0x%08X";
  // Shows the status in hexadecimal while the table of status texts below is written in decimal:
  // 0x00000028 is entry 40, "Operation timeout". last_status_text takes a 64-bit number but %08X
  // takes an unsigned int, so the value has to be converted before it is passed here.
  static constexpr const char* STRING_ERROR_PROGRAMMER_LAST_STATUS = "status:      0x%08X";
  // A failed request whose last status is missing or reads as success.
  static constexpr const char* STRING_ERROR_PROGRAMMER_NO_STATUS =
      "The programmer gave no status for this failure";
  // The technology's name opens the sentence, so it is passed in the form the user should read.
  // This text is for a failure although the technology is offered; the next one is for a
  // technology that is not offered at all.
  static constexpr const char* STRING_ERROR_SUPPORT_TECH =
      "%s supported by the programmer, but something unexpected happened...";
  // Filled with "RTC" it reads "RTC not supported by the programmer". This is the condition that
  // exit code 25 describes, whose meaning lists the names DSK, RTC, Log, Pinout change and
  // PRESETS.
  static constexpr const char* STRING_ERROR_NOT_SUPPORT_TECH = "%s not supported by the programmer";
  static constexpr const char* STRING_ERROR_PROGRAMMER_NOT_CONNECT_SWD =
      "Failed to connect to the chip via SWD, you may have a bad connection";
  // The compiler joins adjacent literals with nothing between them, so the blank at the end of the
  // first piece belongs to the sentence. Without it the words on both sides of the break would run
  // together as "toadd". The same holds for the other texts split over several lines.
  static constexpr const char* STRING_ERROR_PROGRAMMER_CPU_UNKNOWN =
      "The chip type could not be determined. Try updating the programmer or contact Quorvia to "
      "add the new chip family.";
  // This text and the next describe opposite cases of a version difference: here the application
  // is the older side and has to be updated, there it is the programmer firmware. Exchanging them
  // would send the user to update the side that is already newer.
  static constexpr const char* STRING_ERROR_PROGRAMMER_CPU_UNKNOWN_APP =
      "Software is older than the programmer firmware Update this application";
  static constexpr const char* STRING_ERROR_PROGRAMMER_CPU_UNKNOWN_PROG =
      "Programmer firmware is older than the software. Update the programmer";
  static constexpr const char* STRING_ERROR_NOT_OPTIONS = "No options specified";
  static constexpr const char* STRING_ERROR_CHIP_LOCK = "The chip is locked";
  // The suffix tells which side the advice is for: PROG asks the user to update the programmer,
  // APP below asks for an update of this software. Apart from that the two sentences are the same,
  // so a change of wording belongs in both.
  static constexpr const char* STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_PROG =
      "The chip family could not be determined. Update the programmer or contact Quorvia to add "
      "the new chip family.";
  static constexpr const char* STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP =
      "The chip family could not be determined. Update this software or contact Quorvia to add the "
      "new chip family.";
  // Covers address and length with one sentence and shows neither value, so the user is not told
  // which of the two was refused.
  static constexpr const char* STRING_ERROR_FLASH_ADDR_LENGHT =
      "The specified arguments for reading flash memory are not correct";
  // Names the step that failed: this one is about saving, the next ones about opening to read, a
  // missing file and opening to write. Each takes the path as its only argument, so a wrong choice
  // among them still prints well but misleads the user.
  static constexpr const char* STRING_ERROR_FILE_FAILED = "Failed to save to file %s";
  // Takes the failure's own message as text. Exit code 62 relies on this: its meaning says that
  // the message names the failure, so an empty argument would leave the user with nothing to go
  // on.
  static constexpr const char* STRING_ERROR_UNEXPECTED =
      "The command stopped on an internal failure: %s";
  static constexpr const char* STRING_ERROR_FILE_FAILED_OPEN =
      "Failed to open and read from file %s";
  static constexpr const char* STRING_ERROR_FILE_FAILED_EXISTS = "No such file exists %s";
  // For a file whose extension is accepted but whose content does not have the expected form.
  // STRING_ERROR_FILE_EXT below is for the earlier case in which the extension itself is refused,
  // and takes the extension instead of the path.
  static constexpr const char* STRING_ERROR_FILE_BAD =
      "The file %s extension is valid, but the format is not.";
  static constexpr const char* STRING_ERROR_FILE_EXT = "This extension \"%s\" is not supported.";
  static constexpr const char* STRING_ERROR_FILE_FAILED_WRITE =
      "Failed to open and write to file %s";
  static constexpr const char* STRING_ERROR_FILE_DIR_CREATE = "Failed to create directory %s";
  // Parsing, signature and checksum have a text each, here and in the next two constants, matching
  // the separate exit codes for an invalid file (39), a signature (41) and a checksum (46).
  static constexpr const char* STRING_ERROR_FILE_FAILED_PARSE = "The file is not valid %s";
  static constexpr const char* STRING_ERROR_FILE_FAILED_SIGN = "Signature is not valid for file %s";
  static constexpr const char* STRING_ERROR_FILE_FAILED_CRC = "Checksum is not valid for file %s";
  static constexpr const char* STRING_ERROR_FILE_OK = "The file was successfully saved: %s";
  static constexpr const char* STRING_ERROR_FILE_PROFILE_NONE =
      "Specify the key profile for pkqrv.";
  // Takes the chip's name as text. The INT variant below has no conversion, so it must be used
  // without an argument and serves where there is no name to show.
  static constexpr const char* STRING_ERROR_CHIP_DECODE_STR = "The \"%s\" chip is not supported.";
  static constexpr const char* STRING_ERROR_CHIP_DECODE_INT =
      "It was not possible to recognize the chip in the format.";
  // Three refusals of decoded data, from coarse to fine: too few bytes to decode, bytes that do
  // not match their checksum, and bytes that match it but hold values that are not valid. The last
  // one tells the user that the data arrived intact, so copying it again will not help.
  static constexpr const char* STRING_ERROR_DECODE_SMALL = "The data to decode is too small.";
  static constexpr const char* STRING_ERROR_DECODE_CRC =
      "The checksum of the decoded data does not match.";
  static constexpr const char* STRING_ERROR_DECODE_DATA =
      "The decoded data is not valid even though the checksum matches.";
  static constexpr const char* STRING_ERROR_EXTRACT_FILE = "Failed to unpack file %s";
  static constexpr const char* STRING_ERROR_EXTRACT_HEADER = "Failed to unpack header";
  // The command word 'update' is written into the sentence and not filled in, so renaming the
  // command means changing this text too.
  static constexpr const char* STRING_ERROR_DEBUG_MODE_APP_FREE =
      "You don't have firmware on your programmer, use the command 'update' to get it";
  static constexpr const char* STRING_ERROR_DEBUG_MODE = "You in 'Debug mode'!!!";
  // The first argument is the word that leads back to normal mode, the second the word for
  // staying. Both are strings, so the compiler cannot notice if they are swapped, and the prompt
  // would then tell the user the opposite of what the answer does.
  static constexpr const char* STRING_ERROR_DEBUG_MODE_OK_NOT =
      "If you wish to return to normal mode, then enter \"%s\" otherwise \"%s\"";
  // Describes the same condition as exit code 54, a command that the programmer firmware is too
  // old for. It names no command because it has no conversion.
  static constexpr const char* STRING_ERROR_UNSUPPORT_CMD =
      "Your programmer firmware is outdated and does not support this functionality - update it";
  // This and the next two texts are the refusals for address, size and version. They state the
  // accepted number forms without repeating the rejected input.
  static constexpr const char* STRING_ADDR_FORMAT_HELP =
      "Address should be a decimal or a hexadecimal number";
  static constexpr const char* STRING_LENGHT_FORMAT_HELP =
      "Size should be a decimal or a hexadecimal number";
  static constexpr const char* STRING_VERSION_FORMAT_HELP =
      "Version should be a decimal or a hexadecimal number";

  // Command line: the common device options and the manual link.
  static constexpr const char* ARGS_COMMON_DEVICE_HELP = "Device file (Unix) or COM-port (Windows)";
  // The three speeds are typed out here and again in the help of the SAPI and PTI speeds below. A
  // change of the supported speeds has to be made in each of these three texts, since none of them
  // is filled in from a table.
  static constexpr const char* ARGS_COMMON_BAUDERATE_HELP =
      "Baud rate - it is not necessary to indicate there is an auto search for the required speed: "
      "230400, 460800, 921600";
  // Filled with the manual address and the command word (the anchor).
  static constexpr const char* ARGS_COMMON_URL_MORE_INFO = "More information %s#%s";
  // Top-level help description: the tool version, then the manual address.
  static constexpr const char* ARGS_MAIN_DESCRIPTION_TOOL = "Quorvia Programmer tool   %s";
  // "manual" with one blank and "tool" with three blanks in the line above both take seven
  // characters, so the address and the version start in the same column when the two lines are
  // shown one above the other.
  static constexpr const char* ARGS_MAIN_DESCRIPTION_MANUAL = "Quorvia Programmer manual %s";

  // fileSign.
  static constexpr const char* ARGS_CMD_SIGN_HELP =
      "Allows you to create a pkqrv file from firmware (compiled using SiLabs SDK) using your "
      "created key fileGenKey";
  static constexpr const char* ARGS_CMD_SIGN_FILENAME_HELP =
      "Path to the file from which you want to make a pkqrv file. Supports hex or bin type files "
      "based on SiLabs";
  static constexpr const char* ARGS_CMD_SIGN_CHIP_HELP = "Type of chip being flashed";
  // A raw binary file holds only bytes and no addresses, so the place in the chip must come from
  // the command line. A hex file carries its addresses in its records, which is why the option is
  // mandatory for bin files only.
  static constexpr const char* ARGS_CMD_SIGN_BASE_HELP =
      "The base address where the firmware should be located on the chip is mandatory in the case "
      "of bin files";
  // A minimum, not an exact version. It corresponds to the "Minimum SE" row of the file report and
  // to status 62, which the programmer gives when the SE version found is lower than the image
  // requires.
  static constexpr const char* ARGS_CMD_SIGN_SE_VERSION_HELP =
      "Minimum SE version with which the firmware can work";
  // Filled with the three payload format names: BIN, AES, LZ4.
  static constexpr const char* ARGS_CMD_SIGN_OBJ_HELP =
      "Property of the created pkqrv file\n"
      "%s: regular firmware file hex or bin type Silabs\n"
      "%s: use encryption when creating, when specifying this parameter, you must specify the key "
      "via -p --profile\n"
      "%s: compression is used to reduce the size and speed up stitching lz4";
  // Filled with the format list (each name after a blank) and the option name.
  static constexpr const char* ARGS_CMD_SIGN_OBJ_INVALID_ARG = "Use only %s for \"%s\"";
  static constexpr const char* ARGS_CMD_SIGN_OUTPUT_HELP = "Path with name to the output file";
  static constexpr const char* ARGS_CMD_SIGN_PROFILE_HELP = "Key profile of the target programmer";
  static constexpr const char* ARGS_CMD_SIGN_OK_SIGN = "pkqrv created successfully";
  static constexpr const char* ARGS_CMD_SIGN_KEY_PARSE = "Failed to parse key files";
  static constexpr const char* ARGS_CMD_SIGN_BASE_ADDR_NOT = "Please enter the start address";
  // One text for two facts: firmware version and type are both taken from the file, and the
  // message does not say which of them was missing. The argument is the text shown between the
  // single quotes.
  static constexpr const char* ARGS_CMD_SIGN_NOT_FIND_VERSION_TYPE_APP =
      "Failed to extract data - firmware version and type from '%s'";
  static constexpr const char* ARGS_CMD_SIGN_FILE_TOO_LARGE = "The file \"%s\" size is too large.";
  // Compression has three separate refusals: packing failed here, too much duplicate data next,
  // and a type that cannot be compressed after that. Only the last is about the kind of input, so
  // it is the one that another file type can cure.
  static constexpr const char* ARGS_CMD_SIGN_LZ4_CREATE_FAIL = "Failed to pack data.";
  static constexpr const char* ARGS_CMD_SIGN_LZ4_CHANK_FAIL = "Too much duplicate data.";
  static constexpr const char* ARGS_CMD_SIGN_LZ4_TYPE_INVALID = "This type cannot be compressed.";

  // fileInfo and fileExtract.
  static constexpr const char* ARGS_CMD_PKQRV_HELP = "Show the pkqrv file info";
  static constexpr const char* ARGS_CMD_PKQRV_FILENAME_HELP =
      "Path to the pkqrv file you want to get information about";
  static constexpr const char* ARGS_CMD_PKQRV_CAPTION = "PKQRV";
  static constexpr const char* ARGS_CMD_PKQRV_LEFT_BASE_ADDR = "Base adress";
  static constexpr const char* ARGS_CMD_PKQRV_SLOT_SIZE = "Slot size";
  // The compressed and uncompressed sizes and the ratio are separate rows. The captions differ in
  // length, but the report layout aligns the message column over all rows, so no padding is needed
  // in these texts.
  static constexpr const char* ARGS_CMD_PKQRV_COMPRESSED_SIZE = "Compressed size";
  static constexpr const char* ARGS_CMD_PKQRV_UNCOMPRESSED_SIZE = "Uncompressed size";
  static constexpr const char* ARGS_CMD_PKQRV_COMPRESSED_RATIO = "Compression ratio";
  // Two checksums over two forms of the same content, packed and unpacked; the "Slot crc32" row
  // further down is a third value. They differ from each other for compressed content, so a
  // caption must stay with its own value.
  static constexpr const char* ARGS_CMD_PKQRV_COMPRESSED_CRC32 = "Compressed crc32";
  static constexpr const char* ARGS_CMD_PKQRV_UNCOMPRESSED_CRC32 = "Uncompressed crc32";
  static constexpr const char* ARGS_CMD_PKQRV_TIME_STAMP = "Time stamp";
  static constexpr const char* ARGS_CMD_PKQRV_TYPE_NAME = "Type";
  static constexpr const char* ARGS_CMD_PKQRV_OBJ_NAME = "Obj";
  static constexpr const char* ARGS_CMD_PKQRV_VERSION_NAME = "Version";
  static constexpr const char* ARGS_CMD_PKQRV_FAMILY_NAME = "Family";
  static constexpr const char* ARGS_CMD_PKQRV_CHIP_NAME = "Chip";
  static constexpr const char* ARGS_CMD_PKQRV_FILENAME_NAME = "File name";
  // A digest of the file, which lets a user compare two copies without comparing their bytes. It
  // is a separate row from the CRC32 values, which are much shorter: 32 hexadecimal digits against
  // 8.
  static constexpr const char* ARGS_CMD_PKQRV_FILENAME_MD5 = "File md5";
  static constexpr const char* ARGS_CMD_PKQRV_FW_CRC32 = "Slot crc32";
  static constexpr const char* ARGS_CMD_PKQRV_AES_MINIMUM_SE = "Minimum SE";
  static constexpr const char* ARGS_CMD_PKQRV_AES_KEY = "Key";
  // Separate from the "Key" row above, so a report can show a key's name next to the key row or
  // leave one of them out.
  static constexpr const char* ARGS_CMD_PKQRV_AES_KEY_NAME = "Key name";
  static constexpr const char* ARGS_CMD_EXTRACT_HELP =
      "Allows you to unpack previously created pkqrv files";
  static constexpr const char* ARGS_CMD_EXTRACT_FILENAME_HELP =
      "Path to the pkqrv file you want to unpack";
  static constexpr const char* ARGS_CMD_EXTRACT_PROFILE_HELP = "Path to the key file created";
  // States what happens without the option: a folder is created beside the packed file. Code that
  // changes that default has to change this sentence, since the help is the place where the user
  // learns where the output went.
  static constexpr const char* ARGS_CMD_EXTRACT_OUTPUT_HELP =
      "Path with name to the output file. Otherwise, a folder will be created in the same "
      "directory where the file you want to unpack is located";
  // Begins with the path, without quotes. A path with blanks therefore runs into the sentence,
  // unlike in the texts that put quotes around their argument.
  static constexpr const char* ARGS_CMD_EXTRACT_NOT_DIR = "%s is not a directory";
  static constexpr const char* ARGS_CMD_EXTRACT_OK = "Files were successfully extracted";

  // fileGenKey.
  static constexpr const char* ARGS_CMD_GBL_CREATE_KEY_HELP =
      "Generates key files for files gbl and pkqrv";
  static constexpr const char* ARGS_CMD_GBL_CREATE_KEY_PATCH_HELP =
      "Path to the directory where the key files will be created";
  // The line breaks are part of the help and put each key type on a line of its own. GBL and PKQRV
  // are literal here, in contrast to the format help of fileSign, which is filled with its names;
  // a renamed type must be edited by hand.
  static constexpr const char* ARGS_CMD_GBL_CREATE_KEY_TYPE_HELP =
      "Generated key type.\n"
      "GBL: will create a key for the SiLabs firmware, which is needed for subsequent updates of "
      "this firmware with encrypted images\n"
      "PKQRV: creates a key that can be used to create your own pkqrv files";
  static constexpr const char* ARGS_CMD_GBL_CREATE_KEY_OK = "Key successfully created";

  // info, chipInfo, chipRadio, chipSupport.
  static constexpr const char* STRING_INFO_CAPTION_CENTER_BOARD = "BOARD";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_VERSION_PROGRAMMER = "VERSION PROGRAMMER";
  // The version captions differ only in the last words, and each belongs to a separate program or
  // component: programmer, bootloader, boot RAM, SDK and SE. A value placed under the wrong one
  // would still look plausible.
  static constexpr const char* STRING_INFO_CAPTION_LEFT_VERSION_BOOTLOADER = "VERSION BOOTLOADER";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_VERSION_BOOT_RAM = "VERSION BOOT RAM";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_VERSION_SDK = "VERSION SDK";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_VERSION_SE = "VERSION SE";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_BUILD_TIME = "Build time";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_USER_DATA = "User data";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_USER_DATA_PIN = "User data pin";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_USER_DATA_IDC = "User data idc";
  // This row and the next two, with the PTI row further down, are the speeds that configSpeed
  // changes. "SWD" and "SWD UART" are two different settings with their own limits, so the longer
  // caption is not a variant of the shorter one.
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SAPI_SPEED = "SAPI";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SWD_SPEED = "SWD";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SWD_UART_SPEED = "SWD UART";
  // The serial number is shown raw and also split into its parts: time stamp, sequence, checksum
  // and the verdict on validity. The raw row keeps the number readable even when the verdict is
  // NO.
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_RAW = "RAW";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_TIMESTAMP = "TIMESTAMP";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_SEQUENCE = "SEQUENCE";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_CRC8 = "CRC8";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_VALID = "VALID";
  // Repeats the texts of STRING_VALUE_NOT and STRING_VALUE_YES for the validity row alone, so
  // changing the shared words does not change this row.
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_VALID_NO = "NO";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_SN_VALID_YES = "YES";
  static constexpr const char* STRING_INFO_CAPTION_CENTER_RTC = "RTC";
  // The clock is shown in two forms, local time and UTC. They name the same instant and differ by
  // the time zone's offset, so they are equal only where that offset is zero.
  static constexpr const char* STRING_INFO_CAPTION_LEFT_RTC_LOCAL = "LOCAL";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_RTC_UTC = "UTC";
  static constexpr const char* STRING_INFO_CAPTION_LEFT_PTI_SPEED = "PTI";
  // Caption of the connector block, whose lines come from get_idc_text and stand beside the
  // 11-line picture IDC10_VIEW_RECTANGLE.
  static constexpr const char* STRING_INFO_CAPTION_CENTER_IDC10 = "PINOUT";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_ICODE = "ICODE";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_CPU = "CPU";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_MODULE = "MODULE";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_PRODUCTION_ID = "Production id";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_HARD_MODULE_REV = "Hard rev";
  // From here on, memory areas come as pairs of start address and size: flash, RAM, bootloader,
  // lock bits and user data. An area ends at address plus size minus one, so 0x1000 bytes at
  // 0x2000 reach up to 0x2FFF.
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_FLASH_ADDR = "Flash addr";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_FLASH_SIZE = "Flash size";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_RAM_ADDR = "RAM addr";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_RAM_SIZE = "RAM size";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_BOOTLOADER_ADDR = "Bootloader addr";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_BOOTLOADER_SIZE = "Bootloader size";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_LOCK_ADDR = "Lock bit addr";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_LOCK_SIZE = "Lock bit size";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_USER_DATA_ADDR = "User data addr";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_USER_DATA_SIZE = "User data size";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_VERSION_SE = "Version se";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_NAME_SE = "Name se";
  // The unit for erasing: pageErase accepts an address and a length only as multiples of this
  // size, so this row tells the user which values will be taken.
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_FLASH_PAGE_SIZE = "Flash page size";
  // Three rows with a common beginning: whether tuning applies, whether it is a must, and its
  // value. The value row has the longest caption of the three and so can decide the width of the
  // caption column.
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING = "Crystal tuning";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING_MUST = "Crystal tuning must";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING_VALUE =
      "Crystal tuning value";
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_NAME = "Freq band";
  // A format among plain captions: it has to be filled with the band's name before it can serve as
  // a row caption. With "2.4GHz" it gives "2.4GHz power tx". The filled text is a new string that
  // the row has to own, unlike the literals around it.
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_POWER = "%s power tx";
  // Filled in the same way as the line above, with the band's name. The constant says REGION, but
  // the word shown to the user is "mode".
  static constexpr const char* STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_REGION = "%s mode";
  static constexpr const char* ARGS_CMD_INFO_HELP = "Show programmer device information";
  static constexpr const char* ARGS_CMD_CHIP_HELP =
      "Shows information about the chip connected via SWD to the programmer";
  static constexpr const char* ARGS_CMD_CHIP_SUPPORT_HELP =
      "Displays the list of chips that you can work with. If you do not specify [-b --baudrate] it "
      "will display chips supported by tool";
  // This text and the next keep the two reasons apart: the programmer does not know the chip, or
  // the software does not. They are fragments in lower case, without a subject and without a full
  // stop.
  static constexpr const char* ARGS_CMD_CHIP_SUPPORT_UN_SUPPORT_PROGRAMMER =
      "not supported by the programmer";
  static constexpr const char* ARGS_CMD_CHIP_SUPPORT_UN_SUPPORT_SOFT =
      "not supported by the software";
  // One of two captions for the list of chips: this one for the tool's own list, which is shown
  // when no baud rate is given, the next one for a list that also covers the connected
  // programmer's firmware.
  static constexpr const char* ARGS_CMD_CHIP_SUPPORT_CAPTION_ONLY_SOFTWARE =
      "Supported chips Programmer Tool";
  static constexpr const char* ARGS_CMD_CHIP_SUPPORT_CAPTION_HARDWARE_SOFTWARE =
      "Supported chips  Programmer Tool and Finware";

  // Flash and chip commands.
  static constexpr const char* ARGS_CMD_SWD_REBOOT_HELP = "Reboot the connected device";
  static constexpr const char* ARGS_CMD_SWD_REBOOT_OK = "Chip successfully reboot";
  // Locking keeps the flash from being read back, so a read after it is refused until the chip is
  // unlocked. Exit code 29 stands for a target that is found locked.
  static constexpr const char* ARGS_CMD_SWD_LOCK_HELP =
      "Lock the connected chip to prevent read-back of the firmware";
  static constexpr const char* ARGS_CMD_SWD_LOCK_OK = "Chip successfully locked";
  static constexpr const char* ARGS_CMD_SWD_UNLOCK_HELP = "Unlock the connected device";
  static constexpr const char* ARGS_CMD_SWD_UNLOCK_OK = "Chip unlocked successfully";
  static constexpr const char* ARGS_CMD_FLASH_READ_HELP =
      "Allows you to read the contents of the flash memory of the connected chip with the ability "
      "to display it in a terminal or save it to a file";
  static constexpr const char* ARGS_CMD_FLASH_READ_ADDR_HELP =
      "Any valid address of the flash memory of the chip";
  static constexpr const char* ARGS_CMD_FLASH_READ_LENGHT_HELP =
      "The size of the memory you want to read";
  // Names the default: without a path the bytes go to the terminal, where print_dump shows them as
  // hexadecimal lines. With a path they are saved instead.
  static constexpr const char* ARGS_CMD_FLASH_READ_OUT_FILE_HELP =
      "Path to the file to which the read data will be saved. If not specified, it will be printed "
      "to the terminal";
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_HELP =
      "Erase area in the flash memory of the connected chip";
  // Start and length must both lie on page boundaries, because flash is erased in whole pages.
  // With pages of 0x2000 bytes, 0x6000 is accepted, being three pages, while 0x6100 is not, since
  // part of a page would have to survive.
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_ADDR_HELP =
      "The start address of the flash memory to be erased. It must be a multiple of the size of "
      "the flash page";
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_LENGHT_HELP =
      "The size of the flash memory area you want to erase. It must be a multiple of the flash "
      "page size";
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_OK = "The page was successfully cleared";
  // Address and length have separate refusals, so the user learns which of the two to correct.
  // Both are tested against the same page size: with 0x2000, a length of 0x3000 fails even when
  // the address is a multiple.
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_ADDR_ANLIG_INVALID =
      "The address must be a multiple of the flash page size";
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_LENGHT_ANLIG_INVALID =
      "The length must be a multiple of the flash page size";
  // For the user data area the length has to equal the area's size. A multiple of the page size is
  // not enough here, which is why the text differs from the two above.
  static constexpr const char* ARGS_CMD_FLASH_PAGEERASE_USER_DATA_ANLIG_INVALID =
      "The length in the case of user data should be equal to the size of user data";
  static constexpr const char* ARGS_CMD_FLASH_WRITE_HELP =
      "Allows you to write data to the flash of the connected chip";
  static constexpr const char* ARGS_CMD_FLASH_WRITE_ADDR_HELP =
      "Any valid address of the flash memory of the chip";
  // Two hexadecimal digits make one byte, so "0A1B" stands for the two bytes 0x0A and 0x1B. The
  // three errors that follow cover wrong characters, an odd number of digits and too many bytes.
  static constexpr const char* ARGS_CMD_FLASH_WRITE_DATA_HELP =
      "Valid hex data string. Does not exceed the available flash memory area";
  static constexpr const char* ARGS_CMD_FLASH_WRITE_DATA_ERROR_TYPE =
      "The data provided for recording contains unsupported characters";
  // An odd number of digits leaves half a byte at the end: "0A1" has one whole byte and one digit
  // over. Exit code 55 describes this case, apart from a wrong character (31) and a wrong length
  // (32).
  static constexpr const char* ARGS_CMD_FLASH_WRITE_DATA_ERROR_ALING =
      "The data must be even in length.";
  // The limit counts bytes, not the digits the user typed: with a limit of 16, up to 32 digits
  // fit. The conversion is %d, so a size_t has to be converted to int before it is passed.
  static constexpr const char* ARGS_CMD_FLASH_WRITE_DATA_ERROR_LONG =
      "Data must not be larger than %d bytes.";
  static constexpr const char* ARGS_CMD_FLASH_WRITE_OK =
      "The data was successfully written to the flash.";
  static constexpr const char* ARGS_CMD_FLASH_HELP =
      "Write file content into the flash memory of the connected device";
  static constexpr const char* ARGS_CMD_FLASH_FILENAME_HELP =
      "Flash a binary file in .bin or .hex format into the connected device";
  static constexpr const char* ARGS_CMD_FLASH_ADDR_HELP =
      "Any valid address of the flash memory of the chip. This only needs to be specified for .bin "
      "files";
  // The accepted extensions are typed out in this sentence. Support for another file type needs an
  // edit here as well as in the code that tests the extension.
  static constexpr const char* ARGS_CMD_FLASH_BIN_HEX_ERROR =
      "Supported files: *.bin, *.s37, *.key and *.hex";
  static constexpr const char* ARGS_CMD_FLASH_NOT_LOAD_FILE = "Could not read or parse the file";
  // The refusal that belongs to the address option above: a .bin file says nothing about where its
  // bytes go, so the tool has no address to fall back on.
  static constexpr const char* ARGS_CMD_FLASH_NOT_ADDR_BIN =
      "For *.bin files you need to specify the start address";
  // EQUALLY, WRITE and PAGE ERASE are result words for three different outcomes: content that was
  // already the same, content that was written, and pages that were erased. They are kept short
  // because they are shown as parts of a report and not as sentences.
  static constexpr const char* ARGS_CMD_FLASH_OK_EQUALLY = "EQUALLY";
  static constexpr const char* ARGS_CMD_FLASH_OK_WRITE = "WRITE";
  static constexpr const char* ARGS_CMD_FLASH_OK_PAGE_ERASE = "PAGE ERASE";
  // Covers the main flash memory only. User data has its own command help and success text below,
  // so a user who wants both areas empty needs both commands.
  static constexpr const char* ARGS_CMD_FLASH_MASSERASE_HELP =
      "Erase the main flash memory of the connected chip";
  static constexpr const char* ARGS_CMD_FLASH_MASSERASE_OK = "Flash was successfully cleared";
  static constexpr const char* ARGS_CMD_FLASH_ERASE_USER_DATA_HELP =
      "Erase the user data of the connected chip";
  static constexpr const char* ARGS_CMD_FLASH_ERASE_USER_DATA_OK =
      "User data was successfully cleared";
  static constexpr const char* ARGS_CMD_TOKEN_OK_LOAD = "The keys were successfully loaded";

  // keyInfo, keyStore, keyReset, storageInfo.
  static constexpr const char* STRING_CHIP_CAPTION_KEYS = "KEYS";
  // The key table's headers must differ from each other, because print_row asks for distinct
  // headers. It also wants one cell for each header, so a row without a name still needs a cell in
  // that place.
  static constexpr const char* STRING_CHIP_LEFT_KEYS_INDEX = "ID";
  static constexpr const char* STRING_CHIP_LEFT_KEYS_TYPE = "TYPE";
  static constexpr const char* STRING_CHIP_LEFT_KEYS_CRC32 = "CRC32";
  static constexpr const char* STRING_CHIP_LEFT_KEYS_NAME = "NAME";
  static constexpr const char* STRING_CHIP_LEFT_KEYS_MANUFACTURER = "MANUFACTURER";
  static constexpr const char* STRING_CHIP_LEFT_KEYS_CUSTOM = "CUSTOM";
  static constexpr const char* ARGS_CMD_KEYS_HELP = "Shows all available keys";
  static constexpr const char* ARGS_CMD_LOAD_KEY_HELP =
      "Loads keys into your programmer for loading pkqrv files using the command slotStore";
  static constexpr const char* ARGS_CMD_LOAD_KEY_PACKAGE_HELP =
      "Key for loading into the pkqrv programmer: hex string";
  // Leaving the index out is harmless here: the key goes to the first free slot. In the reset help
  // below the same omission deletes all keys, so the two texts must not be exchanged or merged.
  static constexpr const char* ARGS_CMD_LOAD_KEY_INDEX_HELP =
      "If not specified, it will be loaded into the first free slot: from 0 to 15";
  // Without an index the command clears all key slots, not just one. The range 0 to 15 stands for
  // 16 slots and is typed into this text, so it has to follow a change of the slot count.
  static constexpr const char* ARGS_CMD_RESET_KEY_INDEX_HELP =
      "If are not specified have not specified, all keys will be deleted: from 0 to 15";
  // The argument between the quotes names what was refused. Exit code 5 describes the condition: a
  // key or profile field given as a hex string holds other characters. The next text is the
  // counterpart for a wrong length, exit code 6.
  static constexpr const char* ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE =
      "Provided \"%s\" contains unsupported characters";
  static constexpr const char* ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG =
      "Provided \"%s\" has a wrong length";
  // Matches exit code 7, no free key slot left. It can arise only when no index was given, since
  // with an index the tool does not have to search.
  static constexpr const char* ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_FIND_FREE =
      "Could not find free key slots. Clear some keys slots";
  // Takes three integers in the order lowest, highest, given. With 0, 15 and 16 it reads "The
  // index must be between 0 and 15, but 16 was specified". All three have the same type, so a
  // wrong order compiles and prints a wrong limit.
  static constexpr const char* ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE =
      "The index must be between %d and %d, but %d was specified";
  static constexpr const char* ARGS_CMD_LOAD_KEY_INDEX_INFO_OK_LOAD =
      "The key was successfully loaded into the slot %d";
  // The number is the slot that already holds the key, not the one the user asked for, so the user
  // can find the existing copy.
  static constexpr const char* ARGS_CMD_LOAD_KEY_INDEX_OK_ALREDY =
      "This key has already been uploaded to %d";
  static constexpr const char* ARGS_CMD_CLEAR_KEY_HELP = "Removes keys";
  // The text for a reset without an index. The next one takes the number of the single slot that
  // was cleared, so the user can tell from the answer how much was deleted.
  static constexpr const char* ARGS_CMD_CLEAR_KEY_INFO_CLEAR_ALL =
      "All key slots were successfully cleared";
  static constexpr const char* ARGS_CMD_CLEAR_KEY_INFO_CLEAR = "Id %d was successfully cleared";
  static constexpr const char* ARGS_CMD_STORAGE_HELP =
      "Displays service information about the state of the programmer file storage";
  static constexpr const char* ARGS_CMD_STORAGE_CAPTION = "STORAGE";
  // The three headers of the storage table. The erase count belongs to the flash area at the
  // address in the same row; flash wears with each erase, so a high count marks an area that was
  // used more.
  static constexpr const char* ARGS_CMD_STORAGE_RAW_ADDR = "ADDR";
  static constexpr const char* ARGS_CMD_STORAGE_RAW_ERASE_COUNT = "ERASE COUNT";
  static constexpr const char* ARGS_CMD_STORAGE_RAW_STATUS = "STATUS";

  // slotInfo, slotStore, slotReset.
  static constexpr const char* ARGS_CMD_SLOTS_HELP =
      "Prints available and occupied slots of the programmer";
  // The nine headers below this caption are all different, as print_row requires. Adding a column
  // means a new header here and one more cell in each row, in the same position.
  static constexpr const char* ARGS_CMD_SLOTS_CAPTION = "SLOTS";
  static constexpr const char* ARGS_CMD_SLOTS_INDEX = "ID";
  static constexpr const char* ARGS_CMD_SLOTS_TYPE = "TYPE";
  static constexpr const char* ARGS_CMD_SLOTS_SIZE = "SIZE";
  static constexpr const char* ARGS_CMD_SLOTS_VERSION = "VERSION";
  static constexpr const char* ARGS_CMD_SLOTS_CRC32 = "CRC32";
  // The constant is called PACKED, but the column is headed TIMESTAMP. Look for the shown word
  // when tracing a column back from the screen.
  static constexpr const char* ARGS_CMD_SLOTS_PACKED = "TIMESTAMP";
  static constexpr const char* ARGS_CMD_SLOTS_FILENAME = "FILENAME";
  static constexpr const char* ARGS_CMD_SLOTS_OBJ = "OBJ";
  static constexpr const char* ARGS_CMD_SLOTS_IKEY = "IKEY";
  static constexpr const char* ARGS_CMD_RESET_SLOTS_HELP =
      "Clears slots previously written using the command slotStore";
  // As with keys, leaving the index out clears all slots. Here the range is 0 to 255, so 256 slots
  // are affected at most, against 16 for keys.
  static constexpr const char* ARGS_CMD_RESET_SLOTS_INDEX_HELP =
      "If are not specified have not specified, then all slots will be deleted, otherwise only the "
      "specified slot: from 0 to 255";
  // The same wording as the key version above, kept as a separate constant. The argument order is
  // the same too: lowest, highest, given, for example 0, 255 and 256.
  static constexpr const char* ARGS_CMD_LOAD_SLOTS_INDEX_ERROR_INDEX_RANGE =
      "The index must be between %d and %d, but %d was specified";
  static constexpr const char* ARGS_CMD_CLEAR_SLOTS_INFO_CLEAR = "Id %d was successfully cleared";
  static constexpr const char* ARGS_CMD_CLEAR_KEY_SLOTS_CLEAR_ALL =
      "All slots were successfully cleared";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_HELP =
      "Loads signed image into a slot of the programmer";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_FILENAME_HELP =
      "Path to the pkqrv file you want to load into the slot";
  // The index changes what happens to existing data: without it the first available slot is used
  // and nothing is replaced, with it the slot's previous content is overwritten. Lack of space and
  // lack of a suitable key are errors in both cases.
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_INDEX_HELP =
      "Index of the slot where you want to load the pkqrv file: from 0 to 255. If not specified, "
      "the first available index is used. If specified, the previous slot content will be "
      "overwritten. If there is not enough free space or no suitable keys to decrypt the image, it "
      "will give an error.";
  // For a load without an index that found no place; the user can name a slot to overwrite or
  // delete some. The next text is for an image that does not fit and offers no such way out.
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_NOT_FOUND_SLOT_FREE_SIZE =
      "Could not find free space to load this data - please specify a slot to overwrite or delete "
      "slots";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_SLOT_NOT_SIZE =
      "There is not enough space to download this firmware";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_OK = "Successfully loaded the image to slot %d";
  // Has no slot number, unlike the line above, because an archive can hold several files and a
  // single index would not describe where they went.
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_OK_ZIP = "Successfully loaded the packet";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_OK_ALREDY =
      "This image has already been uploaded to %d";
  // The argument names what no key was found for. The programmer has its own answer for the same
  // situation, status 22, which is shown when the refusal comes from there.
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_NOT_KEY =
      "There is no matching key loaded for \"%s\"";
  // The next texts follow the handling of an archive: its profile is missing, present but not
  // valid, or has one bad field; after those come the limits on the number of keys and files.
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE =
      "The required profile file was not found in the archive - \"%s\"";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE_INVALID =
      "The profile in the archive is not valid - \"%s\"";
  // Takes the profile first and the field second. Both are strings, so a swapped pair would
  // compile and name the field as if it were the file.
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE_INVALID_FIELDS =
      "In \"%s\" field \"%s\" is not valid";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_ZIP_MAX_KEY =
      "The software does not support this number of keys";
  static constexpr const char* ARGS_CMD_LOAD_IMAGE_ZIP_MAX_FILE =
      "The software does not support this number of files";

  // flashProduct.
  static constexpr const char* ARGS_CMD_APP_HELP =
      "Flashes the connected programmer using the firmware loaded into the programmer with the "
      "command slotStore";
  // The product profile and the QR directory below both depend on the DSK option. The pair of "To
  // generate the QR code" errors further down is what a user sees when one of these parts is left
  // out.
  static constexpr const char* ARGS_CMD_APP_DEVICE_PROFILE_HELP =
      "Specifies product profile for the QR-code generation (only used in conjunction with -o DSK)";
  static constexpr const char* ARGS_CMD_APP_QR_DIR_HELP =
      "Output SmartStart QR-code dir (used in conjunction with -o DSK)";
  // The numbers are slot indexes of the programmer, not file names: the firmware, the bootloader
  // and the Secure Engine image have to be loaded with slotStore before an index can point to
  // them.
  static constexpr const char* ARGS_CMD_APP_FINWARE_INDEX_HELP =
      "Firmware slot index - the main firmware file: from 0 ... 255";
  static constexpr const char* ARGS_CMD_APP_BOOT_INDEX_HELP =
      "Bootloader slot index - a bootloader that allows to run and update the main firmware: from "
      "0 ... 255";
  static constexpr const char* ARGS_CMD_APP_KEY_INDEX_HELP = "Key slot index: from 0 ... 255";
  // Required for some chips only. When the image asks for a newer version than the one available,
  // ARGS_CMD_APP_SE_MIN below explains the mismatch.
  static constexpr const char* ARGS_CMD_APP_SE_INDEX_HELP =
      "Secure Engine slot index (required for some chips): from 0 ... 255";
  static constexpr const char* ARGS_CMD_APP_CHIP_HELP = "Type of chip being flashed";
  // This and the next text share exit code 47, whose meaning covers both a target that could not
  // be unlocked and a chip that is not the one named. The message is the only way to tell them
  // apart.
  static constexpr const char* ARGS_CMD_APP_CHIP_NOT_UNLOCK = "Failed to unlock the chip";
  static constexpr const char* ARGS_CMD_APP_CHIP_CONNECT_NOT_MATCH =
      "The specified chip does not match the one actually connected";
  // Ends with a line break, which adds no empty line to the help.
  static constexpr const char* ARGS_CMD_APP_OPTIONS_HELP =
      "Additional options for customizing firmware\n"
      "DSK: Let the programmer generate the Z-Wave DSK for the device (requires support in the "
      "firmware flashed)\n"
      "NO_LOCK: Don't lock the chip after flashing. Works only if the firmware was loaded in the "
      "programmer unencrypted\n";
  // A hex string, so two digits give one byte and the two errors below separate wrong characters
  // from a string that is too long. The firmware must know how to use the data; the programmer
  // only stores it.
  static constexpr const char* ARGS_CMD_APP_USER_DATA_HELP =
      "Defines custom user data as a hex-encoded string (requires support in the firmware flashed)";
  // One of three outcomes of choosing a slot. Exactly one candidate is needed: several give this
  // text, none gives the next one, and an index given by the user that does not fit gives the
  // third. The argument says which kind of image was being looked for.
  static constexpr const char* ARGS_CMD_APP_FOUND_FINWARE_SOME =
      "Several options found %s suitable for the conditions. Change the conditions or explicitly "
      "specify the slot index";
  static constexpr const char* ARGS_CMD_APP_FOUND_FINWARE_ONE =
      "Not one option found %s suitable for the conditions. Change the conditions or explicitly "
      "specify the slot index";
  // The index comes first as an integer, the kind of image second as text: 12 and "bootloader"
  // give "Specified index 12 not suitable for bootloader". The two texts above take only the kind.
  static constexpr const char* ARGS_CMD_APP_FOUND_FINWARE_INDEX =
      "Specified index %d not suitable for %s - specify a different slot index";
  static constexpr const char* ARGS_CMD_APP_USER_DATA_ERROR_TYPE =
      "User data string \"%s\" contains unsupported characters";
  // Repeats the user's string in full, so a long string makes a long message. It names no limit,
  // since the only argument is the string itself.
  static constexpr const char* ARGS_CMD_APP_USER_DATA_ERROR_LONG =
      "User data string \"%s\" is too long";
  static constexpr const char* ARGS_CMD_APP_DSK_FAMILY_SUPPORT =
      "%s does not support this family chip";
  // %2.2f takes a double and prints two decimals, so 7.5 is shown as 7.50. The minimum width of 2
  // adds no padding, because two decimals already make at least four characters. An integer
  // argument must be converted, or the output is undefined.
  static constexpr const char* ARGS_CMD_APP_APP_START =
      "Flashig. It might take up to %2.2f seconds";
  // A status for the waiting line. Its length matters: print_wait_clear gives a blank line as long
  // as the frame, so the same status has to be passed to both, or part of the old text stays on
  // the screen.
  static constexpr const char* ARGS_CMD_APP_APP_START_WAIT = "Waiting for flashig";
  // The programmer's job report did not come within the overall bound.
  static constexpr const char* STRING_JOB_REPORT_MISSING =
      "The programmer sent no flashing report within %d seconds";
  // Filled with the option that must be added. The next text is filled with the parameter that
  // must be given; both conditions have to hold before a QR code can be made.
  static constexpr const char* ARGS_CMD_APP_ERROR_MUST_DSK =
      "To generate the QR code, you must add \"%s\" to your command.";
  static constexpr const char* ARGS_CMD_APP_ERROR_MUST_QR_PROFILE =
      "To generate the QR code, you must specify the \"%s\" parameter.";
  static constexpr const char* ARGS_CMD_APP_CAPTION_CENTER = "FLASH";
  // Captions of the result report after a run. The chip's UUID and the device's serial number are
  // separate rows because they identify different things, the chip itself and the product made
  // with it.
  static constexpr const char* ARGS_CMD_APP_LEFT_FLASH_UUID = "Flashed chip UUID";
  static constexpr const char* ARGS_CMD_APP_LEFT_FLASH_SERIAL = "Flashed device S/N";
  static constexpr const char* ARGS_CMD_APP_LEFT_FLASH_ELAPSED = "Elapsed";
  static constexpr const char* ARGS_CMD_APP_LEFT_QR_SAVED = "The QR code was saved";
  // Two captions for what will be used in a run: the selected slots, and then the extra options.
  // They are shown as blocks, each with rows of its own.
  static constexpr const char* ARGS_CMD_APP_CAPTION_CENTER_SELECT_SLOTS = "Select slots";
  static constexpr const char* ARGS_CMD_APP_CAPTION_CENTER_SELECT_ADD_SLOTS = "Extra options";
  // Takes seven arguments in this order: image name, its slot, what is needed, the required
  // version, name found, its slot, the found version. Both versions are printed as eight
  // hexadecimal digits, so 0x00010203 against 0x00020000 can be compared digit by digit.
  static constexpr const char* ARGS_CMD_APP_SE_MIN =
      "For %s(%d) needed %s at least 0x%08X, but only managed to find %s(%d) with version 0x%08X";

  // presetInfo, presetSet, presetReset.
  static constexpr const char* ARGS_CMD_AUTO_GET_FLASH_HELP = "Shows all saved presets";
  // Also the default preset name, turned to lower case.
  static constexpr const char* ARGS_CMD_AUTO_GET_FLASH_CAPTION_CENTER = "PRESET %02d";
  static constexpr const char* ARGS_CMD_AUTO_GET_FLASH_LEFT_USER_DATA = "USER DATA";
  static constexpr const char* ARGS_CMD_AUTO_SET_FLASH_HELP =
      "Generates a preset based on the firmware previously loaded into the programmers via the "
      "command slotStore";
  // The first number is the limit, the second the current length, both in bytes. In UTF-8 a letter
  // outside ASCII takes two or more bytes, so 20 Cyrillic letters are 40 bytes and exceed a limit
  // of 32 although only 20 letters are visible.
  static constexpr const char* ARGS_CMD_PRESET_SET_NAME_LENGHT_ERROR =
      "The name length should be no more than %d bytes, you currently have %d";
  // An empty name is a case of its own, with exit code 51, while a name that is too long shares
  // exit code 9 with an index out of range.
  static constexpr const char* ARGS_CMD_PRESET_SET_NAME_LENGHT_ZERO_ERROR =
      "You cannot use a zero-length name";
  static constexpr const char* ARGS_CMD_PRESET_SET_NAME_HELP =
      "If you do not specify a name, the default one will be used, it will be created in this form "
      "preset xx. The name length cannot be more than 32 bytes";
  // The range 0 to 9 matches the ten presets that the button can start, see
  // BUTTON_ACTION_FLASH_PRODUCT_COUNT. A change of that number has to reach this text as well.
  static constexpr const char* ARGS_CMD_PRESET_SET_INDEX_HELP =
      "The index at which you want to save the preset. If the index is not specified, it will be "
      "saved to the first free one; if there is none, it will return an error: 0 ... 9";
  static constexpr const char* ARGS_CMD_PRESET_SET_AUTO_HELP =
      "If you specify, the parameters will be selected depending on the chip connected to the "
      "programmer: true";
  // Index and name are joined as 3:'lamp'. The texts for an existing, a cleared and a missing
  // preset use the same form, so a user can follow one preset through the messages.
  static constexpr const char* ARGS_CMD_PRESET_SET_SAVE_OK =
      "Preset setting saved successfully. %d:'%s'";
  // For a preset whose content is already stored, giving its index and name. The next text is for
  // a name that is taken, and gives only the index where it is used.
  static constexpr const char* ARGS_CMD_PRESET_SET_OK_ALREDY =
      "This preset has already been uploaded to %d:'%s'";
  static constexpr const char* ARGS_CMD_PRESET_SET_OK_ALREDY_NAME =
      "Use a different name for the preset, this is already used in %d";
  // Some names are kept from the user; exit code 53 stands for this refusal. The name is shown
  // without quotes here, unlike in the neighbouring texts.
  static constexpr const char* ARGS_CMD_PRESET_SET_ERROR_RESERVED_NAME =
      "This name %s is reserved, use another one";
  // Shown when no free preset is left, in spite of FOUND in the constant's name. It can be avoided
  // by naming an index, which makes the search for a free one unnecessary.
  static constexpr const char* ARGS_CMD_PRESET_SET_FOUND =
      "All your presets are already taken - indicate explicitly or delete";
  static constexpr const char* ARGS_CMD_RESET_PRESET_HELP = "Resets presets";
  static constexpr const char* ARGS_CMD_PRESET_CLEAR_ALL = "All preset were successfully cleared";
  // Used when the name is known. The next text leaves the name out for a preset identified by
  // number alone, which avoids an empty pair of quotes in the message.
  static constexpr const char* ARGS_CMD_PRESET_CLEAR_INDEX_NAME =
      "Preset %d:'%s' successfully cleared";
  static constexpr const char* ARGS_CMD_PRESET_CLEAR_INDEX = "Preset %d successfully cleared";
  static constexpr const char* ARGS_CMD_PRESET_NOT_FOUND_INDEX_NAME = "Preset %d:'%s' not found";
  // For a lookup by name, where there is no index to show. The text above it takes both, index
  // first.
  static constexpr const char* ARGS_CMD_PRESET_NOT_FOUND_NAME = "Preset '%s' not found";
  static constexpr const char* ARGS_CMD_PRESET_ALL_EMPTY = "You don't have more than one preset";

  // logInfo, logReset.
  static constexpr const char* ARGS_CMD_LOG_GET_HELP = "Displays log of the programmer";
  // The two counters of the log: the most entries it can hold and the number it holds now. The
  // difference tells how many runs can still be logged.
  static constexpr const char* ARGS_CMD_LOG_MAX_COUNT = "Max";
  static constexpr const char* ARGS_CMD_LOG_COUNT = "Count";
  static constexpr const char* ARGS_CMD_LOG_RESET_HELP = "Reset the log file in the programmer";
  // The seconds are a double, as in the flashing text: 30.0 is shown as 30.00. It is announced
  // before the wait, so the user does not take the silence for a failure.
  static constexpr const char* ARGS_CMD_LOG_RESET_START =
      "Resetting the log. It might take up to %2.2f seconds";
  static constexpr const char* ARGS_CMD_LOG_RESET_OK =
      "The external memory of the programmer has been successfully cleared";
  static constexpr const char* ARGS_CMD_LOG_GET_OUTPUT_HELP =
      "Path to the file where all output will be saved as a json file";

  // rtcSet, pinoutSet, buttonInfo, buttonSet, configSpeed.
  static constexpr const char* ARGS_CMD_RTC_SET_HELP = "Set time in the programmer to system time";
  // The number is taken as UTC. Someone who passes local time sets the clock wrong by the offset
  // of the time zone, for example one hour.
  static constexpr const char* ARGS_CMD_RTC_SET_TIMESTAMP_HELP =
      "If the option of automatically setting the current time does not suit you, then you can "
      "pass the UTC timestamp yourself as a number";
  static constexpr const char* ARGS_CMD_RTC_SET_OK_LOAD = "The time has been successfully set";
  static constexpr const char* ARGS_CMD_IDC_SET_HELP =
      "Allows you to configure the IDC-10 programmer pinout";
  // Filled with RESET, SWDIO, SWCLK, BTN, N/C.
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_HELP =
      "Format 'dd:text', Can be specified multiple times to assign functions to multiple pins in "
      "one command.\n"
      "%s: Allows you to perform a hard reset of the connected chip, necessary for correct work "
      "with chips via SWD, can be assigned only to one pin\n"
      "%s: Required for SWD to work, can be assigned only to one pin\n"
      "%s: Required for SWD to work, can be assigned only to one pin\n"
      "%s: Pin to connect an external button, can be assigned only to one pin\n"
      "%s: Disabled, can be assigned to multiple pins";
  static constexpr const char* ARGS_CMD_IDC_SET_DEFAULT_HELP =
      "Allows you to reset the IDC-10 programmer pinout settings to factory default";
  // "dd" is the connector position and "text" the name of the action, as in "04:RESET". The colon
  // is the separator; the action names contain none, so the split is unambiguous.
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_USE_TYPE_DD_TXT =
      "Use this format for arguments: dd:text";
  // Filled with the list of names. IDC_ACTION_LIST_SET in QRVProgMessage gives them in the order
  // meant for the user.
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_USE_SUPPORT_ACTION =
      "Use the supported actions - %s";
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_USE_VALID_INDEX =
      "Use the action index from %d to %d";
  // Some positions are fixed: the actions GND, VCC and N/A are marked as not settable in
  // IDC_ACTIONS, so a position that carries one of them cannot be given another function.
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_USE_CHANGE_INDEX =
      "Use only mutable indexes for changing";
  // Follows the unique flag in IDC_ACTIONS: RESET, SWDIO, SWCLK and BTN may stand at one position
  // only, while N/C may be repeated. Giving SWDIO to positions 3 and 5 is therefore refused, N/C
  // to both is not.
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_USE_MULTE =
      "Don't use one action for multiple indexes";
  static constexpr const char* ARGS_CMD_IDC_SET_OPTIONS_OK_LOAD = "Successfully changed the pinout";
  static constexpr const char* ARGS_CMD_IDC_SET_DEFAULT_OK_LOAD =
      "The pinout was successfully resetted to default state";
  static constexpr const char* ARGS_CMD_BUTTONS_HELP =
      "Shows information about the actions assigned to the programmer button";
  static constexpr const char* ARGS_CMD_BUTTON_SET_HELP =
      "Assigns an action to the programmer button";
  // Filled with nothing, chipReboot, chipReboot, flashProduct.
  static constexpr const char* ARGS_CMD_BUTTON_SET_ACTION_HELP =
      "An action that can be assigned to a programmer button\n"
      "%s: Nothing will happen when you press the button\n"
      "%s: Similar to the command %s\n"
      "%s:index|name Allows you to bind a preset by pressing a button";
  // Filled with what is accepted for the button. As the comments of QRVProgMessage say, the
  // refusal repeats the help, so the user sees the valid forms at once.
  static constexpr const char* ARGS_CMD_BUTTON_SET_ACTION_ERROR_USE_HELP = "Use only - %s";
  // The name is looked up among the stored presets, so a preset has to exist before the button can
  // be bound to it. The button stores a number, not the name: preset 3 becomes action code 2 + 3 =
  // 5.
  static constexpr const char* ARGS_CMD_BUTTON_SET_ACTION_ERROR_FOUND_PRESET_HELP =
      "There is no preset with the same name '%s'.";
  static constexpr const char* ARGS_CMD_BUTTON_SET_OK_LOAD =
      "Successfully changed the action for the button";
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_HELP =
      "Set the communication speed with the programmer";
  // This speed applies to the link between tool and programmer; the one below applies to the
  // radio's PTI output. Both lists hold the same three values, but they are separate settings.
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_SAPI_HELP =
      "The speed at which tool communicates with the programmer firmware: 230400, 460800 and "
      "921600";
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_PTI_HELP =
      "The speed at which the radio will output data about received radio packets using PTI port: "
      "230400, 460800 and 921600";
  // A success message although the name ends in HELP. The same goes for the SWD, PTI and UART SWD
  // lines below; each speed has a text of its own, so several changes in one run can be confirmed
  // one by one.
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_SAPI_OK_HELP =
      "SAPI speed changed successfully";
  // Filled with the SWD speed limits.
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_SWD_HELP =
      "The speed of interaction via the SWD protocol with the connected chip via IDC-10: %i to %i";
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_SWD_OK_HELP = "SWD speed changed successfully";
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_PTI_OK_HELP = "PTI speed changed successfully";
  // Filled with the UART flashing speed limits.
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_UART_SWD_HELP =
      "The flashing speed using flashProduct command: to %i to %i";
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_UART_SWD_OK_HELP =
      "UART SWD speed changed successfully";
  // Takes the lower limit first. It suits settings with a continuous range, such as the SWD
  // speeds; SAPI and PTI accept a short list of values, which two limits cannot describe.
  static constexpr const char* ARGS_CMD_CONFIG_SPEED_USE_VALID = "Use speed from %d to %d";

  // update and the maintenance update commands.
  static constexpr const char* ARGS_CMD_DO_NOT_USE_HELP = "Don't use if you don't know what for";
  static constexpr const char* ARGS_CMD_UPDATE_INVALID_TYPE =
      "This type is not suitable for this slot";
  static constexpr const char* ARGS_CMD_UPDATE_HELP =
      "Checks for new version and, if necessary, update this software";
  // With a local list the tool does not have to fetch one, so the messages about the Internet
  // connection and the download concern the other way of getting it.
  static constexpr const char* ARGS_CMD_UPDATE_PROFILE_HELP =
      "Pointer to a local file with update lists";
  static constexpr const char* ARGS_CMD_UPDATE_INTENET_CONNECT_NOT =
      "There is a problem with the Internet connection";
  // Takes the link that failed. It goes with exit code 38, while the text above, for no connection
  // at all, goes with 37; the difference tells the user whether to look at the network or at one
  // file.
  static constexpr const char* ARGS_CMD_UPDATE_INTERNET_FILE_LOAD =
      "Failed to download the file from the link %s";
  // The operating system comes first, the update profile second. The chip version below has the
  // same two quoted places, with the chip's name first.
  static constexpr const char* ARGS_CMD_UPDATE_NOT_SUPPORT_OS =
      "\"%s\" is not included in the list of supported operating systems in this \"%s\" update "
      "profile";
  // Sets the order of an update: the application first, then the firmware, because firmware newer
  // than the application may not be understood by it.
  static constexpr const char* ARGS_CMD_UPDATE_NEW_VERSION_SOFT =
      "Before updating the firmware you need to update the application";
  static constexpr const char* ARGS_CMD_UPDATE_SOFT = "Software";
  static constexpr const char* ARGS_CMD_UPDATE_CHANGELOG = "Changelog";
  static constexpr const char* ARGS_CMD_UPDATE_CHECHUK_NAME = "SHA-256";
  static constexpr const char* ARGS_CMD_UPDATE_NOT_SUPPORT_FINWARE =
      "The current firmware is not supported by this software version";
  static constexpr const char* ARGS_CMD_UPDATE_NOT_SUPPORT_CHIP =
      "\"%s\" is not included in the list of supported chips in this \"%s\" update profile";
  static constexpr const char* ARGS_CMD_UPDATE_SOFTWARE_RELEVANT =
      "Your software is up to date, no updates required.";
  // Without a port only the software can be compared with the list, so this text adds that nothing
  // was said about the firmware. The argument is the option with which the user names the port.
  static constexpr const char* ARGS_CMD_UPDATE_SOFTWARE_RELEVANT_WARNING =
      "To check whether the firmware is up to date, specify the programmer port - '%s'.";
  static constexpr const char* ARGS_CMD_UPDATE_SOFTWARE_AND_FINWARE_RELEVANT =
      "Your software and finware is up to date, no updates required";
  // Losing power while flash is being written can leave the firmware incomplete, so this must be
  // shown before the question below and not after the answer.
  static constexpr const char* ARGS_CMD_UPDATE_WARNING =
      "DO NOT UNPLUG THE POWER DURING THE UPGRADE PROCESS!!!";
  // The first argument is the word that starts the update, the second the word that declines it.
  // They have to be the same words that the input prompt below offers, or the user is asked for an
  // answer that is not accepted.
  static constexpr const char* ARGS_CMD_UPDATE_WARNING_YES_NOT =
      "If you are ready to update the programmer, then enter \"%s\" otherwise \"%s\"";
  // Ends with a blank and without a line break, so the answer is typed on the same line, apart
  // from the bracket. With "YES" and "NO" it reads "Do you want to continue [YES/NO]? ".
  static constexpr const char* ARGS_CMD_UPDATE_WARNING_INPUT = "Do you want to continue [%s/%s]? ";
  // Takes only the size of the slot; the required size is not shown. The update stops at this
  // point, since an image larger than its slot cannot be stored.
  static constexpr const char* ARGS_CMD_UPDATE_SLOT_SIZE =
      "Slot size %d smaller than the required size, update failed";
  static constexpr const char* ARGS_CMD_UPDATE_OK = "%s successfully updated";
  // Tells the user that a component was restored, as distinct from the line above, which reports
  // an update. Both are filled with the component's name.
  static constexpr const char* ARGS_CMD_UPDATE_RESTORE = "%s successfully restored";
  static constexpr const char* ARGS_CMD_UPDATE_ALL_OK = "Everything has been successfully updated";
  // Takes the component's name and then the seconds as a double: "SE" and 12.5 give "Update of SE
  // started, it might take up to 12.50 seconds."
  static constexpr const char* ARGS_CMD_UPDATE_SE_TIME =
      "Update of %s started, it might take up to %2.2f seconds.";

  // radioTest, radioSendPacked, radioStop.
  static constexpr const char* ARGS_CMD_RADIO_TEST_HELP =
      "Allows you to run the radio in different modes";
  static constexpr const char* ARGS_CMD_RADIO_STOP_HELP = "Allows you to stop the radio";
  static constexpr const char* ARGS_CMD_RADIO_MANUAL_HELP =
      "Allows you to send meaningful data while in MODEM mode";
  // The mode names before the colons are literal and have to match the accepted values. PN9 is a
  // pseudo-random sequence that repeats after 2^9 - 1 = 511 bits, which spreads the signal like
  // real data, while B10 is a regular pattern and CARRIER has no modulation.
  static constexpr const char* ARGS_CMD_RADIO_TEST_MODE_HELP =
      "Transmission mode\n"
      "CARRIER: Emit carrier only\n"
      "PN9: Send a polynomial x^9 + x^5 + 1\n"
      "B10: Send 10101010.... sequence\n"
      "PKG: Sends meaningful data from the UUID of the programmer\n"
      "MODEM: Allows you to receive meaningful data through PTI and send";
  // The type selected here decides which channel numbers are valid, see the channel help below:
  // the IEEE 802.15.4 types count from 11, the BLE types from 0.
  static constexpr const char* ARGS_CMD_RADIO_TEST_FREQ_HELP =
      "Modulation type\n"
      "ZIGBEE: IEEE 802.15.4\n"
      "2P4GHZ_ANTDIV_COEX: IEEE 802.15.4\n"
      "2P4GHZ_COEX: IEEE 802.15.4\n"
      "2P4GHZ_ANTDIV: IEEE 802.15.4\n"
      "2P4GHZ: IEEE 802.15.4\n"
      "BLE_CODED_125KBPS: BLE 125 kbps channel (GFSK)\n"
      "BLE_CODED_500KBPS: BLE 500 kbps channel (GFSK)\n"
      "BLE_1MBPS:BLE 1 Mbps channel (8-DPSK)\n"
      "BLE_2MBPS: BLE 2 Mbps channel (DQPSK)";
  // The two ranges come from the radio standards: 11 to 26 are the 16 channels of IEEE 802.15.4 in
  // the 2.4 GHz band, 0 to 39 the 40 channels of BLE. Channel 5 is thus valid for BLE_1MBPS and
  // refused for ZIGBEE.
  static constexpr const char* ARGS_CMD_RADIO_TEST_CHANNEL_HELP =
      "Channel number\n"
      "ZIGBEE, 2P4GHZ_ANTDIV_COEX, 2P4GHZ_COEX, 2P4GHZ_ANTDIV and 2P4GHZ from 11 to 26\n"
      "BLE_CODED_125KBPS, BLE_CODED_500KBPS, BLE_1MBPS and BLE_2MBPS from 0 to 39";
  static constexpr const char* ARGS_CMD_RADIO_TEST_MANUAL_PAKET_HELP =
      "The data packet you wish to send over the radio: hex string";
  // The value is a raw setting, not dBm: going from 90 to 180 does not double the output power.
  // Measured results have to be noted with the raw value that produced them.
  static constexpr const char* ARGS_CMD_RADIO_TEST_POWER_HELP =
      "TX power. Units of measurement (raw) do not linearly affect signal strength from 1 to 180 "
      "(raw)";
  // The upper limit is the largest unsigned 32-bit number, 4294967295 ms, or about 49.7 days.
  // MODEM mode does not use the timeout, so such a test has to be ended with radioStop.
  static constexpr const char* ARGS_CMD_RADIO_TEST_TIMEOUT_HELP =
      "Turn off the test N milliseconds - used in any mode except MODEM from 0 to 4294967295";
  // Unsigned: the upper limit is the largest 32-bit value.
  static constexpr const char* ARGS_CMD_RADIO_TEST_TIMEOUT_USE_VALID =
      "Use a timeout from %u to %u";
  // Takes the lowest and highest channel and then the modulation type, because the limits depend
  // on it: 11, 26 and "ZIGBEE" give "Use a channel from 11 to 26 for "ZIGBEE"".
  static constexpr const char* ARGS_CMD_RADIO_TEST_CHANNEL_USE_VALID =
      "Use a channel from %d to %d for \"%s\"";
  static constexpr const char* ARGS_CMD_RADIO_TEST_POWER_USE_VALID =
      "Use a power from %d to %d for \"%s\"";

  // radioTune.
  static constexpr const char* ARGS_CMD_RADIO_TUNE_HELP =
      "Allows you to tune the radio on your chipo";
  // Here the chip itself cannot be tuned, exit code 57. The next text is for a chip that could be
  // but that this software does not know how to tune, exit code 64; only in that case can a newer
  // tool help.
  static constexpr const char* ARGS_CMD_RADIO_TUNE_CHIP_NOT_SUPPORT_TUNE =
      "Chip '%s' does not support tuning";
  static constexpr const char* ARGS_CMD_RADIO_TUNE_SOFT_NOT_SUPPORT_TUNE =
      "The software does not support tuning for this chip '%s' - Contact Quorvia";
  // About the chosen radio setting and not the chip. It shares exit code 64 with the text above,
  // and the list of valid regions can be shown under it.
  static constexpr const char* ARGS_CMD_RADIO_TUNE_NOT_SUPPORT_FREQ =
      "This %s frequency is not supported";
  // The tuning firmware on the target gave no answer, which exit code 60 describes. It is a
  // separate condition from the programmer not answering, which has code 49.
  static constexpr const char* ARGS_CMD_RADIO_TUNE_FALED_DOESN_ANSWER = "Tune rail not responding";
  // These captions are in lower case, unlike those of the other reports. They are separate from
  // the shared words "CHANNEL" and "POWER" above, so the two spellings do not affect each other.
  static constexpr const char* STRING_RADIO_CAPTION_LEFT_VERSION = "version";
  static constexpr const char* STRING_RADIO_CAPTION_LEFT_BAND = "band";
  static constexpr const char* STRING_RADIO_CAPTION_LEFT_REGION = "region";
  static constexpr const char* STRING_RADIO_CAPTION_LEFT_FREQ = "freq";
  static constexpr const char* STRING_RADIO_CAPTION_LEFT_CHANNNEL = "channel";
  static constexpr const char* STRING_RADIO_CAPTION_LEFT_POWER = "power";

  // webPort.
  static constexpr const char* ARGS_CMD_WEB_PORT_HELP =
      "Allows you to create a computer port through swd pins using a web socket.";
  static constexpr const char* ARGS_CMD_WEB_PORT_IP_PORT_HELP = "Port.";
  static constexpr const char* ARGS_CMD_WEB_PORT_IP_DEVICE_HELP = "Device.";
  static constexpr const char* ARGS_CMD_WEB_PORT_IP_PORT_INCVALID_ARG = "Use a port from %d to %d";
  // The argument is the word below, which gives "To 'stop' in enter: ". The text ends with a blank
  // and no line break, so the input follows on the same line.
  static constexpr const char* ARGS_CMD_WEB_PORT_INPUT = "To '%s' in enter: ";
  // Both shown in the prompt and compared with the input, so the constant should be used in both
  // places; a copy of the word elsewhere would let the two drift apart.
  static constexpr const char* ARGS_CMD_WEB_PORT_INPUT_STOP = "stop";
  static constexpr const char* ARGS_CMD_WEB_PORT_LOCAL_ADDR = "For communication please use: %s";
  // The answer to a web client over the bridge's connection bound.
  static constexpr const char* ARGS_CMD_WEB_PORT_BUSY = "Too many connections, try again later";
  // The answer to a client without the bridge's token, and the page's addresses.
  static constexpr const char* ARGS_CMD_WEB_PORT_TOKEN_REQUIRED =
      "A valid bridge token is required";
  // The address for a browser on the same machine. The address for other computers, below,
  // contains the bridge's key, so whoever gets that line can use the bridge and it should not be
  // copied into logs or reports.
  static constexpr const char* ARGS_CMD_WEB_PORT_PAGE_LOCAL = "Web page on this computer: %s";
  // The bridge could not listen: the address and the system's reason.
  static constexpr const char* ARGS_CMD_WEB_PORT_LISTEN_FAILED = "Cannot listen on %s: %s";
  static constexpr const char* ARGS_CMD_WEB_PORT_PAGE_REMOTE =
      "Web page for other computers (the address holds the bridge's key): %s";

  // list, and device commands run without -d.
  static constexpr const char* ARGS_CMD_LIST_HELP =
      "Lists the serial ports that may be programmers and probes them";
  // Without this option only ports with the programmer's USB identity are listed. A programmer
  // behind another adapter is therefore missing from the normal list and appears with --all.
  static constexpr const char* ARGS_CMD_LIST_ALL_HELP =
      "Every serial port, not only those with the programmer's USB identity";
  // Without the probe the tool cannot know the firmware or whether a programmer answers, so a row
  // can tell only what the system knows about the port.
  static constexpr const char* ARGS_CMD_LIST_NO_PROBE_HELP =
      "Only list the ports, without asking them for board information";
  static constexpr const char* ARGS_CMD_LIST_HOST_HELP =
      "The ports of the web serial bridge at HOST:PORT";
  static constexpr const char* STRING_LIST_CAPTION = "PORTS";
  static constexpr const char* STRING_LIST_CAPTION_PORT = "PORT";
  // The USB serial comes from the port's USB data. It is a different number from the programmer's
  // UUID, which is known only after the programmer has answered.
  static constexpr const char* STRING_LIST_CAPTION_SERIAL = "USB SERIAL";
  static constexpr const char* STRING_LIST_CAPTION_DESCRIPTION = "DESCRIPTION";
  static constexpr const char* STRING_LIST_CAPTION_FIRMWARE = "FIRMWARE";
  static constexpr const char* STRING_LIST_CAPTION_STATE = "STATE";
  // Stands in a cell whose value is not known. It keeps the row complete, since print_row needs
  // one cell for each header and a missing one would shift the following values to the left.
  static constexpr const char* STRING_LIST_NO_VALUE = "-";
  static constexpr const char* STRING_LIST_STATE_READY = "ready";
  // For a port that is taken while the program holding it is not known. The next text names the
  // program and its process id, name first.
  static constexpr const char* STRING_LIST_STATE_IN_USE = "in use";
  // Filled with the holding program and its process id.
  static constexpr const char* STRING_LIST_STATE_IN_USE_BY = "in use by %s (pid %d)";
  // Short states for the table's last column. How to cure a missing permission does not fit in a
  // cell, so it is told in a separate line, STRING_LIST_NO_PERMISSION_FIX.
  static constexpr const char* STRING_LIST_STATE_NO_PERMISSION = "no permission";
  static constexpr const char* STRING_LIST_STATE_NO_ANSWER = "no answer";
  // Filled with the port and the device's group (three times).
  static constexpr const char* STRING_LIST_NO_PERMISSION_FIX =
      "%s: no permission. Add your user to the group \"%s\" (sudo usermod -aG %s \"$USER\", "
      "then log in again) or install the programmer's udev rule";
  // Filled with the setting names QRV_PROG7_VIDPID and QRV_PROG7_PORTS.
  static constexpr const char* STRING_LIST_NONE =
      "No serial port may be a programmer: connect the programmer, set %s to its USB vendor "
      "and product number, name its port in %s, or use --all";
  // Filled with the bridge's address.
  static constexpr const char* STRING_LIST_NONE_BRIDGE =
      "The bridge at %s lists no port that may be a programmer (or does not answer)";
  // Filled with the port and the programmer's UUID.
  static constexpr const char* STRING_USING_PROGRAMMER = "Using programmer %s (UUID %s)";
  // For the search without -d: none answered here, more than one in the next text. The tool does
  // not pick one by itself, because programming the wrong board could not be undone; both cases
  // belong to exit code 1.
  static constexpr const char* STRING_ERROR_NO_PROGRAMMER =
      "No programmer answered. Connect one, or name its port with -d";
  static constexpr const char* STRING_ERROR_SEVERAL_PROGRAMMERS =
      "Several programmers answered. Name the one to use with -d";

  // Why a port could not be used: one line under "Failed to open port" (or
  // under the no-answer message), so the user sees the cause and the fix.
  static constexpr const char* STRING_PORT_REASON_NOT_FOUND =
      "There is no device %s. Run `qrv_prog7 list` to see the programmers of this computer.";
  // Takes three strings: the port, its group, and the group again for the command. "$USER" is not
  // a conversion; it is printed as it stands and replaced by the user's shell when the command is
  // run.
  static constexpr const char* STRING_PORT_REASON_NO_PERMISSION =
      "Permission denied: %s belongs to group \"%s\". Add your user to that group (sudo usermod "
      "-aG %s $USER, then log in again) or install the package's udev rule for the programmer.";
  // Process id first, program name second. STRING_LIST_STATE_IN_USE_BY has them the other way
  // round, so arguments copied from one to the other would pass a number where a string is
  // expected.
  static constexpr const char* STRING_PORT_REASON_IN_USE_BY =
      "The port is in use by process %d (%s).";
  static constexpr const char* STRING_PORT_REASON_IN_USE = "The port is in use by another program.";
  // For a path that exists but is another kind of file, such as a regular file or a directory. A
  // path that does not exist has STRING_PORT_REASON_NOT_FOUND.
  static constexpr const char* STRING_PORT_REASON_NOT_SERIAL = "%s is not a serial device.";
  // The pattern the user gave, then the ports that do exist joined into one string. When there are
  // none, the next text is used instead, since this sentence would end after its colon.
  static constexpr const char* STRING_PORT_REASON_NO_MATCH =
      "No port matches \"%s\". Serial ports of this computer: %s";
  static constexpr const char* STRING_PORT_REASON_NO_MATCH_NO_PORTS =
      "No port matches \"%s\": this computer has no serial ports.";
  // The fallback for causes that have no sentence of their own: it passes on the system's error
  // text. The more specific reasons above are of more use, as they also say what to do.
  static constexpr const char* STRING_PORT_REASON_SYSTEM = "The system reports: %s";
  static constexpr const char* STRING_LIST_BRIDGE_SILENT =
      "No bridge answered at %s. Is `qrv_prog7 webPort` running there?";
  // Takes the bridge's address and the reason of the failed connection. STRING_LIST_BRIDGE_SILENT
  // above has no reason to show and takes the address alone.
  static constexpr const char* STRING_PORT_REASON_BRIDGE_UNREACHABLE =
      "The bridge at %s cannot be reached: %s. Is `qrv_prog7 webPort` running there?";
  // The bridge could be reached but refused the request for lack of its key. Setting the
  // environment variable passes the key without typing it on the command line, where other users
  // of the computer could see it in the process list.
  static constexpr const char* STRING_PORT_REASON_BRIDGE_KEY =
      "The bridge at %s wants its key: set QRV_PROG7_BRIDGE_TOKEN to the key it printed.";
  // The bridge's address comes first, the port on its computer second, as in the next text. Here
  // the bridge answered with a refusal; there it did not answer at all, so the port may not even
  // have been tried.
  static constexpr const char* STRING_PORT_REASON_BRIDGE_REFUSED =
      "The bridge at %s could not open %s.";
  static constexpr const char* STRING_PORT_REASON_BRIDGE_SILENT =
      "The bridge at %s did not answer the request to open %s.";
  // The speeds are passed as one string, for example "230400, 460800, 921600", because their
  // number varies. A single %d could show only one of the speeds tried.
  static constexpr const char* STRING_PORT_REASON_NO_ANSWER =
      "The programmer did not answer at any speed tried: %s baud.";
  // Several programmers at once (-d with a comma-separated list of ports, or "all").
  static constexpr const char* ARGS_COMMON_FAIL_FAST_HELP =
      "With several programmers: stop the others as soon as one fails";
  // A run on several programmers cannot stop at a question for each of them.
  // STRING_GANG_REFUSED_QUESTION refuses such a run and points to this option, which gives one
  // answer for the whole list.
  static constexpr const char* ARGS_CMD_UPDATE_YES_HELP =
      "Answer yes to the update's question (needed for several programmers at once)";
  // The text of the exit code of a run on several programmers of which one or more failed.
  static constexpr const char* STRING_GANG_FAILED = "one or more programmers failed";
  // Filled with the command word.
  static constexpr const char* STRING_GANG_REFUSED_QUESTION =
      "\"%s\" asks a question before it changes the programmer: give --yes to answer it for "
      "every programmer of the list";
  // A service runs until someone stops it, so a run over several ports would not come to an end
  // and have no results to sum up. The command word is filled in; the advice is to name a single
  // port.
  static constexpr const char* STRING_GANG_REFUSED_SERVICE =
      "\"%s\" serves one programmer until it is stopped and cannot run on a list of ports: "
      "name one port with -d";
  // Filled with the text given with -d.
  static constexpr const char* STRING_GANG_REFUSED_EMPTY =
      "The list of ports \"%s\" has an empty entry: separate the ports with single commas";
  // Filled with the port and the system's reason.
  static constexpr const char* STRING_GANG_START_FAILED = "Could not start the run for %s: %s";
  // Filled with the bound in bytes.
  static constexpr const char* STRING_GANG_LINE_TOO_LONG =
      "A line of the programmer's output longer than %zu bytes was left out";
  // The summary table.
  static constexpr const char* STRING_GANG_CAPTION = "PROGRAMMERS";
  // The headers of the summary, one row for each programmer. The port tells where it was
  // connected, the next two columns identify the programmer and the chip by UUID, and the last
  // three tell how the run ended.
  static constexpr const char* STRING_GANG_CAPTION_PORT = "PORT";
  static constexpr const char* STRING_GANG_CAPTION_PROGRAMMER = "PROGRAMMER UUID";
  static constexpr const char* STRING_GANG_CAPTION_CHIP = "CHIP UUID";
  static constexpr const char* STRING_GANG_CAPTION_RESULT = "RESULT";
  // The exit code of one programmer's run. The process as a whole ends with code 70 as soon as one
  // of them failed, so the single causes can be seen only in this column.
  static constexpr const char* STRING_GANG_CAPTION_EXIT = "EXIT CODE";
  static constexpr const char* STRING_GANG_CAPTION_TIME = "TIME";
  // Filled with the seconds a box took.
  static constexpr const char* STRING_GANG_TIME = "%.1f s";
  // Result words for runs without an error text: finished, or stopped before the end, which is
  // what --fail-fast does to the others once one has failed.
  static constexpr const char* STRING_GANG_RESULT_OK = "done";
  static constexpr const char* STRING_GANG_RESULT_STOPPED = "stopped";
  // What a box is doing, in its line while the runs go on.
  static constexpr const char* STRING_GANG_STAGE_STARTING = "starting";
  // A stage shown while other programmers are still working. The reason is not part of it; it
  // stands among that programmer's own messages.
  static constexpr const char* STRING_GANG_STAGE_FAILED = "failed";
  // Filled with STRING_GANG_FAILED, the number of failed programmers, the number of all
  // and their ports.
  static constexpr const char* STRING_GANG_FAILED_COUNT = "%s (%d of %d): %s";
  // Filled with the port: the heading of one programmer's own messages.
  static constexpr const char* STRING_GANG_BOX_HEADING = "=== %s ===";
  // A line of a box's progress without a terminal; filled with the port, the stage and the percent.
  static constexpr const char* STRING_GANG_PIPE_PROGRESS = "%s: %s %d%%";
  // What a box waits for, without a terminal; filled with the port and the text.
  static constexpr const char* STRING_GANG_PIPE_STAGE = "%s: %s";
  // A box's end without a terminal; filled with the port, the result text and the exit code.
  static constexpr const char* STRING_GANG_PIPE_END = "%s: %s (exit code %d)";
  // Under the messages of a failed run.
  static constexpr const char* STRING_DEBUG_LOG_NOTE = "Details are in the debug log %s";
  // The silent update check before a device command ended the run.
  static constexpr const char* STRING_UPDATE_CHECK_FAILED =
      "The update check before \"%s\" failed: %s. To run without it, set "
      "QRV_PROG7_UPDATE_CHECK=0.";
  // Puts a number into words where there is no message to quote: 37 gives "exit code 37", which
  // fits the place of the reason in the text above.
  static constexpr const char* STRING_UPDATE_CHECK_FAILED_CODE = "exit code %d";
  // The production ledger: the `ledger` command and the record every
  // programming run leaves.
  static constexpr const char* ARGS_CMD_LEDGER_HELP =
      "Lists the production ledger: every programmed device, newest first";
  // The three forms serve different readers: the table is for the screen, csv for spreadsheets,
  // and jsonl for programs, which can read one complete object from each line.
  static constexpr const char* ARGS_CMD_LEDGER_FORMAT_HELP =
      "Output form: table, csv or jsonl (one JSON object a line)";
  // The day itself is included, and so is the day given with the next option. Giving the same day
  // for both therefore selects that whole day. Days are counted in UTC, so a run shortly after
  // local midnight may belong to the day before.
  static constexpr const char* ARGS_CMD_LEDGER_SINCE_HELP =
      "Only records started on or after this day (YYYY-MM-DD, UTC)";
  static constexpr const char* ARGS_CMD_LEDGER_UNTIL_HELP =
      "Only records started on or before this day (YYYY-MM-DD, UTC)";
  // Expects the UUID in the form the info command shows, so it can be copied from there. The chip
  // option below filters by the target's UUID, which is a different number.
  static constexpr const char* ARGS_CMD_LEDGER_BOX_HELP =
      "Only records of the programmer with this UUID (as info shows it)";
  static constexpr const char* ARGS_CMD_LEDGER_CHIP_HELP =
      "Only records of the chip with this UUID";
  // Eight groups of five digits and seven dashes make 47 characters. Leading zeros belong to a
  // group: 00042 must not be shortened to 42, or the form is no longer the one described.
  static constexpr const char* ARGS_CMD_LEDGER_DSK_HELP =
      "Only records with this DSK (eight five-digit groups joined by dashes)";
  static constexpr const char* ARGS_CMD_LEDGER_FAILED_HELP = "Only runs that failed";
  static constexpr const char* ARGS_CMD_LEDGER_OUTPUT_HELP =
      "Writes the list to this file instead of showing it";
  // Only entries that are not yet in the ledger are added, so a repeated import does no harm:
  // entries held already are counted in STRING_LEDGER_IMPORTED but not stored twice.
  static constexpr const char* ARGS_CMD_LEDGER_IMPORT_HELP =
      "Adds the entries of the programmer's own production log (-d) that the ledger does not "
      "hold yet";
  static constexpr const char* STRING_LEDGER_CAPTION = "LEDGER";
  static constexpr const char* STRING_LEDGER_COLUMN_ID = "ID";
  // The header names the time zone because the filters by day also count in UTC. A reader
  // comparing with local notes has to add the offset.
  static constexpr const char* STRING_LEDGER_COLUMN_STARTED = "STARTED (UTC)";
  static constexpr const char* STRING_LEDGER_COLUMN_COMMAND = "COMMAND";
  static constexpr const char* STRING_LEDGER_COLUMN_BOX = "BOX";
  static constexpr const char* STRING_LEDGER_COLUMN_CHIP_UUID = "CHIP UUID";
  static constexpr const char* STRING_LEDGER_COLUMN_CHIP = "CHIP";
  static constexpr const char* STRING_LEDGER_COLUMN_DSK = "DSK";
  // The column for the check of the QR code. Its words are "verified" and "MISMATCH" below; the
  // capitals make the bad result stand out in a long list of good ones.
  static constexpr const char* STRING_LEDGER_COLUMN_QR = "QR";
  static constexpr const char* STRING_LEDGER_COLUMN_EXIT = "EXIT";
  static constexpr const char* STRING_LEDGER_COLUMN_SOURCE = "SOURCE";
  // Refers to an earlier record and so is empty for most devices; STRING_LEDGER_NO_VALUE fills
  // such a cell, so that the row keeps one cell for each header.
  static constexpr const char* STRING_LEDGER_COLUMN_DUPLICATE = "DUPLICATE OF";
  static constexpr const char* STRING_LEDGER_QR_VERIFIED = "verified";
  static constexpr const char* STRING_LEDGER_QR_MISMATCH = "MISMATCH";
  static constexpr const char* STRING_LEDGER_NO_VALUE = "-";
  // Filled with the ledger's location and the reason.
  static constexpr const char* STRING_LEDGER_OPEN_FAILED = "The ledger %s cannot be used: %s";
  // The table's layout is made for an 80-column screen and would be hard to read back from a file.
  // Output to a file therefore needs one of the two forms that name or separate their fields.
  static constexpr const char* STRING_LEDGER_TABLE_TO_FILE =
      "A table is for the screen: write the file with --format csv or --format jsonl";
  // Says that recording was switched off on purpose by the environment variable, so a missing
  // record is not mistaken for a failure such as STRING_LEDGER_OPEN_FAILED.
  static constexpr const char* STRING_LEDGER_OFF =
      "The ledger is off (QRV_PROG7_LEDGER=off): nothing is recorded";
  // Filled with the text given.
  static constexpr const char* STRING_LEDGER_BAD_DATE = "Not a day: \"%s\". Use YYYY-MM-DD";
  // Filled with the option name.
  static constexpr const char* STRING_LEDGER_IMPORT_NEEDS_DEVICE =
      "%s reads the programmer's log: name the programmer with -d";
  // Filled with the number added, the number of log entries, the box UUID
  // and the number already held.
  static constexpr const char* STRING_LEDGER_IMPORTED =
      "Added %zu of the %zu log entries of programmer %s to the ledger (%zu held already)";
  // Filled with the ledger's location, the reason and the spool's path.
  static constexpr const char* STRING_LEDGER_SPOOLED =
      "This run could not be recorded in the ledger %s: %s. The record is kept in %s and "
      "written on a later run";
  // Filled with the ledger's location, the reason, the spool's path and the
  // record itself (one JSON line), so that it is never lost.
  static constexpr const char* STRING_LEDGER_LOST =
      "This run could not be recorded in the ledger %s (%s) nor kept in %s. The record: %s";
  // Filled with the number of records and the ledger's location.
  static constexpr const char* STRING_LEDGER_SPOOL_WRITTEN =
      "%zu records kept from earlier runs were written to the ledger %s";
  // Filled with the DSK, the earlier record's id, its chip UUID and start.
  static constexpr const char* STRING_LEDGER_DUPLICATE_DSK =
      "Duplicate DSK %s: ledger record %lld gave it to chip %s on %s";
  // Filled with the chip UUID, the earlier record's id, its DSK and start.
  static constexpr const char* STRING_LEDGER_DUPLICATE_CHIP =
      "Chip %s was recorded before with another DSK: ledger record %lld, DSK %s, on %s";

  // Under the parser's message for an unknown command or option.
  static constexpr const char* STRING_DID_YOU_MEAN = "Did you mean '%s'?";
  // Under the unsupported-frequency message of radioTune.
  static constexpr const char* ARGS_CMD_RADIO_TUNE_VALID_REGIONS = "Valid regions: %s";

  // The driver's own options, valid with every command (the manual page and
  // the shell completions list them).
  static constexpr const char* ARGS_GLOBAL_JSON_HELP =
      "Write JSON Lines events to standard output (also QRV_PROG7_OUTPUT=json)";
  // Works only when it is the sole option on the line, since the tool prints and exits without
  // running a command. The version given this way includes the commit and the build type.
  static constexpr const char* ARGS_GLOBAL_VERSION_HELP =
      "Print the version, commit and build type, and exit (alone on the line)";
  // What each exit code of the tool means, for the manual page (the codes are
  // the NUMBER_ constants of QRVProgMessage; a code missing here has no use).
  struct ExitCodeMeaning {
    // Written as a plain number and not as a NUMBER_ constant: those are defined in
    // QRVProgMessage.h, which includes this header, so including it here would make a circle. A
    // code changed there must be changed here by hand.
    int code;
    // A phrase for the manual page in lower case and without a full stop, so it can follow the
    // number. The pointer may also refer to another constant of this class, as the entry for code
    // 70 does.
    const char* text;
  };
  // Sorted by code: 0 to 10, 25 to 27, 29 to 64 and 70, which makes 11 + 3 + 36 + 1 = 51 entries.
  // The size has to follow when a row is added: a larger list does not compile, while a size that
  // is too large leaves rows with code 0 and a null text. STRING_GANG_FAILED must be declared
  // above the table. Because of the gaps, a code is not its row's index.
  static constexpr std::array<ExitCodeMeaning, 51> EXIT_CODE_MEANINGS = {{
      {0, "the command succeeded"},
      {1, "the serial port could not be opened, or no programmer (or several) was found"},
      {2, "a programmer command returned an error; also a command line that was refused"},
      {3, "the programmer could not reach the target over SWD"},
      {4, "the target chip type was not recognised"},
      {5, "a key or profile field given as a hex string holds other characters"},
      {6, "such a hex string has the wrong length"},
      {7, "no free key slot is left"},
      {8, "not used by any command"},
      {9, "a key, slot or preset index is out of range, or a preset name is too long"},
      {10, "a firmware file could not be read or parsed"},
      {25,
       "the programmer does not offer a needed technology (DSK, RTC, Log, Pinout change, "
       "PRESETS)"},
      {26, "a command that needs options got none"},
      {27, "an argument failed validation"},
      {29, "the target chip is locked"},
      {30, "the target chip family was not recognised"},
      {31, "a data hex string holds characters other than hexadecimal digits"},
      {32, "a data hex string has the wrong length"},
      {33, "an output file could not be saved"},
      {34, "an output directory or file could not be created"},
      {35, "an input file could not be opened"},
      {36, "a needed slot, key, free space, preset or firmware was not found"},
      {37, "the update server could not be reached"},
      {38, "a file could not be downloaded"},
      {39, "a downloaded or given file is not valid"},
      {40, "a local file could not be read"},
      {41, "a signature did not verify"},
      {42, "the update profile does not list this operating system"},
      {43, "the programmer firmware is not supported by this tool version"},
      {44, "the update profile does not list this programmer chip"},
      {45, "not used by any command"},
      {46, "a checksum did not match"},
      {47, "the target could not be unlocked, or is not the chip that was named"},
      {48, "an archive or package could not be unpacked"},
      {49, "the programmer did not answer at any speed"},
      {50, "not used by any command"},
      {51, "a name of length zero was given"},
      {52, "the same object is already stored (presets)"},
      {53, "a reserved name was given"},
      {54, "the programmer firmware is too old for the command"},
      {55, "a data hex string has an odd number of digits"},
      {56, "the target was flashed but the programmer could not write its log"},
      {57, "the target chip does not support crystal tuning"},
      {58, "not used by any command"},
      {59, "not used by any command"},
      {60, "the tuning firmware does not answer"},
      {61, "not used by any command"},
      {62, "an unexpected failure inside the tool (its message names it)"},
      {63, "not used by any command"},
      {64, "this tool does not support tuning for the chip or the chosen radio setting"},
      {70, STRING_GANG_FAILED},
  }};
  // The codes 128 + N.
  static constexpr const char* STRING_EXIT_CODE_SIGNAL =
      "the run was stopped by signal N (SIGHUP 1, SIGINT 2, SIGTERM 15)";

  // Names of the programmer's lock states, by state number.
  static constexpr std::array<const char*, 4> LKTEXT = {"UNLOCKED", "DBG_LOCKED", "APP_UNLOCKED",
                                                        "ERASE_LOCKED"};

  // Texts of the programmer's last-status numbers. Numbers without an entry
  // (23, 28 and every number above 84) have no text: only the number is shown.
  struct StatusText {
    // Holds 32 bits while last_status_text takes 64. The comparison widens this side, so
    // 4294967296 matches nothing; cutting it to 32 bits first would give 0 and report "Success".
    std::uint32_t status;
    // Shown to the user as it stands, so it is not a format: a percent sign in it would need no
    // doubling, and it should be passed as an argument and not as the format itself. Some entries
    // hold characters outside ASCII, so a text can have more bytes than visible characters.
    const char* text;
  };
  // Numbers 0 to 84 without 23 and 28 make 85 - 2 = 83 entries. Because of these gaps the position
  // is not the number: status 24 is at index 23 and status 84 at index 82, so the table must be
  // searched and not indexed. The search returns the first match, so a number entered twice would
  // hide its second text. Status 0 has a text too, which means that a non-null result does not by
  // itself indicate a failure.
  static constexpr std::array<StatusText, 83> ERRCODE_LAST_STATUS_DICT_INT_TO_STR = {{
      {0, "Success"},
      {1, "Invalid argument"},
      {2, "Failed to erase the flash memory"},
      {3, "Failed to write to flash memory"},
      {4, "pkqrv file corrupted"},
      {5, "Chip family does not match"},
      {6, "Must be encrypted"},
      {7, "Slot size is smaller than the image you are trying to store"},
      {8, "Slot type does not match the image type"},
      {9, "The version is lower or the same. Only upgrade to higher versions is supported"},
      {10, "Something unexpected happened"},
      {11, "Command not supported"},
      {12, "Encrypted data must be transmitted in blocks of 16 bytes"},
      {13, "Out of boundary write attempt"},
      {14, "Command out of order"},
      {15, "Failed to decrypt"},
      {16, "SE update failed for some reason"},
      {17, "It looks like the flash died. Contact Quorvia"},
      {18, "Checksum does not match"},
      {19, "Failed to generate key"},
      {20, "No free slots available"},
      {21, "Failed to read flash memory"},
      {22, "Could not find a key suitable for the file you are trying to upload"},
      {24, "Unsupported type in pkqrv"},
      {25, "SPI not configured. Contact Quorvia"},
      {26, "Hardware initialization failure. Contact Quorvia"},
      {27, "Hardware communication failure. Contact Quorvia"},
      {29, "I2C not configured. Contact Quorvia"},
      {30, "The programmer is not connected to the device via SWD"},
      {31, "The connected device does not support SE"},
      {32, "SWD timout"},
      {33, "SWD has encountered a critical error"},
      {34, "SWD has a parity error"},
      {35, "Pins for SWD were not initialized"},
      {36, "The programmer does not support this chip family"},
      {37, "The programmer does not support this type of chip"},
      {38, "The chip is locked. You can't unlock it via SWD"},
      {39, "Flash must be aligned to the page"},
      {40, "Operation timeout"},
      {41, "Flash is locked"},
      {42, "SE communication error"},
      {43, "Failed to send boot RAM message"},
      {44, "Invalid packet from boot RAM"},
      {45, "Invalid data from boot RAM"},
      {46, "Slot type does not match the specified image type"},
      {47, "No lock is not possible for enrypted firmwares"},
      {48, "All images must use the same key"},
      {49, "Pins are not configured correctly"},
      {50, "The bootloader is launched in normal mode"},
      {51, "The programmer is started in normal mode"},
      {52, "The bootloader was launched manually by shorting the pins"},
      {53, "Launched the bootloader manually through the software command"},
      {54, "Reset pin not defined"},
      {55, "Boot RAM attempt to use flash outside of actual access"},
      {56, "Boot RAM failed to write to user data"},
      {57, "Boot RAM failed to clear user data"},
      {58, "Boot RAM failed to write to flash"},
      {59, "Boot RAM could not be locked"},
      {60, "Boot RAM could not write keys"},
      {61, "The specified chip family does not match the connected chip"},
      {62, "The current SE version is lower than the minimal required by the image"},
      {63, "Not enough free space"},
      {64, "Стурутура поиска свободного места переполнена"},
      {65, "Could not find such id"},
      {66, "The specified buffer is too small to read data"},
      {67, "Such an object already exists - you need to delete it first"},
      {68, "Not enough space - delete previously downloaded files"},
      {69, "An attempt was made to write more to a file than was actually opened."},
      {70, "When trying to write, one flash page died - download the file again"},
      {71, "Unsupported compression type"},
      {72, "Failed to initialize uart for boot ram"},
      {73, "Failed attempt to clear all flash memory using boot ram"},
      {74, "No pin selected for this action"},
      {75, "For this action, the pin is already in use by another action, release it first"},
      {76, "Failed to get dma channel"},
      {77,
       "We managed to flash the slot, but the log was not successfully written to flash memory"},
      {78, "The version of tune ram you are trying to use is not current"},
      {79, "The version of the ram component you are trying to use is not current"},
      {80,
       "We went through all the values \u200B\u200Bbut couldn\u2019t find one that fit the "
       "criteria"},
      {81, "We tried all the values \u200B\u200Bbut the resulting value is out of range"},
      {82, "Invalid length of received argument"},
      {83, "For some reason Rail returns an error"},
      {84, "Invalid command sequence"},
  }};
  // Text of a last-status number, or nullptr when the number has none.
  static const char* last_status_text(std::uint64_t status);
};

}  // namespace qrv
