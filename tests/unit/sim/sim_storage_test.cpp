// The box's file storage and key slots, with packages built by the project's
// own package code and stored through the project's own programmer object.

#include <gtest/gtest.h>

#include <random>

#include "SimHarness.h"
#include "packages/QRVProgSign.h"

namespace qrv::sim {
namespace {

using test::Harness;

// Builds packages and keys, sends them to a simulated box and checks the error codes, file records
// and page accounting that come back. makePackage() cuts a package into metadata and payload,
// store() sends the two as open, write and end requests, and loadKey() seals a key for the box and
// puts it in a slot. An encrypted application package is accepted only after a key that fits it
// was loaded, so tests load keys first. Keys come from a seeded generator, so the same seed gives
// the same key again and tests can rebuild one to compare.
AesKey customerKey(unsigned seed) {
  std::mt19937 gen(seed);
  AesKey k;
  for (auto& b : k.key) b = static_cast<std::uint8_t>(gen());
  for (auto& b : k.iv) b = static_cast<std::uint8_t>(gen());
  return k;
}

// The two byte fields are cut from decoded.inner, while decoded also keeps the envelope, whose CRC
// values the tests expect to find in the box's records.
struct Package {
  Bytes metadata;  // first 112 bytes of the inner package
  Bytes payload;
  DecodeResult decoded;
};

// A package of `type` holding `size` bytes of image, sealed with `key` when given.
Package makePackage(std::uint8_t type, std::size_t size, std::optional<AesKey> key = {},
                    std::uint32_t version = 0x01020304) {
  PackageMetadata md;
  md.image.resize(size);
  // The factor 7 is odd, so the bytes 3, 10, 17 and so on run through all 256 values before they
  // repeat.
  for (std::size_t i = 0; i < size; ++i) md.image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = type;
  md.base_addr = 0x08000000;
  md.filename = "app.hex";
  md.version_app = version;
  md.family = 4;
  md.chip = 9;
  if (key) {
    // The flag is added to the BIN format already set, so the object type still says how the
    // content is laid out.
    md.obj |= QRVProgSign::PKQRV_OBJ_FORMAT_AES_CTR;
    PkqrvProfile p;
    p.key = key->key;
    p.iv = key->iv;
    md.profile = p;
  }
  const BuildResult built = QRVProgSign::_append_header(md);
  Package pkg;
  pkg.decoded = QRVProgSign::decoder(built.value);
  const Bytes& inner = pkg.decoded.inner;
  pkg.metadata.assign(inner.begin(), inner.begin() + 112);
  pkg.payload.assign(inner.begin() + 112, inner.end());
  return pkg;
}

// Stores a package the way the host's storage-file upload does; the first
// failed request's result, or the end-of-file result.
SapiResult store(QrvProgrammer& p, std::uint32_t index, const Package& pkg) {
  SapiResult r = p.openFile(index, pkg.metadata);
  if (!r.ok()) return r;
  // 240 is 15 * 16, which fits the box's rule that a piece is a multiple of 16. A 5008-byte
  // payload goes out as 20 full pieces and a last one of 208, or 13 * 16. An empty payload goes
  // straight to the end request.
  for (std::size_t at = 0; at < pkg.payload.size(); at += 240) {
    const std::size_t n = std::min<std::size_t>(240, pkg.payload.size() - at);
    r = p.writeFileData(index, ByteView(pkg.payload).subspan(at, n));
    if (!r.ok()) return r;
  }
  return p.endFile(index);
}

std::uint32_t loadKey(QrvProgrammer& p, std::uint32_t index, const AesKey& key, Harness& h,
                      std::uint64_t bound_to = 0) {
  KeyPackage k;
  k.key = key;
  // A zero bound_to leaves the key tied to no particular programmer. Any other value has to equal
  // the box's uuid, or the box answers 15.
  k.programmer_uuid = bound_to;
  const AesKey internal = h.box().withState([](BoxState& s) { return s.internal_key; });
  return static_cast<std::uint32_t>(p.setKeyIndexInfo(index, k.seal(internal, 99)).errcode);
}

TEST(SimStorage, StoresAPlainPackageAndReportsItsRecord) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  // Taken before the upload, so the checks below depend on the change and not on the factory's
  // storage size.
  const auto free_before = p->getStogareFreeBytes().value->free_bytes;
  const Package pkg = makePackage(QRVProgSign::PKQRV_TYPE_APP, 5000);
  ASSERT_EQ(store(*p, 64 + 3, pkg).errcode, PROGERR_OK);

