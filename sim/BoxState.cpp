/*
 * Builds, saves and restores the whole state of the simulated programmer, and answers questions
 * about its storage pages and capability bits. factory() fills in a default box; fromJson() starts
 * from that box and overlays what the JSON carries, and toJson() writes the persistent members
 * under the same names. No table of page use is kept: pageStatus() derives it from the broken set,
 * the fixed areas and the page lists in files, and freePages() and allocatePages() rest on it. A
 * page is therefore taken by putting a StoredFile into files and freed by erasing that entry, with
 * releasePages() only counting the wear.
 */
#include "sim/BoxState.h"

#include <algorithm>

#include "sim/Codec.h"

namespace qrv::sim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Largest storage geometry a state file may describe: well above any real
// box, small enough to hold in memory.
constexpr std::uint32_t kMinPageSize = 256;
constexpr std::uint32_t kMaxPageSize = 64 * 1024;
constexpr std::uint32_t kMaxPageCount = 64 * 1024;
// Limits the product, since both factors can be within their own limits and still be too much:
// 65536 pages of 4096 bytes are exactly 256 MiB and pass, 65536 pages of 8192 bytes do not.
constexpr std::uint64_t kMaxStorageBytes = 256ull * 1024 * 1024;
// The mask replies send count / 8 in a single byte; 1024 slots give 128, which fits.
constexpr std::uint32_t kMaxSlotCount = 1024;  // file and key slots each
// Bounds both the configured log_max and the number of entries a state file may bring along.
constexpr std::uint32_t kMaxLogEntries = 100000;

// The box's own built-in key. A setting of the state (internal_key), not a
// constant of the code: a state file may carry another one.
constexpr char kDefaultInternalKey[] =
    "5143565F53494D5F494E5445524E414C5F4B45595F30315F444F5F4E4F545F55";
// Hex text like the key above: 32 digits, which factory() decodes to 16 bytes.
constexpr char kDefaultInternalIv[] = "51565349564E4F4E43455F5F30303031";

// Lays the serial out little-endian: parent in bytes 0..7, time in 8..11, the low 24 bits of
// sequence in 12..14 and a check byte in 15. A sequence of 4242 (0x1092) is stored as 92 10 00.
std::array<std::uint8_t, 16> makeSerial(std::uint64_t parent, std::uint32_t time,
                                        std::uint32_t sequence) {
  Bytes b(16, 0);
  writeLe(b, 0, parent, 8);
  writeLe(b, 8, time, 4);
  writeLe(b, 12, sequence, 3);
  // The check byte is a plain XOR of the first 15 bytes, started at 0xFF so that an all-zero
  // serial does not get a zero check byte.
  std::uint8_t crc = 0xFF;
  for (int i = 0; i < 15; ++i) crc ^= b[i];
  b[15] = crc;
  std::array<std::uint8_t, 16> s{};
  std::copy(b.begin(), b.end(), s.begin());
  return s;
}

// Builds a 16-byte record: four 16-bit times, the entry size and count, then one entry. The size
// byte must match the length of the entry appended below, here 6.
Bytes defaultButton() {
  Bytes b;
  appendLe(b, 50, 2);                     // debounce
  appendLe(b, 400, 2);                    // single click
  appendLe(b, 1500, 2);                   // long click
  appendLe(b, 100, 2);                    // release
  b.push_back(6);                         // entry size
  b.push_back(1);                         // entry count
  b.insert(b.end(), {0, 0, 0, 0, 0, 0});  // single click: nothing
  return b;
}

template <std::size_t N>
std::string hexOf(const std::array<std::uint8_t, N>& a) {
  return toHexUpper(ByteView(a.data(), a.size()));
}

// Reads a fixed-size hex member. A missing member counts as success and leaves out as it was,
// which is how factory values survive; a wrong type, bad hex or any length other than N is a
// failure, also without touching out.
template <std::size_t N>
bool hexTo(const json& j, const char* name, std::array<std::uint8_t, N>& out) {
  if (!j.contains(name)) return true;
  if (!j[name].is_string()) return false;
  auto b = parseHexBytes(j[name].get<std::string>());
  if (!b || b->size() != N) return false;
  std::copy(b->begin(), b->end(), out.begin());
  return true;
}

