#pragma once
// Everything the virtual programmer remembers: its identity and versions, its
// settings, the file storage with keys, presets and log, its own update slots,
// the radio test and UART tunnel, and the target chip on its SWD lines.
//
// The persistent part round-trips through JSON (the --state file); connection
// flags, open files and the running radio test are runtime only and start
// cleared, as after a power cycle.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packages/PackageBytes.h"
#include "sim/KeyPackage.h"
#include "sim/Protocol.h"
#include "sim/TargetChip.h"

namespace qrv::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

// A package stored in the file storage.
struct StoredFile {
  Bytes metadata;           // header segment + cipher segment, as received (112 bytes)
  Bytes payload;            // as received (still encrypted when the package is)
  std::uint32_t crc32 = 0;  // CRC-32 of the plain payload (the package's FW CRC32)
  std::uint32_t index_key = PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE;
  bool encrypted = false;
  std::vector<std::uint32_t> pages;  // storage pages it occupies, in order
};

// One of the programmer's own update slots (252, 254, 255).
struct SystemSlot {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint8_t status = 0;  // 0 empty, 1 holds a verified image
  std::uint32_t crc32 = 0;
  Bytes header = Bytes(80, 0);
  std::uint32_t index_key = PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE;
};

// A file or slot being written (between open and end).
struct OpenTransfer {
  std::uint32_t index = 0;
  Bytes metadata;
  Bytes payload;
  std::uint32_t expected = 0;      // payload length announced by the header
  std::uint32_t next_address = 0;  // system slots: where the next piece must go
};

struct RadioTest {
  std::uint8_t mode = 0;  // 0: no test runs
  std::uint8_t protocol = 0;
  std::uint8_t channel = 0;
  std::uint8_t power = 0;
  std::uint32_t timeout = 0;  // milliseconds, as configured
  SteadyTime started{};
  // The last packet handed to the packet mailbox, and its channel.
  Bytes last_packet;
  std::uint8_t last_packet_channel = 0;
  int packets_sent = 0;
};

struct UartTunnel {
  bool open = false;
  std::uint32_t baud = 0;
  bool dtr = false;
  // What sits on the target's UART: "echo" sends every byte back, "silent"
  // swallows them.
  std::string peer = "echo";
  Bytes received;  // the latest bytes the host sent to the target (64 KiB), in order
  // Runtime only. A target that runs the tuning firmware answers its frames
  // instead of the peer: the start of a frame not yet complete, and the
  // subcommands it has served, in order (the latest ones).
  Bytes tune_rail_pending;
  std::vector<std::uint8_t> tune_rail_served;
};

struct LastStatusRecord {
  std::uint32_t status = 0;
  std::uint32_t uuid = 0;
  std::uint32_t pc = 0;
};

struct BoxState {
  // ---- host link ----
  int uart_speed = 230400;                // the speed the box answers at
  std::optional<int> pending_uart_speed;  // applied at the next restart
  // Imitates firmware that accepts a host-link speed change but comes back at
  // its old speed after the restart (the host must find it by its fallback).
  // Runtime only.
  bool ignores_uart_speed_change = false;

  // ---- identity (board information) ----
  std::array<std::uint8_t, 16> serial{};
  std::uint64_t uuid = 0;
  std::uint32_t version = 0;  // application; 0 when none is installed
  std::uint32_t version_se = 0;
  std::uint32_t version_sdk = 0;
  std::uint64_t build_time = 0;
  std::uint32_t count_current = 0;
  std::uint32_t crc_key = 0;
  std::uint8_t lock_status = 0;
  std::uint32_t version_boot = 0;
  std::uint32_t version_boot_ram = 0;  // reported as 0 while the bootloader runs
  std::uint8_t family = 0;             // the box's own microcontroller
  std::uint8_t chip = 0;
  std::uint32_t version_tune_ram = 0;
  // Bytes of the board-information reply; older firmware sends 53 to 76.
  std::size_t board_info_length = 77;
  bool bootloader_mode = false;

  // ---- features and settings ----
  Bytes capabilities;  // capability mask
  Bytes families;      // supported family mask
  std::uint32_t swd_speed = 0;
  std::uint32_t swd_uart_speed = 0;
  std::uint32_t pti_speed = 0;
  std::int64_t rtc_offset = 0;                   // clock = system time + offset
  std::array<std::uint8_t, 20> pinout{};         // stored configuration
  std::array<std::uint8_t, 20> pinout_active{};  // what runs since the last restart
  Bytes button;                                  // record of button 0
  std::uint8_t swd_status = 0;                   // SWD engine: 0 stopped, 1 started

  // ---- file storage ----
  std::uint32_t page_size = 0;
  std::uint32_t page_count = 0;
  std::uint32_t storage_base = 0;
  std::uint32_t system_pages = 0;    // keys and presets live here
  std::uint32_t reserved_pages = 0;  // the log lives here
  std::vector<std::uint32_t> erase_counts;
  std::set<std::uint32_t> broken_pages;
  std::uint32_t file_min = 0;
  std::uint32_t file_count = 0;  // a multiple of 8
  std::uint32_t key_min = 0;
  std::uint32_t key_count = 0;                // a multiple of 8
  std::map<std::uint32_t, StoredFile> files;  // by programmer index
  std::map<std::uint32_t, Bytes> keys;        // sealed 72-byte packages, by programmer index
  std::array<std::optional<Bytes>, 10> presets;
  std::uint32_t log_max = 0;
  std::vector<Bytes> log;  // entries of 55 bytes (71 with a DSK)
  std::map<std::uint8_t, SystemSlot> slots;
  AesKey internal_key;  // opens key packages and programmer-keyed packages

  // ---- peripherals ----
  std::optional<TargetChip> target;
  UartTunnel uart;

  // ---- runtime only ----
  RadioTest radio;
  LastStatusRecord last_status;
  bool swd_connected = false;
  bool family_connected = false;
  bool halted = false;
  std::optional<OpenTransfer> open_file;
  std::optional<OpenTransfer> open_slot;

  // A box fresh from the factory with the given target model ("none": nothing
  // on the SWD lines). Unknown models give no target as well.
  static BoxState factory(const std::string& target_model = "EFR32ZG23");

  // Page bookkeeping.
  std::uint8_t pageStatus(std::uint32_t page) const;
  std::uint32_t freePages() const;
  std::uint64_t freeBytes() const { return std::uint64_t{freePages()} * page_size; }
  // Takes `count` free pages, lowest first; no result when too few are free.
  std::optional<std::vector<std::uint32_t>> allocatePages(std::uint32_t count) const;
  void releasePages(const std::vector<std::uint32_t>& pages);

  bool hasCapability(const std::string& name) const;
  void setCapability(const std::string& name, bool on);
  // True when the pinout differs from the factory one.
  bool pinoutChanged() const;
  static std::array<std::uint8_t, 20> factoryPinout();

  nlohmann::ordered_json toJson() const;
  // Missing members keep their factory values; malformed ones are errors.
  static std::optional<BoxState> fromJson(const nlohmann::json& j, std::string* error = nullptr);
};

}  // namespace qrv::sim
