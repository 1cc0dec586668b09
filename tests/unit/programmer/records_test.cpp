/*
 * Feeds hand-built byte replies to the record decoders and compares each decoded field with a
 * literal. Helper functions lay out valid replies at fixed offsets, and the tests then shorten,
 * extend or corrupt them to find the exact length and content rules. The encoders are checked both
 * byte by byte and by decoding their output again, which ties the write and read layouts together.
 * Decoders report a bad reply through an empty optional, except the preset decoder, which also
 * returns an error code. Integers are little-endian unless a test says otherwise.
 */
#include "programmer/Records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "programmer/QRVDeviceSn.h"

namespace qrv {
namespace {

// Stores the low n bytes of v at off, lowest byte first: 0x0103 with n = 4 becomes 03 01 00 00.
// The buffer grows with zeros when the field passes its end and does not shrink, so the helper can
// both patch and append. n must not exceed 8, because a shift by 64 or more is undefined.
void putLe(Bytes& b, std::size_t off, std::uint64_t v, std::size_t n) {
  if (b.size() < off + n) b.resize(off + n, 0);
  for (std::size_t i = 0; i < n; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A board-information reply of `len` bytes with distinct values in every field.
Bytes boardInfo(std::size_t len, std::uint32_t version = 0x00001400,
                std::uint32_t boot_ram = 0x01000000) {
  Bytes b(len, 0);
  // The whole layout is written first and its prefix is copied out at the end, so a truncated
  // reply holds the same values as a long one up to the cut.
  Bytes full(80, 0);
  for (int i = 0; i < 16; ++i) full[i] = static_cast<std::uint8_t>(0xA0 + i);
  putLe(full, 16, 0x0102030405060708ULL, 8);
  putLe(full, 24, version, 4);
  putLe(full, 28, 0x00000103, 4);
  putLe(full, 32, 0x04030201, 4);
  putLe(full, 36, 1700000000, 8);
  putLe(full, 44, 77, 4);
  putLe(full, 48, 0xDEADBEEF, 4);
  full[52] = 2;
  // Fills bytes 53 to 60 with a pattern no assertion expects, so a decoder that read version_boot
  // from here instead of offset 61 would fail.
  putLe(full, 53, 0xFFFFFFFFFFFFFFFFULL, 8);
  putLe(full, 61, 0x00000105, 4);
  putLe(full, 65, boot_ram, 4);
  full[69] = 4;
  full[70] = 3;
  full[71] = 0x05;
  // Bytes 72 to 75 are a second gap of this kind, in front of the SWD status at 76.
  putLe(full, 72, 0x99999999, 4);
  full[76] = 5;
  // Copies at most 80 bytes. In a 90-byte reply the last ten stay zero and stand for trailing data
  // the decoder must tolerate.
  std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(len, full.size())),
            b.begin());
  return b;
}

TEST(BoardInfoRecord, OptionalFieldsAppearOnlyWhenTheReplyReachesThem) {
  struct Case {
    std::size_t len;
    bool boot, boot_ram, family, chip, flags, swd;
  };
  // An optional field counts as present when its last byte has arrived. version_boot occupies
  // bytes 61 to 64, so length 64 leaves it out and length 65 includes it.
  const Case cases[] = {
      {53, false, false, false, false, false, false},
      {61, false, false, false, false, false, false},
      {64, false, false, false, false, false, false},
      {65, true, false, false, false, false, false},
      {69, true, true, false, false, false, false},
      {70, true, true, true, false, false, false},
      {71, true, true, true, true, false, false},
      {72, true, true, true, true, true, false},
      {76, true, true, true, true, true, false},
      {77, true, true, true, true, true, true},
      {90, true, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const auto info = decodeBoardInfo(boardInfo(c.len));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serial.size(), 16u);
    EXPECT_EQ(info->serial[15], 0xAF);
    EXPECT_EQ(info->uuid, 0x0102030405060708ULL);
    EXPECT_EQ(info->version, 0x1400u);
    EXPECT_EQ(info->version_se, 0x103u);
    EXPECT_EQ(info->version_sdk, 0x04030201u);
    EXPECT_EQ(info->timestamp, 1700000000u);
    EXPECT_EQ(info->count_current, 77u);
    EXPECT_EQ(info->crc_key, 0xDEADBEEFu);
    EXPECT_EQ(info->lock_status, 2);
    EXPECT_EQ(info->version_boot.has_value(), c.boot);
    EXPECT_EQ(info->version_boot_ram.has_value(), c.boot_ram);
    EXPECT_EQ(info->family.has_value(), c.family);
    EXPECT_EQ(info->chip.has_value(), c.chip);
    // Flag byte 0x05: data and idc valid, pin not.
    EXPECT_EQ(info->b_user_data_valid, c.flags);
    EXPECT_FALSE(info->b_user_data_pin_valid);
    EXPECT_EQ(info->b_user_data_idc_valid, c.flags);
    EXPECT_EQ(info->swd_status.has_value(), c.swd);
    EXPECT_FALSE(info->bootloader_mode);
    EXPECT_FALSE(info->app_slot_free);
    // Reading an empty optional is undefined, so the value is compared in the rows that expect it.
    if (c.boot) {
      EXPECT_EQ(*info->version_boot, 0x105u);
    }
    if (c.family) {
      EXPECT_EQ(*info->family, 4);
    }
    if (c.chip) {
      EXPECT_EQ(*info->chip, 3);
    }
    if (c.swd) {
      EXPECT_EQ(*info->swd_status, 5);
    }
  }
  // The lock status at offset 52 is the last mandatory byte, which makes 53 the shortest accepted
  // length.
  EXPECT_FALSE(decodeBoardInfo(boardInfo(52)));
  EXPECT_FALSE(decodeBoardInfo(Bytes{}));
}

TEST(BoardInfoRecord, BootloaderModeAndEmptyApplicationSlot) {
  struct Case {
    std::size_t len;
    std::uint32_t version, boot_ram;
    bool bootloader, app_free;
  };
  // Bootloader mode needs version_boot_ram to be present and zero; the application slot is free
  // when version is zero as well. At 68 bytes the field is one byte short, so both flags stay
  // false although every version is zero.
  const Case cases[] = {
      {69, 0, 0, true, true}, {69, 5, 0, true, false},  {69, 0, 1, false, false},
      {77, 0, 0, true, true}, {68, 0, 0, false, false},  // too short for version_boot_ram
  };
  for (const auto& c : cases) {
    const auto info = decodeBoardInfo(boardInfo(c.len, c.version, c.boot_ram));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bootloader_mode, c.bootloader) << c.len << " " << c.version;
    EXPECT_EQ(info->app_slot_free, c.app_free) << c.len << " " << c.version;
  }
}

TEST(InformationRecords, ExactAndMinimumLengthRules) {
  // RTC: exactly 8; pinout: exactly 20; speeds, CRC and SE version: exactly 4.
  EXPECT_EQ(decodeExactLe(Bytes{4, 3, 2, 1, 0, 0, 0, 0}, 8), 0x01020304u);
  for (std::size_t n : {0u, 7u, 9u}) EXPECT_FALSE(decodeExactLe(Bytes(n, 1), 8)) << n;
  EXPECT_FALSE(decodeExactLe(Bytes(18, 0), 20));
  EXPECT_FALSE(decodeExactLe(Bytes(5, 0), 4));
  // The bytes give 0x000E1000, which is 921600.
  EXPECT_EQ(decodeExactLe(Bytes{0x00, 0x10, 0x0E, 0x00}, 4), 921600u);

  // Three 32-bit values take 12 bytes. The thirteenth byte, 0xEE, shows that longer replies are
  // accepted, while 11 bytes are refused.
  const auto storage = decodeStorageInfo(Bytes{0x40, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x10, 0, 0xEE});
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->count_page, 64u);
  EXPECT_EQ(storage->clacter_size, 4096u);
  EXPECT_EQ(storage->storage_base, 0x100000u);
  EXPECT_FALSE(decodeStorageInfo(Bytes(11, 0)));

