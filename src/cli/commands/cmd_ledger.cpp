// "ledger": the production ledger's records, newest first, as a table, CSV
// or JSON Lines, and the import of a programmer's own production log.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "cli/App.h"
#include "cli/Constants.h"
#include "cli/ErrorReport.h"
#include "cli/LedgerRun.h"
#include "cli/RunFacts.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProductPrepare.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/ExitCodes.h"
#include "console/Format.h"
#include "console/Output.h"
#include "ledger/LedgerStore.h"
#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;
using S = QRVProgSign;

// Format names are compared as exact text. Table is the one format func_argparse_ledger handles
// itself; whatever else is not CSV is written by exportRecords as JSON Lines.
constexpr const char* kFormatTable = "table";
constexpr const char* kFormatCsv = "csv";
constexpr const char* kFormatJsonl = "jsonl";
// The command the box logs: it records its production runs only.
constexpr const char* kLoggedCommand = "flashProduct";

// "YYYY-MM-DD" naming a real day.
bool isDay(const std::string& text) {
  // The trailing %c catches text left over after the day: "2024-01-1x" has ten characters and both
  // dashes, but sscanf then fills four fields instead of three and the day is refused.
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
    return false;
  // February is listed with 29 days so that the range test lets a leap day through; the leap test
  // below settles whether the year has one. Month is tested before kDays[m - 1] is read, which
  // keeps the subscript within 0 to 11.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  // 2023-02-29 passes the range test but 2023 % 4 is 3, so it is refused. 1900 divides by 100 and
  // not by 400, so it has no 29 February either, while 2000 divides by 400 and has one.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// An option that was not given reads as empty text, which the date check in func_argparse_ledger
// passes over.
std::string optionText(const ParsedArgs& args, std::string_view option) {
  return args.text(option).value_or("");
}

// Returns an open store owned by the caller, never null. A ledger that is switched off ends the
// run with the OK code, one that cannot be opened ends it with the open-file error. Both depend on
// failInfo and failError not returning, as the next lines use the location and the store.
std::unique_ptr<ledger::Store> openLedgerOrFail() {
  const std::optional<std::string> location = ledgerLocation();
  if (!location) failInfo(L::STRING_LEDGER_OFF, M::NUMBER_OK);
  std::string error;
  std::unique_ptr<ledger::Store> store = ledger::Store::open(*location, error);
  if (!store)
    failError(strprintf(L::STRING_LEDGER_OPEN_FAILED, ledgerLocationText(*location).c_str(),
                        error.c_str()),
              M::NUMBER_ERROR_OPEN_FILE);
  return store;
}

// Puts the placeholder in place of empty text, so that a missing value shows as such in the table.
std::string cell(const std::string& text) {
  return text.empty() ? L::STRING_LEDGER_NO_VALUE : text;
}

// The cells of a row are matched to the captions by position alone: a column added or moved here
// must be added or moved in the push_back below as well.
ReportTable recordTable(const std::vector<ledger::Record>& records) {
  ReportTable t{
      L::STRING_LEDGER_CAPTION,
      {L::STRING_LEDGER_COLUMN_ID, L::STRING_LEDGER_COLUMN_STARTED, L::STRING_LEDGER_COLUMN_COMMAND,
       L::STRING_LEDGER_COLUMN_BOX, L::STRING_LEDGER_COLUMN_CHIP_UUID, L::STRING_LEDGER_COLUMN_CHIP,
       L::STRING_LEDGER_COLUMN_DSK, L::STRING_LEDGER_COLUMN_QR, L::STRING_LEDGER_COLUMN_EXIT,
       L::STRING_LEDGER_COLUMN_SOURCE, L::STRING_LEDGER_COLUMN_DUPLICATE},
      {}};
  for (const ledger::Record& r : records) {
    // The QR check has three outcomes: no value when it was not recorded, otherwise verified or
    // mismatch. Testing the optional first keeps "not checked" apart from "checked and wrong".
    std::string qr = L::STRING_LEDGER_NO_VALUE;
    if (r.qr_verified)
      qr = *r.qr_verified ? L::STRING_LEDGER_QR_VERIFIED : L::STRING_LEDGER_QR_MISMATCH;
    // A record without an id or without an earlier duplicate gets the placeholder through
    // cell(""), not a zero that could be read as a record number.
    t.row_list.push_back({r.id ? std::to_string(*r.id) : cell(""), r.started_utc, r.command,
                          cell(r.box_uuid), cell(r.chip_uuid), cell(r.chip), cell(r.dsk), qr,
                          std::to_string(r.exit_code) + " " + r.exit_name, r.source,
                          r.duplicate_of ? std::to_string(*r.duplicate_of) : cell("")});
  }
  return t;
}

// Exports the records in `format`, handing the text to `sink` in pieces
// of about kExportChunk bytes, so that a large ledger is never held whole.
constexpr std::size_t kExportChunk = 256 * 1024;

// Returns false with `error` set by the store when reading fails. The sink may have received
// pieces by then, so a caller that must not use a partial export has to hold them back until the
// result is known.
bool exportRecords(ledger::Store& store, const ledger::Filter& filter, const std::string& format,
                   const std::function<void(const std::string&)>& sink, std::string& error) {
  // The CSV header is part of the first piece, so an export without records still yields the
  // header line. JSON Lines starts empty, and without records the sink is not called at all.
  std::string text = format == kFormatCsv ? ledger::csvHeader() : std::string();
  const bool done = store.each(
      filter,
      [&](const ledger::Record& r) {
        // The JSON form gets its newline here; CSV lines are appended just as csvLine returns
        // them.
        text += format == kFormatCsv ? ledger::csvLine(r) : ledger::recordToJson(r).dump() + "\n";
        // The size is tested after a whole record was added, so a record is never split between
        // two pieces. With JSON lines of 500 bytes, the 525th brings the text to 262500 bytes,
        // past the limit of 262144, and the piece goes out.
        if (text.size() >= kExportChunk) {
          sink(text);
          text.clear();
        }
      },
      error);
  // Hands over the remainder below the chunk size. After a failed read it is dropped.
  if (done && !text.empty()) sink(text);
  return done;
}

// The box's log entry as a record: the box logs a finished production, so
// the run succeeded; the time is that of the import, as the box keeps none.
ledger::Record logRecord(const LogEntry& e, std::size_t position, const std::string& box_uuid,
                         const std::string& box_firmware) {
  ledger::Record r;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  r.started_utc = ledger::isoUtc(now_ms);
  r.tool_version = MY_VERSION;
  r.command = kLoggedCommand;
  r.box_uuid = box_uuid;
  r.box_firmware = box_firmware;
  // This text is also what importBoxLog passes to holdsLogEntry, so the stored form and the
  // looked-up form must stay the same.
  r.chip_uuid = uuidText(e.uuid);
  // A family or chip number that ChipFamilies does not know leaves the field empty; the import
  // goes on and the table shows the placeholder.
  if (const auto* family = ChipFamilies::familyInfo(e.family)) r.family = family->name;
  if (const auto names = ChipFamilies::_get_chip_family_int_to_str(e.family, e.chip))
    r.chip = names->chip;
  // A product without a key is a programmer-board image.
  const std::uint8_t app = e.crc_key ? S::PKQRV_TYPE_APP : S::PKQRV_TYPE_PROGBOARD;
  // Chosen by the same test as the application type, so that the two packages of a record always
  // belong to the same kind of product.
  const std::uint8_t boot = e.crc_key ? S::PKQRV_TYPE_BOOTLOADER : S::PKQRV_TYPE_BOOT_PROGBOARD;
  r.packages.push_back({S::typeName(app), versionText(e.version_app), e.crc_app, {}});
  r.packages.push_back({S::typeName(boot), versionText(e.version_boot), e.crc_boot, {}});
  // The CRC decides whether there was an SE package; a missing version is then recorded as version
  // 0.
  if (e.crc_se)
    r.packages.push_back(
        {S::typeName(S::PKQRV_TYPE_SE), versionText(e.version_se.value_or(0)), *e.crc_se, {}});
  // A key package has a CRC but no version, hence the empty version text.
  if (e.crc_key) r.packages.push_back({S::typeName(S::PKQRV_TYPE_KEY), {}, *e.crc_key, {}});
  if (e.dsk) r.dsk = conv2Decimal(*e.dsk, "-");
  r.exit_code = M::NUMBER_OK;
  r.exit_name = exitCodeName(M::NUMBER_OK);
  r.source = ledger::SOURCE_BOX_LOG;
  // The position in the box's log is part of what identifies an imported entry when the import is
  // repeated.
  r.log_position = static_cast<std::int64_t>(position);
  return r;
}

// Works in three stages: open the ledger, read the whole log from the box, then store the entries.
// As nothing is stored until the last entry has been read, a run that ends during reading has
// added nothing to the ledger.
void importBoxLog(const ParsedArgs& args) {
  if (!args.has(opt::device))
    failError(strprintf(L::STRING_LEDGER_IMPORT_NEEDS_DEVICE, std::string(opt::importLog).c_str()),
              M::NUMBER_ERROR_NOT_ARG);
  // The ledger is opened first: an import into nowhere reads nothing.
  const std::unique_ptr<ledger::Store> store = openLedgerOrFail();
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  // The capability test comes before the first log command, and its result is passed on to every
  // getLog call.
  const Bytes tech = func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_LOG);
  const auto count = need(prog, prog.getLogCount());
  std::vector<LogEntry> entries;
  entries.reserve(count.count_log);
  for (std::uint32_t i = 0; i < count.count_log; ++i)
    entries.push_back(need(prog, prog.getLog(i, tech)));
  // Releases the programmer before the ledger work. `prog` refers to the released object and must
  // not be used below this line; board_info is a separate member of conn and is still read.
  conn.prog.reset();

  const std::string box_uuid = uuidText(conn.board_info.info->uuid);
  const std::string box_firmware = runFacts().box_firmware;
  // The location has a value here, because openLedgerOrFail would have ended the run without one.
  const std::string where = ledgerLocationText(*ledgerLocation());
  std::size_t added = 0;
  std::size_t held = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ledger::Record r = logRecord(entries[i], i, box_uuid, box_firmware);
    std::string error;
    // The position alone does not identify an entry: after a log reset the box counts from 0
    // again. Position 0 with another chip UUID is therefore a new entry, while the same box,
    // position and chip mean that it was imported before.
    const std::optional<bool> known =
        store->holdsLogEntry(box_uuid, static_cast<std::int64_t>(i), r.chip_uuid, error);
    // `known` is empty when the lookup itself failed. That is not the same as "not held" and must
    // not lead to an append.
    if (known && *known) {
      ++held;
      continue;
    }
    // Starts as a failure carrying the lookup's error and is replaced only when the lookup worked,
    // so the test below covers a failed lookup and a failed append alike.
    ledger::StoreResult written{false, error};
    if (known) written = store->append(r);
    if (!written.ok)
      failError(strprintf(L::STRING_LEDGER_OPEN_FAILED, where.c_str(), written.error.c_str()),
                M::NUMBER_ERROR_OPEN_FILE);
    ++added;
    // Comes after the append: a duplicate is warned about, not kept out of the ledger.
    warnDuplicate(*store, r);
  }
  // At this point added and held sum to the number of entries. A log of 12 with 9 imported earlier
  // gives 3 added and 9 held.
  showInfo(strprintf(L::STRING_LEDGER_IMPORTED, added, entries.size(), box_uuid.c_str(), held));
}

}  // namespace

