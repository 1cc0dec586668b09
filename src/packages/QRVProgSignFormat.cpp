// Building and decoding the package bytes: envelope, header segment, cipher
// segment and payload.

#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"
#include "packages/SignFailure.h"

namespace qrv {

namespace {

using L = QRVProgMessageLanguage;
using S = QRVProgSign;

// Writes and reads the package layout: an envelope of typed sections, a header segment, then a
// cipher segment with the payload. Building works from the inside out, and each checksum or length
// is stored only after the bytes it covers are final. Decoding goes the other way: _decoder has
// _decoder_pkqrv_ext remove the envelope, then gives the inner bytes to _decoder_pkqrv, which
// checks the header, decrypts and unpacks. Field offsets are plain numbers on both sides and must
// be changed in pairs.
std::string asciiOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  return out;
}

// Text as stored in a package: non-ASCII bytes dropped, NULs removed.
std::string readName(ByteView bytes) {
  // NULs are removed wherever they stand, which strips the padding of fixed-width fields.
  std::string out;
  for (std::uint8_t b : bytes)
    if (b != 0 && b < 0x80) out.push_back(static_cast<char>(b));
  return out;
}

// A section is a 2-byte type, a 4-byte length and the data, so 4 bytes of data take 10 in the
// package. _decoder_pkqrv_ext walks the sections by these lengths.
void appendSection(Bytes& out, std::uint16_t type, ByteView data) {
  appendLe(out, type, 2);
  appendLe(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
}

std::uint64_t nowSeconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// Assembles the package in the order payload, header, cipher segment, envelope. Later parts use
// checksums and sizes of earlier ones, so the steps cannot be swapped.
BuildResult QRVProgSign::_append_header(const PackageMetadata& md) {
  Bytes payload;
  std::optional<Lz4Struct> lz4;
  if (md.obj & PKQRV_OBJ_FORMAT_LZ4) {
    const PackageType* t = packageType(md.type);
    // Only a type that is listed as unfit for LZ4 is refused; a type without a table entry passes.
    if (t && !t->lz4_allowed) return fail<BuildResult>(L::ARGS_CMD_SIGN_LZ4_TYPE_INVALID);
    Lz4Struct s;
    s.uncompressed_len = static_cast<std::uint32_t>(md.image.size());
    s.uncompressed_crc32 = crc32Of(md.image);
    // A failed compression returns an empty frame, which the extraction rejects, so one check
    // covers both. Data that does not shrink, or that needs more than one 4 MB block, also ends in
    // this error.
    auto block = _lz4_extract_pack_date(lz4CompressFrame(md.image));
    if (!block) return fail<BuildResult>(L::ARGS_CMD_SIGN_LZ4_CREATE_FAIL);
    s.compressed_len = static_cast<std::uint32_t>(block->size());
    s.compressed_crc32 = crc32Of(*block);
    auto largest = _lz4_max_chank(*block);
    // A block that does not walk cannot come from a conforming compressor:
    // report it as a packing failure.
    if (!largest) return fail<BuildResult>(L::ARGS_CMD_SIGN_LZ4_CREATE_FAIL);
    // The largest single sequence, counted in compressed bytes, must stay within the limit even
    // when the block as a whole is fine.
    if (*largest > LZ4_MAX_CHANK) return fail<BuildResult>(L::ARGS_CMD_SIGN_LZ4_CHANK_FAIL);
    payload.reserve(LZ4_PREFIX_SIZE + block->size() + BLOCK_SIZE);
    // The prefix is 4 + 4 + 4 + 1 = 13 bytes. Its last byte must be 0, which the decoder checks at
    // index 12.
    appendLe(payload, s.compressed_len, 4);
    appendLe(payload, s.uncompressed_len, 4);
    appendLe(payload, s.uncompressed_crc32, 4);
    payload.push_back(0);  // continuation byte
    payload.insert(payload.end(), block->begin(), block->end());
    lz4 = s;
  } else {
    payload = md.image;
  }
  // Padding comes after compression, so the stored payload size and the firmware checksum both
  // include the padding bytes.
  payload = _align_data(std::move(payload));
  const std::uint32_t fw_crc32 = crc32Of(payload);

  // Header segment.
  Bytes header(HEADER_SEGMENT_SIZE, 0);
  writeLe(header, 4, md.base_addr, 4);
  writeLe(header, 8, payload.size(), 4);
  // A timestamp given by the caller replaces the clock, which makes the output repeatable.
  writeLe(header, 12, md.timestamp.value_or(nowSeconds()), 8);
  std::string name = asciiOnly(md.filename);
  // The fixed field holds a shortened name; the envelope section further down stores it in full.
  if (name.size() > PROGRAMMER_MAX_FNAME) name.resize(PROGRAMMER_MAX_FNAME);
  std::copy(name.begin(), name.end(), header.begin() + 20);  // NUL-padded to 32
  header[52] = PKQRV_FORMAT_VERSION;
  header[53] = md.type;
  header[54] = md.obj;
  writeLe(header, 55, md.version_app, 4);
  header[59] = md.chip;
  header[60] = md.family;
  writeLe(header, 61, md.se_version, 4);
  // The checksum covers the header from offset 4 to its end, so every field has to be written
  // before this line.
  const std::uint32_t header_crc = crc32Of(ByteView(header).subspan(4));
  writeLe(header, 0, header_crc, 4);

  // Cipher segment followed by the payload.
  Bytes segment(AES_CTR_SEGMENT_SIZE, 0);
  // Repeating the header checksum inside the cipher segment ties the payload to this header: a
  // segment from another package fails the comparison on decoding.
  writeLe(segment, 4, header_crc, 4);
  // Without a product id these bytes stay zero.
  if (md.productId) std::copy(md.productId->begin(), md.productId->end(), segment.begin() + 8);
  segment.insert(segment.end(), payload.begin(), payload.end());
  // Covers everything after itself, including the repeated header checksum and the payload, so it
  // is written last.
  writeLe(segment, 0, crc32Of(ByteView(segment).subspan(4)), 4);

  std::optional<std::uint32_t> key_check;
  if (md.obj & PKQRV_OBJ_FORMAT_AES_CTR) {
    if (!md.profile) return fail<BuildResult>(L::STRING_ERROR_FILE_PROFILE_NONE);
    std::size_t plain_size = segment.size();
    // The segment's own checksum is encrypted too. A wrong key on extraction therefore shows up as
    // a checksum mismatch.
    segment = _encrypt_data(std::move(segment), md.profile->key, md.profile->iv);
    // The transform returns an empty buffer on failure and a longer one if it had to pad; either
    // would break the layout, so any change in size is an error.
    if (segment.size() != plain_size) return fail<BuildResult>(L::ARGS_CMD_SIGN_LZ4_CREATE_FAIL);
    key_check = md.profile->checkValue();
  }

  // Envelope.
  Bytes sections;
  std::uint16_t count = 0;
  if (lz4) {
    Bytes d;
    // This order differs from the payload prefix: both lengths come first, then the compressed and
    // the uncompressed checksum. The decoder fills Lz4Struct in the same order.
    appendLe(d, lz4->compressed_len, 4);
    appendLe(d, lz4->uncompressed_len, 4);
    appendLe(d, lz4->compressed_crc32, 4);
    appendLe(d, lz4->uncompressed_crc32, 4);
    appendSection(sections, PKQRV_SIGNATURE_SECTION_TYPE_LZ4, d);
    ++count;
  }
  if (key_check) {
    Bytes d;
    appendLe(d, *key_check, 4);
    appendSection(sections, PKQRV_SIGNATURE_SECTION_TYPE_AES_CRC, d);
    ++count;
  }
  {
    // This section is always written, and its checksum belongs to the payload before encryption.
    Bytes d;
    appendLe(d, fw_crc32, 4);
    appendSection(sections, PKQRV_SIGNATURE_SECTION_TYPE_FW_CRC32, d);
    ++count;
  }
  std::string full_name = asciiOnly(md.filename);
  appendSection(sections, PKQRV_SIGNATURE_SECTION_TYPE_FILENAME, view(full_name));
  ++count;
  appendSection(sections, PKQRV_SIGNATURE_SECTION_TYPE_FILEMD5, md.file_md5);
  ++count;

  BuildResult r;
  Bytes& out = r.value;
  out.reserve(PKQRV_SIGNATURE_LEGHT + sections.size() + header.size() + segment.size());
  // The fixed part starts as zeros and is patched in place as the offsets become known.
  out.assign(PKQRV_SIGNATURE_LEGHT, 0);
  std::copy(PKQRV_SIGNATURE_START.begin(), PKQRV_SIGNATURE_START.end(), out.begin());
  writeLe(out, 30, PKQRV_SIGNATURE_LEGHT, 2);
  writeLe(out, 32, count, 2);
  out.insert(out.end(), sections.begin(), sections.end());
  // At this moment the size is the offset where the header segment will begin, so this must run
  // before the header is appended.
  writeLe(out, 34, out.size(), 4);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), segment.begin(), segment.end());
  // The total length has to be stored before the digest, which covers it.
  writeLe(out, 38, out.size(), 4);
  // The digest takes bytes 30 to the end and is stored at 14 to 29, outside its own range. The
  // start marker is not covered.
  Md5Digest digest = md5Of(ByteView(out).subspan(30));
  std::copy(digest.begin(), digest.end(), out.begin() + 14);
  return r;
}