  // A 32-bit erase count and one status byte make 5 the minimum length.
  const auto page = decodeStoragePageInfo(Bytes{3, 0, 0, 0, 7});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->erase_count, 3u);
  EXPECT_EQ(page->status, 7);
  EXPECT_FALSE(decodeStoragePageInfo(Bytes(4, 0)));
}

TEST(InformationRecords, RadioTestStateMixesByteOrders) {
  const auto s =
      decodeRadioTestState(Bytes{4, 249, 11, 100, 0x00, 0x00, 0x03, 0xE8, 0x10, 0x27, 0x00, 0x00});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mode, 4);
  EXPECT_EQ(s->protocol, 249);
  EXPECT_EQ(s->channel, 11);
  EXPECT_EQ(s->power, 100);
  EXPECT_EQ(s->timout, 1000u);
  EXPECT_EQ(s->timout_count, 10000u);
  EXPECT_FALSE(decodeRadioTestState(Bytes(11, 0)));
}

TEST(InformationRecords, ButtonRecordEntries) {
  // Four 16-bit delays, then the entry size and the entry count, then the entries. Each entry
  // spends two bytes on type and action and the rest on its argument, so size 4 leaves a 2-byte
  // argument and the reply needs 10 + 2 * 4 = 18 bytes.
  Bytes reply = {1,           0, 2, 0,    3,    0, 4,  0,    /*size*/ 4,
                 /*count*/ 2, 0, 2, 0xAA, 0xBB, 1, 11, 0xCC, 0xDD};
  const auto r = decodeButtonRecord(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->delay_debounce, 1);
  EXPECT_EQ(r->delay_free, 4);
  ASSERT_EQ(r->button.size(), 2u);
  EXPECT_EQ(r->button[0].type, 0);
  EXPECT_EQ(r->button[0].action, 2);
  EXPECT_EQ(r->button[0].arg, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(r->button[1].action, 11);

  EXPECT_TRUE(decodeButtonRecord(Bytes{1, 0, 2, 0, 3, 0, 4, 0, 4, 0}));  // no entries
  EXPECT_FALSE(decodeButtonRecord(Bytes(9, 0)));
  // Entries that do not fit in the reply are a length error, not a read past it.
  reply.pop_back();
  EXPECT_FALSE(decodeButtonRecord(reply));
  // The single 1-byte entry does fit in the reply, but an entry cannot hold both type and action
  // in one byte, so the size itself is refused.
  EXPECT_FALSE(decodeButtonRecord(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
}

TEST(InformationRecords, ButtonWriteKeepsTheDelaysAndCarriesOneSingleClick) {
  // Read with two 4-byte entries; written back as one 6-byte entry whose
  // argument is zero, the delays untouched and preceded by the button number.
  const auto read = decodeButtonRecord(
      Bytes{0x34, 0x12, 2, 0, 0xFF, 0xEE, 4, 0, 4, 2, 1, 2, 0xAA, 0xBB, 0, 11, 0xCC, 0xDD});
  ASSERT_TRUE(read);
  const Bytes packet = encodeButtonRecord(0, singleClickButton(*read, 5));
  // After the button number and the eight delay bytes come size 6, count 1, type 0, action 5 and
  // four zero argument bytes. The delays use unusual values such as 0x1234 so that a swapped or
  // defaulted byte would show.
  EXPECT_EQ(packet, (Bytes{0, 0x34, 0x12, 2, 0, 0xFF, 0xEE, 4, 0, 6, 1, 0, 5, 0, 0, 0, 0}));
  // The written record reads back as what was meant.
  const auto back = decodeButtonRecord(ByteView(packet).subspan(1));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->button.size(), 1u);
  EXPECT_EQ(back->button[0].action, 5);
  EXPECT_EQ(back->delay_single_click, 2);
}

TEST(InformationRecords, PinoutActionsAndChangePairs) {
  Bytes record(PINOUT_RECORD_SIZE, 0);
  // Each position takes two bytes, the pin first and the action second. The action is i % 9, so
  // position 9 wraps to 0, as expected below.
  for (std::size_t i = 0; i < PINOUT_POSITIONS; ++i) {
    record[2 * i] = static_cast<std::uint8_t>(0x10 * i + 1);  // port B, pin i
    record[2 * i + 1] = static_cast<std::uint8_t>(i % 9);
  }
  const auto actions = pinoutActions(record);
  EXPECT_EQ(actions[0], 0);
  EXPECT_EQ(actions[4], 4);
  EXPECT_EQ(actions[9], 0);
  const PinoutChange changes[] = {{3, 3}, {9, 8}};
  // Each change is sent as a position byte followed by an action byte, in the order given.
  EXPECT_EQ(encodePinoutChanges(changes), (Bytes{3, 3, 9, 8}));
}

TEST(StorageRecords, IndexMaskEntriesAndRange) {
  // A 32-bit base and one further byte precede the mask. The 0xEE in that fifth byte produces no
  // entries, so it is not part of the mask, and with no mask bytes max equals min.
  const auto empty = decodeIndexMask(Bytes{8, 0, 0, 0, 0xEE});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->min, 8u);
  EXPECT_EQ(empty->max, 8u);
  EXPECT_TRUE(empty->entries().empty());
  EXPECT_FALSE(empty->firstFree());

  // Each mask byte adds eight indexes, lowest bit first: 0xFF sets 0 to 7, and 0x81 sets 8 and 15.
  // Entries are relative to min, and the first clear bit is 9. max lies one past the last index,
  // 0x10 + 16.
  const auto m = decodeIndexMask(Bytes{0x10, 0, 0, 0, 0, 0xFF, 0x81});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->max, 0x10u + 16);
  EXPECT_EQ(m->entries(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 15}));
  EXPECT_EQ(m->firstFree(), 9u);
  EXPECT_FALSE(decodeIndexMask(Bytes(4, 0)));

  const auto key = decodeKeyRecord(Bytes{0x78, 0x56, 0x34, 0x12, 1});
  ASSERT_TRUE(key);
  EXPECT_EQ(key->crc32, 0x12345678u);
  EXPECT_EQ(key->type, 1);
  EXPECT_FALSE(decodeKeyRecord(Bytes(4, 0)));
}

