#include "cli/FlashImage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/PackageBytes.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

constexpr std::uint8_t kErased = 0xFF;

std::uint32_t blankCrc(std::size_t length) {
  return crc32Of(Bytes(length, kErased));
}

void emit(const ChunkEventSink& sink, std::uint32_t start, std::uint32_t end, ChunkAction action) {
  if (sink) sink(ChunkEvent{start, end, action});
}

FlashWriteResult failure(SapiResult r) {
  return FlashWriteResult{std::move(r)};
}

// Compares the flash at addr with the expected bytes by their CRC-32.
struct CrcCompare {
  std::optional<SapiResult> failed;
  TokenState state = TokenState::Different;
};

CrcCompare compareByCrc(FlashTarget& target, std::uint32_t addr, ByteSpan expected) {
  const auto length = static_cast<std::uint32_t>(expected.size());
  ValueResult<std::uint32_t> crc = target.crc32(addr, length);
  if (!crc.ok()) return {std::move(crc), TokenState::Different};
  // An expected run of 0xFF is "equal" before it is "blank": nothing to write.
  if (*crc.value == crc32Of(expected)) return {std::nullopt, TokenState::Equal};
  if (*crc.value == blankCrc(length)) return {std::nullopt, TokenState::Blank};
  return {std::nullopt, TokenState::Different};
}

}  // namespace

ValueResult<std::uint32_t> ProgrammerFlashTarget::crc32(std::uint32_t addr, std::uint32_t length) {
  return prog_.swdFlashCrc32(addr, length);
}

ValueResult<Bytes> ProgrammerFlashTarget::read(std::uint32_t addr, std::uint32_t length) {
  return prog_.swdReadLoop(addr, length);
}

SapiResult ProgrammerFlashTarget::write(std::uint32_t addr, ByteSpan bytes) {
  return prog_.swdFlashWriteLoop(addr, bytes);
}

SapiResult ProgrammerFlashTarget::erase(std::uint32_t addr, std::uint32_t length) {
  return prog_.swdPageErase(addr, length);
}

const char* chunkActionWord(ChunkAction action) {
  switch (action) {
    case ChunkAction::Equally:
      return L::ARGS_CMD_FLASH_OK_EQUALLY;
    case ChunkAction::Write:
      return L::ARGS_CMD_FLASH_OK_WRITE;
    case ChunkAction::PageErase:
      return L::ARGS_CMD_FLASH_OK_PAGE_ERASE;
  }
  return "";
}

std::string chunkStatusLine(const ChunkEvent& event) {
  return strprintf("0x%08X:0x%08X - %s", event.start, event.end, chunkActionWord(event.action));
}

std::vector<ChunkRange> imageChunks(std::uint32_t start, std::size_t length,
                                    std::uint32_t page_size) {
  std::vector<ChunkRange> chunks;
  const std::uint64_t end = std::uint64_t{start} + length;
  const std::uint64_t mask = std::uint64_t{page_size} - 1;
  for (std::uint64_t s = start; s < end;) {
    const std::uint64_t next_boundary = (s | mask) + 1;  // smallest multiple above s
    const std::uint64_t e = std::min(next_boundary, end);
    chunks.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)});
    s = e;
  }
  return chunks;
}

FlashWriteResult func_argparse_swd_flash_write_file(FlashTarget& target, std::uint32_t start,
                                                    ByteSpan image, std::uint32_t page_size,
                                                    const ChunkEventSink& on_event) {
  for (const ChunkRange& c : imageChunks(start, image.size(), page_size)) {
    const ByteSpan bytes = image.subspan(c.start - start, c.end - c.start);
    CrcCompare cmp = compareByCrc(target, c.start, bytes);
    if (cmp.failed) return failure(std::move(*cmp.failed));
    switch (cmp.state) {
      case TokenState::Equal:
        emit(on_event, c.start, c.end, ChunkAction::Equally);
        break;
      case TokenState::Blank:
        if (SapiResult r = target.write(c.start, bytes); !r.ok()) return failure(std::move(r));
        emit(on_event, c.start, c.end, ChunkAction::Write);
        break;
      case TokenState::Different:
        if (FlashWriteResult r = func_argparse_swd_flash_write_file_merge(target, c.start, bytes,
                                                                          page_size, on_event);
            !r.ok())
          return r;
        break;
    }
  }
  return {};
}

