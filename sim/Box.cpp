/*
 * Answers decoded requests for the simulated programmer. The function byte picks a handler, and
 * extension requests go on through a subcommand switch to handlers for groups such as storage,
 * settings and SWD. These work on one shared box state and give back a status with data, which
 * becomes the reply; work time, later reports and a wanted restart travel beside it in the
 * outcome. A restart is only asked for there, and the state changes when the restart method itself
 * is called. Every extension request except a read of the last status also rewrites the
 * last-status record.
 */
#include "sim/Box.h"

#include <algorithm>

#include "sim/BoxInternal.h"

namespace qrv::sim {

namespace {

// Subcommands the programmer's bootloader serves; everything else needs the
// application.
bool servedByBootloader(std::uint8_t sub) {
  switch (sub) {
    case SUBCMD_BOARDINFO:
    case SUBCMD_GET_LAST_STATUS:
    case SUBCMD_SLOT_INDEX_INFO:
    case SUBCMD_SLOT_START_INDEX:
    case SUBCMD_SLOT_WRITE_INDEX:
    case SUBCMD_SLOT_END_INDEX:
    case SUBCMD_SWD_RUN_APP:
    case SUBCMD_TO_BOOTLOADER_FIRST:
      return true;
    default:
      return false;
  }
}

// A plausible firmware address for the last-status record: the handler of
// the subcommand, offset by the status.
std::uint32_t programCounter(std::uint8_t sub, std::uint32_t status) {
  // Each subcommand moves the address by 256 and each status by 4: subcommand 0x10 with status 3
  // gives 0x08004000 + 0x1000 + 0xC = 0x0800500C. Only the low byte of the status counts.
  return 0x08004000u + (std::uint32_t{sub} << 8) + (status & 0xFF) * 4;
}

// Radio test limits.
constexpr std::uint8_t kModeCarrier = 1;
constexpr std::uint8_t kModePkg = 4;
// Modem mode ignores the timeout: it does not expire and reports no remaining time.
constexpr std::uint8_t kModeModem = 5;
constexpr std::uint32_t kPacketIntervalMs = 10;

// The two technology ranges do not overlap, so a technology falls under one channel rule at most.
bool isBleTech(std::uint8_t t) {
  return t >= 250 && t <= 253;
}
bool isIeeeTech(std::uint8_t t) {
  return t >= 245 && t <= 249;
}

}  // namespace

Outcome Box::handle(std::uint8_t func, ByteView data, SteadyTime now) {
  switch (func) {
    case PROGRAMMER_EXTENSION_CMD:
      return handleExtension(data, now);
    case FUNC_ID_QRV_SERIAL_API_OPTIONS:
      return handleOptions(data, now);
    case FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER:
      return handleLongBuffer(data);
    case FUNC_ID_SERIAL_API_SOFT_RESET: {
      // Acknowledged, never answered: the box restarts.
      Outcome out;
      // Without a reply the host has only the acknowledgement to go by.
      out.reply = false;
      out.restart = Restart::Application;
      return out;
    }
    default: {
      // Unknown Serial API functions are acknowledged and ignored.
      Outcome out;
      out.reply = false;
      return out;
    }
  }
}

// Builds the error reply and records the failure. The reply has one byte for the status, so 300 is
// sent as 255 while the record keeps 300, and 0 is raised to 1 because a zero byte means success.
Outcome Box::refuse(std::uint8_t sub, std::uint32_t status) {
  Outcome out;
  out.func = PROGRAMMER_EXTENSION_CMD;
  const auto byte = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(status, 1, 255));
  out.data = {sub, byte};
  out.last_status = status;
  s_.last_status = {status, static_cast<std::uint32_t>(s_.uuid), programCounter(sub, status)};
  return out;
}