  const auto mask = p->getStogareFileMask();
  ASSERT_TRUE(mask.value);
  EXPECT_EQ(mask.value->min, 64u);
  // Bits count from file number 64: file 67 is bit 3, so the first byte is 1 << 3 = 0x08. Four
  // bytes cover the 32 file numbers.
  EXPECT_EQ(mask.value->mask, (Bytes{0x08, 0, 0, 0}));
  const auto rec = p->getFileInfo(64 + 3);
  ASSERT_EQ(rec.errcode, PROGERR_OK);
  EXPECT_EQ(rec.slot->crc32_hex, *pkg.decoded.envelope.fw_crc32);
  // A plain package needed no key, and the record shows that with the FREE constant in place of a
  // slot number.
  EXPECT_EQ(rec.slot->index_key, PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE);
  EXPECT_EQ(rec.slot->filename, "app.hex");
  EXPECT_EQ(rec.slot->version, 0x01020304u);
  // 112 + 5008 bytes take two 4 KiB pages.
  EXPECT_EQ(rec.slot->size_hex, 8192u);
  EXPECT_EQ(p->getStogareFreeBytes().value->free_bytes, free_before - 8192);

  ASSERT_EQ(p->clearFile(64 + 3).errcode, PROGERR_OK);
  EXPECT_EQ(p->getStogareFreeBytes().value->free_bytes, free_before);
  // After clearing, the file number is valid but empty, and asking for it gives 65.
  EXPECT_EQ(p->getFileInfo(64 + 3).errcode, 65u);
  const auto page = p->getStogarePageInfo(6);  // the first page after the system and log pages
  ASSERT_TRUE(page.value);
  // Storing and then clearing the file costs the page a single erase.
  EXPECT_EQ(page.value->erase_count, 1u);
  EXPECT_EQ(page.value->status, STORAGE_STATUS_FREE);
}

TEST(SimStorage, FindsTheKeySlotThatDecryptsAPackage) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const AesKey key = customerKey(1);
  const Package pkg = makePackage(QRVProgSign::PKQRV_TYPE_APP, 3000, key);

  const auto refused = store(*p, 64, pkg);
  EXPECT_EQ(refused.errcode, 22u) << "no key that opens it";
  EXPECT_EQ(p->getFileInfo(64).errcode, 65u) << "nothing stored";

  // A key that does not fit sits in a lower slot than the right one, so the box has to pass over
  // it and report 16 + 5 = 21.
  ASSERT_EQ(loadKey(*p, 16 + 0, customerKey(2), h), 0u);
  ASSERT_EQ(loadKey(*p, 16 + 5, key, h), 0u);
  ASSERT_EQ(store(*p, 64, pkg).errcode, PROGERR_OK);
  const auto rec = p->getFileInfo(64);
  ASSERT_TRUE(rec.slot);
  EXPECT_EQ(rec.slot->index_key, 16u + 5);
  EXPECT_EQ(rec.slot->crc32_hex, *pkg.decoded.envelope.fw_crc32) << "CRC of the plain payload";
  const auto k = p->getKeyIndexInfo(16 + 5);
  ASSERT_TRUE(k.value);
  // The check value of the slot's key equals the one in the package's envelope, so key and package
  // can be matched without comparing key bytes.
  EXPECT_EQ(k.value->crc32, *pkg.decoded.envelope.aes_key_crcr32);
}

TEST(SimStorage, ProgrammerKeyedPackagesOpenWithTheInternalKey) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const AesKey internal = h.box().withState([](BoxState& s) { return s.internal_key; });
  ASSERT_EQ(store(*p, 70, makePackage(QRVProgSign::PKQRV_TYPE_RAMBOOT, 1000, internal)).errcode,
            PROGERR_OK);
  EXPECT_EQ(p->getFileInfo(70).slot->index_key, PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER);
  // With a key the box does not hold, this package type is refused with 15, whereas the
  // application package in the test above got 22.
  EXPECT_EQ(
      store(*p, 71, makePackage(QRVProgSign::PKQRV_TYPE_RAMBOOT, 1000, customerKey(3))).errcode,
      15u);
}