// Checks the options before the ledger is opened, then takes one of three ways out: a table event,
// text written to the console in pieces, or a file.
void func_argparse_ledger(const ParsedArgs& args) {
  if (args.has(opt::importLog)) return importBoxLog(args);
  const std::optional<std::string> output = args.text(opt::output);
  // The default depends on the destination: CSV when an output file is named, the table otherwise.
  // The refusal below is thus reached only when the table was asked for explicitly.
  const std::string format = args.text(opt::format).value_or(output ? kFormatCsv : kFormatTable);
  if (output && format == kFormatTable)
    failError(L::STRING_LEDGER_TABLE_TO_FILE, M::NUMBER_ERROR_INVALID_ARG);
  ledger::Filter filter;
  filter.since = optionText(args, opt::since);
  filter.until = optionText(args, opt::until);
  for (const std::string& day : {filter.since, filter.until})
    if (!day.empty() && !isDay(day))
      failError(strprintf(L::STRING_LEDGER_BAD_DATE, day.c_str()), M::NUMBER_ERROR_INVALID_ARG);
  // UUIDs are stored as `info` shows them; one typed in capitals still matches.
  filter.box_uuid = lower(optionText(args, opt::box));
  filter.chip_uuid = lower(optionText(args, opt::chip));
  filter.dsk = optionText(args, opt::dsk);
  filter.failed_only = args.has(opt::failed);

  const std::unique_ptr<ledger::Store> store = openLedgerOrFail();
  std::string error;
  // Captures `error` by reference, so it reports what the store wrote there after the lambda was
  // created. Callers count on it not returning: `records` is dereferenced right after the check.
  auto failRead = [&] {
    failError(strprintf(L::STRING_LEDGER_OPEN_FAILED, ledgerLocationText(*ledgerLocation()).c_str(),
                        error.c_str()),
              M::NUMBER_ERROR_OPEN_FILE);
  };
  // A JSON run shows the table event whatever the format: its lines are the
  // script's interface already.
  if (!output && (format == kFormatTable || out().mode() == OutputMode::Json)) {
    // The table needs its rows together, so this path loads all matching records at once, unlike
    // the export.
    const std::optional<std::vector<ledger::Record>> records = store->query(filter, error);
    if (!records) failRead();
    showTable(recordTable(*records));
    return;
  }
  if (!output) {
    // Pieces are printed as they are read, so a read error can follow records that are already on
    // the console.
    if (!exportRecords(
            *store, filter, format, [](const std::string& t) { out().write(t); }, error))
      failRead();
    return;
  }
  // The file is written in one call, so the pieces are collected first. A failed read ends the run
  // before the file is touched.
  std::string text;
  if (!exportRecords(
          *store, filter, format, [&](const std::string& t) { text += t; }, error))
    failRead();
  if (!writeFileAtomic(*output,
                       ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
           .ok())
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, output->c_str()),
              M::NUMBER_ERROR_SAVE_FILE);
  showInfo(strprintf(L::STRING_ERROR_FILE_OK, output->c_str()));
}

}  // namespace qrv::cli
