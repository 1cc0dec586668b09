// The programmer's own settings and records: board information, capabilities,
// speeds, clock, pinout, button, presets and log.

#include <algorithm>
#include <chrono>

#include "sim/Box.h"
#include "sim/BoxInternal.h"

namespace qrv::sim {

namespace {

// Exact length of a preset record, not counting the index byte before it, so a preset request
// carries 237 argument bytes.
constexpr std::size_t kPresetSize = 236;
// Matches the entry that production flashing appends: 3 leading bytes, 16 of serial, 8 of UUID, 16
// for application and boot, then three 4-byte values make 55. The 16-byte DSK at the end brings it
// to 71.
constexpr std::size_t kLogEntrySize = 55;
constexpr std::size_t kLogEntryDskSize = 71;

std::int64_t wallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A position that holds one of these actions cannot be reassigned by a pinout request. None of
// them is settable either, so a request cannot create a new fixed position.
bool isFixedAction(std::uint8_t a) {
  return a == IDC_ACTION_GND || a == IDC_ACTION_VCC || a == IDC_ACTION_NC;
}

bool isSettableAction(std::uint8_t a) {
  return a == IDC_ACTION_OFF || a == IDC_ACTION_SWD_RESET || a == IDC_ACTION_SWD_SWDIO ||
         a == IDC_ACTION_SWD_SWCLK || a == IDC_ACTION_BTN;
}

}  // namespace

// Each branch finishes its checks before it writes to the state, so a refused request leaves the
// settings as they were. Keep that order when adding a subcommand.
Box::Result Box::settings(std::uint8_t sub, ByteView args, SteadyTime) {
  ArgReader a(args);
  const Result bad_args{ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  const Result not_supported{ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT, {}};
  const Result invalid{ERRCODE_LAST_STATUS_INVALID_ARGUMENT, {}};
  switch (sub) {
    case SUBCMD_BOARDINFO:
      if (!a.exact()) return bad_args;
      return {ERRCODE_LAST_STATUS_OK, boardInfo()};
    case SUBCMD_SUPPORT_TECH:
      if (!a.exact()) return bad_args;
      return {ERRCODE_LAST_STATUS_OK, s_.capabilities};
    case SUBCMD_SUPPORT_FAMILY:
      if (!a.exact()) return bad_args;
      return {ERRCODE_LAST_STATUS_OK, s_.families};
    case SUBCMD_TO_ULTRA_UART: {
      // With no arguments this reads 0 and marks the reader bad. Control then enters case 0, where
      // `exact()` fails and the answer is the length error.
      const std::uint8_t sel = a.u8();
      Bytes r{sel};
      switch (sel) {
        case 0: {  // host link speed, taken over at the next restart
          const std::uint32_t speed = a.u32();
          if (!a.exact()) return bad_args;
          if (speed != 230400 && speed != 460800 && speed != 921600) return invalid;
          s_.pending_uart_speed = static_cast<int>(speed);
          return {ERRCODE_LAST_STATUS_OK, r};
        }
        case 1: {  // SWD clock
          const std::uint32_t hz = a.u32();
          if (!a.exact()) return bad_args;
          // Both limits are themselves accepted, as they are for the UART flashing speed below.
          if (hz < 1024000 || hz > 19000000) return invalid;
          s_.swd_speed = hz;
          return {ERRCODE_LAST_STATUS_OK, r};
        }
        case 2:
        case 3:
          if (!a.exact()) return bad_args;
          appendLe(r, sel == 2 ? s_.swd_speed : s_.swd_uart_speed, 4);
          return {ERRCODE_LAST_STATUS_OK, r};
        case 4: {  // UART flashing speed
          const std::uint32_t baud = a.u32();
          if (!a.exact()) return bad_args;
          if (baud < 960000 || baud > 2500000) return invalid;
          s_.swd_uart_speed = baud;
          return {ERRCODE_LAST_STATUS_OK, r};
        }
        default:
          return invalid;
      }
    }
    case SUBCMD_RTC_GET: {
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("RTC")) return not_supported;
      Bytes r;
      appendLe(r, static_cast<std::uint64_t>(wallClockSeconds() + s_.rtc_offset), 8);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_RTC_SET: {
      const std::uint64_t ts = a.u64();
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("RTC")) return not_supported;
      // Only the difference to the host's clock is kept, so the box's clock runs on without a
      // timer. Setting 1000 when the host reads 900 stores 100, and 30 seconds later a read gives
      // 930 + 100 = 1030. The offset is negative when the time set lies behind the host's.
      s_.rtc_offset = static_cast<std::int64_t>(ts) - wallClockSeconds();
      return {};
    }
    case SUBCMD_GET_IDC:
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("Pinout change")) return not_supported;
      return {ERRCODE_LAST_STATUS_OK, Bytes(s_.pinout.begin(), s_.pinout.end())};
    case SUBCMD_RESET_IDC:
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("Pinout change")) return not_supported;
      s_.pinout = BoxState::factoryPinout();
      return {};
    case SUBCMD_SET_IDC: {
      // Pairs of position 0..9 and action; applied to a copy and checked as a
      // whole, so a refused request changes nothing. Takes effect at restart.
      if (!s_.hasCapability("Pinout change")) return not_supported;
      if (args.empty() || args.size() % 2 != 0) return bad_args;
      auto next = s_.pinout;
      for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::uint8_t pos = args[i], action = args[i + 1];
        if (pos > 9 || !isSettableAction(action)) return invalid;
        if (isFixedAction(next[2 * pos + 1])) return {ERRCODE_LAST_STATUS_INVALID_BAD_PIN, {}};
        // Actions sit at the odd indexes: position 3 is at index 7, and position 9, the highest
        // allowed, at 19. If a request names a position twice, the later pair wins.
        next[2 * pos + 1] = action;
      }
      // Uniqueness is judged on the final layout, not pair by pair, so a request can move a signal
      // by assigning its new position before switching the old one off. IDC_ACTION_OFF is left out
      // of the list because several positions may be off at once.
      for (std::uint8_t action :
           {IDC_ACTION_SWD_RESET, IDC_ACTION_SWD_SWDIO, IDC_ACTION_SWD_SWCLK, IDC_ACTION_BTN}) {
        int n = 0;
        for (std::size_t i = 1; i < next.size(); i += 2) n += next[i] == action;
        if (n > 1) return {ERRCODE_LAST_STATUS_INVALID_ACTION_BUSY_PIN, {}};
      }
      s_.pinout = next;
      return {};
    }
    case SUBCMD_BUTTON_INDEX_INFO: {
      const std::uint8_t index = a.u8();
      if (!a.exact()) return bad_args;
      if (index != 0) return invalid;
      return {ERRCODE_LAST_STATUS_OK, s_.button};
    }
    case SUBCMD_BUTTON_INDEX_INFO_SET: {
      const std::uint8_t index = a.u8();
      const ByteView rec = a.rest();
      if (!a.ok() || rec.size() < 10) return bad_args;
      if (index != 0) return invalid;
      const std::size_t size = rec[8], count = rec[9];
      // Byte 8 is the entry size and byte 9 the entry count, so size 4 and count 3 need exactly 10
      // + 12 = 22 bytes. An entry needs at least 2 bytes because its action is read from its
      // second byte, and the exact length keeps the loop below inside the record. A count of 0
      // passes with the 10 header bytes alone.
      if (size < 2 || rec.size() != 10 + size * count) return bad_args;
      for (std::size_t e = 0; e < count; ++e)
        if (rec[10 + e * size + 1] > 11) return invalid;  // action codes 0..11
      // The header is stored with the entries but the index byte is not, so a later read returns
      // the record without its index.
      s_.button.assign(rec.begin(), rec.end());
      return {};
    }
    default:
      return not_supported;
  }
}