// Builds the 80-byte header that the storage file and programmer slot replies share. The name
// field spans bytes 20 to 51; a shorter name is left padded with zeros, and a longer one is cut so
// that it cannot run into the type byte at 53.
Bytes packageHeader(std::uint8_t family, std::uint8_t chip, const std::string& name) {
  Bytes h(80, 0);
  putLe(h, 8, 4096, 4);
  putLe(h, 12, 1700000000, 8);
  std::memcpy(h.data() + 20, name.data(), std::min<std::size_t>(name.size(), 32));
  h[53] = 3;
  h[54] = 7;
  putLe(h, 55, 0x01020A03, 4);
  h[59] = chip;
  h[60] = family;
  putLe(h, 61, 0x00010203, 4);
  return h;
}

TEST(StorageRecords, StorageFileRecord) {
  // The explicit length 12 keeps the three zero bytes in the string; the decoded name must come
  // back without them.
  Bytes reply = packageHeader(4, 3, std::string("app.pkqrv\0\0\0", 12));
  putLe(reply, 80, 8192, 4);
  putLe(reply, 84, 0xCAFEBABE, 4);
  putLe(reply, 88, 0xFFFFFFFE, 4);
  // Extends the record from 92 bytes to 94, the shortest accepted length, as the shortened reply
  // at the end of this block shows.
  reply.resize(94, 0);
  const auto r = decodeStorageFileRecord(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fw_size, 4096u);
  EXPECT_EQ(r->timestamp, 1700000000u);
  EXPECT_EQ(r->filename, "app.pkqrv");
  EXPECT_EQ(r->type, 3);
  EXPECT_EQ(r->pkqrvObj, 7);
  EXPECT_EQ(r->version, 0x01020A03u);
  EXPECT_EQ(r->family, 4);
  EXPECT_EQ(r->chip, 3);
  EXPECT_EQ(r->se_version, 0x10203u);
  EXPECT_EQ(r->size_hex, 8192u);
  EXPECT_EQ(r->crc32_hex, 0xCAFEBABEu);
  EXPECT_EQ(r->index_key, 0xFFFFFFFEu);
  reply.pop_back();
  EXPECT_FALSE(decodeStorageFileRecord(reply));

  // Old encoding (chip 0): code 7 names family 4, chip 3; non-ASCII bytes dropped.
  Bytes old = packageHeader(7, 0, "a\xC3\xA9pp");
  old.resize(94, 0);
  const auto o = decodeStorageFileRecord(old);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->family, 4);
  EXPECT_EQ(o->chip, 3);
  EXPECT_EQ(o->filename, "app");
}