Outcome Box::handleExtension(ByteView data, SteadyTime now) {
  if (data.empty()) {
    // A bare function byte: nothing to echo; refuse as an argument error.
    return refuse(0, ERRCODE_LAST_STATUS_INVALID_ARGUMENT_LENGHT);
  }
  const std::uint8_t sub = data[0];
  const ByteView args = data.subspan(1);
  Outcome out;
  out.func = PROGRAMMER_EXTENSION_CMD;
  // Answered before the bootloader check and before dispatch, so it works in both modes and the
  // record of the previous command survives.
  if (sub == SUBCMD_GET_LAST_STATUS) {
    // Reading the record does not change it.
    Bytes rec;
    appendLe(rec, s_.last_status.status, 4);
    appendLe(rec, s_.last_status.uuid, 4);
    appendLe(rec, s_.last_status.pc, 4);
    appendLe(rec, s_.version, 4);
    out.data = {sub, 0};
    out.data.insert(out.data.end(), rec.begin(), rec.end());
    out.last_status = s_.last_status.status;
    return out;
  }
  if (s_.bootloader_mode && !servedByBootloader(sub))
    return refuse(sub, ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT);

  // The handler returns status and reply data in the result, and puts side effects such as work
  // time and reports into the outcome passed along.
  Result r = dispatch(sub, args, out, now);
  if (r.status != ERRCODE_LAST_STATUS_OK) {
    Outcome refused = refuse(sub, r.status);
    // The refusal is a fresh outcome, so only the work time is carried over; anything else the
    // handler put into the old one is dropped.
    refused.work = out.work;
    return refused;
  }
  s_.last_status = {ERRCODE_LAST_STATUS_OK, static_cast<std::uint32_t>(s_.uuid),
                    programCounter(sub, 0)};
  // A numbered production job that failed was still acknowledged as good, so its status reaches
  // only the record. This must follow the write of the OK record above, which would otherwise
  // overwrite it. The reset keeps it from marking the next command.
  if (deferred_status_) {
    s_.last_status.status = *deferred_status_;
    deferred_status_.reset();
  }
  out.data = {sub, 0};
  out.data.insert(out.data.end(), r.data.begin(), r.data.end());
  out.last_status = ERRCODE_LAST_STATUS_OK;
  return out;
}

