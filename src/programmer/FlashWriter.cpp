/*
 * Brings flash to the wanted bytes with as little erasing as its contents allow. An image is cut
 * into chunks that never cross a page, and each chunk is compared by CRC-32, then skipped, written
 * directly, or merged into a rebuilt page. Key tokens get the same three-way comparison, but both
 * are compared before anything is written, and one rebuild covers both. Requests go through a
 * FlashTarget, and the first failed one is handed back at once.
 */
#include "programmer/FlashWriter.h"

#include <algorithm>

#include "base/Bytes.h"
#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "link/DebugLog.h"

namespace qrv {

using L = QRVProgMessageLanguage;

namespace {

constexpr std::uint8_t kErased = 0xFF;

// Builds a buffer of length 0xFF bytes and runs the same CRC over it as over the expected data, so
// both results can be compared with the target's value.
std::uint32_t blankCrc(std::size_t length) {
  return crc32Of(Bytes(length, kErased));
}

// The sink may be empty, as it is by default, and calling an empty std::function throws, hence the
// test.
void emit(const ChunkEventSink& sink, std::uint32_t start, std::uint32_t end, ChunkAction action) {
  if (sink) sink(ChunkEvent{start, end, action});
}

FlashWriteResult failure(SapiResult r) {
  return FlashWriteResult{std::move(r)};
}

// What a chunk's range of flash holds before the image write; it picks the
// chunk's steps: nothing, a direct write, or a page rebuild.
enum class ChunkState { Equal, Blank, Different };

// Compares the flash at addr with the expected bytes by their CRC-32. The
// image write and the token write name the outcome in their own enums
// (ChunkState, TokenState), which share the enumerator names.
template <typename State>
struct CrcCompare {
  // Must be tested before state: a failed request also reports Different, and acting on that would
  // start a page rebuild.
  std::optional<SapiResult> failed;
  State state = State::Different;
};

template <typename State>
CrcCompare<State> compareByCrc(FlashTarget& target, std::uint32_t addr, ByteView expected) {
  const auto length = static_cast<std::uint32_t>(expected.size());
  ValueResult<std::uint32_t> crc = target.crc32(addr, length);
  if (!crc.ok()) return {std::move(crc), State::Different};
  // An expected run of 0xFF is "equal" before it is "blank": nothing to write.
  if (*crc.value == crc32Of(expected)) return {std::nullopt, State::Equal};
  if (*crc.value == blankCrc(length)) return {std::nullopt, State::Blank};
  return {std::nullopt, State::Different};
}

}  // namespace

ValueResult<std::uint32_t> ProgrammerFlashTarget::crc32(std::uint32_t addr, std::uint32_t length) {
  return prog_.swdFlashCrc32(addr, length);
}

ValueResult<Bytes> ProgrammerFlashTarget::read(std::uint32_t addr, std::uint32_t length) {
  return prog_.swdReadLoop(addr, length);
}

SapiResult ProgrammerFlashTarget::write(std::uint32_t addr, ByteView bytes) {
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
  // Kept in 64 bits so that an image ending exactly at 2^32 does not wrap to 0 and yield no
  // chunks.
  const std::uint64_t end = std::uint64_t{start} + length;
  const std::uint64_t mask = std::uint64_t{page_size} - 1;
  for (std::uint64_t s = start; s < end;) {
    // Setting the low bits and adding one also moves past an aligned s, so the loop advances: with
    // 0x2000-byte pages, 0x0 and 0x100 both give 0x2000, and 0x2000 gives 0x4000.
    const std::uint64_t next_boundary = (s | mask) + 1;  // smallest multiple above s
    const std::uint64_t e = std::min(next_boundary, end);
    chunks.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e)});
    s = e;
  }
  return chunks;
}

