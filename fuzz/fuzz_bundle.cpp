// Slot bundles: the first byte picks what the rest is. Even: a whole archive,
// unpacked (with a small bound) and its profile read. Odd: a profile.json
// alone, read from a private folder, which reaches the profile rules far
// more often than random archives do.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "packages/SlotBundle.h"

namespace {

constexpr std::uint64_t kUuid = 0x51C0FFEE00012345;
constexpr std::uint64_t kMaxUnpacked = 4u * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    const std::string archive = qrv::fuzz::scratchFolder() + "/bundle.zip";
    qrv::fuzz::putFile(archive, data + 1, size - 1);
    (void)qrv::isZipArchive(archive);
    const auto unpacked = qrv::unpackBundle(archive, kMaxUnpacked);
    if (unpacked.ok() && unpacked.bundle) (void)qrv::readBundleProfile(*unpacked.bundle, kUuid);
    return 0;
  }
  const std::filesystem::path root = qrv::fuzz::scratchFolder() + "/profile";
  std::filesystem::create_directories(root);
  qrv::fuzz::putFile((root / qrv::BUNDLE_PROFILE_NAME).string(), data + 1, size - 1);
  // The bundle object removes the folder when it goes.
  const qrv::UnpackedBundle bundle(root);
  const auto profile = qrv::readBundleProfile(bundle, kUuid);
  if (profile.ok() && profile.files)
    for (const auto& name : *profile.files) (void)bundle.member(name);
  return 0;
}