TEST(StorageRecords, ProgrammerSlotRecord) {
  // Thirteen bytes of status, address, size and one more 32-bit value precede the package header,
  // so header offsets shift by 13: the version moves from 55 to 68.
  Bytes reply = {1};
  putLe(reply, 1, 0x00040000, 4);
  putLe(reply, 5, 0x00020000, 4);
  putLe(reply, 9, 0x11111111, 4);
  const Bytes header = packageHeader(2, 1, "prog.pkqrv");
  reply.insert(reply.end(), header.begin(), header.end());
  ASSERT_EQ(reply.size(), 93u);
  auto r = decodeProgrammerSlotRecord(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->address, 0x40000u);
  EXPECT_EQ(r->size, 0x20000u);
  EXPECT_EQ(r->filename, "prog.pkqrv");
  EXPECT_EQ(r->version, 0x01020A03u);
  EXPECT_EQ(r->family, 2);
  EXPECT_EQ(r->chip, 1);
  EXPECT_FALSE(r->index_key);
  reply.push_back(9);
  // The index key is an optional trailing byte at offset 93. It is absent from the 93-byte reply
  // and present once one more byte is added.
  EXPECT_EQ(decodeProgrammerSlotRecord(reply)->index_key, 9);
  // The minimum is 13 + 65 = 78 bytes, which reaches the end of the 32-bit header field at offset
  // 61. The rest of the header may be missing.
  EXPECT_TRUE(decodeProgrammerSlotRecord(Bytes(reply.begin(), reply.begin() + 78)));
  EXPECT_FALSE(decodeProgrammerSlotRecord(Bytes(reply.begin(), reply.begin() + 77)));
}

