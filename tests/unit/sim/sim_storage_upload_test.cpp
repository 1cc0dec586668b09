// The host's storage-file upload against the box: the page table, the free
// bytes and the file records tell the same story after every change.

#include <gtest/gtest.h>

#include "SimHarness.h"
#include "packages/QRVProgSign.h"
#include "packages/StoragePackage.h"
#include "programmer/StorageUpload.h"

namespace qrv::sim {
namespace {

using test::Harness;

struct Cut {
  Bytes metadata, payload;
};

Cut cutPackage(std::size_t size, unsigned seed) {
  PackageMetadata md;
  md.image.resize(size);
  for (std::size_t i = 0; i < size; ++i) md.image[i] = static_cast<std::uint8_t>(i * seed + 1);
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = QRVProgSign::PKQRV_TYPE_APP;
  md.family = 4;
  md.chip = 9;
  md.filename = "app.hex";
  const DecodeResult d = QRVProgSign::decoder(QRVProgSign::_append_header(md).value);
  return {Bytes(d.inner.begin(), d.inner.begin() + PACKAGE_METADATA_SIZE),
          Bytes(d.inner.begin() + PACKAGE_METADATA_SIZE, d.inner.end())};
}

// Free pages times the page size equals the free bytes, and the file pages
// add up to the stored files' sizes.
void expectConsistent(QrvProgrammer& p) {
  const auto info = p.getStogareInfo();
  ASSERT_TRUE(info.value);
  std::uint64_t free_pages = 0, file_pages = 0;
  for (std::uint32_t page = 0; page < info.value->count_page; ++page) {
    const auto st = p.getStogarePageInfo(page);
    ASSERT_TRUE(st.value) << page;
    if (st.value->status == STORAGE_STATUS_FREE) ++free_pages;
    if (st.value->status == STORAGE_STATUS_FILE || st.value->status == STORAGE_STATUS_PARTIALLY)
      ++file_pages;
  }
  const auto files = p.getStogareFileInfoAll();
  ASSERT_TRUE(files.value);
  std::uint64_t stored = 0;
  for (const auto& f : files.value->md) stored += f.info.size_hex;
  EXPECT_EQ(free_pages * info.value->clacter_size, p.getStogareFreeBytes().value->free_bytes);
  EXPECT_EQ(file_pages * info.value->clacter_size, stored);
}

TEST(SimStorageUpload, PagesFreeBytesAndRecordsAgree) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  expectConsistent(*p);
  const Cut a = cutPackage(10000, 3), b = cutPackage(241 * 16, 5);
  int last_percent = -1;
  const UploadEventSink sink = [&](const UploadEvent& e) { last_percent = e.percent(); };
  ASSERT_TRUE(uploadStorageFile(*p, 64, a.metadata, a.payload, sink).ok());
  EXPECT_EQ(last_percent, 100);
  ASSERT_TRUE(uploadStorageFile(*p, 66, b.metadata, b.payload).ok());
  expectConsistent(*p);
  const auto rec = p->getFileInfo(66);
  ASSERT_TRUE(rec.slot);
  EXPECT_EQ(rec.slot->fw_size, b.payload.size());

  ASSERT_EQ(p->clearFile(64).errcode, PROGERR_OK);
  expectConsistent(*p);
  // The freed pages are used again.
  ASSERT_TRUE(uploadStorageFile(*p, 65, a.metadata, a.payload).ok());
  expectConsistent(*p);
}

}  // namespace
}  // namespace qrv::sim
