// Writes small valid packages (plain, LZ4, key) into the folder named first on
// the command line: the package fuzzer's seeds, built by the package code
// itself. With a second folder, a slot bundle holding one of them and its
// profile goes there too (the bundle fuzzer's archive seed).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "packages/QRVProgSign.h"
#include "support/ZipWriter.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  using S = qrv::QRVProgSign;
  const auto cf = S::_get_chip_family_str_to_int("EFR32ZG23B020F512IM48");
  if (!cf) return 1;
  struct Seed {
    const char* name;
    std::uint8_t obj;
    std::uint8_t type;
  } seeds[] = {
      {"plain.pkqrv", S::PKQRV_OBJ_FORMAT_BIN, S::PKQRV_TYPE_APP},
      {"lz4.pkqrv", S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_LZ4, S::PKQRV_TYPE_APP},
      {"key.pkqrv", S::PKQRV_OBJ_FORMAT_BIN, S::PKQRV_TYPE_KEY},
  };
  std::string first_package;
  for (const auto& s : seeds) {
    qrv::PackageMetadata md;
    md.image.resize(s.type == S::PKQRV_TYPE_KEY ? S::KEY_IMAGE_SIZE : 300);
    for (std::size_t i = 0; i < md.image.size(); ++i)
      md.image[i] = static_cast<std::uint8_t>(i * 7 / 5);
    md.obj = s.obj;
    md.type = s.type;
    md.base_addr = 0x08006000;
    md.filename = s.type == S::PKQRV_TYPE_KEY ? "k_encrypt.key" : "fw.hex";
    md.chip = cf->chip;
    md.family = cf->family;
    md.version_app = 0x01020304;
    md.timestamp = 1700000000;
    const qrv::BuildResult r = S::_append_header(md);
    if (!r.ok()) {
      std::fprintf(stderr, "%s: %s\n", s.name, r.error_str.c_str());
      return 1;
    }
    std::ofstream(std::string(argv[1]) + "/" + s.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.value.data()),
               static_cast<std::streamsize>(r.value.size()));
    if (first_package.empty()) first_package.assign(r.value.begin(), r.value.end());
  }
  if (argc == 3) {
    // The bundle fuzzer reads an archive when the first byte is even.
    const std::string zip = std::string(argv[2]) + "/bundle.tmp";
    if (!qrv::test::writeZip(zip, {{"profile.json", R"({"files":["plain.pkqrv"],"keys":[]})", {}},
                                   {"plain.pkqrv", first_package, {}}}))
      return 1;
    std::ifstream in(zip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(std::string(argv[2]) + "/seed_archive", std::ios::binary) << '\0' << bytes;
    std::remove(zip.c_str());
  }
  return 0;
}