TEST(StorageRecords, LogCountAndFreeBytes) {
  const auto c = decodeLogCount(Bytes{5, 0, 0, 0, 0, 1, 0, 0});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count_log, 5u);
  EXPECT_EQ(c->max_log, 256u);
  // The log count must be exactly 8 bytes, whereas the free-bytes reply below needs at least 8 and
  // ignores what follows.
  EXPECT_FALSE(decodeLogCount(Bytes(9, 0)));
  EXPECT_EQ(decodeFreeBytes(Bytes{0, 0, 1, 0, 0, 0, 0, 0, 0xFF})->free_bytes, 65536u);
  EXPECT_FALSE(decodeFreeBytes(Bytes(7, 0)));
}

// Builds a 55-byte entry, or 71 bytes with the 16-byte DSK. The fields must be added in offset
// order, because push_back appends at the current end and the DSK has to start at 55.
Bytes logEntry(bool with_dsk, std::uint32_t crc_se, std::uint32_t crc_key, bool zero_dsk) {
  Bytes e = {4, 3, 1};
  for (int i = 0; i < 16; ++i) e.push_back(static_cast<std::uint8_t>(i + 1));
  putLe(e, 19, 0x1122334455667788ULL, 8);
  putLe(e, 27, 0xA, 4);
  putLe(e, 31, 0xB, 4);
  putLe(e, 35, 0xC, 4);
  putLe(e, 39, 0xD, 4);
  putLe(e, 43, crc_se, 4);
  putLe(e, 47, 0xF, 4);
  putLe(e, 51, crc_key, 4);
  if (with_dsk) {
    for (int i = 0; i < 16; ++i) e.push_back(zero_dsk ? 0 : static_cast<std::uint8_t>(0x50 + i));
  }
  return e;
}

TEST(StorageRecords, LogEntryOptionalFieldsAndLengths) {
  auto e = decodeLogEntry(logEntry(true, 0xE, 0x77, false), true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->family, 4);
  EXPECT_EQ(e->chip, 3);
  EXPECT_TRUE(e->lock);
  EXPECT_EQ(e->serial.size(), 16u);
  EXPECT_EQ(e->uuid, 0x1122334455667788ULL);
  EXPECT_EQ(e->version_boot, 0xDu);
  EXPECT_EQ(e->crc_se, 0xEu);
  EXPECT_EQ(e->version_se, 0xFu);
  EXPECT_EQ(e->crc_key, 0x77u);
  ASSERT_TRUE(e->dsk);
  EXPECT_EQ((*e->dsk)[0], 0x50);

  // Zero means absent for these fields. The helper still writes 0xF as version_se, so its absence
  // here follows from crc_se being zero. A DSK of sixteen zero bytes is treated as missing too.
  e = decodeLogEntry(logEntry(true, 0, 0, true), true);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->crc_se);
  EXPECT_FALSE(e->version_se);
  EXPECT_FALSE(e->crc_key);
  EXPECT_FALSE(e->dsk);

  EXPECT_TRUE(decodeLogEntry(logEntry(false, 1, 1, false), false));
  EXPECT_FALSE(decodeLogEntry(logEntry(true, 1, 1, false), false));  // 71 bytes without "DSK"
  // The length must agree with the flag in both directions: 55 bytes are refused when a DSK is
  // announced.
  EXPECT_FALSE(decodeLogEntry(logEntry(false, 1, 1, false), true));
}