FlashWriteResult func_argparse_swd_flash_write_file_merge(FlashTarget& target, std::uint32_t s,
                                                          ByteSpan bytes, std::uint32_t page_size,
                                                          const ChunkEventSink& on_event) {
  const std::uint64_t mask = std::uint64_t{page_size} - 1;
  const std::uint64_t e = std::uint64_t{s} + bytes.size();
  const std::uint64_t page_start = s & ~mask;
  const std::uint64_t page_end = (e + mask) & ~mask;

  Bytes page;
  page.reserve(page_end - page_start);
  if (page_start < s) {
    ValueResult<Bytes> before = target.read(static_cast<std::uint32_t>(page_start),
                                            static_cast<std::uint32_t>(s - page_start));
    if (!before.ok()) return failure(std::move(before));
    page.insert(page.end(), before.value->begin(), before.value->end());
  }
  page.insert(page.end(), bytes.begin(), bytes.end());
  if (e < page_end) {
    ValueResult<Bytes> after =
        target.read(static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(page_end - e));
    if (!after.ok()) return failure(std::move(after));
    page.insert(page.end(), after.value->begin(), after.value->end());
  }

  const auto end32 = static_cast<std::uint32_t>(e);
  if (SapiResult r = target.erase(static_cast<std::uint32_t>(page_start), page_size); !r.ok())
    return failure(std::move(r));
  emit(on_event, s, end32, ChunkAction::PageErase);
  if (SapiResult r = target.write(static_cast<std::uint32_t>(page_start), page); !r.ok())
    return failure(std::move(r));
  emit(on_event, s, end32, ChunkAction::Write);
  return {};
}

std::optional<KeyTokenLayout> keyTokenLayout(const QRVProgCpu& cpu) {
  const auto page_size = cpu.getFlashPageSize();
  const auto sign_offset = cpu.getOffsetTokenSign();
  if (!page_size || !sign_offset) return std::nullopt;
  std::uint32_t key_page = 0;
  if (cpu.isSupportLockBit()) {
    const auto lock = cpu.getLockBitAddr();
    if (!lock) return std::nullopt;
    key_page = *lock;
  } else {
    const auto flash = cpu.getFlashAddr();
    const auto size = cpu.getFlashSize();
    if (!flash || !size || *size < *page_size) return std::nullopt;
    key_page = *flash + *size - *page_size;
  }
  // Both tokens must lie inside the page that is rebuilt around them.
  const std::uint32_t encrypt_offset = cpu.getOffsetTokenEncrypt();
  if (encrypt_offset + TOKEN_ENCRYPT_SIZE > *page_size ||
      *sign_offset + TOKEN_SIGN_SIZE > *page_size)
    return std::nullopt;
  return KeyTokenLayout{key_page, *page_size, key_page + encrypt_offset, key_page + *sign_offset};
}

TokenWriteResult writeKeyTokens(FlashTarget& target, const KeyTokenLayout& layout,
                                ByteSpan encrypt_token, ByteSpan sign_token) {
  TokenWriteResult result;
  CrcCompare enc = compareByCrc(target, layout.encrypt_addr, encrypt_token);
  if (enc.failed) {
    result.failed = std::move(enc.failed);
    return result;
  }
  CrcCompare sig = compareByCrc(target, layout.sign_addr, sign_token);
  if (sig.failed) {
    result.failed = std::move(sig.failed);
    return result;
  }
  result.encrypt = enc.state;
  result.sign = sig.state;

  auto fail = [&result](SapiResult r) {
    result.failed = std::move(r);
    return result;
  };

  if (enc.state == TokenState::Different || sig.state == TokenState::Different) {
    ValueResult<Bytes> page = target.read(layout.key_page, layout.page_size);
    if (!page.ok()) return fail(std::move(page));
    Bytes& copy = *page.value;
    std::copy(encrypt_token.begin(), encrypt_token.end(),
              copy.begin() + (layout.encrypt_addr - layout.key_page));
    std::copy(sign_token.begin(), sign_token.end(),
              copy.begin() + (layout.sign_addr - layout.key_page));
    if (SapiResult r = target.erase(layout.key_page, layout.page_size); !r.ok())
      return fail(std::move(r));
    if (SapiResult r = target.write(layout.key_page, copy); !r.ok()) return fail(std::move(r));
    return result;
  }
  if (enc.state == TokenState::Blank) {
    if (SapiResult r = target.write(layout.encrypt_addr, encrypt_token); !r.ok())
      return fail(std::move(r));
  }
  if (sig.state == TokenState::Blank) {
    if (SapiResult r = target.write(layout.sign_addr, sign_token); !r.ok())
      return fail(std::move(r));
  }
  return result;
}

std::optional<Bytes> parseFlashDataText(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string digits(text);
  const auto count = std::count_if(digits.begin(), digits.end(), [&](char c) { return !space(c); });
  if (count % 2 != 0) digits += 'F';

  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size();) {
    if (space(digits[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= digits.size()) return std::nullopt;
    const int hi = nibble(digits[i]);
    const int lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return bytes;
}

FlashFileKind flashFileKind(std::string_view name) {
  auto ends = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".hex") || ends(".s37")) return FlashFileKind::HexOrSrec;
  if (ends(".key")) return FlashFileKind::KeyPair;
  if (ends(".bin")) return FlashFileKind::Binary;
  return FlashFileKind::Unsupported;
}

std::optional<Bytes> readBinaryFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<FlatImage> readImageFile(const std::string& path) {
  const std::optional<Bytes> raw = readBinaryFile(path);
  if (!raw) return std::nullopt;
  const ImageReadResult parsed =
      readFirmwareText(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  if (parsed.error != ImageReadError::None) return std::nullopt;
  FlattenResult flat = flattenImage(parsed.image, false, FLASH_FILE_MAX_SPAN);
  if (flat.error != FlattenError::None) return std::nullopt;
  return std::move(flat.image);
}

}  // namespace qrv::cli
