// Key-pair files, token texts and key profiles. The readers take paths, so
// the input is written to files first: the bytes up to the first NUL are the
// key file (and the profile), the rest the token file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFiles.h"
#include "packages/QRVProgSign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qrv::QRVProgSign::parseSiTokenText(qrv::ByteView(data, size));
  std::size_t cut = 0;
  while (cut < size && data[cut] != 0) ++cut;
  const std::string key = qrv::fuzz::scratchFolder() + "/k_encrypt.key";
  const std::string tokens = qrv::fuzz::scratchFolder() + "/k_sign.key-tokens.txt";
  const std::string profile = qrv::fuzz::scratchFolder() + "/profile.json";
  qrv::fuzz::putFile(key, data, cut);
  qrv::fuzz::putFile(tokens, data + std::min(cut + 1, size), size - std::min(cut + 1, size));
  qrv::fuzz::putFile(profile, data, cut);
  qrv::QRVProgSign::parseKeyPare(key);
  qrv::QRVProgSign::_parse_json_profile(profile);
  return 0;
}