// The same contract for byte strings of free length. As absence is no error here, a caller that
// needs the member or a certain length has to check the size afterwards.
bool hexTo(const json& j, const char* name, Bytes& out) {
  if (!j.contains(name)) return true;
  if (!j[name].is_string()) return false;
  auto b = parseHexBytes(j[name].get<std::string>());
  if (!b) return false;
  out = *b;
  return true;
}

// Unlike hexTo(), a missing member gives no result, so the caller can treat it as an error.
std::optional<Bytes> b64(const json& j, const char* name) {
  if (!j.contains(name) || !j[name].is_string()) return std::nullopt;
  return base64Decode(j[name].get<std::string>());
}

}  // namespace

// Two bytes for each of the ten connector positions, so position n starts at index 2 * (n - 1).
// Position 10 holds 0x52: port 2 (C) in the low half and pin 5 in the high half, hence PC5.
std::array<std::uint8_t, 20> BoxState::factoryPinout() {
  // Position: chip port in bits 0..3 and pin in bits 4..7 (0xFF: no GPIO), action.
  return {0xFF, IDC_ACTION_VCC,         // 1 supply
          0x10, IDC_ACTION_SWD_SWDIO,   // 2 PA1
          0xFF, IDC_ACTION_GND,         // 3
          0x00, IDC_ACTION_SWD_SWCLK,   // 4 PA0
          0xFF, IDC_ACTION_GND,         // 5
          0x30, IDC_ACTION_OFF,         // 6 PA3 (SWO line, unused)
          0xFF, IDC_ACTION_NC,          // 7 key pin
          0x01, IDC_ACTION_OFF,         // 8 PB0
          0xFF, IDC_ACTION_GND,         // 9
          0x52, IDC_ACTION_SWD_RESET};  // 10 PC5
}

BoxState BoxState::factory(const std::string& target_model) {
  BoxState s;
  s.uuid = 0x51C0FFEE00012345ULL;
  s.serial = makeSerial(0x51C0FFEE00010000ULL, 1717200000, 4242);
  s.version = 0x00001406;      // 00.00.20.06
  s.version_se = 0x00020403;   // 00.02.04.03
  s.version_sdk = 0x04040100;  // 04.04.01.00
  s.build_time = 1733011200;
  s.count_current = 0;
  s.crc_key = 0x5A17C0DE;
  s.lock_status = 0;
  s.version_boot = 0x00000205;
  s.version_boot_ram = 0x01020007;  // 01.02.00.07
  s.family = 5;                     // EFR32MG24
  s.chip = 39;                      // EFR32MG24B220F1536IM48
  s.version_tune_ram = 0x01000003;
  s.capabilities = {0x7F};  // all seven capabilities
  s.families = {0x3F};      // families 0..5
  s.swd_speed = 4000000;
  s.swd_uart_speed = 1000000;
  s.pti_speed = 230400;
  s.pinout = factoryPinout();
  // Stored and running pinout start equal, as if the box had just restarted.
  s.pinout_active = s.pinout;
  s.button = defaultButton();
  s.page_size = 4096;
  s.page_count = 512;
  s.storage_base = 0x00000000;
  // Pages 0 and 1 are the system area and 2 to 5 the reserved one, so files start at page 6 and an
  // empty factory box has 506 of its 512 pages free.
  s.system_pages = 2;
  s.reserved_pages = 4;
  s.erase_counts.assign(s.page_count, 0);
  s.file_min = 64;
  s.file_count = 32;
  s.key_min = 16;
  s.key_count = 16;
  s.log_max = 1000;
  // Members are given in declaration order: address, size, status, CRC, header, key index. The
  // three areas lie end to end: 0x08080000 + 0x60000 is the bootloader slot's address, and that
  // plus 0x10000 is the SE slot's.
  s.slots[SAPI_SLOT_INDEX_PROGRAMMER] = {
      0x08080000, 0x00060000, 0, 0, Bytes(80, 0), PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE};
  s.slots[SAPI_SLOT_INDEX_BOOTLOADER] = {
      0x080E0000, 0x00010000, 0, 0, Bytes(80, 0), PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE};
  s.slots[SAPI_SLOT_INDEX_SE] = {0x080F0000, 0x00030000,   0,
                                 0,          Bytes(80, 0), PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE};
  // Both results are used without a test, and std::copy writes as many bytes as were decoded. The
  // two constants must therefore stay valid hex of exactly the size of the arrays they fill.
  auto k = parseHexBytes(kDefaultInternalKey);
  auto iv = parseHexBytes(kDefaultInternalIv);
  std::copy(k->begin(), k->end(), s.internal_key.key.begin());
  std::copy(iv->begin(), iv->end(), s.internal_key.iv.begin());
  s.target = TargetChip::create(target_model);
  return s;
}

