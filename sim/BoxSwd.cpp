// The SWD engine, the target chip and the UART tunnel.

#include <algorithm>

#include "sim/Box.h"
#include "sim/BoxInternal.h"
#include "sim/TuneRailPeer.h"

namespace qrv::sim {

namespace {

// Maps a target memory result to the status code the host sees. Out-of-range and read-only
// accesses share one code, so the host cannot tell them apart.
std::uint32_t memStatus(MemResult r) {
  switch (r) {
    case MemResult::Ok:
      return ERRCODE_LAST_STATUS_OK;
    case MemResult::Misaligned:
      return ERRCODE_LAST_STATUS_INVALID_FLASH_ALING;
    case MemResult::OutOfBounds:
    case MemResult::ReadOnly:
      return ERRCODE_LAST_STATUS_INVALID_OUTSIDE;
  }
  // Reached only for a value that none of the cases names.
  return ERRCODE_LAST_STATUS_INVALID_UNKNOWN;
}

// Actions sit at the odd indexes (1, 3, ... 19), so the scan steps by two; an equal value at an
// even index does not count as a match.
bool hasAction(const std::array<std::uint8_t, 20>& pinout, std::uint8_t action) {
  for (std::size_t i = 1; i < pinout.size(); i += 2)
    if (pinout[i] == action) return true;
  return false;
}

// Time the echo of `n` bytes takes on the target's UART at `baud` (10 bits a byte).
std::chrono::microseconds uartTime(std::size_t n, std::uint32_t baud) {
  // A zero rate would otherwise divide by zero below.
  if (baud == 0) return std::chrono::microseconds{0};
  // Widening before the multiplication keeps large counts from overflowing 32 bits. Example: 1152
  // bytes at 115200 baud give 1152 * 10000000 / 115200 = 100000 us.
  return std::chrono::microseconds{static_cast<long long>(n) * 10'000'000 / baud};
}

// Bytes of tunnel traffic the box remembers for inspection.
constexpr std::size_t kUartKeep = 65536;

}  // namespace

// First link in a chain of precondition checks: an empty result means go on, a value is the status
// to send back. Passing it also proves that s_.target is set, which is why the handlers
// dereference the target without testing it again.
std::optional<std::uint32_t> Box::needEngine() const {
  // Firmware without the swd_status field has no engine to start: it is always on.
  const bool legacy = s_.board_info_length < 77;
  if (!legacy && s_.swd_status != 1) return ERRCODE_LAST_STATUS_INVALID_SWD_NOT_PIN_INIT;
  if (!hasAction(s_.pinout_active, IDC_ACTION_SWD_SWDIO) ||
      !hasAction(s_.pinout_active, IDC_ACTION_SWD_SWCLK))
    return ERRCODE_LAST_STATUS_INVALID_SWD_NOT_PIN_INIT;
  if (!s_.target) return ERRCODE_LAST_STATUS_INVALID_SWD_WAIT;  // nothing answers on the lines
  return std::nullopt;
}

// Adds the connected flag to the engine checks. The engine, pins and target are tested again on
// every command, so a flag left from an earlier connect is not enough if one of those has since
// gone.
std::optional<std::uint32_t> Box::needConnection() const {
  if (auto st = needEngine()) return st;
  if (!s_.swd_connected) return ERRCODE_LAST_STATUS_INVALID_UN_CONNECT_SWD;
  return std::nullopt;
}

// Guard for the commands that change flash. The lock is tested before the family, so a locked chip
// reports the lock even when no family is connected either.
std::optional<std::uint32_t> Box::needUnlockedFamily() const {
  if (auto st = needConnection()) return st;
  if (s_.target->lockState() != 0) return ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK;
  // Flash programming needs the family's flash driver loaded.
  if (!s_.family_connected) return ERRCODE_LAST_STATUS_INVALID_SUBSEQUENCE_CMD;
  return std::nullopt;
}

// Carries out one SWD subcommand. The returned Result holds the immediate status and data, while
// reports that follow later are appended to out. Where a subcommand has a fixed argument layout,
// the length is judged before any state, so a malformed request changes nothing and gets the
// length error even without a connection.
Box::Result Box::swd(std::uint8_t sub, ByteView args, Outcome& out) {
  ArgReader a(args);
  auto bad_args = Result{ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  switch (sub) {
    case SUBCMD_SWD_START:
      if (!a.exact()) return bad_args;
      // Starting an engine that already runs is accepted; any status other than 0 or 1 is refused
      // and left as it is.
      if (s_.swd_status != 0 && s_.swd_status != 1)
        return {ERRCODE_LAST_STATUS_INVALID_SUBSEQUENCE_CMD, {}};
      s_.swd_status = 1;
      return {};
    case SUBCMD_SWD_FULL_STOP:
      if (!a.exact()) return bad_args;
      // Besides dropping the connection and the family, a full stop closes the UART tunnel, which
      // a plain disconnect leaves open.
      s_.swd_status = 0;
      s_.swd_connected = false;
      s_.family_connected = false;
      s_.uart.open = false;
      return {};
    case SUBCMD_SWD_DIS_CONNECT:
      // Always succeeds: the host sends it also after the target was reset.
      if (!a.exact()) return bad_args;
      s_.swd_connected = false;
      s_.family_connected = false;
      return {};
    case SUBCMD_CHIP_REBOOT: {
      if (!a.exact()) return bad_args;
      // A pin reset: it needs the RESET line, not the SWD engine.
      if (!hasAction(s_.pinout_active, IDC_ACTION_SWD_RESET))
        return {ERRCODE_LAST_STATUS_INVALID_SWD_PIN_RESET_NOT_INIT, {}};
      // A pin reset drops the debug connection and lets the core run.
      s_.swd_connected = false;
      // The family goes with the connection, so flash commands need SUBCMD_SWD_CONNECT_FAMILY
      // again after the reset.
      s_.family_connected = false;
      s_.halted = false;
      return {};
    }
    case SUBCMD_SWD_CONNECT: {
      if (!a.exact()) return bad_args;
      if (auto st = needEngine()) return {*st, {}};
      // Sets only the connection; the family flag is left to SUBCMD_SWD_CONNECT_FAMILY. The reply
      // is five bytes: the four-byte little-endian icode, then the CPU support byte.
      s_.swd_connected = true;
      Bytes r;
      appendLe(r, s_.target->icode(), 4);
      r.push_back(s_.target->cpuSupport());
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_CHIP_CORE_HALT:
    case SUBCMD_CHIP_CORE_RESUME:
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      // Both subcommands share this path, and the comparison picks the new state: halt gives true,
      // resume false.
      s_.halted = sub == SUBCMD_CHIP_CORE_HALT;
      return {};
    case SUBCMD_IS_LOCK:
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      // Lock states 1 and 2 both answer 1, so this reply does not show whether SUBCMD_CHIP_UNLOCK
      // would be refused.
      return {ERRCODE_LAST_STATUS_OK, {static_cast<std::uint8_t>(s_.target->lockState() ? 1 : 0)}};
    case SUBCMD_SWD_CONNECT_FAMILY: {
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      std::uint8_t f = s_.target->family();
      // families is a bitmap with one bit per family number, lowest bit first. Family 10 is looked
      // up in byte 10 / 8 = 1 at bit 10 % 8 = 2. The size test comes first so that a high number
      // never indexes past the array.
      const bool known = f / 8 < s_.families.size() && (s_.families[f / 8] >> (f % 8)) & 1;
      if (!known) f = 255;
      // An unknown family answers 255 with an OK status and also clears the flag, so an earlier
      // successful family connect does not survive a failed one.
      s_.family_connected = known;
      return {ERRCODE_LAST_STATUS_OK, {f}};
    }
    case SUBCMD_GET_VERSION_SE: {
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      // A chip without SE is reported as such before the lock is looked at, so that answer does
      // not depend on the lock state.
      if (!s_.target->hasSe()) return {ERRCODE_LAST_STATUS_INVALID_CHIP_UN_SUPPORT_SE, {}};
      if (s_.target->lockState() != 0) return {ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK, {}};
      Bytes r;
      appendLe(r, s_.target->seVersion(), 4);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_SWD_READ: {
      // The two declarators are evaluated in order, so the address is taken from the arguments
      // first and the length second.
      const std::uint32_t addr = a.u32(), len = a.u32();
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      if (len > kMaxTransfer) return {ERRCODE_LAST_STATUS_INVALID_ARGUMENT, {}};
      if (s_.target->lockState() != 0) return {ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK, {}};
      Bytes r;
      // The test relies on ERRCODE_LAST_STATUS_OK being zero: any nonzero status leaves here
      // without data.
      if (auto st = memStatus(s_.target->read(addr, len, r))) return {st, {}};
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_SWD_FLASH_CRC32: {
      const std::uint32_t addr = a.u32(), len = a.u32();
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      if (s_.target->lockState() != 0) return {ERRCODE_LAST_STATUS_INVALID_FLASH_LOCK, {}};
      Bytes bytes;
      // The range is not held to kMaxTransfer as in SUBCMD_SWD_READ; the reply is a four-byte CRC
      // however long the range is.
      if (auto st = memStatus(s_.target->read(addr, len, bytes))) return {st, {}};
      Bytes r;
      appendLe(r, crc32Of(bytes), 4);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_FLASH_WRITE: {
      const std::uint32_t addr = a.u32();
      // Everything after the address is payload of variable length, so the check below is ok()
      // rather than exact().
      const ByteView bytes = a.rest();
      if (!a.ok()) return bad_args;
      if (auto st = needUnlockedFamily()) return {*st, {}};
      if (bytes.size() > kMaxTransfer) return {ERRCODE_LAST_STATUS_INVALID_ARGUMENT, {}};
      return {memStatus(s_.target->write(addr, bytes)), {}};
    }
    case SUBCMD_PAGE_ERASE: {
      const std::uint32_t addr = a.u32(), len = a.u32();
      if (!a.exact()) return bad_args;
      // Range and alignment are left to the target's erase, whose result becomes the status.
      if (auto st = needUnlockedFamily()) return {*st, {}};
      return {memStatus(s_.target->erase(addr, len)), {}};
    }
    case SUBCMD_MASS_ERASE:
      if (!a.exact()) return bad_args;
      if (auto st = needUnlockedFamily()) return {*st, {}};
      s_.target->massErase();
      return {};
    case SUBCMD_LOCK:
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      if (!s_.family_connected) return {ERRCODE_LAST_STATUS_INVALID_SUBSEQUENCE_CMD, {}};
      // Only an unlocked chip moves to state 1. States 1 and 2 stay as they are, so repeating the
      // command cannot lower the lock level.
      if (s_.target->lockState() == 0) s_.target->setLockState(1);
      return {};
    case SUBCMD_CHIP_UNLOCK:
      if (!a.exact()) return bad_args;
      if (auto st = needConnection()) return {*st, {}};
      // State 2 cannot be undone here and is refused. State 1 is released through a device erase,
      // so unlocking costs the chip's contents; with state 0 nothing is erased.
      if (s_.target->lockState() == 2) return {ERRCODE_LAST_STATUS_INVALID_FULL_UNLOCK, {}};
      if (s_.target->lockState() == 1) s_.target->deviceErase();
      return {};
    case SUBCMD_SWD_UART_START: {
      const std::uint32_t baud = a.u32();
      const std::uint8_t dtr = a.u8();
      if (!a.exact()) return bad_args;
      // All limits are checked before the tunnel state is touched, so a refused start leaves an
      // open tunnel with its old settings. A valid start on an open tunnel just applies the new
      // ones.
      if (baud < 1200 || baud > 4000000 || dtr > 1)
        return {ERRCODE_LAST_STATUS_INVALID_ARGUMENT, {}};
      s_.uart.open = true;
      s_.uart.baud = baud;
      s_.uart.dtr = dtr == 1;
      // Input left unfinished by an earlier session must not be joined to the first bytes of this
      // one. The received bytes are kept.
      s_.uart.tune_rail_pending.clear();
      return {};
    }
    case SUBCMD_SWD_UART_WRITE: {
      // The whole argument run is tunnel data, so there is no length to reject.
      const ByteView bytes = a.rest();
      if (!s_.uart.open) return {ERRCODE_LAST_STATUS_INVALID_CMD_DISORDER, {}};
      s_.uart.received.insert(s_.uart.received.end(), bytes.begin(), bytes.end());
      if (s_.uart.received.size() > kUartKeep)  // keep the latest bytes only
        s_.uart.received.erase(s_.uart.received.begin(),
                               s_.uart.received.end() - static_cast<std::ptrdiff_t>(kUartKeep));
      // A target that runs the tuning firmware answers instead of the peer.
      Bytes answer;
      // The tunnel needs neither the engine nor a connection, so the target may be absent here and
      // has to be tested first.
      if (const auto tune = s_.target ? runningTuneRail(*s_.target) : std::nullopt)
        answer = tuneRailAnswer(*tune, bytes, s_.uart.tune_rail_pending, s_.uart.tune_rail_served);
      else if (s_.uart.peer == "echo")
        answer.assign(bytes.begin(), bytes.end());
      // The answer travels as a separate report and not in this command's own result. The delay is
      // worked out from the answer's size, so it must be set before the bytes are moved out. With
      // no answer, no report is sent.
      if (!answer.empty()) {
        Report r;
        r.sub = SUBCMD_SWD_UART_READ;
        r.delay = uartTime(answer.size(), s_.uart.baud);
        r.data = std::move(answer);
        out.reports.push_back(std::move(r));
      }
      return {};
    }
    default:
      return {ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT, {}};
  }
}

}  // namespace qrv::sim
