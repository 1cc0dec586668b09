#pragma once
// The production ledger on the command layer: where it is, and the record
// a programming run hands to it at its end.

#include <optional>
#include <string>

#include "ledger/LedgerRecord.h"

namespace qrv::ledger {
class Store;
}

namespace qrv::cli {

// The setting that names the ledger: "off", a SQLite file path or a
// postgresql:// URI.
inline constexpr const char* LEDGER_SETTING = "QRV_PROG7_LEDGER";
inline constexpr const char* LEDGER_OFF = "off";

// The ledger's location from the setting; the default SQLite file
// ($XDG_DATA_HOME/qrv_prog7/ledger.sqlite, ~/.local/share when unset) when
// the setting is empty; nothing when it is off.
std::optional<std::string> ledgerLocation();
// The spool of records that wait for the ledger, beside the default file.
std::string ledgerSpoolPath();
// The location as shown in messages: a PostgreSQL URI without its password.
std::string ledgerLocationText(const std::string& location);

// Hands the run's record to the ledger when the run was one of the
// programming commands and reached the programmer; spooled records go
// first. A failure is shown as a warning and the record is spooled: the
// exit code never changes. Never throws.
void recordRun(int code);

// Shows the duplicate warning of a record that has duplicate_of set.
void warnDuplicate(ledger::Store& store, const ledger::Record& record);

}  // namespace qrv::cli