// The order of the tests is the precedence: a broken page reports as broken even inside a fixed
// area or a file, which also keeps it from being allocated. The page number is not checked here,
// and one past the end would come out as free, so callers bound it by page_count.
std::uint8_t BoxState::pageStatus(std::uint32_t page) const {
  if (broken_pages.count(page)) return STORAGE_STATUS_BRICK;
  if (page < system_pages) return STORAGE_STATUS_SYSTEM;
  if (page < system_pages + reserved_pages) return STORAGE_STATUS_RESERVED;
  for (const auto& [index, f] : files) {
    auto it = std::find(f.pages.begin(), f.pages.end(), page);
    if (it == f.pages.end()) continue;
    // The last page of a file that does not fill it is partly used.
    const std::size_t used = f.metadata.size() + f.payload.size();
    // Only the last page can be partly filled. With 4096-byte pages, 112 bytes of metadata and
    // 4992 of payload make 5104 bytes on two pages; 5104 % 4096 is 1008, so the second is partial.
    // With a payload of 3984 the sum is exactly 4096 and the single page is full.
    const bool last = it + 1 == f.pages.end();
    return last && used % page_size != 0 ? STORAGE_STATUS_PARTIALLY : STORAGE_STATUS_FILE;
  }
  return STORAGE_STATUS_FREE;
}

// Asks pageStatus() for every page, and that in turn searches the page lists of the files, so the
// cost grows with both.
std::uint32_t BoxState::freePages() const {
  std::uint32_t n = 0;
  for (std::uint32_t p = 0; p < page_count; ++p)
    if (pageStatus(p) == STORAGE_STATUS_FREE) ++n;
  return n;
}

// Only picks pages and marks nothing, as the method is const. They stay free until the caller
// stores the list in an entry of files; two calls in a row without that return the same pages. A
// count of 0 gives an empty list, not a failure.
std::optional<std::vector<std::uint32_t>> BoxState::allocatePages(std::uint32_t count) const {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t p = 0; p < page_count && pages.size() < count; ++p)
    if (pageStatus(p) == STORAGE_STATUS_FREE) pages.push_back(p);
  if (pages.size() < count) return std::nullopt;
  return pages;
}

// Adds one erase to each page given. It does not free them: the caller must also remove the file
// that lists them, and has to call this first, while the list still exists.
void BoxState::releasePages(const std::vector<std::uint32_t>& pages) {
  // The counters may be fewer than the pages, so they are grown first; otherwise the bounds test
  // below would skip those pages.
  if (erase_counts.size() < page_count) erase_counts.resize(page_count, 0);
  for (auto p : pages)
    if (p < erase_counts.size()) ++erase_counts[p];
}

// A capability's bit number is its position in CAPABILITY_NAMES, lowest bit of the first byte
// first: position 9 is bit 1 of byte 1. A mask too short to hold the bit reads as off, and so does
// an unknown name.
bool BoxState::hasCapability(const std::string& name) const {
  for (std::size_t bit = 0; bit < std::size(CAPABILITY_NAMES); ++bit)
    if (name == CAPABILITY_NAMES[bit])
      return bit / 8 < capabilities.size() && (capabilities[bit / 8] >> (bit % 8)) & 1;
  return false;
}

