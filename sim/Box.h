#pragma once
// The programmer's firmware as the host sees it: one request in, one outcome
// out. Frames, timing and faults are the engine's business (Engine.h); this
// class turns the data of an acknowledged request into the reply data, updates
// the state and the last-status record, and says what happens after the reply
// (a restart, unsolicited reports).
//
// Not thread-safe; the engine serialises calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "packages/PackageBytes.h"
#include "sim/BoxState.h"

namespace qrv::sim {

// An unsolicited frame the box sends on its own (type 0x00, function 0xFB):
// subcommand, status, the sequence number of the request it completes (when
// it completes a numbered request), then the data.
struct Report {
  std::uint8_t sub = 0;
  std::uint8_t status = 0;
  std::optional<std::uint8_t> seq;
  Bytes data;
  std::chrono::microseconds delay{0};  // after the reply that caused it
};

enum class Restart { None, Application, Bootloader };

struct Outcome {
  bool reply = true;                  // false: acknowledged, but no reply frame follows
  std::uint8_t func = 0;              // function byte of the reply frame
  Bytes data;                         // reply frame data (everything after the function byte)
  std::uint32_t last_status = 0;      // what the request left in the last-status record
  std::chrono::microseconds work{0};  // how long the box is busy before it replies
  std::vector<Report> reports;
  Restart restart = Restart::None;
};

class Box {
 public:
  // Time the box spends flashing a product before it reports.
  static constexpr std::chrono::milliseconds kProductionTime{300};
  // Time the box spends clearing its log (the host allows up to 10 s).
  static constexpr std::chrono::milliseconds kLogResetTime{200};
  // Time the box spends writing a stored file into the target before it reports.
  static constexpr std::chrono::milliseconds kSlotFlashTime{300};
  // Largest SWD read or flash write one request may carry.
  static constexpr std::uint32_t kMaxTransfer = 2048;

  explicit Box(BoxState state) : s_(std::move(state)) {}

  // Handles one acknowledged request frame (function and data).
  Outcome handle(std::uint8_t func, ByteView data, SteadyTime now);
  // A 0xFB request refused without being carried out, leaving `status` as
  // the last status (fault injection, and requests the box does not serve).
  Outcome refuse(std::uint8_t sub, std::uint32_t status);
  // What a restart does to the state (the engine calls it when the restart
  // takes place).
  void restart(Restart kind);
  // Power comes back: what a restart drops is gone and the last-status record
  // is clear. The box starts in its bootloader when it was there when power
  // went (an update cut off keeps it there) or has no application, else in
  // its application.
  void powerUp();

  BoxState& state() { return s_; }
  const BoxState& state() const { return s_; }

  // The board-information record as the box sends it.
  Bytes boardInfo() const;

 private:
  struct Result {
    std::uint32_t status = ERRCODE_LAST_STATUS_OK;
    Bytes data;
  };
  Outcome handleExtension(ByteView data, SteadyTime now);
  Outcome handleOptions(ByteView data, SteadyTime now);
  Outcome handleLongBuffer(ByteView data);
  Result dispatch(std::uint8_t sub, ByteView args, Outcome& out, SteadyTime now);

  // Groups of subcommands (Box*.cpp).
  Result swd(std::uint8_t sub, ByteView args, Outcome& out);
  Result storage(std::uint8_t sub, ByteView args);
  Result systemSlots(std::uint8_t sub, ByteView args, Outcome& out);
  Result settings(std::uint8_t sub, ByteView args, SteadyTime now);
  Result records(std::uint8_t sub, ByteView args);

  // Checks shared by the SWD subcommands; a status when refused.
  std::optional<std::uint32_t> needEngine() const;
  std::optional<std::uint32_t> needConnection() const;
  std::optional<std::uint32_t> needUnlockedFamily() const;

  // Decrypts and checks a received package; fills crc32, index_key and
  // encrypted. A status when it is refused.
  std::optional<std::uint32_t> verifyPackage(const OpenTransfer& t, StoredFile& out,
                                             bool programmer_keys_only) const;
  void radioTick(SteadyTime now);
  // Production flashing (BoxProduction.cpp): carries out a 204-byte request;
  // the result record comes back in the data, also with status 77.
  Result production(ByteView request, bool& with_dsk);
  // Slot flashing (BoxSlotFlash.cpp): the numbered request that writes the
  // image of a stored file into the target, reported when done.
  Result slotFlash(ByteView args, Outcome& out);
  // The plain image of a stored package and the check value of the key that
  // opened it (0 for a plain package); none when no key opens it.
  std::optional<Bytes> plainImage(const StoredFile& f, std::uint32_t& key_crc) const;

  BoxState s_;
  // A numbered request whose report fails leaves this last status once its
  // acknowledgement has been answered.
  std::optional<std::uint32_t> deferred_status_;
};

}  // namespace qrv::sim
