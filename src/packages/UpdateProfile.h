#pragma once
// The programmer update profile: the maker's signed list of the newest tool,
// SE image, programmer bootloader and programmer application, with the file
// and SHA-256 of each. Readers for the profile, its signature text and the
// verification key, the signature check itself, and the version numbers.
//
// Everything here takes outside bytes and never trusts them: sizes are
// bounded, names that become path segments are checked, and nothing prints.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packages/PackageBytes.h"

struct evp_pkey_st;

namespace qrv {

// Largest profile, signature or firmware file held in memory.
inline constexpr std::size_t UPDATE_DOWNLOAD_MAX_SIZE = 32u * 1024 * 1024;
// Longest text accepted where the profile names a file, a version or a checksum.
inline constexpr std::size_t UPDATE_PROFILE_MAX_NAME = 255;
// Deepest nesting of objects and arrays the profile reader builds (the whole
// document counts as one): the members the update reads lie five deep, the
// rest is room for what a publisher adds.
inline constexpr int UPDATE_PROFILE_MAX_DEPTH = 16;

// "AA.BB.CC.DD" (decimal fields, each taken modulo 256) as AA in bits 31..24
// down to DD in bits 7..0; none for any other text.
std::optional<std::uint32_t> func_argparse_update_version_str_to_int(std::string_view text);
// The four bytes from the most significant down, two decimal digits each,
// joined by "." (0x01020304 gives "01.02.03.04").
std::string func_argparse_update_version_int_to_str(std::uint32_t version);

// True for a text that may stand as one path segment below the profile's
// folder: not empty, not "." or "..", no separator, no control character,
// at most UPDATE_PROFILE_MAX_NAME bytes.
bool isSafeUpdateSegment(std::string_view name);

struct UpdateFile {
  std::string filename;  // a safe segment
  std::string checksum;  // as published; compared exactly with lower-case SHA-256 hex
};

// One published component: its newest version and the files of that version.
struct UpdateComponent {
  std::string version;       // as published (a valid version text)
  std::uint32_t number = 0;  // the same as a number
  std::string changelog;     // a safe segment
  // The files of `version` by operating system, family or chip name; empty
  // when the profile lists none for it.
  std::map<std::string, UpdateFile> files;
};

// An SE image line: one file per version, so the newest one is a single file.
struct UpdateSeComponent {
  std::string version;
  std::uint32_t number = 0;
  std::string changelog;
  std::optional<UpdateFile> file;  // none when the newest version has no file
};

struct UpdateProfile {
  UpdateComponent tool;                         // "qrv_prog7": files by operating system
  std::map<std::string, UpdateSeComponent> se;  // by SE name
  UpdateComponent bootloader;                   // files by family name
  UpdateComponent programmer;                   // files by chip name
};

enum class UpdateProfileError {
  None,
  NotJson,    // the bytes are not a JSON document
  Malformed,  // JSON, but a member used by the update is missing or of the wrong form, or
              // nested deeper than UPDATE_PROFILE_MAX_DEPTH
};

struct UpdateProfileResult {
  std::optional<UpdateProfile> profile;
  UpdateProfileError error = UpdateProfileError::None;
  bool ok() const { return profile.has_value(); }
};

// True when the bytes are one JSON document (what parseUpdateProfile calls
// NotJson is false here). Builds no tree, whatever the nesting or the number
// of members: a profile whose signature is not yet checked costs a few times
// its bytes (the parser's copy of the text it reads), never a tree of them.
bool isJsonDocument(ByteView bytes);

// Reads a profile; members the update does not use are ignored. Builds a tree
// of the document: call it on verified bytes only.
UpdateProfileResult parseUpdateProfile(ByteView bytes);

// Bytes of an ECDSA P-521 signature as raw r || s.
inline constexpr std::size_t UPDATE_SIGNATURE_SIZE = 132;

// The signature text: hexadecimal digits, whitespace allowed between byte
// pairs (and around them). None when it does not read as hexadecimal.
std::optional<Bytes> parseUpdateSignature(ByteView text);

// A P-521 public key for verifying profiles.
struct UpdateKeyDeleter {
  void operator()(evp_pkey_st* key) const;
};
using UpdateKey = std::unique_ptr<evp_pkey_st, UpdateKeyDeleter>;

// Reads a PEM public key; none unless it is an EC key on NIST P-521.
UpdateKey loadUpdateKey(std::string_view pem);

// True when `signature` (raw r || s) is a valid ECDSA signature with SHA-256
// of exactly `message` under `key`. Any other signature length is invalid.
bool verifyUpdateSignature(const UpdateKey& key, ByteView message, ByteView signature);

// Lower-case hexadecimal SHA-256 of the bytes (64 digits).
std::string sha256Hex(ByteView data);

}  // namespace qrv