// Uses the same bit numbering as hasCapability(). A short mask is extended with zero bytes up to
// the one needed, even when the bit is being cleared; an unknown name changes nothing.
void BoxState::setCapability(const std::string& name, bool on) {
  for (std::size_t bit = 0; bit < std::size(CAPABILITY_NAMES); ++bit) {
    if (name != CAPABILITY_NAMES[bit]) continue;
    if (capabilities.size() <= bit / 8) capabilities.resize(bit / 8 + 1, 0);
    const auto m = static_cast<std::uint8_t>(1u << (bit % 8));
    capabilities[bit / 8] = on ? (capabilities[bit / 8] | m) : (capabilities[bit / 8] & ~m);
  }
}

// Compares the stored configuration, not the active one, so a new pinout counts as changed before
// the restart that applies it.
bool BoxState::pinoutChanged() const {
  return pinout != factoryPinout();
}

// Writes what fromJson() reads, so a new persistent member needs a line in both. The active pinout
// is left out, because loading acts like a restart and takes it from the stored one.
ojson BoxState::toJson() const {
  ojson j;
  j["format"] = "qrv_prog7_sim state 1";
  j["uart_speed"] = uart_speed;
  // Written only when a change is waiting; on loading, absence means that none is.
  if (pending_uart_speed) j["pending_uart_speed"] = *pending_uart_speed;
  j["serial"] = hexOf(serial);
  j["uuid"] = uuid;
  j["version"] = version;
  j["version_se"] = version_se;
  j["version_sdk"] = version_sdk;
  j["build_time"] = build_time;
  j["count_current"] = count_current;
  j["crc_key"] = crc_key;
  j["lock_status"] = lock_status;
  j["version_boot"] = version_boot;
  j["version_boot_ram"] = version_boot_ram;
  j["family"] = family;
  j["chip"] = chip;
  j["version_tune_ram"] = version_tune_ram;
  j["board_info_length"] = board_info_length;
  j["bootloader_mode"] = bootloader_mode;
  j["capabilities"] = toHexUpper(capabilities);
  j["families"] = toHexUpper(families);
  j["swd_speed"] = swd_speed;
  j["swd_uart_speed"] = swd_uart_speed;
  j["pti_speed"] = pti_speed;
  j["rtc_offset"] = rtc_offset;
  j["pinout"] = hexOf(pinout);
  j["button"] = toHexUpper(button);
  j["swd_status"] = swd_status;
  ojson st;
  st["page_size"] = page_size;
  st["page_count"] = page_count;
  st["base"] = storage_base;
  st["system_pages"] = system_pages;
  st["reserved_pages"] = reserved_pages;
  st["erase_counts"] = erase_counts;
  st["broken_pages"] = broken_pages;
  st["file_min"] = file_min;
  st["file_count"] = file_count;
  st["key_min"] = key_min;
  st["key_count"] = key_count;
  j["storage"] = st;
  // Maps with numeric keys are saved as arrays of objects that carry their own index.
  auto fa = ojson::array();
  for (const auto& [index, f] : files) {
    fa.push_back({{"index", index},
                  {"metadata", base64Encode(f.metadata)},
                  {"payload", base64Encode(f.payload)},
                  {"crc32", f.crc32},
                  {"index_key", f.index_key},
                  {"encrypted", f.encrypted},
                  {"pages", f.pages}});
  }
  j["files"] = fa;
  auto ka = ojson::array();
  for (const auto& [index, k] : keys) ka.push_back({{"index", index}, {"package", toHexUpper(k)}});
  j["keys"] = ka;
  auto pa = ojson::array();
  // Empty presets are skipped, so the index has to be saved to put the others back in their
  // places.
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (presets[i]) pa.push_back({{"index", i}, {"record", toHexUpper(*presets[i])}});
  j["presets"] = pa;
  ojson lg;
  lg["max"] = log_max;
  auto entries = ojson::array();
  for (const auto& e : log) entries.push_back(toHexUpper(e));
  lg["entries"] = entries;
  j["log"] = lg;
  auto sl = ojson::array();
  for (const auto& [index, s] : slots)
    sl.push_back({{"index", index},
                  {"address", s.address},
                  {"size", s.size},
                  {"status", s.status},
                  {"crc32", s.crc32},
                  {"header", toHexUpper(s.header)},
                  {"index_key", s.index_key}});
  j["slots"] = sl;
  j["internal_key"] = hexOf(internal_key.key);
  j["internal_iv"] = hexOf(internal_key.iv);
  // A null is written for an empty socket because leaving the member out would bring back the
  // factory target on loading.
  j["target"] = target ? target->toJson() : ojson(nullptr);
  j["uart_peer"] = uart.peer;
  return j;
}

