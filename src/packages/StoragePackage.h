#pragma once
// What the storage commands make of their inputs before anything is sent to
// the programmer: a package file cut into the metadata and the payload that
// the programmer receives, and a key package text split into the opaque
// package and its check value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packages/QRVProgSign.h"

namespace qrv {

// Bytes of the inner package the programmer receives when a file is opened:
// the header segment and the cipher segment, as stored.
inline constexpr std::size_t PACKAGE_METADATA_SIZE = 112;

struct PreparedPackage : SignStatus {
  DecodeResult decoded;
  Bytes metadata;  // PACKAGE_METADATA_SIZE bytes
  Bytes payload;   // the rest of the inner package; its length counts against free space
};

// Reads and decodes the package at `path`; with `required_type` the package
// must be of that type. Failures carry "Failed to open and read from file %s",
// the decoder's message, or "This type is not suitable for this slot".
PreparedPackage preparePackage(const std::string& path,
                               std::optional<std::uint8_t> required_type = std::nullopt);

// The check value of the key that must be loaded for the programmer to open
// the package: its AES key check, unless none or its type is one the
// programmer's own key opens.
std::optional<std::uint32_t> loadedKeyNeeded(const PreparedPackage& package);
// The same for package bytes already in memory (a download): the decoder's
// message or the type message on failure.
PreparedPackage preparePackageBytes(ByteView bytes,
                                    std::optional<std::uint8_t> required_type = std::nullopt);

// Hex digits of a key package text: the 72-byte package and the 4-byte check value.
inline constexpr std::size_t KEY_PACKAGE_SIZE = 72;
inline constexpr std::size_t KEY_TEXT_LENGTH = 2 * (KEY_PACKAGE_SIZE + 4);

struct KeyText {
  Bytes package;            // KEY_PACKAGE_SIZE bytes, opaque to the host
  std::uint32_t check = 0;  // the last 4 bytes, big-endian
};

enum class KeyTextError { WrongLength, NotHex };

// A key text of exactly KEY_TEXT_LENGTH hexadecimal digits, either case
// (the length is tested first).
struct KeyTextResult {
  std::optional<KeyText> key;
  KeyTextError error = KeyTextError::WrongLength;  // meaningful without `key`
};
KeyTextResult parseKeyText(std::string_view text);

}  // namespace qrv
