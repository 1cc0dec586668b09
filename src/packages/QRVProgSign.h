#pragma once
// The pkqrv package: byte layout, numbering tables, builder, decoder, signing
// of firmware images and key pairs, extraction, and key file generation.
//
// Everything is static and stateless. No operation prints or ends the
// process: failures come back as records with `error` (ERROR_OK or
// ERROR_INVALID) and `error_str`, the finished catalogue message.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packages/ChipFamilies.h"
#include "packages/PackageBytes.h"

namespace qrv {

// A package key profile: the AES-256 key and the initial counter block.
struct PkqrvProfile {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 16> iv{};
  // CRC-32 of key followed by IV: the key check value a package carries.
  std::uint32_t checkValue() const;
};

using ProductId = std::array<std::uint8_t, 16>;

// Common part of every result record of the package code.
struct SignStatus {
  int error = 0;          // ERROR_OK or ERROR_INVALID
  std::string error_str;  // finished message, empty on success
  bool ok() const { return error == 0; }
};

struct PackageHeaderInfo {
  std::uint32_t version_app = 0;
  std::uint32_t se_version = 0;
  std::uint32_t base_addr = 0;
  std::uint32_t size = 0;
  std::uint64_t timestamp = 0;
  std::string filename;  // header name, NULs removed
  std::uint8_t type = 0;
  std::string type_name;
  std::uint8_t obj = 0;
  std::string obj_name;
  std::uint8_t chip = 0;    // after the old-encoding conversion
  std::uint8_t family = 0;  // after the old-encoding conversion
  std::string chip_name;    // "UNKNOWN" when not in the tables
  std::string family_name;  // "UNKNOWN" when not in the tables
  // The payload: decrypted and decompressed only when extraction was asked for.
  Bytes bin_data;
};

struct Lz4Struct {
  std::uint32_t compressed_len = 0;
  std::uint32_t uncompressed_len = 0;
  std::uint32_t compressed_crc32 = 0;
  std::uint32_t uncompressed_crc32 = 0;
};

// Only the members whose sections were present; all empty without envelope.
struct PackageEnvelopeInfo {
  std::optional<std::string> filename_full_original;
  std::optional<Bytes> filemd5_full_original;
  std::optional<std::uint32_t> aes_key_crcr32;
  std::optional<std::uint32_t> fw_crc32;
  std::optional<Lz4Struct> lz4_struct;
};

struct DecodeResult : SignStatus {
  PackageHeaderInfo header;
  PackageEnvelopeInfo envelope;
  Bytes inner;  // the inner package: header segment onward, as stored
};

// What the decoder is asked to do beyond checking: with `extract` set an
// encrypted payload is decrypted with the profile at `profile` and an LZ4
// payload is decompressed.
struct ExtractRequest {
  bool extract = false;
  std::optional<std::string> profile;
};

struct BuildResult : SignStatus {
  Bytes value;  // the complete package file
};

// Input of the builder (_append_header).
struct PackageMetadata {
  Bytes image;
  std::uint8_t obj = 0;
  std::uint8_t type = 0;
  std::uint32_t base_addr = 0;
  std::string filename;  // base name of the source file
  std::uint32_t version_app = 0;
  std::uint8_t chip = 0;
  std::uint8_t family = 0;
  std::uint32_t se_version = 0;
  std::optional<ProductId> productId;
  std::optional<PkqrvProfile> profile;  // needed only with the AES flag
  Md5Digest file_md5{};
  // Build time in seconds since 1970; the current time when absent.
  std::optional<std::uint64_t> timestamp;
};

struct KeyPairResult : SignStatus {
  Bytes token_encrypt_list;  // 16 bytes
  Bytes token_sign_list;     // 64 bytes: X then Y
  Md5Digest file_md5{};
};

struct FirmwareId {
  std::uint8_t type = 0;
  std::uint32_t version = 0;
  std::optional<ProductId> productId;
};

struct ExtractResult : SignStatus {
  std::vector<std::string> extract_filename_list;  // paths written, in order
};

struct KeyGenResult : SignStatus {
  std::vector<std::string> written;  // paths written, in order
};

using SiTokenMap = std::map<std::string, std::string>;

// The family and chip tables (FAMILIES, FAMILY_*, the chip lookups) come from
// ChipFamilies, which the programmer layer shares without the package code.
class QRVProgSign : public ChipFamilies {
 public:
  static constexpr int ERROR_OK = 0;
  static constexpr int ERROR_INVALID = 1;