// A 236-byte preset reply for a family (user data of that family's size).
Bytes preset(std::uint8_t family, std::uint8_t dsk, const std::string& name, bool bad_crc = false) {
  Bytes p(236, 0);
  p[0] = family;
  p[1] = 2;
  putLe(p, 2, 0x10, 4);
  putLe(p, 6, 0x11, 4);
  putLe(p, 10, 0x12, 4);
  putLe(p, 14, 0x10 + 255, 4);
  putLe(p, 18, 0x10 + 255, 4);
  p[22] = 1;
  p[23] = dsk;
  const std::size_t u = (family == 1 || family == 3 || family == 5) ? 124 : 60;
  for (std::size_t i = 0; i < u; ++i) p[28 + i] = static_cast<std::uint8_t>(i * 3);
  // The checksum covers the user data alone, without header or padding. Flipping one bit
  // afterwards damages the stored CRC and leaves the data intact.
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, p.data() + 28, static_cast<uInt>(u)));
  if (bad_crc) crc ^= 1;
  putLe(p, 28 + u, crc, 4);
  for (std::size_t i = 32 + u; i < 156; ++i) p[i] = 0xFF;
  std::memcpy(p.data() + 204, name.data(), std::min<std::size_t>(name.size(), 32));
  return p;
}

TEST(StorageRecords, PresetRecordDecoding) {
  auto d = decodePresetRecord(3, preset(4, 1, "line A"));
  ASSERT_EQ(d.errcode, PROGERR_OK);
  ASSERT_TRUE(d.record);
  EXPECT_EQ(d.record->index, 3);
  EXPECT_FALSE(d.record->bFree);
  EXPECT_EQ(d.record->family, 4);
  EXPECT_EQ(d.record->chip, 2);
  EXPECT_EQ(d.record->app, 0x11u);
  EXPECT_EQ(d.record->key, 0x10u + 255);
  EXPECT_TRUE(d.record->lock);
  EXPECT_EQ(d.record->dsk, true);
  EXPECT_EQ(d.record->user_data.size(), 60u);
  // The chunks are the raw parts of the request: the first 24 bytes, the user data with its 4-byte
  // CRC (60 + 4 = 64), and the 48 bytes from 156 to 203.
  EXPECT_EQ(d.record->chunk_01.size(), 24u);
  EXPECT_EQ(d.record->chunk_02.size(), 64u);
  EXPECT_EQ(d.record->chunk_03.size(), 48u);
  EXPECT_EQ(d.record->name, "line A");

  // dsk is an optional bool, so a stored 0 is a present false and differs from the empty value
  // checked next.
  EXPECT_EQ(decodePresetRecord(0, preset(4, 0, "x")).record->dsk, false);
  // A family without DSK has no dsk field at all.
  d = decodePresetRecord(0, preset(1, 1, "x"));
  ASSERT_TRUE(d.record);
  EXPECT_FALSE(d.record->dsk);
  EXPECT_EQ(d.record->user_data.size(), 124u);
  // A 32-byte name without terminator is taken whole.
  EXPECT_EQ(decodePresetRecord(0, preset(2, 0, std::string(32, 'N'))).record->name,
            std::string(32, 'N'));

  // An empty reply is not an error: it marks a free preset, and the index comes from the argument
  // because the reply carries none.
  const auto free = decodePresetRecord(9, Bytes{});
  ASSERT_TRUE(free.record);
  EXPECT_TRUE(free.record->bFree);
  EXPECT_EQ(free.record->index, 9);
}

