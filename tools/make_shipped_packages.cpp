// Build step: writes the firmware packages that ship beside the tool, one RAM
// bootloader and one radio tuning firmware per chip family, with the
// project's own package code.
//
//   make_shipped_packages <out-dir> <ram-bootloader-version> <tune-version> <identity>
//
// Versions are AA.BB.CC.DD; the identity is the 32-character text the tuning
// firmware answers its probe with.

#include <cstdio>
#include <filesystem>
#include <string>

#include "packages/ChipFamilies.h"
#include "packages/PackageBytes.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/ShippedFirmware.h"

namespace {

using qrv::QRVProgSign;
namespace fs = std::filesystem;

// A fixed build time keeps the packages the same from build to build.
constexpr std::uint64_t kBuildTime = 1767225600;  // 2026-01-01

bool parseVersion(const std::string& text, std::uint32_t& out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  out = a << 24 | b << 16 | c << 8 | d;
  return true;
}

bool writePackage(const fs::path& path, qrv::PackageMetadata md) {
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.filename = path.filename().string();
  // One package serves the whole family; the header names its first chip.
  md.chip = 1;
  md.timestamp = kBuildTime;
  md.file_md5 = qrv::md5Of(md.image);
  const auto built = QRVProgSign::_append_header(md);
  if (!built.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), built.error_str.c_str());
    return false;
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!qrv::writeFileAtomic(path.string(), built.value).ok()) {
    std::fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t ram_version = 0, tune_version = 0;
  if (argc != 5 || !parseVersion(argv[2], ram_version) || !parseVersion(argv[3], tune_version)) {
    std::fprintf(stderr, "usage: %s <out-dir> <ram-bootloader-version> <tune-version> <identity>\n",
                 argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const std::string identity = argv[4];
  for (const auto& family : qrv::ChipFamilies::FAMILIES) {
    qrv::PackageMetadata ram;
    ram.type = QRVProgSign::PKQRV_TYPE_RAMBOOT;
    ram.base_addr = qrv::shipped::kRamBootloaderBase;
    ram.version_app = ram_version;
    ram.family = family.value;
    ram.image = qrv::shipped::ramBootloaderImage(ram_version, family.value);
    if (!writePackage(out / qrv::shipped::ramBootloaderRelativePath(family.name, ram_version), ram))
      return 1;

    qrv::PackageMetadata tune;
    tune.type = QRVProgSign::PKQRV_TYPE_TUNE;
    tune.base_addr = qrv::shipped::mainFlashBase(family.value);
    tune.version_app = tune_version;
    tune.family = family.value;
    tune.image = qrv::shipped::tuneRailImage(identity, tune_version, family.value);
    if (tune.image.empty()) {
      std::fprintf(stderr, "the identity must be 32 printable ASCII characters: \"%s\"\n",
                   identity.c_str());
      return 2;
    }
    if (!writePackage(out / qrv::shipped::tuneRailRelativePath(family.name), tune)) return 1;
  }
  return 0;
}
