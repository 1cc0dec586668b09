#pragma once
// Writing an image into the target's flash page by page, and writing the
// secure-boot key tokens, on top of four target operations (CRC-32 of a
// range, read, write, page erase). The algorithms never print: every chunk
// they finish is reported to a callback, and the first failed request ends
// the work and comes back as the result, so the command layer decides how to
// report it. What was finished before a failure stays written; a failure
// between a page erase and its write leaves that page erased. Nothing here
// needs the command line: production and slot flashing use the same writes.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/QRVProgCpu.h"
#include "programmer/QrvProgrammer.h"

namespace qrv {

// The target operations the writes use. A record whose errcode is not 0 is a
// failed request; a successful crc32 carries its value and a successful read
// exactly `length` bytes.
class FlashTarget {
 public:
  virtual ~FlashTarget() = default;
  virtual ValueResult<std::uint32_t> crc32(std::uint32_t addr, std::uint32_t length) = 0;
  virtual ValueResult<Bytes> read(std::uint32_t addr, std::uint32_t length) = 0;
  // No erase first: the caller erases where the flash is not blank.
  virtual SapiResult write(std::uint32_t addr, ByteView bytes) = 0;
  virtual SapiResult erase(std::uint32_t addr, std::uint32_t length) = 0;
};

// The programmer's SWD operations as a flash target (reads and writes go out
// in requests of at most 2048 bytes).
class ProgrammerFlashTarget final : public FlashTarget {
 public:
  explicit ProgrammerFlashTarget(QrvProgrammer& prog) : prog_(prog) {}
  ValueResult<std::uint32_t> crc32(std::uint32_t addr, std::uint32_t length) override;
  ValueResult<Bytes> read(std::uint32_t addr, std::uint32_t length) override;
  SapiResult write(std::uint32_t addr, ByteView bytes) override;
  SapiResult erase(std::uint32_t addr, std::uint32_t length) override;

 private:
  QrvProgrammer& prog_;
};

// What happened to one chunk of the image.
enum class ChunkAction {
  Equally,    // the flash already held the chunk's bytes; nothing sent
  Write,      // the chunk (or its rebuilt page) was written
  PageErase,  // the chunk's page was erased (a Write of the page follows)
};

// The status word of an action: "EQUALLY", "WRITE" or "PAGE ERASE".
const char* chunkActionWord(ChunkAction action);

// One finished step: the chunk's range [start, end) and what was done.
struct ChunkEvent {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  ChunkAction action = ChunkAction::Equally;
};
using ChunkEventSink = std::function<void(const ChunkEvent&)>;

// The status line of a step: "0x%08X:0x%08X - %s", end exclusive.
std::string chunkStatusLine(const ChunkEvent& event);

// Empty when every request succeeded, else the record of the failed one.
struct FlashWriteResult {
  std::optional<SapiResult> failed;
  bool ok() const { return !failed.has_value(); }
};

// The chunk [start, end) ranges of an image: each ends at the next page
// boundary above its start or at the image end, whichever comes first, so
// every chunk lies within one page. `page_size` must be a power of two and
// start + length must not pass 2^32.
struct ChunkRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const ChunkRange&) const = default;
};
std::vector<ChunkRange> imageChunks(std::uint32_t start, std::size_t length,
                                    std::uint32_t page_size);

// Writes `image` at `start`: one CRC-32 request per chunk; a chunk whose range
// already holds its bytes is skipped, a blank range (all 0xFF) is written
// directly, any other chunk's page is rebuilt (func_argparse_swd_flash_write_file_merge). Events
// come in order, one per finished step. Preconditions as for imageChunks.
FlashWriteResult func_argparse_swd_flash_write_file(FlashTarget& target, std::uint32_t start,
                                                    ByteView image, std::uint32_t page_size,
                                                    const ChunkEventSink& on_event = {});

// Rebuilds the page that holds the chunk [s, s + bytes.size()): reads back
// the page's bytes before and after the chunk, erases the page, and writes
// the merged page, so bytes outside the chunk keep their values.
FlashWriteResult func_argparse_swd_flash_write_file_merge(FlashTarget& target, std::uint32_t s,
                                                          ByteView bytes, std::uint32_t page_size,
                                                          const ChunkEventSink& on_event = {});

// Where a chip keeps its secure-boot key tokens.
struct KeyTokenLayout {
  std::uint32_t key_page = 0;  // start of the page that holds both tokens
  std::uint32_t page_size = 0;
  std::uint32_t encrypt_addr = 0;  // 16-byte encryption key token
  std::uint32_t sign_addr = 0;     // 64-byte signing key token (X then Y)
};

// The lock-bit area when the family has one, else the last page of the main
// flash, with the chip's token offsets. None when the chip model lacks a
// value it needs (unknown CPU or undecoded family).
std::optional<KeyTokenLayout> keyTokenLayout(const QRVProgCpu& cpu);

inline constexpr std::size_t TOKEN_ENCRYPT_SIZE = 16;
inline constexpr std::size_t TOKEN_SIGN_SIZE = 64;

// How a token compares with the flash at its address.
enum class TokenState { Equal, Blank, Different };

struct TokenWriteResult : FlashWriteResult {
  // Known once both CRC-32 requests succeeded.
  std::optional<TokenState> encrypt;
  std::optional<TokenState> sign;
};

// Writes the key tokens (16 and 64 bytes): when either token differs from
// the flash, the whole key page is read, patched, erased and written back;
// otherwise each blank token is written at its address and an equal one is
// left alone.
TokenWriteResult writeKeyTokens(FlashTarget& target, const KeyTokenLayout& layout,
                                ByteView encrypt_token, ByteView sign_token);

}  // namespace qrv