  // Envelope.
  static constexpr std::array<std::uint8_t, 14> PKQRV_SIGNATURE_START = {
      0x2E, 0x70, 0x6B, 0x71, 0x72, 0x76, 0x86, 0xCA, 0xD5, 0x22, 0xC5, 0x0C, 0x44, 0x94};
  static constexpr std::size_t PKQRV_SIGNATURE_LEGHT = 64;
  static constexpr std::size_t PKQRV_SIGNATURE_SECTION_SIZE = 6;
  static constexpr std::uint16_t PKQRV_SIGNATURE_SECTION_TYPE_FILENAME = 0;
  static constexpr std::uint16_t PKQRV_SIGNATURE_SECTION_TYPE_FILEMD5 = 1;
  static constexpr std::uint16_t PKQRV_SIGNATURE_SECTION_TYPE_AES_CRC = 2;
  static constexpr std::uint16_t PKQRV_SIGNATURE_SECTION_TYPE_FW_CRC32 = 3;
  static constexpr std::uint16_t PKQRV_SIGNATURE_SECTION_TYPE_LZ4 = 4;

  // Inner package.
  static constexpr std::size_t BLOCK_SIZE = 16;
  static constexpr std::size_t PKQRV_HEADER_SIZE = 5 * 16;
  static constexpr std::size_t HEADER_SEGMENT_SIZE = PKQRV_HEADER_SIZE;
  static constexpr std::size_t PKQRV_HEADER_AES_CTR_SIZE = 2 * 16;
  static constexpr std::size_t AES_CTR_SEGMENT_SIZE = PKQRV_HEADER_AES_CTR_SIZE;
  // Header plus cipher segment: what the programmer receives as metadata.
  static constexpr std::size_t PKQRV_METADATA_SIZE = HEADER_SEGMENT_SIZE + AES_CTR_SEGMENT_SIZE;
  static constexpr std::size_t PROGRAMMER_MAX_FNAME = 31;
  static constexpr std::uint8_t PKQRV_FORMAT_VERSION = 1;
  static constexpr std::size_t CNTR_SIZE = 4;
  static constexpr std::size_t LZ4_PREFIX_SIZE = 13;
  static constexpr std::size_t LZ4_MIN_SIZE_PACK = 7;
  static constexpr std::uint32_t LZ4_MAGIC_NUMBER = 0x184D2204;
  static constexpr std::size_t LZ4K_MIN_COMPRESS = 4;
  static constexpr std::size_t LZ4_MAX_CHANK = 8192;
  static constexpr std::size_t LZ4_MAX_BLOCK = 4 * 1024 * 1024;
  // Images of this many bytes or more are refused.
  static constexpr std::size_t MAX_FW_SIZE = 4 * 1024 * 1024;
  static constexpr std::size_t MINIMAL_FW_SIZE = 256;
  static constexpr std::size_t KEY_IMAGE_SIZE = 88;

  // Package types.
  static constexpr std::uint8_t PKQRV_TYPE_BOOTLOADER = 0;
  static constexpr std::uint8_t PKQRV_TYPE_PROGBOARD = 1;
  static constexpr std::uint8_t PKQRV_TYPE_RAMBOOT = 2;
  static constexpr std::uint8_t PKQRV_TYPE_APP = 3;
  static constexpr std::uint8_t PKQRV_TYPE_KEY = 4;
  static constexpr std::uint8_t PKQRV_TYPE_EXTENSION = 5;
  static constexpr std::uint8_t PKQRV_TYPE_SE = 6;
  static constexpr std::uint8_t PKQRV_TYPE_BOOT_PROGBOARD = 7;
  static constexpr std::uint8_t PKQRV_TYPE_TUNE_RAM = 8;
  static constexpr std::uint8_t PKQRV_TYPE_TUNE = 9;
  static constexpr const char* PKQRV_UNKNOWN_NAME = "UNKNOWN";
  static constexpr const char* PKQRV_TYPE_FREE_NAME = "FREE";

