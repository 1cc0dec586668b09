#include "cli/LedgerRun.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "cli/App.h"
#include "cli/Constants.h"
#include "cli/RunFacts.h"
#include "console/ExitCodes.h"
#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "ledger/LedgerSpool.h"
#include "ledger/LedgerStore.h"
#include "ledger/QrImageCheck.h"
#include "link/DebugLog.h"

namespace qrv::cli {

namespace {

namespace fs = std::filesystem;
using L = QRVProgMessageLanguage;

// The commands whose runs leave a record: those that write a device.
constexpr std::array<const char*, 4> kRecordedCommands = {"flashProduct", "flashFile", "flashData",
                                                          "update"};
constexpr const char* kDataFolder = "qrv_prog7";
constexpr const char* kDefaultFile = "ledger.sqlite";
constexpr const char* kSpoolFile = "ledger-spool.jsonl";

fs::path dataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (xdg != nullptr && *xdg == '/') return fs::path(xdg) / kDataFolder;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local" / "share" / kDataFolder;
}

std::string hostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

ledger::Record recordOfRun(int code) {
  const RunFacts& f = runFacts();
  ledger::Record r;
  const auto started_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(f.started.time_since_epoch()).count();
  r.started_utc = ledger::isoUtc(started_ms);
  r.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - f.started_steady)
                      .count();
  r.host = hostName();
  r.tool_version = MY_VERSION;
  r.command = f.command;
  r.box_uuid = f.box_uuid;
  r.box_firmware = f.box_firmware;
  r.chip_uuid = f.chip_uuid;
  r.family = f.family;
  r.chip = f.chip;
  r.packages = f.packages;
  r.options = f.options;
  r.dsk = f.dsk;
  r.qr_text = f.qr_text;
  r.qr_image = f.qr_image;
  if (!f.qr_image.empty()) {
    const std::optional<std::string> decoded = ledger::decodeQrImage(f.qr_image);
    r.qr_verified = decoded && *decoded == f.qr_text;
  }
  r.exit_code = code;
  r.exit_name = exitCodeName(code);
  r.last_status = f.last_status;
  r.source = ledger::SOURCE_HOST;
  return r;
}

void spoolOrShow(const std::string& location, const std::string& reason, const ledger::Record& r) {
  const std::string spool = ledgerSpoolPath();
  const std::string where = ledgerLocationText(location);
  if (ledger::spoolRecord(spool, r)) {
    showWarning(strprintf(L::STRING_LEDGER_SPOOLED, where.c_str(), reason.c_str(), spool.c_str()));
  } else {
    const std::string line = ledger::recordToJson(r).dump();
    showWarning(strprintf(L::STRING_LEDGER_LOST, where.c_str(), reason.c_str(), spool.c_str(),
                          line.c_str()));
  }
  dlog::warning("Ledger record spooled: " + reason);
}

void writeRecord(const std::string& location, ledger::Record& r) {
  // Another run of this host may be flushing the same spool.
  const ledger::SpoolLock lock(ledgerSpoolPath());
  std::string error;
  const std::unique_ptr<ledger::Store> store = ledger::Store::open(location, error);
  if (!store) return spoolOrShow(location, error, r);
  // Records of earlier runs go first, so that the ledger keeps their order.
  const ledger::SpoolFlush flushed = ledger::flushSpool(ledgerSpoolPath(), *store);
  if (!flushed.written.empty()) {
    showInfo(strprintf(L::STRING_LEDGER_SPOOL_WRITTEN, flushed.written.size(),
                       ledgerLocationText(location).c_str()));
    for (const ledger::Record& w : flushed.written) warnDuplicate(*store, w);
  }
  if (flushed.left > 0) return spoolOrShow(location, flushed.error, r);
  const ledger::StoreResult written = store->append(r);
  if (!written.ok) return spoolOrShow(location, written.error, r);
  warnDuplicate(*store, r);
}

}  // namespace

std::optional<std::string> ledgerLocation() {
  const char* setting = std::getenv(LEDGER_SETTING);
  if (setting != nullptr && std::string(setting) == LEDGER_OFF) return std::nullopt;
  if (setting != nullptr && *setting != '\0') return std::string(setting);
  return (dataFolder() / kDefaultFile).string();
}

std::string ledgerSpoolPath() {
  return (dataFolder() / kSpoolFile).string();
}

std::string ledgerLocationText(const std::string& location) {
  if (!ledger::isPostgresLocation(location)) return location;
  // postgresql://user:secret@host/db: the secret is left out.
  const std::size_t scheme = location.find("://") + 3;
  const std::size_t at = location.find('@', scheme);
  const std::size_t colon = location.find(':', scheme);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return location;
  return location.substr(0, colon) + location.substr(at);
}

void warnDuplicate(ledger::Store& store, const ledger::Record& r) {
  if (!r.duplicate_of) return;
  const std::optional<ledger::Record> earlier = store.record(*r.duplicate_of);
  const std::string none = L::STRING_LEDGER_NO_VALUE;
  const std::string started = earlier ? earlier->started_utc : none;
  const auto id = static_cast<long long>(*r.duplicate_of);
  if (r.duplicate_reason == ledger::DUPLICATE_DSK) {
    const std::string chip = earlier && !earlier->chip_uuid.empty() ? earlier->chip_uuid : none;
    showWarning(strprintf(L::STRING_LEDGER_DUPLICATE_DSK, r.dsk.c_str(), id, chip.c_str(),
                          started.c_str()));
  } else {
    const std::string dsk = earlier && !earlier->dsk.empty() ? earlier->dsk : none;
    showWarning(strprintf(L::STRING_LEDGER_DUPLICATE_CHIP, r.chip_uuid.c_str(), id, dsk.c_str(),
                          started.c_str()));
  }
}

void recordRun(int code) {
  try {
    const RunFacts& f = runFacts();
    if (!f.reached_programmer || std::find(kRecordedCommands.begin(), kRecordedCommands.end(),
                                           f.command) == kRecordedCommands.end())
      return;
    const std::optional<std::string> location = ledgerLocation();
    if (!location) return;
    ledger::Record r = recordOfRun(code);
    writeRecord(*location, r);
  } catch (const std::exception& e) {
    // The run's result stands whatever happens here.
    dlog::error(std::string("Ledger record failed: ") + e.what());
  }
}

}  // namespace qrv::cli