// The request bytes the programmer flashes from, field by field, and the
// preset decoder reading back what the encoder wrote.
TEST(StorageRecords, ProductRequestLayoutAndPresetRoundTrip) {
  ProductRequest r;
  r.family = 4;  // a family with a DSK and 60 bytes of user data
  r.chip = 2;
  r.ram_boot = 0x10 + 22;
  r.app = 0x10;
  r.boot = 0x10 + 20;
  r.key = 0x10 + 21;
  r.se = 0x10 + 255;
  r.lock = false;
  r.dsk = true;
  r.time = 0x5F000000;
  r.user_area = {0x01, 0x02};
  r.user_area.resize(60, 0xFF);
  const auto crc = static_cast<std::uint32_t>(::crc32(0L, r.user_area.data(), 60));
  // The caller supplies the CRC as part of user_area, lowest byte first, which brings it to 64
  // bytes. The encoder copies it as given, as the comparison with bytes 28 to 91 shows.
  for (int i = 0; i < 4; ++i) r.user_area.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));

  const Bytes b = encodeProductRequest(r);
  ASSERT_EQ(b.size(), 204u);
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
  };
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(le32(2), 0x10u + 22);
  EXPECT_EQ(le32(6), 0x10u);
  EXPECT_EQ(le32(10), 0x10u + 20);
  EXPECT_EQ(le32(14), 0x10u + 21);
  EXPECT_EQ(le32(18), 0x10u + 255);
  EXPECT_EQ(b[22], 0);
  EXPECT_EQ(b[23], 1);
  EXPECT_EQ(le32(24), 0x5F000000u);
  EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 92), r.user_area);
  // Unused user-data space is filled with 0xFF, but the 48 bytes after it with zeros, so the two
  // regions are checked separately.
  for (std::size_t i = 92; i < 156; ++i) ASSERT_EQ(b[i], 0xFF) << i;
  for (std::size_t i = 156; i < 204; ++i) ASSERT_EQ(b[i], 0x00) << i;

  const Bytes preset_bytes = encodePresetRequest(r, "line A");
  ASSERT_EQ(preset_bytes.size(), PRESET_RECORD_SIZE);
  // A preset is the unchanged 204-byte request with the name field appended.
  EXPECT_EQ(Bytes(preset_bytes.begin(), preset_bytes.begin() + 204), b);
  const PresetDecode d = decodePresetRecord(5, preset_bytes);
  ASSERT_EQ(d.errcode, PROGERR_OK);
  ASSERT_TRUE(d.record);
  const PresetRecord& p = *d.record;
  EXPECT_EQ(p.family, r.family);
  EXPECT_EQ(p.chip, r.chip);
  EXPECT_EQ(p.program_ram, r.ram_boot);
  EXPECT_EQ(p.app, r.app);
  EXPECT_EQ(p.boot, r.boot);
  EXPECT_EQ(p.key, r.key);
  EXPECT_EQ(p.se, r.se);
  EXPECT_EQ(p.lock, r.lock);
  EXPECT_EQ(p.dsk, r.dsk);
  // The decoder checks the CRC and drops it, so 60 of the 64 bytes come back.
  EXPECT_EQ(p.user_data, Bytes(r.user_area.begin(), r.user_area.begin() + 60));
  EXPECT_EQ(p.name, "line A");
  const ProductRequestChunks c = productRequestChunks(b, r.user_area.size());
  EXPECT_EQ(p.chunk_01, c.chunk_01);
  EXPECT_EQ(p.chunk_02, c.chunk_02);
  EXPECT_EQ(p.chunk_03, c.chunk_03);
  // The time at offset 24 lies just past the first chunk and belongs to none of the three.
  EXPECT_EQ(c.chunk_01, Bytes(b.begin(), b.begin() + 24));
  EXPECT_EQ(c.chunk_02, r.user_area);
  EXPECT_EQ(c.chunk_03, Bytes(48, 0));

  // A name longer than its field is cut to it.
  EXPECT_EQ(decodePresetRecord(0, encodePresetRequest(r, std::string(40, 'N'))).record->name,
            std::string(32, 'N'));
}

TEST(StorageRecords, PresetRecordFailuresInCheckOrder) {
  Bytes unknown_family = preset(4, 0, "x");
  unknown_family[0] = 6;  // no user-data size for family 6
  Bytes short_user = preset(1, 0, "x");
  short_user.resize(100);
  Bytes long_reply = preset(4, 0, "x");
  long_reply.push_back(0);
  // Breaks two rules at once to fix their order. At 200 bytes the user data and CRC, which end at
  // 92, are still complete, so the CRC error is reported before the total length is judged.
  Bytes bad_crc_and_short = preset(4, 0, "x", true);
  bad_crc_and_short.resize(200);

  // Length is checked in stages: 27 bytes miss the fixed 28-byte part, and 100 bytes cannot hold
  // the 124 user bytes of family 1, so both fail before any CRC. One extra byte is found last,
  // after the CRC matched.
  const std::pair<Bytes, std::uint64_t> cases[] = {
      {Bytes(27, 0), ERRCODE_WRONG_DATA_LEN},
      {unknown_family, ERRCODE_WRONG_USER_DATA},
      {short_user, ERRCODE_WRONG_DATA_LEN},
      {preset(4, 0, "x", true), ERRCODE_WRONG_USER_DATA},
      {bad_crc_and_short, ERRCODE_WRONG_USER_DATA},
      {long_reply, ERRCODE_WRONG_DATA_LEN},
  };
  for (const auto& [reply, code] : cases) {
    const auto d = decodePresetRecord(0, reply);
    EXPECT_EQ(d.errcode, code) << reply.size();
    EXPECT_FALSE(d.record);
  }
}

