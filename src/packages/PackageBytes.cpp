/*
 * Computes MD5 digests with OpenSSL's one-shot EVP call and leaves file reading to
 * readBoundedFile, passing the size limit on.
 */
#include "packages/PackageBytes.h"

#include <openssl/evp.h>

#include "packages/SafeFile.h"

namespace qrv {

Md5Digest md5Of(ByteView data) {
  Md5Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

std::optional<Bytes> readFileBytes(const std::string& path, std::size_t max_size) {
  return readBoundedFile(path, max_size);
}

}  // namespace qrv