FlashWriteResult func_argparse_swd_flash_write_file(FlashTarget& target, std::uint32_t start,
                                                    ByteView image, std::uint32_t page_size,
                                                    const ChunkEventSink& on_event) {
  for (const ChunkRange& c : imageChunks(start, image.size(), page_size)) {
    // A chunk ending at 2^32 has its end stored as 0, yet the unsigned subtraction still gives its
    // length: 0 - 0xFFFFE000 is 0x2000.
    const ByteView bytes = image.subspan(c.start - start, c.end - c.start);
    CrcCompare<ChunkState> cmp = compareByCrc<ChunkState>(target, c.start, bytes);
    if (cmp.failed) return failure(std::move(*cmp.failed));
    switch (cmp.state) {
      case ChunkState::Equal:
        emit(on_event, c.start, c.end, ChunkAction::Equally);
        break;
      case ChunkState::Blank:
        if (SapiResult r = target.write(c.start, bytes); !r.ok()) return failure(std::move(r));
        emit(on_event, c.start, c.end, ChunkAction::Write);
        break;
      case ChunkState::Different:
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
                                                          ByteView bytes, std::uint32_t page_size,
                                                          const ChunkEventSink& on_event) {
  const std::uint64_t mask = std::uint64_t{page_size} - 1;
  const std::uint64_t e = std::uint64_t{s} + bytes.size();
  const std::uint64_t page_start = s & ~mask;
  // Rounds the end up and leaves an aligned one alone. For s 0x2100, 0x300 bytes and 0x2000-byte
  // pages, the page is 0x2000 to 0x4000, with 0x100 bytes read before the chunk and 0x1C00 after
  // it. The chunk must be non-empty and within one page, because only page_size bytes are erased
  // below.
  const std::uint64_t page_end = (e + mask) & ~mask;

  Bytes page;
  page.reserve(page_end - page_start);
  // Both reads come before the erase, which would destroy these bytes; a failed read leaves the
  // flash untouched.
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
  // The event names the chunk's range although the whole page was erased. It is sent before the
  // write, so a sink sees it with no Write after it if that write fails.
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
    // The size check above keeps this from wrapping below the flash. Flash at 0x08000000 with
    // 0x180000 bytes and 0x2000-byte pages gives 0x0817E000.
    key_page = *flash + *size - *page_size;
  }
  // Both tokens must lie inside the page that is rebuilt around them.
  const std::uint32_t encrypt_offset = cpu.getOffsetTokenEncrypt();
  // With a 0x800-byte page, the encryption token may start at 0x7F0 at the latest and the signing
  // token at 0x7C0.
  if (encrypt_offset + TOKEN_ENCRYPT_SIZE > *page_size ||
      *sign_offset + TOKEN_SIGN_SIZE > *page_size)
    return std::nullopt;
  return KeyTokenLayout{key_page, *page_size, key_page + encrypt_offset, key_page + *sign_offset};
}

TokenWriteResult writeKeyTokens(FlashTarget& target, const KeyTokenLayout& layout,
                                ByteView encrypt_token, ByteView sign_token) {
  // Key tokens and the key page read back around them stay out of the log.
  const dlog::SecretScope secret;
  TokenWriteResult result;
  CrcCompare<TokenState> enc = compareByCrc<TokenState>(target, layout.encrypt_addr, encrypt_token);
  if (enc.failed) {
    result.failed = std::move(enc.failed);
    return result;
  }
  CrcCompare<TokenState> sig = compareByCrc<TokenState>(target, layout.sign_addr, sign_token);
  if (sig.failed) {
    result.failed = std::move(sig.failed);
    return result;
  }
  // Set before any erase or write, so a caller still learns both states when a later request
  // fails.
  result.encrypt = enc.state;
  result.sign = sig.state;

  auto fail = [&result](SapiResult r) {
    result.failed = std::move(r);
    return result;
  };

  // One differing token is enough to rebuild the page with both, even if the other is equal or
  // blank, since the erase clears both.
  if (enc.state == TokenState::Different || sig.state == TokenState::Different) {
    ValueResult<Bytes> page = target.read(layout.key_page, layout.page_size);
    if (!page.ok()) return fail(std::move(page));
    Bytes& copy = *page.value;
    // copy refers to the page just read, so both tokens are patched in place; their offsets fit
    // when the layout comes from keyTokenLayout.
    std::copy(encrypt_token.begin(), encrypt_token.end(),
              copy.begin() + (layout.encrypt_addr - layout.key_page));
    std::copy(sign_token.begin(), sign_token.end(),
              copy.begin() + (layout.sign_addr - layout.key_page));
    if (SapiResult r = target.erase(layout.key_page, layout.page_size); !r.ok())
      return fail(std::move(r));
    if (SapiResult r = target.write(layout.key_page, copy); !r.ok()) return fail(std::move(r));
    return result;
  }
  // Neither token differs here, so no erase is needed. If the second write fails, the first token
  // stays written.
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

}  // namespace qrv