DecodeResult QRVProgSign::decoder(ByteView data) {
  return _decoder(data, ExtractRequest{});
}

DecodeResult QRVProgSign::_decoder(ByteView data, const ExtractRequest& request) {
  DecodeResult env = _decoder_pkqrv_ext(data);
  if (!env.ok()) return env;
  // env owns the inner bytes during this call. The second decoder builds a fresh result, so the
  // envelope is moved across afterwards.
  DecodeResult r = _decoder_pkqrv(env.inner, request);
  if (!r.ok()) return r;
  r.envelope = std::move(env.envelope);
  return r;
}

// Data that is too short or lacks the start marker is not an error: it is passed on whole as a
// bare inner package with an empty envelope.
DecodeResult QRVProgSign::_decoder_pkqrv_ext(ByteView data) {
  DecodeResult r;
  if (data.size() < PKQRV_SIGNATURE_LEGHT ||
      !std::equal(PKQRV_SIGNATURE_START.begin(), PKQRV_SIGNATURE_START.end(), data.begin())) {
    r.inner.assign(data.begin(), data.end());
    return r;
  }
  // The digest is compared before any length field is used.
  Md5Digest digest = md5Of(data.subspan(30));
  if (!std::equal(digest.begin(), digest.end(), data.begin() + 14))
    return fail<DecodeResult>(L::STRING_ERROR_DECODE_CRC);

  // The fields are widened to 64 bits so that sums such as pos + len cannot wrap, even with a
  // length of 0xFFFFFFFF.
  const std::uint64_t header_len = readLe16(data, 30);
  const std::uint64_t count = readLe16(data, 32);
  const std::uint64_t inner_off = readLe32(data, 34);
  const std::uint64_t file_len = readLe32(data, 38);
  auto invalid = [] { return fail<DecodeResult>(L::STRING_ERROR_DECODE_DATA); };
  // Both a truncated file and one with bytes added at the end fail here.
  if (file_len != data.size()) return invalid();
  if (inner_off >= file_len) return invalid();
  // With sections present, at least one section head must fit before the inner part; with none,
  // the inner part must follow the fixed part directly.
  if (count > 0 ? header_len + PKQRV_SIGNATURE_SECTION_SIZE > inner_off : header_len != inner_off)
    return invalid();

  std::uint64_t pos = header_len;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + PKQRV_SIGNATURE_SECTION_SIZE > inner_off) return invalid();
    const std::uint16_t type = readLe16(data, pos);
    const std::uint64_t len = readLe32(data, pos + 2);
    pos += PKQRV_SIGNATURE_SECTION_SIZE;
    // The length is checked before the view is cut, so a section cannot reach into the inner part.
    // When a type occurs twice, the later section replaces the earlier one.
    if (pos + len > inner_off) return invalid();
    ByteView d = data.subspan(pos, len);
    pos += len;
    // Sections shorter than their fixed size cannot be read: refuse them
    // rather than show made-up values.
    switch (type) {
      case PKQRV_SIGNATURE_SECTION_TYPE_FILENAME:
        r.envelope.filename_full_original = readName(d);
        break;
      case PKQRV_SIGNATURE_SECTION_TYPE_FILEMD5:
        r.envelope.filemd5_full_original = Bytes(d.begin(), d.end());
        break;
      case PKQRV_SIGNATURE_SECTION_TYPE_AES_CRC:
        if (d.size() < 4) return invalid();
        r.envelope.aes_key_crcr32 = readLe32(d, 0);
        break;
      case PKQRV_SIGNATURE_SECTION_TYPE_FW_CRC32:
        if (d.size() < 4) return invalid();
        r.envelope.fw_crc32 = readLe32(d, 0);
        break;
      case PKQRV_SIGNATURE_SECTION_TYPE_LZ4:
        if (d.size() < 16) return invalid();
        r.envelope.lz4_struct =
            Lz4Struct{readLe32(d, 0), readLe32(d, 4), readLe32(d, 8), readLe32(d, 12)};
        break;
      default:
        break;  // unknown types are skipped
    }
  }
  r.inner.assign(data.begin() + static_cast<std::ptrdiff_t>(inner_off), data.end());
  return r;
}