  struct PackageType {
    std::uint8_t value;
    const char* name;
    bool lz4_allowed;
    bool aes_internal;  // encrypted with the programmer's own key
    bool chip_shown;
    bool family_shown;
  };
  static constexpr std::array<PackageType, 10> PKQRV_TYPE_TO_NAME = {{
      {PKQRV_TYPE_BOOTLOADER, "BOOT", true, false, false, true},
      {PKQRV_TYPE_PROGBOARD, "PROGBOARD", true, false, true, true},
      {PKQRV_TYPE_RAMBOOT, "BOOT RAM", true, true, false, true},
      {PKQRV_TYPE_APP, "APP", true, false, true, true},
      {PKQRV_TYPE_KEY, "KEY", false, false, true, true},
      {PKQRV_TYPE_EXTENSION, "EXTENSION", true, false, true, true},
      {PKQRV_TYPE_SE, "SE", false, false, false, false},
      {PKQRV_TYPE_BOOT_PROGBOARD, "BOOT PROG", false, false, false, true},
      {PKQRV_TYPE_TUNE_RAM, "TUNE RAM", true, true, false, true},
      {PKQRV_TYPE_TUNE, "TUNE", true, false, true, true},
  }};

  // Payload format flags.
  static constexpr std::uint8_t PKQRV_OBJ_FORMAT_BIN = 1;
  static constexpr std::uint8_t PKQRV_OBJ_FORMAT_AES_CTR = 2;
  static constexpr std::uint8_t PKQRV_OBJ_FORMAT_LZ4 = 4;
  struct ObjFormat {
    std::uint8_t bit;
    const char* name;
  };
  static constexpr std::array<ObjFormat, 3> PKQRV_NAME_TO_OBJ = {{
      {PKQRV_OBJ_FORMAT_BIN, "BIN"},
      {PKQRV_OBJ_FORMAT_AES_CTR, "AES"},
      {PKQRV_OBJ_FORMAT_LZ4, "LZ4"},
  }};

  // Rows of the key owner table: key check value -> owner name.
  struct KeyOwner {
    std::uint32_t crc32;
    const char* name;
  };
  static const std::vector<KeyOwner> KEYS_MANUFACTURE_LIST;
  // Owner name of a key check value, or no result.
  static std::optional<std::string> keyOwnerName(std::uint32_t check_value);

  // Key file texts (the same that Silicon Labs tools write and read).
  static constexpr const char* GBL_KEY_ENCRYPT_TXT =
      "# Key randomly generated by 'commander ebl keygen'\n"
      "TOKEN_MFG_SECURE_BOOTLOADER_KEY: %s";
  static const char* const GBL_KEY_SING_PUBLIC_TOKEN_TXT;
  static constexpr const char* TOKEN_MFG_SECURE_BOOTLOADER_KEY = "TOKEN_MFG_SECURE_BOOTLOADER_KEY";
  static constexpr const char* MFG_SIGNED_BOOTLOADER_KEY_X = "MFG_SIGNED_BOOTLOADER_KEY_X";
  static constexpr const char* MFG_SIGNED_BOOTLOADER_KEY_Y = "MFG_SIGNED_BOOTLOADER_KEY_Y";
  static std::string gblKeyEncryptText(ByteView key16);
  static std::string gblSignTokenText(ByteView x32, ByteView y32);

  // ---- Tables and lookups ----
  static std::vector<std::string> objDescriptions();
  static std::vector<std::string> objDefault();
  // OR of the named bits; no result when any name is unknown (names are case-sensitive).
  static std::optional<std::uint8_t> _obj_parse(const std::vector<std::string>& names);
  // " BIN AES ..." from the lowest bit up; no result when no known bit is set.
  static std::optional<std::string> obj_parse_int_to_str(std::uint8_t obj);
  // "BIN|AES|LZ4" form, or "N/A".
  static std::string obj_name(std::uint8_t obj);