TEST(TargetRecords, ConnectRepliesAndFlashResult) {
  // The code is little-endian and the fifth byte must be exactly 1 to mean supported; a 2 decodes
  // well but reports no support. Lengths other than 5 are refused.
  const auto c = decodeSwdConnect(Bytes{0x77, 0x24, 0xA0, 0x6B, 1});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->icode, 0x6BA02477u);
  EXPECT_TRUE(c->b_support);
  EXPECT_FALSE(decodeSwdConnect(Bytes{0x77, 0x24, 0xA0, 0x6B, 2})->b_support);
  EXPECT_FALSE(decodeSwdConnect(Bytes(4, 0)));
  EXPECT_FALSE(decodeSwdConnect(Bytes(6, 0)));

  EXPECT_TRUE(decodeFamilyConnect(Bytes{4})->b_support);
  EXPECT_EQ(decodeFamilyConnect(Bytes{4})->family, 4);
  // 255 is a well-formed reply that reports no supported family, unlike an empty or 2-byte reply,
  // which does not decode.
  EXPECT_FALSE(decodeFamilyConnect(Bytes{255})->b_support);
  EXPECT_FALSE(decodeFamilyConnect(Bytes{}));
  EXPECT_FALSE(decodeFamilyConnect(Bytes{1, 2}));

  Bytes r(68, 0);
  r[0] = 0x5A;
  putLe(r, 16, 0x0102030405060708ULL, 8);
  putLe(r, 48, 0xABCDEF01, 4);
  r[52] = 0xD5;
  // 52 bytes end with the key CRC at 48. With a DSK, 16 more bytes are required, which makes 68.
  const auto no_dsk = decodeFlashResult(Bytes(r.begin(), r.begin() + 52), false);
  ASSERT_TRUE(no_dsk);
  EXPECT_EQ(no_dsk->serial[0], 0x5A);
  EXPECT_EQ(no_dsk->uuid, 0x0102030405060708ULL);
  EXPECT_EQ(no_dsk->crc_key, 0xABCDEF01u);
  EXPECT_FALSE(no_dsk->dsk);
  const auto dsk = decodeFlashResult(r, true);
  ASSERT_TRUE(dsk && dsk->dsk);
  EXPECT_EQ((*dsk->dsk)[0], 0xD5);
  EXPECT_FALSE(decodeFlashResult(Bytes(51, 0), false));
  EXPECT_FALSE(decodeFlashResult(Bytes(67, 0), true));
}

TEST(Texts, VersionText) {
  // Each byte is printed in decimal from the highest down, padded to two digits: 0x0A becomes 10,
  // and 0x135C ends in 19.92.
  EXPECT_EQ(versionText(0x01020A03), "01.02.10.03");
  EXPECT_EQ(versionText(0x0000135C), "00.00.19.92");
  EXPECT_EQ(versionText(0xFFFFFFFF), "255.255.255.255");
}

TEST(DeviceSerial, FieldsAndCheckByte) {
  // Eight bytes of parent identifier, a 4-byte time stamp, a 3-byte sequence and the check byte.
  // The sequence bytes 39 30 00 give 0x3039, which is 12345.
  Bytes sn = {1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x5E, 0xD0, 0xB2, 0x39, 0x30, 0x00, 0};
  std::uint8_t check = 0xFF;
  // The check byte is the XOR of the first 15 bytes, starting from 0xFF.
  for (int i = 0; i < 15; ++i) check ^= sn[i];
  sn[15] = check;
  const auto m = QRVDeviceSn(sn).getMetadata();
  EXPECT_EQ(m.parent_uuid, 0x0807060504030201ULL);
  EXPECT_EQ(m.time_stamp, 0xB2D05E00u);
  EXPECT_EQ(m.sequence, 12345u);
  EXPECT_EQ(m.crc8, check);
  EXPECT_TRUE(m.is_valid);

  sn[15] ^= 0x01;
  EXPECT_FALSE(QRVDeviceSn(sn).getMetadata().is_valid);
  // Restores the check byte first, so that the next failure comes from the changed data byte
  // alone.
  sn[15] ^= 0x01;
  sn[3] ^= 0x80;
  EXPECT_FALSE(QRVDeviceSn(sn).getMetadata().is_valid);
  // All-zero bytes are checked like any other: 0xFF is the check byte of zeros.
  Bytes zeros(16, 0);
  EXPECT_FALSE(QRVDeviceSn(zeros).getMetadata().is_valid);
  zeros[15] = 0xFF;
  EXPECT_TRUE(QRVDeviceSn(zeros).getMetadata().is_valid);
}

}  // namespace
}  // namespace qrv
