#pragma once
// A slot bundle: a ZIP archive holding "profile.json" and the packages it
// names. The archive is untrusted input, so it is unpacked into a private
// folder (mkdtemp under $TMPDIR, else the system default) that is removed
// with the bundle object, and every name is kept inside that folder: entries
// that are absolute, climb with "..", are links, or whose declared sizes add
// up past a bound are refused before anything is written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/QRVProgSign.h"
#include "packages/StoragePackage.h"

namespace qrv {

// Largest total of the uncompressed entry sizes: many times the storage of
// any programmer, small enough that an archive cannot fill the disk.
inline constexpr std::uint64_t BUNDLE_MAX_UNPACKED_BYTES = 64ull * 1024 * 1024;
// Largest number of entries an archive may hold.
inline constexpr std::uint64_t BUNDLE_MAX_ENTRIES = 4096;
inline constexpr const char* BUNDLE_PROFILE_NAME = "profile.json";
// Largest profile read: key texts and file names for many programmers fit
// many times over; a larger one reads as invalid, before it is parsed.
inline constexpr std::size_t BUNDLE_MAX_PROFILE_BYTES = 1024 * 1024;

// The file starts with a ZIP signature (a local file header, or the end
// record of an empty archive), whatever its name.
bool isZipArchive(const std::string& path);

// An entry or profile name that stays inside the archive root: not empty,
// not absolute, no ".." part (either slash separates parts), no NUL.
bool isSafeMemberName(std::string_view name);

class UnpackedBundle {
 public:
  explicit UnpackedBundle(std::filesystem::path root) : root_(std::move(root)) {}
  // Removes the folder and everything in it.
  ~UnpackedBundle();
  UnpackedBundle(const UnpackedBundle&) = delete;
  UnpackedBundle& operator=(const UnpackedBundle&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the member of that name lies; none when the name would leave the root.
  std::optional<std::filesystem::path> member(std::string_view name) const;

 private:
  std::filesystem::path root_;
};

struct BundleUnpackResult : SignStatus {
  std::unique_ptr<UnpackedBundle> bundle;
};

// Unpacks the whole archive; any refusal or read failure gives
// "Failed to unpack file %s" with the archive path, and leaves no folder behind.
BundleUnpackResult unpackBundle(const std::string& archive_path,
                                std::uint64_t max_unpacked = BUNDLE_MAX_UNPACKED_BYTES);

enum class BundleProfileError {
  None,
  ProfileMissing,  // no regular file "profile.json" at the root
  ProfileInvalid,  // not a JSON object
  KeyLength,       // a key text of another length (or not a string)
  KeyHex,          // a key text with a non-hexadecimal character
  FilesInvalid,    // "files" is not an array of strings
};

struct BundleProfile : SignStatus {
  BundleProfileError kind = BundleProfileError::None;
  // Keys for this programmer first, then those for any programmer; exact
  // duplicates of the package bytes dropped, the first kept.
  std::vector<KeyText> keys;
  std::optional<std::vector<std::string>> files;
};

// The 16 lower-case hex digits that name a programmer's own member.
std::string bundleUuidMember(std::uint64_t uuid);

// Reads and checks the bundle's profile for the programmer with `uuid`.
BundleProfile readBundleProfile(const UnpackedBundle& bundle, std::uint64_t uuid);

}  // namespace qrv