Box::Result Box::dispatch(std::uint8_t sub, ByteView args, Outcome& out, SteadyTime now) {
  switch (sub) {
    case SUBCMD_SWD_CONNECT:
    case SUBCMD_SWD_READ:
    case SUBCMD_CHIP_REBOOT:
    case SUBCMD_CHIP_UNLOCK:
    case SUBCMD_CHIP_CORE_RESUME:
    case SUBCMD_CHIP_CORE_HALT:
    case SUBCMD_IS_LOCK:
    case SUBCMD_PAGE_ERASE:
    case SUBCMD_MASS_ERASE:
    case SUBCMD_FLASH_WRITE:
    case SUBCMD_LOCK:
    case SUBCMD_GET_VERSION_SE:
    case SUBCMD_SWD_CONNECT_FAMILY:
    case SUBCMD_SWD_DIS_CONNECT:
    case SUBCMD_SWD_FLASH_CRC32:
    case SUBCMD_SWD_FULL_STOP:
    case SUBCMD_SWD_START:
    case SUBCMD_SWD_UART_START:
    case SUBCMD_SWD_UART_WRITE:
      return swd(sub, args, out);
    case SUBCMD_STOGARE_INFO:
    case SUBCMD_STOGARE_PAGE_INFO:
    case SUBCMD_STOGARE_FILE_MASK:
    case SUBCMD_STOGARE_KEY_MASK:
    case SUBCMD_STOGARE_FREE_BYTES:
    case SUBCMD_STOGARE_OPEN_FILE:
    case SUBCMD_STOGARE_WRITE_FILE:
    case SUBCMD_STOGARE_END_FILE:
    case SUBCMD_STOGARE_INFO_FILE:
    case SUBCMD_STOGARE_CLEAR_FILE:
    case SUBCMD_KEY_INDEX_INFO:
    case SUBCMD_KEY_INDEX_SET:
    case SUBCMD_KEY_INDEX_CLEAR:
    case SUBCMD_RESET_SLOT:
      return storage(sub, args);
    case SUBCMD_SLOT_INDEX_INFO:
    case SUBCMD_SLOT_START_INDEX:
    case SUBCMD_SLOT_WRITE_INDEX:
    case SUBCMD_SLOT_END_INDEX:
    case SUBCMD_TO_BOOTLOADER_FIRST:
    case SUBCMD_SWD_RUN_APP:
      return systemSlots(sub, args, out);
    case SUBCMD_BOARDINFO:
    case SUBCMD_SUPPORT_TECH:
    case SUBCMD_SUPPORT_FAMILY:
    case SUBCMD_TO_ULTRA_UART:
    case SUBCMD_RTC_GET:
    case SUBCMD_RTC_SET:
    case SUBCMD_GET_IDC:
    case SUBCMD_SET_IDC:
    case SUBCMD_RESET_IDC:
    case SUBCMD_BUTTON_INDEX_INFO:
    case SUBCMD_BUTTON_INDEX_INFO_SET:
      return settings(sub, args, now);
    case SUBCMD_LOG_COUNT:
    case SUBCMD_LOG_GET:
    case SUBCMD_AUTO_OPTIONS_SET:
    case SUBCMD_AUTO_OPTIONS_GET_INFO:
    case SUBCMD_STOGARE_CLEAR_PRESET:
      return records(sub, args);
    case SUBCMD_LOG_RESET: {
      Result r = records(sub, args);
      // The time is charged only for a reset that succeeded.
      if (r.status == ERRCODE_LAST_STATUS_OK) out.work = kLogResetTime;
      return r;
    }
    case SUBCMD_SWD_FLASH_RULE: {
      bool dsk = false;
      // The plain form is the production record alone. The numbered form has one byte in front,
      // 205 in total, so the length alone tells them apart and args[0] exists below.
      if (args.size() != 205) {
        Result r = production(args, dsk);
        if (r.status == ERRCODE_LAST_STATUS_OK) out.work = kProductionTime;
        return r;
      }
      // Numbered form: acknowledged at once, reported when done.
      Result r = production(args.subspan(1), dsk);
      // The job number goes back in the report, so the host can match it to its request.
      Report report{sub, static_cast<std::uint8_t>(r.status), args[0], r.data, kProductionTime};
      out.reports.push_back(report);
      // Kept for handleExtension, which puts it into the last-status record once the
      // acknowledgement is settled.
      if (r.status != ERRCODE_LAST_STATUS_OK) deferred_status_ = r.status;
      return {};
    }
    case SUBCMD_SWD_FLASH_WRITE_SLOT:
      return slotFlash(args, out);
    default:
      return {ERRCODE_LAST_STATUS_INVALID_CMD_UN_SUPPORT, {}};
  }
}

// The record has no tags or lengths, so a field's place is its only identity: inserting or
// resizing one shifts all that follow.
Bytes Box::boardInfo() const {
  Bytes b;
  b.insert(b.end(), s_.serial.begin(), s_.serial.end());
  appendLe(b, s_.uuid, 8);
  appendLe(b, s_.version, 4);
  appendLe(b, s_.version_se, 4);
  appendLe(b, s_.version_sdk, 4);
  appendLe(b, s_.build_time, 8);
  appendLe(b, s_.count_current, 4);
  appendLe(b, s_.crc_key, 4);
  b.push_back(s_.lock_status);
  appendLe(b, 0x00000000, 4);  // two words the host does not interpret
  appendLe(b, 0xFFFFFFFF, 4);
  appendLe(b, s_.version_boot, 4);
  appendLe(b, s_.bootloader_mode ? 0 : s_.version_boot_ram, 4);
  b.push_back(s_.family);
  b.push_back(s_.chip);
  // Flags: bit 0 user settings stored, bit 1 PIN (never set by this box),
  // bit 2 a user pinout stored.
  static const BoxState kFactory = BoxState::factory("none");
  // Judged by comparison with the factory values, so setting them back by hand clears the bit
  // again.
  const bool user_settings = s_.swd_speed != kFactory.swd_speed ||
                             s_.swd_uart_speed != kFactory.swd_uart_speed ||
                             s_.button != kFactory.button;
  // Changed settings and a changed pinout together give 1 | 4 = 5.
  b.push_back(static_cast<std::uint8_t>((user_settings ? 1 : 0) | (s_.pinoutChanged() ? 4 : 0)));
  appendLe(b, s_.version_tune_ram, 4);
  b.push_back(s_.swd_status);
  // This can only shorten the record, never pad it, and cuts from the end.
  b.resize(std::min(b.size(), s_.board_info_length));
  return b;
}

