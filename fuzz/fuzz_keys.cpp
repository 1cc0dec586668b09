// Key-pair files, token texts and key profiles. The readers take paths, so
// the input is written to files first: the bytes up to the first NUL are the
// key file (and the profile), the rest the token file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "packages/QRVProgSign.h"

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    std::string tmpl = "/tmp/qrv_fuzz_keys_XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

void put(const std::string& path, const std::uint8_t* p, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qrv::QRVProgSign::parseSiTokenText(qrv::ByteView(data, size));
  std::size_t cut = 0;
  while (cut < size && data[cut] != 0) ++cut;
  const std::string key = folder() + "/k_encrypt.key";
  const std::string tokens = folder() + "/k_sign.key-tokens.txt";
  const std::string profile = folder() + "/profile.json";
  put(key, data, cut);
  put(tokens, data + std::min(cut + 1, size), size - std::min(cut + 1, size));
  put(profile, data, cut);
  qrv::QRVProgSign::parseKeyPare(key);
  qrv::QRVProgSign::_parse_json_profile(profile);
  return 0;
}
