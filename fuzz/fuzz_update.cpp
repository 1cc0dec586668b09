// The update profile, its signature text, the verification key and version
// texts, all read from outside bytes. A profile that reads must only name
// files that stay in its folder, with versions that read back to its numbers.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packages/UpdateProfile.h"

namespace {

// One key for the whole run: verification must refuse every fuzzed signature.
const qrv::UpdateKey& fixedKey() {
  static const qrv::UpdateKey key = [] {
    EVP_PKEY* pair = EVP_EC_gen("P-521");
    BIO* bio = BIO_new(BIO_s_mem());
    if (!pair || !bio || PEM_write_bio_PUBKEY(bio, pair) != 1) std::abort();
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    qrv::UpdateKey k = qrv::loadUpdateKey(std::string_view(data, static_cast<std::size_t>(n)));
    BIO_free(bio);
    EVP_PKEY_free(pair);
    if (!k) std::abort();
    return k;
  }();
  return key;
}

void check(bool condition) {
  if (!condition) std::abort();
}

template <class Component>
void checkHead(const Component& c) {
  check(qrv::isSafeUpdateSegment(c.changelog));
  check(qrv::func_argparse_update_version_str_to_int(c.version) == c.number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qrv::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const qrv::UpdateProfileResult r = qrv::parseUpdateProfile(bytes);
  // The check made before the signature agrees with the reader on what is JSON.
  check(qrv::isJsonDocument(bytes) == (r.error != qrv::UpdateProfileError::NotJson));
  if (r.ok()) {
    const qrv::UpdateProfile& p = *r.profile;
    for (const auto* c : {&p.tool, &p.bootloader, &p.programmer}) {
      checkHead(*c);
      for (const auto& [name, file] : c->files) check(qrv::isSafeUpdateSegment(file.filename));
    }
    for (const auto& [name, se] : p.se) {
      checkHead(se);
      if (se.file) check(qrv::isSafeUpdateSegment(se.file->filename));
    }
  }

  if (const auto sig = qrv::parseUpdateSignature(bytes))
    check(!qrv::verifyUpdateSignature(fixedKey(), bytes, *sig));
  qrv::loadUpdateKey(text);
  if (const auto v = qrv::func_argparse_update_version_str_to_int(text))
    check(qrv::func_argparse_update_version_str_to_int(
              qrv::func_argparse_update_version_int_to_str(*v)) == v);
  qrv::isSafeUpdateSegment(text);
  return 0;
}