void Box::restart(Restart kind) {
  if (kind == Restart::None) return;
  // A new UART speed waits for a restart. A box that ignores the change still drops the pending
  // value, so it does not come back at a later restart.
  if (s_.pending_uart_speed) {
    if (!s_.ignores_uart_speed_change) s_.uart_speed = *s_.pending_uart_speed;
    s_.pending_uart_speed.reset();
  }
  // An edited pinout becomes the active one only here.
  s_.pinout_active = s_.pinout;
  s_.swd_status = 0;
  s_.swd_connected = false;
  s_.family_connected = false;
  s_.halted = false;  // the target runs on once the box lets go of it
  s_.uart.open = false;
  s_.radio.mode = 0;
  // Unfinished uploads do not survive a restart; the host has to open them again.
  s_.open_file.reset();
  s_.open_slot.reset();
  if (kind == Restart::Bootloader) {
    s_.bootloader_mode = true;
  } else if (s_.bootloader_mode && s_.version != 0) {
    // A soft reset from the bootloader starts the application when there is one.
    s_.bootloader_mode = false;
  }
}

void Box::powerUp() {
  // The mode is read before the restart, which could clear it. A box in its bootloader stays there
  // over a power cycle, and one with version 0 has no application to start.
  const bool bootloader = s_.bootloader_mode || s_.version == 0;
  restart(bootloader ? Restart::Bootloader : Restart::Application);
  // Only a power-up clears the last status; a plain restart leaves it readable.
  s_.last_status = {};
}

// ---- plain Serial API functions ----

void Box::radioTick(SteadyTime now) {
  // No timer runs: a test whose time is up ends when this is called. A timeout of 0 means no end.
  auto& r = s_.radio;
  if (r.mode == 0 || r.mode == kModeModem || r.timeout == 0) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - r.started);
  if (static_cast<std::uint64_t>(elapsed.count()) >= r.timeout) r.mode = 0;
}