// Works on a local copy, so a failure hands out no half-loaded state, only the name of the
// offending part or the JSON library's message in error. Wrong types, and required members fetched
// with at() that are missing, throw and end in the catch below.
std::optional<BoxState> BoxState::fromJson(const json& j, std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<BoxState> {
    if (error) *error = what;
    return std::nullopt;
  };
  if (!j.is_object()) return fail("the state is not a JSON object");
  BoxState s = factory();
  try {
    s.uart_speed = j.value("uart_speed", s.uart_speed);
    if (j.contains("pending_uart_speed")) s.pending_uart_speed = j["pending_uart_speed"].get<int>();
    if (!hexTo(j, "serial", s.serial)) return fail("serial");
    s.uuid = j.value("uuid", s.uuid);
    s.version = j.value("version", s.version);
    s.version_se = j.value("version_se", s.version_se);
    s.version_sdk = j.value("version_sdk", s.version_sdk);
    s.build_time = j.value("build_time", s.build_time);
    s.count_current = j.value("count_current", s.count_current);
    s.crc_key = j.value("crc_key", s.crc_key);
    s.lock_status = j.value("lock_status", s.lock_status);
    s.version_boot = j.value("version_boot", s.version_boot);
    s.version_boot_ram = j.value("version_boot_ram", s.version_boot_ram);
    s.family = j.value("family", s.family);
    s.chip = j.value("chip", s.chip);
    s.version_tune_ram = j.value("version_tune_ram", s.version_tune_ram);
    s.board_info_length = j.value("board_info_length", s.board_info_length);
    if (s.board_info_length < 53 || s.board_info_length > 77) return fail("board_info_length");
    s.bootloader_mode = j.value("bootloader_mode", s.bootloader_mode);
    if (!hexTo(j, "capabilities", s.capabilities)) return fail("capabilities");
    if (!hexTo(j, "families", s.families)) return fail("families");
    s.swd_speed = j.value("swd_speed", s.swd_speed);
    s.swd_uart_speed = j.value("swd_uart_speed", s.swd_uart_speed);
    s.pti_speed = j.value("pti_speed", s.pti_speed);
    s.rtc_offset = j.value("rtc_offset", s.rtc_offset);
    if (!hexTo(j, "pinout", s.pinout)) return fail("pinout");
    s.pinout_active = s.pinout;
    if (!hexTo(j, "button", s.button)) return fail("button");
    s.swd_status = j.value("swd_status", s.swd_status);
    if (j.contains("storage")) {
      const auto& st = j["storage"];
      s.page_size = st.value("page_size", s.page_size);
      s.page_count = st.value("page_count", s.page_count);
      // Checked before anything is sized by it: a hand-edited state must not
      // make the box allocate gigabytes.
      if (s.page_size < kMinPageSize || s.page_size > kMaxPageSize || s.page_count == 0 ||
          s.page_count > kMaxPageCount ||
          std::uint64_t{s.page_size} * s.page_count > kMaxStorageBytes)
        return fail("storage geometry");
      s.storage_base = st.value("base", s.storage_base);
      s.system_pages = st.value("system_pages", s.system_pages);
      s.reserved_pages = st.value("reserved_pages", s.reserved_pages);
      // Starts from an empty list, not the factory's, so counts never carry over to another
      // geometry. The resize then pads a short list with zeros and cuts a long one to one counter
      // per page.
      s.erase_counts = st.value("erase_counts", std::vector<std::uint32_t>{});
      s.erase_counts.resize(s.page_count, 0);
      s.broken_pages = st.value("broken_pages", std::set<std::uint32_t>{});
      s.file_min = st.value("file_min", s.file_min);
      s.file_count = st.value("file_count", s.file_count);
      s.key_min = st.value("key_min", s.key_min);
      s.key_count = st.value("key_count", s.key_count);
      // The slot counts must be multiples of 8 because the mask reply allocates count / 8 bytes:
      // 12 slots would get one byte while slot 8 already needs a second. The area sizes are added
      // in 64 bits so that two huge values cannot wrap to a small sum.
      if (s.file_count % 8 || s.key_count % 8 || s.file_count > kMaxSlotCount ||
          s.key_count > kMaxSlotCount ||
          std::uint64_t{s.system_pages} + s.reserved_pages > s.page_count ||
          std::any_of(s.broken_pages.begin(), s.broken_pages.end(),
                      [&](std::uint32_t p) { return p >= s.page_count; }))
        return fail("storage geometry");
    }
    if (j.contains("files")) {
      for (const auto& f : j["files"]) {
        StoredFile sf;
        auto md = b64(f, "metadata");
        auto pl = b64(f, "payload");
        if (!md || !pl) return fail("files");
        sf.metadata = *md;
        sf.payload = *pl;
        sf.crc32 = f.value("crc32", 0u);
        sf.index_key = f.value("index_key", PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE);
        sf.encrypted = f.value("encrypted", false);
        sf.pages = f.value("pages", std::vector<std::uint32_t>{});
        if (sf.pages.size() > s.page_count ||
            std::any_of(sf.pages.begin(), sf.pages.end(),
                        [&](std::uint32_t p) { return p >= s.page_count; }))
          return fail("files");
        // Files with the same index replace one another, and the last one stays.
        s.files[f.at("index").get<std::uint32_t>()] = std::move(sf);
      }
    }
    if (j.contains("keys")) {
      for (const auto& k : j["keys"]) {
        Bytes p;
        // The length test also catches a missing package, which hexTo() accepts and leaves empty.
        if (!hexTo(k, "package", p) || p.size() != KeyPackage::SIZE) return fail("keys");
        s.keys[k.at("index").get<std::uint32_t>()] = p;
      }
    }
    if (j.contains("presets")) {
      for (const auto& p : j["presets"]) {
        Bytes r;
        const auto i = p.at("index").get<std::size_t>();
        if (!hexTo(p, "record", r) || i >= s.presets.size()) return fail("presets");
        s.presets[i] = r;
      }
    }
    if (j.contains("log")) {
      s.log_max = j["log"].value("max", s.log_max);
      if (s.log_max > kMaxLogEntries) return fail("log");
      for (const auto& e : j["log"].value("entries", json::array())) {
        auto b = parseHexBytes(e.get<std::string>());
        if (!b || s.log.size() >= kMaxLogEntries) return fail("log");
        s.log.push_back(*b);
      }
    }
    if (j.contains("slots")) {
      // The factory slots are already in the map, so an entry here replaces the one with its index
      // and the others keep their defaults. A missing header passes, as SystemSlot starts with 80
      // zero bytes.
      for (const auto& e : j["slots"]) {
        SystemSlot sl;
        sl.address = e.value("address", 0u);
        sl.size = e.value("size", 0u);
        sl.status = e.value("status", 0);
        sl.crc32 = e.value("crc32", 0u);
        if (!hexTo(e, "header", sl.header) || sl.header.size() != 80) return fail("slots");
        sl.index_key = e.value("index_key", PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE);
        s.slots[e.at("index").get<std::uint8_t>()] = sl;
      }
    }
    if (!hexTo(j, "internal_key", s.internal_key.key)) return fail("internal_key");
    if (!hexTo(j, "internal_iv", s.internal_key.iv)) return fail("internal_iv");
    // Three cases: no member keeps the factory target, null means nothing is connected, and
    // anything else must describe a chip that TargetChip accepts.
    if (j.contains("target")) {
      if (j["target"].is_null()) {
        s.target.reset();
      } else {
        s.target = TargetChip::fromJson(j["target"]);
        if (!s.target) return fail("target");
      }
    }
    s.uart.peer = j.value("uart_peer", s.uart.peer);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  return s;
}

}  // namespace qrv::sim
