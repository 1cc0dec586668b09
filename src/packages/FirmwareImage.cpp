/*
 * Converts firmware images between Intel HEX or S-record text and bytes in memory.
 * readFirmwareText picks a parser from the first character; both parsers decode lines with
 * decodeHexLine, check length and checksum, and hand data to addChunk, which keeps it in file
 * order. flattenImage turns those chunks into one contiguous block and relies on that order to
 * settle overlaps. The two writers go the other way, cutting a block into records through
 * appendIhexRecord and appendSRecord. Nothing is kept between calls; failures come back as false,
 * an error code or an empty string.
 */
#include "packages/FirmwareImage.h"

#include <algorithm>
#include <array>

namespace qrv {

namespace {

// Digit values, 0xFF for a character that is not a hex digit.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}();

// One record's bytes; a record holds at most 1 + 4 + 255 + 1 of them.
struct Record {
  std::array<std::uint8_t, 264> bytes;
  // Only the first size bytes belong to the current record, because the readers reuse one Record
  // for all lines.
  std::size_t size = 0;
  ByteView view() const { return {bytes.data(), size}; }
  std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
};

// Decodes the hex digits of one record line.
bool decodeHexLine(std::string_view digits, Record& out) {
  if (digits.size() % 2 || digits.size() / 2 > out.bytes.size()) return false;
  out.size = digits.size() / 2;
  const auto* p = reinterpret_cast<const unsigned char*>(digits.data());
  for (std::size_t i = 0; i < out.size; ++i) {
    std::uint8_t hi = kHexValue[p[2 * i]];
    std::uint8_t lo = kHexValue[p[2 * i + 1]];
    // Valid digits are 0 to 15, so a set high nibble in either value means the 0xFF marker.
    if ((hi | lo) & 0xF0) return false;
    out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// False for data that would end above the 32-bit address space.
bool addChunk(ImageChunks& img, std::uint64_t address, ByteView bytes) {
  // The sum is 64-bit and cannot wrap; an end exactly at ADDRESS_SPACE_END is still accepted.
  if (address + bytes.size() > ADDRESS_SPACE_END) return false;
  if (bytes.empty()) return true;
  if (!img.chunks.empty()) {
    auto& last = img.chunks.back();
    // Only the newest chunk may grow. Joining an older one would lose the file order that decides
    // overlaps in flattenImage.
    if (last.address + last.length == address && last.offset + last.length == img.data.size()) {
      last.length += bytes.size();
      img.data.insert(img.data.end(), bytes.begin(), bytes.end());
      return true;
    }
  }
  // Must run before the insert: the current data size is the offset at which the new bytes will
  // start.
  img.chunks.push_back({address, img.data.size(), bytes.size()});
  img.data.insert(img.data.end(), bytes.begin(), bytes.end());
  return true;
}

// Passes trimmed, non-blank lines to fn, which returns 0 to go on, a negative value to fail, or a
// positive one to stop early with success.
template <class LineFn>
bool forEachLine(std::string_view text, LineFn fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    int r = fn(line);
    if (r < 0) return false;
    if (r > 0) break;  // end of file record
  }
  return true;
}

// Succeeds only if an end record was reached, so a truncated file is refused; lines after that
// record are not read.
bool readIntelHex(std::string_view text, ImageChunks& img) {
  std::uint64_t upper = 0;  // from extended address records
  Record rec;
  bool ended = false;
  bool ok = forEachLine(text, [&](std::string_view line) -> int {
    // Five bytes is the shortest record: length, two offset bytes, type and checksum.
    if (line[0] != ':' || !decodeHexLine(line.substr(1), rec) || rec.size < 5) return -1;
    const std::size_t n = rec[0];
    if (rec.size != n + 5) return -1;
    std::uint8_t sum = 0;
    // The checksum byte is included, so a good record sums to 0 modulo 256: in :0100000041BE, 01 +
    // 41 + BE = 0x100.
    for (std::uint8_t b : rec.view()) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return -1;
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    switch (rec[3]) {
      case 0x00:
        return addChunk(img, upper + offset, rec.view().subspan(4, n)) ? 0 : -1;
      case 0x01:
        ended = true;
        return 1;
      case 0x02:
        if (n != 2) return -1;
        // Replaces the previous upper part instead of adding to it: segment 0x1000 gives 0x10000.
        upper = static_cast<std::uint64_t>(rec[4] << 8 | rec[5]) << 4;
        return 0;
      case 0x04:
        if (n != 2) return -1;
        // Here the value is the high half of the address: 0x0800 gives 0x08000000.
        upper = static_cast<std::uint64_t>(rec[4] << 8 | rec[5]) << 16;
        return 0;
      case 0x03:
      case 0x05:
        return 0;  // start addresses do not describe memory
      default:
        return -1;
    }
  });
  return ok && ended;
}

// Unlike readIntelHex, this accepts a file that has no end record.
bool readSRecord(std::string_view text, ImageChunks& img) {
  Record rec;
  return forEachLine(text, [&](std::string_view line) -> int {
    if (line.size() < 4 || line[0] != 'S' || !decodeHexLine(line.substr(2), rec) || rec.size == 0)
      return -1;
    // The count covers address, data and checksum but not itself, hence the one extra byte.
    const std::size_t count = rec[0];
    if (rec.size != count + 1) return -1;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < rec.size; ++i) sum = static_cast<std::uint8_t>(sum + rec[i]);
    // The checksum is the complement of the sum of the bytes before it: S104000041BA sums to 0x45,
    // and ~0x45 is 0xBA.
    if (static_cast<std::uint8_t>(~sum) != rec[rec.size - 1]) return -1;
    std::size_t addr_len = 0;
    switch (line[1]) {
      case '0':
        return 0;  // header
      case '1':
        addr_len = 2;
        break;
      case '2':
        addr_len = 3;
        break;
      case '3':
        addr_len = 4;
        break;
      case '5':
      case '6':
        return 0;  // record counts
      case '7':
      case '8':
      case '9':
        return 1;  // end records
      default:
        return -1;
    }
    // Without this check the data length computed below would wrap around for a record too short
    // to hold its address.
    if (count < addr_len + 1) return -1;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < addr_len; ++i) address = address << 8 | rec[1 + i];
    return addChunk(img, address, rec.view().subspan(1 + addr_len, count - addr_len - 1)) ? 0 : -1;
  });
}

void appendHexByte(std::string& s, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  s.push_back(kDigits[b >> 4]);
  s.push_back(kDigits[b & 15]);
}

// The checksum is the negated byte sum, which brings the whole record to 0 as readIntelHex
// expects. data must fit the one-byte length, at most 255 bytes.
void appendIhexRecord(std::string& out, std::uint16_t offset, std::uint8_t type, ByteView data) {
  std::uint8_t sum =
      static_cast<std::uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
  out.push_back(':');
  appendHexByte(out, static_cast<std::uint8_t>(data.size()));
  appendHexByte(out, static_cast<std::uint8_t>(offset >> 8));
  appendHexByte(out, static_cast<std::uint8_t>(offset));
  appendHexByte(out, type);
  for (std::uint8_t b : data) {
    appendHexByte(out, b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  appendHexByte(out, static_cast<std::uint8_t>(-sum));
  out.push_back('\n');
}

void appendSRecord(std::string& out, char type, std::uint32_t address, std::size_t addr_len,
                   ByteView data) {
  // The count is one byte, so address, data and checksum together may take at most 255 bytes.
  const std::uint8_t count = static_cast<std::uint8_t>(addr_len + data.size() + 1);
  std::uint8_t sum = count;
  out.push_back('S');
  out.push_back(type);
  appendHexByte(out, count);
  // Writes the address high byte first, using its lowest addr_len bytes.
  for (std::size_t i = addr_len; i-- > 0;) {
    std::uint8_t b = static_cast<std::uint8_t>(address >> (8 * i));
    appendHexByte(out, b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  for (std::uint8_t b : data) {
    appendHexByte(out, b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  appendHexByte(out, static_cast<std::uint8_t>(~sum));
  out.push_back('\n');
}

constexpr std::size_t kRecordBytes = 32;

}  // namespace

ImageReadResult readFirmwareText(std::string_view text) {
  ImageReadResult r;
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // A UTF-8 byte order mark is not part of either format.
  if (first != std::string_view::npos && text.substr(first, 3) == "\xEF\xBB\xBF")
    first = text.find_first_not_of(" \t\r\n", first + 3);
  if (first == std::string_view::npos || (text[first] != ':' && text[first] != 'S')) {
    r.error = ImageReadError::UnknownFormat;
    return r;
  }
  r.format = text[first] == ':' ? ImageFormat::IntelHex : ImageFormat::SRecord;
  r.image.data.reserve(text.size() / 2);  // at most one byte per two digits
  bool ok = r.format == ImageFormat::IntelHex ? readIntelHex(text.substr(first), r.image)
                                              : readSRecord(text.substr(first), r.image);
  // Well-formed records without any data also count as an error. After a failure the image may
  // still hold chunks read before the bad record.
  if (!ok || r.image.chunks.empty()) r.error = ImageReadError::BadRecord;
  return r;
}

FlattenResult flattenImage(const ImageChunks& img, bool trim_trailing_ff, std::size_t max_span) {
  FlattenResult r;
  if (img.chunks.empty()) {
    r.error = FlattenError::Empty;
    return r;
  }
  std::uint64_t lo = UINT64_MAX;
  std::uint64_t hi = 0;
  for (const auto& c : img.chunks) {
    lo = std::min(lo, c.address);
    hi = std::max(hi, c.address + c.length);
  }
  if (trim_trailing_ff) {
    // The highest address that holds something other than 0xFF bounds the
    // image, so that a far-away run of 0xFF does not count against the limit.
    std::uint64_t last = lo + 1;
    // Scans each chunk backwards to its last byte that is not 0xFF: 41 FF FF at 0x1000 puts the
    // end at 0x1001.
    for (const auto& c : img.chunks) {
      for (std::size_t i = c.length; i-- > 0;) {
        if (img.data[c.offset + i] != 0xFF) {
          last = std::max(last, c.address + i + 1);
          break;
        }
      }
    }
    // A later record may overwrite with 0xFF; the exact trim happens below.
    hi = std::min(hi, last);
  }
  // Checked before the buffer is allocated, and the start must fit the 32-bit base.
  if (hi - lo >= max_span || lo > UINT32_MAX) {
    r.error = FlattenError::TooLarge;
    return r;
  }
  r.image.base = static_cast<std::uint32_t>(lo);
  Bytes& out = r.image.data;
  out.assign(static_cast<std::size_t>(hi - lo), 0xFF);
  for (const auto& c : img.chunks) {
    // Chunks wholly beyond the trimmed end are skipped, otherwise the subtraction below would
    // wrap; one that straddles the end is cut short.
    if (c.address >= hi) continue;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.length, hi - c.address));
    std::copy_n(img.data.begin() + static_cast<std::ptrdiff_t>(c.offset), n,
                out.begin() + static_cast<std::ptrdiff_t>(c.address - lo));
  }
  // Needed when a later chunk blanks the end: 41 42 at 0, then FF at 1, leaves 41 FF here and
  // becomes 41.
  if (trim_trailing_ff) {
    std::size_t n = out.size();
    while (n > 1 && out[n - 1] == 0xFF) --n;
    out.resize(n);
  }
  return r;
}

std::string writeIntelHex(std::uint32_t base, ByteView data) {
  // Widened to 64 bits so that the sum cannot wrap past the limit.
  if (base + static_cast<std::uint64_t>(data.size()) > ADDRESS_SPACE_END) return {};
  std::string out;
  // Each data record adds 12 characters to its digits: colon, length, offset, type, checksum and
  // newline.
  out.reserve(data.size() * 2 + data.size() / kRecordBytes * 12 + 64);
  std::uint32_t upper = 0xFFFFFFFF;  // forces the first address record
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::uint64_t addr = static_cast<std::uint64_t>(base) + pos;
    std::uint32_t hi16 = static_cast<std::uint32_t>(addr >> 16);
    if (hi16 != upper) {
      upper = hi16;
      const std::uint8_t ela[2] = {static_cast<std::uint8_t>(hi16 >> 8),
                                   static_cast<std::uint8_t>(hi16)};
      appendIhexRecord(out, 0, 0x04, ela);
    }
    // Records never cross a 64 KB boundary.
    std::size_t room = 0x10000 - (addr & 0xFFFF);
    // From 0x0800FFF0 the first record takes only 16 bytes; the next round then writes address
    // record 0x0801.
    std::size_t n = std::min({kRecordBytes, data.size() - pos, room});
    appendIhexRecord(out, static_cast<std::uint16_t>(addr & 0xFFFF), 0x00, data.subspan(pos, n));
    pos += n;
  }
  appendIhexRecord(out, 0, 0x01, {});
  return out;
}

std::string writeSRecord(std::uint32_t base, ByteView data, std::string_view header) {
  if (base + static_cast<std::uint64_t>(data.size()) > ADDRESS_SPACE_END) return {};
  std::string out;
  out.reserve(data.size() * 2 + data.size() / kRecordBytes * 16 + 64);
  // The cut to 64 characters keeps the header record within its one-byte count.
  std::string head(header.substr(0, 64));
  appendSRecord(out, '0', 0, 2, view(head));
  std::size_t records = 0;
  for (std::size_t pos = 0; pos < data.size(); pos += kRecordBytes) {
    std::size_t n = std::min(kRecordBytes, data.size() - pos);
    appendSRecord(out, '3', static_cast<std::uint32_t>(base + pos), 4, data.subspan(pos, n));
    ++records;
  }
  // The count field has 16 bits, so with more than 65535 data records it is left out.
  if (records <= 0xFFFF) appendSRecord(out, '5', static_cast<std::uint32_t>(records), 2, {});
  appendSRecord(out, '7', base, 4, {});
  return out;
}

}  // namespace qrv