  static const PackageType* packageType(std::uint8_t type);
  static std::string typeName(std::uint8_t type);  // "UNKNOWN" when not listed
  static bool pkqrv_type_aes_internal(std::uint8_t type);
  static bool pkqrv_type_chip(std::string_view type_name);
  static bool pkqrv_type_family(std::uint8_t type);
  static bool pkqrv_type_family(std::string_view type_name);

  // ---- Byte-level helpers ----
  static Bytes _align_data(Bytes buffer);
  // AES-256 counter mode built on single AES blocks; the counter wraps inside
  // its last 4 bytes. Pads the buffer to 16 first; the same call decrypts.
  static Bytes _encrypt_data(Bytes buffer, const std::array<std::uint8_t, 32>& key,
                             const std::array<std::uint8_t, 16>& iv);

  // The raw block of a single-block LZ4 frame, or no result when the frame is
  // not exactly the kind the builder asks liblz4 for.
  static std::optional<Bytes> _lz4_extract_pack_date(ByteView frame);
  // Largest sequence of an LZ4 block in bytes, or no result when the block
  // does not walk cleanly.
  static std::optional<std::size_t> _lz4_max_chank(ByteView block);
  // Wraps a raw block in a minimal LZ4 frame any frame decoder accepts.
  static Bytes _lz4_create_file(ByteView block);
  // Compresses an image into one LZ4 frame at the highest HC level; empty on failure.
  static Bytes lz4CompressFrame(ByteView image);

  // ---- Builder and decoder ----
  static BuildResult _append_header(const PackageMetadata& md);
  static DecodeResult decoder(ByteView data);
  static DecodeResult _decoder(ByteView data, const ExtractRequest& request);
  static DecodeResult _decoder_pkqrv_ext(ByteView data);
  static DecodeResult _decoder_pkqrv(ByteView inner, const ExtractRequest& request);

  // ---- Signing ----
  static BuildResult sign(const std::string& filename, const std::vector<std::string>& obj_names,
                          const std::optional<std::string>& profile_path,
                          const std::string& chip_name, std::optional<std::uint32_t> base_addr,
                          std::uint32_t se_version);
  static KeyPairResult parseKeyPare(const std::string& encrypt_key_path);
  static std::optional<PkqrvProfile> _parse_json_profile(const std::string& path);
  static std::optional<FirmwareId> _extract_FW(ByteView image, std::uint32_t base_addr);
  // No result when the file cannot be read.
  static std::optional<SiTokenMap> qrv_loadSiTokenFile(const std::string& path);
  static SiTokenMap parseSiTokenText(ByteView bytes);

  // ---- Extraction ----
  // Decodes with extraction and writes the files into output_dir (which must
  // exist). Names taken from the package are reduced to plain file names.
  // Each file replaces its name atomically; key texts are created owner-only.
  // A file that would replace input_path (the package being read) is refused.
  static ExtractResult extract(ByteView data, const std::optional<std::string>& profile_path,
                               const std::string& output_dir, const std::string& input_path = {});
  // The file name a package-supplied name may take inside the output folder:
  // its last path component, or `fallback` when nothing usable is left.
  static std::string safeOutputName(std::string_view name, std::string_view fallback);

  // ---- Key files ----
  // The kinds of key material fileGenKey creates; the first is the default.
  static constexpr const char* KEY_GEN_TYPE_GBL = "GBL";
  static constexpr const char* KEY_GEN_TYPE_PKQRV = "PKQRV";
  static constexpr std::array<const char*, 2> KEY_GEN_TYPES = {KEY_GEN_TYPE_GBL,
                                                               KEY_GEN_TYPE_PKQRV};
  // key_encrypt.key, key_sign.key, key_sign.key.pub, key_sign.key-tokens.txt in dir.
  static KeyGenResult createGblKeySet(const std::string& dir);
  // profile_developer.json in dir.
  static KeyGenResult createPkqrvProfile(const std::string& dir);
};

}  // namespace qrv