Box::Result Box::records(std::uint8_t sub, ByteView args) {
  ArgReader a(args);
  const Result bad_args{ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT, {}};
  const Result not_supported{ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT, {}};
  const Result invalid{ERRCODE_LAST_STATUS_INVALID_ARGUMENT, {}};
  switch (sub) {
    case SUBCMD_LOG_COUNT: {
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("Log")) return not_supported;
      Bytes r;
      appendLe(r, s_.log.size(), 4);
      // Production flashing treats a maximum of 0 as no limit, and that 0 is reported here
      // unchanged.
      appendLe(r, s_.log_max, 4);
      return {ERRCODE_LAST_STATUS_OK, r};
    }
    case SUBCMD_LOG_GET: {
      const std::uint32_t index = a.u32();
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("Log")) return not_supported;
      // Indexes start at 0 with the oldest entry, since new ones are appended at the back.
      if (index >= s_.log.size()) return {ERRCODE_LAST_STATUS_INVALID_SSD_FIND_ID, {}};
      // The entry carries its DSK field only on a box with the DSK capability.
      Bytes e = s_.log[index];
      // This resizes a copy: the shorter size cuts off the trailing DSK, while the stored entry
      // keeps it.
      e.resize(s_.hasCapability("DSK") ? kLogEntryDskSize : kLogEntrySize, 0);
      return {ERRCODE_LAST_STATUS_OK, e};
    }
    case SUBCMD_LOG_RESET:
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("Log")) return not_supported;
      // Production flashing takes the second half of its serial from the log size, so that count
      // starts again from 0 after a clear.
      s_.log.clear();
      return {};
    case SUBCMD_AUTO_OPTIONS_SET: {
      const std::uint8_t index = a.u8();
      const ByteView rec = a.rest();
      // Only a missing index byte fails here. The record length is checked last, so a wrong length
      // sent with an index out of range is answered as an invalid argument.
      if (!a.ok()) return bad_args;
      if (!s_.hasCapability("PRESETS")) return not_supported;
      if (index >= s_.presets.size()) return invalid;
      if (rec.size() != kPresetSize) return bad_args;
      s_.presets[index] = Bytes(rec.begin(), rec.end());
      return {};
    }
    case SUBCMD_AUTO_OPTIONS_GET_INFO: {
      const std::uint8_t index = a.u8();
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("PRESETS")) return not_supported;
      if (index >= s_.presets.size()) return invalid;
      // An empty preset answers with no data.
      return {ERRCODE_LAST_STATUS_OK, s_.presets[index].value_or(Bytes{})};
    }
    case SUBCMD_STOGARE_CLEAR_PRESET: {
      const std::uint8_t index = a.u8();
      if (!a.exact()) return bad_args;
      if (!s_.hasCapability("PRESETS")) return not_supported;
      if (index >= s_.presets.size()) return invalid;
      // Empties the slot without removing it, so the other presets keep their indexes.
      s_.presets[index].reset();
      return {};
    }
    default:
      return not_supported;
  }
}

}  // namespace qrv::sim