// Checks the header, then the cipher segment, and unpacks only for extraction. A plain listing of
// an encrypted package returns the header fields with the payload still encrypted.
DecodeResult QRVProgSign::_decoder_pkqrv(ByteView inner, const ExtractRequest& request) {
  if (inner.size() < HEADER_SEGMENT_SIZE + AES_CTR_SEGMENT_SIZE + BLOCK_SIZE)
    return fail<DecodeResult>(L::STRING_ERROR_DECODE_SMALL);
  // The minimum size makes all the fixed header offsets below readable.
  const std::uint32_t header_crc = readLe32(inner, 0);
  if (crc32Of(inner.subspan(4, HEADER_SEGMENT_SIZE - 4)) != header_crc)
    return fail<DecodeResult>(L::STRING_ERROR_DECODE_CRC);

  DecodeResult r;
  PackageHeaderInfo& h = r.header;
  h.base_addr = readLe32(inner, 4);
  h.size = readLe32(inner, 8);
  h.timestamp = readLe(inner, 12, 8);
  h.filename = readName(inner.subspan(20, 32));
  h.type = inner[53];
  h.obj = inner[54];
  h.version_app = readLe32(inner, 55);
  h.se_version = readLe32(inner, 61);
  h.type_name = typeName(h.type);
  h.obj_name = obj_name(h.obj);

  ChipFamily cf = old_chip_family(inner[59], inner[60]);
  if (cf.chip == CHIP_UNKNOWN || cf.family == FAMILY_UNKNOWN)
    return fail<DecodeResult>(L::STRING_ERROR_CHIP_DECODE_INT);
  // These are the values returned by old_chip_family, not the raw bytes 59 and 60.
  h.chip = cf.chip;
  h.family = cf.family;
  const FamilyInfo* f = familyInfo(cf.family);
  h.family_name = f ? f->name : PKQRV_UNKNOWN_NAME;
  // Chip numbers start at 1, so chip 3 takes entry 2. The range test keeps 0 and numbers past the
  // list away from the index.
  h.chip_name = (f && cf.chip >= 1 && cf.chip <= f->chips.size()) ? f->chips[cf.chip - 1]
                                                                  : PKQRV_UNKNOWN_NAME;

  // Works on a copy because decryption changes the bytes, while r.inner must return them as
  // received.
  Bytes segment(inner.begin() + HEADER_SEGMENT_SIZE, inner.end());
  bool check = true;
  if (h.obj & PKQRV_OBJ_FORMAT_AES_CTR) {
    if (request.extract) {
      if (!request.profile) return fail<DecodeResult>(L::STRING_ERROR_FILE_PROFILE_NONE);
      std::error_code ec;
      if (!std::filesystem::exists(*request.profile, ec))
        return fail<DecodeResult>(
            strprintf(L::STRING_ERROR_FILE_FAILED_EXISTS, request.profile->c_str()));
      auto profile = _parse_json_profile(*request.profile);
      if (!profile)
        return fail<DecodeResult>(
            strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, request.profile->c_str()));
      std::size_t n = segment.size();
      // Counter mode XORs the data with a key stream, so running the same transform again restores
      // the plain bytes.
      segment = _encrypt_data(std::move(segment), profile->key, profile->iv);
      segment.resize(n);  // the transform pads; the stored length holds
    } else {
      check = false;  // neither decrypted nor checked without a key
    }
  }
  if (check) {
    // The size test comes first because the two reads need the whole segment head. With
    // encryption, this is where a wrong key or iv is noticed.
    if (segment.size() < AES_CTR_SEGMENT_SIZE || readLe32(segment, 4) != header_crc ||
        readLe32(segment, 0) != crc32Of(ByteView(segment).subspan(4)))
      return fail<DecodeResult>(L::STRING_ERROR_DECODE_CRC);
  }
  // For a package without LZ4 the padding added when building stays part of this data, as its
  // original length is not separately restored.
  h.bin_data.assign(segment.begin() + AES_CTR_SEGMENT_SIZE, segment.end());

  if (request.extract && (h.obj & PKQRV_OBJ_FORMAT_LZ4)) {
    // p refers to h.bin_data itself, so the prefix values are read out before the unpacked image
    // replaces it below.
    const Bytes& p = h.bin_data;
    if (p.size() < LZ4_PREFIX_SIZE || p[12] != 0)
      return fail<DecodeResult>(L::STRING_ERROR_EXTRACT_HEADER);
    // The compressed length may be smaller than what follows the prefix, since padding sits behind
    // the block; only a larger one is refused.
    const std::uint32_t clen = readLe32(p, 0);
    const std::uint32_t ulen = readLe32(p, 4);
    const std::uint32_t ucrc = readLe32(p, 8);
    // One LZ4 block never holds more than the largest frame block (4 MB);
    // refusing more keeps a forged length from asking for gigabytes.
    if (clen > p.size() - LZ4_PREFIX_SIZE || ulen > LZ4_MAX_BLOCK)
      return fail<DecodeResult>(L::STRING_ERROR_EXTRACT_HEADER);
    Bytes image(ulen);
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p.data() + LZ4_PREFIX_SIZE),
                                reinterpret_cast<char*>(image.data()), static_cast<int>(clen),
                                static_cast<int>(ulen));
    // A block that does not decode to exactly the announced length cannot
    // match its checksum either.
    if (n < 0 || static_cast<std::uint32_t>(n) != ulen || crc32Of(image) != ucrc)
      return fail<DecodeResult>(L::STRING_ERROR_DECODE_CRC);
    // The unpacked image has exactly the announced length, so the padding of the compressed
    // payload is gone.
    h.bin_data = std::move(image);
  }
  // An image whose tail lies above the 32-bit address space cannot be
  // flashed or written back out; it would wrap to address 0.
  if (request.extract &&
      h.base_addr + static_cast<std::uint64_t>(h.bin_data.size()) > ADDRESS_SPACE_END)
    return fail<DecodeResult>(L::STRING_ERROR_DECODE_DATA);
  r.inner.assign(inner.begin(), inner.end());
  return r;
}

}  // namespace qrv