TEST(SimStorage, RefusesTransfersOutOfOrderOrOutOfSpace) {
  BoxState s = BoxState::factory();
  s.page_count = 8;  // 2 system + 4 log pages leave two 4 KiB pages for files
  // There is one erase counter per page, so the list has to be resized together with page_count.
  s.erase_counts.assign(8, 0);
  Harness h(std::move(s));
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const Package small = makePackage(QRVProgSign::PKQRV_TYPE_APP, 1000);
  Package damaged = small;
  // One flipped bit leaves the length and the metadata as they were, so the refusal has to come
  // from checking the payload.
  damaged.payload[100] ^= 0x01;
  struct Case {
    const char* what;
    std::function<SapiResult()> request;
    std::uint64_t errcode;
  };
  // The cases share one box and depend on their order. The damaged package must leave file 64 free
  // for the good one, which the case after it then finds taken. Image size 9000 is over the 8192
  // bytes that two pages hold.
  const Case cases[] = {
      {"write before open", [&] { return p->writeFileData(64, Bytes(16, 0)); }, 14},
      {"file number outside the storage", [&] { return p->openFile(64 + 32, small.metadata); }, 65},
      {"payload bigger than the free pages",
       [&] { return p->openFile(64, makePackage(QRVProgSign::PKQRV_TYPE_APP, 9000).metadata); },
       63},
      {"damaged payload", [&] { return store(*p, 64, damaged); }, 4},
      {"good package", [&] { return store(*p, 64, small); }, 0},
      {"same file number again", [&] { return p->openFile(64, small.metadata); }, 67},
      {"piece not a multiple of 16",
       [&] {
         // File 65 stays open after this case. The next one sends 1040 bytes to it, more than the
         // small package has, and the last one tries to end file 66 while 65 is the open file.
         p->openFile(65, small.metadata);
         return p->writeFileData(65, Bytes(15, 0));
       },
       12},
      {"more than announced", [&] { return p->writeFileData(65, Bytes(1024 + 16, 0)); }, 69},
      {"end of another file", [&] { return p->endFile(66); }, 14},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request().errcode, c.errcode) << c.what;
}

TEST(SimKeys, KeyTextIsThePackageFollowedByTheBigEndianCheckValue) {
  const AesKey key = customerKey(7);
  KeyPackage k;
  k.key = key;
  const AesKey internal = BoxState::factory("none").internal_key;
  const Bytes sealed = k.seal(internal, 1234);
  const std::string text = keyText(sealed, key);
  // The sealed package is 72 bytes, or 144 hex digits, and the check value adds 8.
  ASSERT_EQ(text.size(), 152u);
  EXPECT_EQ(text.substr(0, 144), toHexUpper(sealed));
  // The check value runs over the key followed by the iv; the other order would give a different
  // CRC.
  Bytes both(key.key.begin(), key.key.end());
  both.insert(both.end(), key.iv.begin(), key.iv.end());
  char check[9];
  // Padding with zeros keeps the check value at eight digits, and the buffer has room for those
  // and the closing null.
  std::snprintf(check, sizeof check, "%08X", crc32Of(both));
  EXPECT_EQ(text.substr(144), check);
  // The key material does not travel in clear.
  EXPECT_EQ(toHexUpper(sealed).find(toHexUpper(key.key)), std::string::npos);
  auto opened = KeyPackage::open(sealed, internal);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, key);
}

TEST(SimKeys, TheBoxTakesOnlyIntactPackagesMadeForIt) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const std::uint64_t uuid = h.box().withState([](BoxState& s) { return s.uuid; });
  EXPECT_EQ(loadKey(*p, 16, customerKey(1), h, uuid), 0u);
  EXPECT_EQ(loadKey(*p, 17, customerKey(1), h, uuid + 1), 15u) << "made for another programmer";
  KeyPackage k;
  k.key = customerKey(2);
  Bytes sealed = k.seal(h.box().withState([](BoxState& s) { return s.internal_key; }), 5);
  sealed[20] ^= 0x40;
  EXPECT_EQ(p->setKeyIndexInfo(18, sealed).errcode, 15u) << "damaged";
  // The package is still the damaged one, yet the answer is 65 and not 15: the slot number is
  // checked before the content.
  EXPECT_EQ(p->setKeyIndexInfo(16 + 16, sealed).errcode, 65u) << "outside the key slots";
  const auto all = p->getKeyIndexInfoAll();
  ASSERT_TRUE(all.value);
  ASSERT_EQ(all.value->size(), 1u);
  // The list counts slots from 0, while requests count them from 16, so slot 16 appears as index
  // 0. The refused attempts left no entry.
  EXPECT_EQ((*all.value)[0].index, 0u);
  EXPECT_EQ((*all.value)[0].info.crc32, customerKey(1).checkValue());
  EXPECT_EQ((*all.value)[0].info.type, KeyPackage::TYPE_CUSTOM);
  ASSERT_EQ(p->clearKeyIndex(16).errcode, PROGERR_OK);
  // Clearing a slot that is already empty is an error, not a silent success.
  EXPECT_EQ(p->clearKeyIndex(16).errcode, 65u);
}

}  // namespace
}  // namespace qrv::sim
