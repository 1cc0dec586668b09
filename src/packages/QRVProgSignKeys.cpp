// Generation of new key material: the Gecko bootloader key set (AES-128 key
// token, ECDSA P-256 key pair in PEM, public key token) and pkqrv key profiles.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/random.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"

namespace qrv {

namespace fs = std::filesystem;

namespace {

using L = QRVProgMessageLanguage;

// The operating system's CSPRNG; false only if it cannot deliver.
bool secureRandom(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Each file replaces its name atomically: a failure half-way never leaves a
// cut-short key next to the old set.
bool writeText(const std::string& path, std::string_view text, mode_t mode) {
  return writeFileAtomic(
             path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode)
      .ok();
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::optional<std::string> bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  if (n <= 0 || !data) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(n));
}

// SEC 1 "EC PRIVATE KEY" PEM text.
std::optional<std::string> privatePem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> enc(
      OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific",
                                    nullptr),
      OSSL_ENCODER_CTX_free);
  if (!bio || !enc || OSSL_ENCODER_CTX_get_num_encoders(enc.get()) == 0 ||
      !OSSL_ENCODER_to_bio(enc.get(), bio.get()))
    return std::nullopt;
  return bioText(bio.get());
}

// SubjectPublicKeyInfo PEM text.
std::optional<std::string> publicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || !PEM_write_bio_PUBKEY(bio.get(), key)) return std::nullopt;
  return bioText(bio.get());
}

// X and Y of the public point, 32 bytes each, big-endian.
std::optional<Bytes> publicXY(EVP_PKEY* key) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  Bytes out(64);
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) &&
            BN_bn2binpad(x, out.data(), 32) == 32 && BN_bn2binpad(y, out.data() + 32, 32) == 32;
  BN_free(x);
  BN_free(y);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

KeyGenResult QRVProgSign::createGblKeySet(const std::string& dir) {
  KeyGenResult r;
  auto save = [&](const char* name, std::string_view text, mode_t mode) {
    std::string path = (fs::path(dir) / name).string();
    if (!writeText(path, text, mode)) {
      r.error = ERROR_INVALID;
      r.error_str = strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, path.c_str());
      return false;
    }
    r.written.push_back(path);
    return true;
  };
  auto generationFailed = [&](const char* name) {
    // Key material that cannot be produced must not leave a partial set
    // looking complete: report the file it was meant for.
    r.error = ERROR_INVALID;
    r.error_str = strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, (fs::path(dir) / name).c_str());
    return r;
  };

  std::array<std::uint8_t, 16> aes{};
  if (!secureRandom(aes.data(), aes.size())) return generationFailed("key_encrypt.key");
  if (!save("key_encrypt.key", gblKeyEncryptText(aes), FILE_MODE_SECRET)) return r;

  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return generationFailed("key_sign.key");
  auto priv = privatePem(key.get());
  if (!priv) return generationFailed("key_sign.key");
  if (!save("key_sign.key", *priv, FILE_MODE_SECRET)) return r;
  auto pub = publicPem(key.get());
  if (!pub) return generationFailed("key_sign.key.pub");
  if (!save("key_sign.key.pub", *pub, FILE_MODE_PUBLIC)) return r;
  auto xy = publicXY(key.get());
  if (!xy) return generationFailed("key_sign.key-tokens.txt");
  ByteView v(*xy);
  save("key_sign.key-tokens.txt", gblSignTokenText(v.subspan(0, 32), v.subspan(32, 32)),
       FILE_MODE_PUBLIC);
  return r;
}

KeyGenResult QRVProgSign::createPkqrvProfile(const std::string& dir) {
  KeyGenResult r;
  std::string path = (fs::path(dir) / "profile_developer.json").string();
  std::array<std::uint8_t, 48> rnd{};
  if (!secureRandom(rnd.data(), rnd.size())) {
    r.error = ERROR_INVALID;
    r.error_str = strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, path.c_str());
    return r;
  }
  nlohmann::ordered_json j;
  j["key"] = toHexUpper(ByteView(rnd).subspan(0, 32));
  j["iv"] = toHexUpper(ByteView(rnd).subspan(32, 16));
  if (!writeText(path, j.dump(1, '\t'), FILE_MODE_SECRET)) {
    r.error = ERROR_INVALID;
    r.error_str = strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, path.c_str());
    return r;
  }
  r.written.push_back(path);
  return r;
}

}  // namespace qrv
