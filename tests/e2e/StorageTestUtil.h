#pragma once
// Fixtures of the key and slot e2e tests: packages built by the project's own
// package code, and key texts sealed for the virtual programmer.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "packages/QRVProgSign.h"
#include "sim/KeyPackage.h"
#include "support/SimFixture.h"

namespace qrv::test {

inline sim::AesKey testKey(unsigned seed) {
  std::mt19937 gen(seed);
  sim::AesKey k;
  for (auto& b : k.key) b = static_cast<std::uint8_t>(gen());
  for (auto& b : k.iv) b = static_cast<std::uint8_t>(gen());
  return k;
}

struct StoredKey {
  sim::AesKey key;
  Bytes sealed;      // the 72-byte package the box receives
  std::string text;  // what keyStore takes
};

// A key package for the fixture's box (for any programmer unless `uuid`).
inline StoredKey sealedKey(SimFixture& sim, unsigned seed,
                           std::uint8_t type = sim::KeyPackage::TYPE_CUSTOM,
                           std::uint64_t uuid = 0) {
  StoredKey k;
  k.key = testKey(seed);
  sim::KeyPackage p;
  p.key = k.key;
  p.type = type;
  p.programmer_uuid = uuid;
  const sim::AesKey internal = sim.state([](sim::BoxState& s) { return s.internal_key; });
  k.sealed = p.seal(internal, seed);
  k.text = sim::keyText(k.sealed, k.key);
  return k;
}

struct PackageSpec {
  std::uint8_t type = QRVProgSign::PKQRV_TYPE_APP;
  std::size_t size = 1000;  // image bytes
  unsigned seed = 1;        // image content
  std::optional<sim::AesKey> key;
  std::uint32_t version = 0x01020304;
  std::string source = "app.hex";
};

inline PackageSpec spec(std::size_t size, unsigned seed = 1,
                        std::optional<sim::AesKey> key = std::nullopt,
                        std::uint8_t type = QRVProgSign::PKQRV_TYPE_APP) {
  PackageSpec s;
  s.size = size;
  s.seed = seed;
  s.key = key;
  s.type = type;
  return s;
}

// Writes the package to `path` and returns its decode result.
inline DecodeResult writePackage(const std::filesystem::path& path, const PackageSpec& spec) {
  PackageMetadata md;
  std::mt19937 gen(spec.seed);
  md.image.resize(spec.size);
  for (auto& b : md.image) b = static_cast<std::uint8_t>(gen());
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = spec.type;
  md.base_addr = 0x08000000;
  md.filename = spec.source;
  md.version_app = spec.version;
  md.family = 4;  // EFR32ZG23
  md.chip = 9;    // EFR32ZG23B020F512IM48
  md.timestamp = 1700000000;
  if (spec.key) {
    md.obj |= QRVProgSign::PKQRV_OBJ_FORMAT_AES_CTR;
    PkqrvProfile p;
    p.key = spec.key->key;
    p.iv = spec.key->iv;
    md.profile = p;
  }
  const BuildResult built = QRVProgSign::_append_header(md);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.value.data()),
             static_cast<std::streamsize>(built.value.size()));
  return QRVProgSign::decoder(built.value);
}

// A package of a stored product, as the production tests build it.
struct Pkg {
  std::uint8_t type;
  std::uint32_t base;
  std::size_t size;
  std::uint32_t version;
  bool lz4 = false;
  bool encrypt = true;
  std::uint32_t se_version = 0;
  Bytes image = {};  // the image itself; random bytes of `size` when empty
};

// Writes the package and returns its plain image.
inline Bytes writePkg(const std::filesystem::path& path, const Pkg& p, const sim::AesKey& key,
                      unsigned seed) {
  PackageMetadata md;
  std::mt19937 gen(seed);
  md.image = p.image;
  if (md.image.empty()) {
    md.image.resize(p.size);
    for (auto& b : md.image) b = static_cast<std::uint8_t>(gen() % 7);  // compressible
  }
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN | (p.lz4 ? QRVProgSign::PKQRV_OBJ_FORMAT_LZ4 : 0);
  md.type = p.type;
  md.base_addr = p.base;
  md.filename = path.filename().string();
  md.version_app = p.version;
  md.se_version = p.se_version;
  md.family = 4;
  md.chip = 9;
  md.timestamp = 1700000000;
  if (p.encrypt) {
    md.obj |= QRVProgSign::PKQRV_OBJ_FORMAT_AES_CTR;
    PkqrvProfile prof;
    prof.key = key.key;
    prof.iv = key.iv;
    md.profile = prof;
  }
  const BuildResult built = QRVProgSign::_append_header(md);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.value.data()),
             static_cast<std::streamsize>(built.value.size()));
  return md.image;
}

}  // namespace qrv::test