Outcome Box::handleOptions(ByteView data, SteadyTime now) {
  Outcome out;
  out.func = FUNC_ID_QRV_SERIAL_API_OPTIONS;
  if (data.empty()) {
    out.data = {};
    return out;
  }
  const std::uint8_t type = data[0];
  ArgReader a(data.subspan(1));
  // Replies open with the type they answer, followed by its data or status.
  out.data = {type};
  auto status = [&](std::uint8_t st) { out.data.push_back(st); };
  switch (type) {
    case QRV_FUNC_TYPE_PTI: {
      const std::uint8_t sel = a.u8();
      out.data.push_back(sel);
      // Selector 2 reads the speed and answers without a status byte. With surplus arguments it
      // falls to the last branch and is refused.
      if (sel == 2 && a.exact()) {
        appendLe(out.data, s_.pti_speed, 4);
      } else if (sel == 1) {
        const std::uint32_t speed = a.u32();
        const bool valid = a.exact() && (speed == 230400 || speed == 460800 || speed == 921600);
        if (valid) s_.pti_speed = speed;
        status(valid ? 0 : 1);
      } else {
        status(1);
      }
      return out;
    }
    case QRV_FUNC_TYPE_SETUP_MODEM: {
      // Initialisers in one declaration run left to right, so the fields are read in the order
      // they arrive.
      const std::uint8_t mode = a.u8(), tech = a.u8(), ch = a.u8(), power = a.u8();
      const std::uint32_t timeout = a.u32be();
      // Everything is checked before the state is touched, so a refused setup leaves a running
      // test as it was. Channel 5 passes with technology 250 but fails with 245, which needs 11 to
      // 26.
      bool valid = a.exact() && mode >= kModeCarrier && mode <= kModeModem && power >= 1 &&
                   power <= 180 && (isBleTech(tech) || isIeeeTech(tech));
      if (valid && isIeeeTech(tech)) valid = ch >= 11 && ch <= 26;
      if (valid && isBleTech(tech)) valid = ch <= 39;
      if (valid) {
        s_.radio.mode = mode;
        s_.radio.protocol = tech;
        s_.radio.channel = ch;
        s_.radio.power = power;
        s_.radio.timeout = timeout;
        s_.radio.started = now;
      }
      status(valid ? 0 : 1);
      return out;
    }
    case QRV_FUNC_TYPE_SETUP_GET: {
      // Expiry is applied first, so a finished test reports mode 0 and nothing remaining.
      radioTick(now);
      const auto& r = s_.radio;
      status(0);
      out.data.push_back(r.mode);
      out.data.push_back(r.protocol);
      out.data.push_back(r.channel);
      out.data.push_back(r.power);
      // The timeout goes out high byte first, as the setup request sends it, while the remaining
      // count below is little-endian.
      for (int shift = 24; shift >= 0; shift -= 8)
        out.data.push_back(static_cast<std::uint8_t>(r.timeout >> shift));
      std::uint32_t remaining = 0;
      if (r.mode != 0 && r.mode != kModeModem && r.timeout != 0) {
        const auto elapsed = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - r.started).count());
        // The comparison keeps the unsigned subtraction from wrapping.
        const std::uint32_t left_ms = r.timeout > elapsed ? r.timeout - elapsed : 0;
        // Packet mode counts packets, not milliseconds: a timeout of 1000 with 400 elapsed leaves
        // 600 ms, reported as 60.
        remaining = r.mode == kModePkg ? left_ms / kPacketIntervalMs : left_ms;
      }
      appendLe(out.data, remaining, 4);
      return out;
    }
    case QRV_FUNC_TYPE_SETUP_STOP:
      // Stopping succeeds with no test running too. The other radio fields stay, so a later get
      // still shows them.
      s_.radio.mode = 0;
      status(0);
      return out;
    default:
      status(1);
      return out;
  }
}

Outcome Box::handleLongBuffer(ByteView data) {
  // The packet mailbox: address AB CD 00, 16-bit big-endian length of what
  // follows (channel + packet), the channel, the packet.
  Outcome out;
  out.func = FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER;
  // Six bytes are the five of the header and the channel, so the reads of data[3] to data[5] below
  // stay in bounds.
  bool valid = data.size() >= 6 && data[0] == 0xAB && data[1] == 0xCD && data[2] == 0x00;
  std::size_t len = 0;
  if (valid) {
    len = (std::size_t{data[3]} << 8) | data[4];
    // The length must match exactly. Bytes 00 03 mean a channel and two packet bytes, eight in
    // total; a length of 1 is an empty packet.
    valid = len >= 1 && len <= 256 && data.size() == 5 + len;
  }
  if (valid) {
    const std::uint8_t ch = data[5];
    const auto& r = s_.radio;
    // A running test fixes the technology and so the channel range.
    if (r.mode != 0 && isIeeeTech(r.protocol)) valid = ch >= 11 && ch <= 26;
    if (r.mode != 0 && isBleTech(r.protocol)) valid = ch <= 39;
    // With no test running, the wider range from 0 to 39 applies.
    if (r.mode == 0) valid = ch <= 39;
  }
  if (valid) {
    s_.radio.last_packet_channel = data[5];
    // An accepted packet replaces the one before it; only the counter tells how many there were.
    s_.radio.last_packet.assign(data.begin() + 6, data.end());
    ++s_.radio.packets_sent;
  }
  // Here 1 means accepted and 0 refused, the reverse of the status byte in the options replies.
  out.data = {static_cast<std::uint8_t>(valid ? 1 : 0)};
  return out;
}

}  // namespace qrv::sim
