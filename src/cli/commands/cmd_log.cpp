// The production log commands: "logInfo" prints the programmer's log or saves
// it as JSON, "logReset" erases it.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProductPrepare.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/reports/ReportText.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;
using S = QRVProgSign;

// The box answers a log reset only after its external memory is erased.
constexpr double kLogResetTimeout = 10.0;

// Writes the raw numbers of the entry, without the names and hex forms that entryBlock uses.
// ordered_json keeps the keys in the order of insertion, so the order of these lines is the order
// in the file.
nlohmann::ordered_json entryJson(const LogEntry& e) {
  nlohmann::ordered_json j;
  j["family"] = e.family;
  j["chip"] = e.chip;
  j["lock"] = e.lock;
  j["uuid"] = e.uuid;
  j["serial"] = e.serial;
  // A missing optional value leaves its key out altogether instead of writing null, so readers
  // have to test for the key.
  if (e.dsk) j["dsk"] = *e.dsk;
  j["crc_app"] = e.crc_app;
  j["version_app"] = e.version_app;
  j["crc_boot"] = e.crc_boot;
  j["version_boot"] = e.version_boot;
  if (e.crc_key) j["crc_key"] = *e.crc_key;
  // The SE version appears only together with the SE CRC, and is 0 when the entry has a CRC but no
  // version.
  if (e.crc_se) {
    j["crc_se"] = *e.crc_se;
    j["version_se"] = e.version_se.value_or(0);
  }
  return j;
}

// The heading pads the number to ten digits: entry 7 becomes "Log 0000000007". Numbers start at 0,
// the index by which the box was asked for the entry.
ReportBlock entryBlock(std::size_t number, const LogEntry& e) {
  const std::string unknown = L::STRING_VALUE_UNKNOWN;
  // Either lookup can come back empty for numbers ChipFamilies does not know; the row then shows
  // the unknown text and the rest of the entry is still printed.
  const auto names = ChipFamilies::_get_chip_family_int_to_str(e.family, e.chip);
  const ChipFamilies::FamilyInfo* family = ChipFamilies::familyInfo(e.family);
  ReportBlock b{strprintf("Log %010zu", number), {}};
  b.message_list.emplace_back(L::STRING_CAPTION_FAMILY, family ? family->name : unknown);
  b.message_list.emplace_back(L::STRING_CAPTION_CHIP, names ? names->chip : unknown);
  b.message_list.emplace_back(L::STRING_CAPTION_UUID,
                              strprintf("%08llX", static_cast<unsigned long long>(e.uuid)));
  b.message_list.emplace_back(L::STRING_CAPTION_SN, hexBytes(e.serial));
  b.message_list.emplace_back(L::STRING_CAPTION_LOCK,
                              e.lock ? L::STRING_VALUE_TRUE : L::STRING_VALUE_FALSE);
  if (e.dsk) b.message_list.emplace_back(P::SUPPORT_TECH_NAMES_DSK, conv2Decimal(*e.dsk, "-"));
  // A product without a key is a programmer-board image.
  const std::string app = S::typeName(e.crc_key ? S::PKQRV_TYPE_APP : S::PKQRV_TYPE_PROGBOARD);
  // Must use the same key test as the line above, or the block would pair an application of one
  // kind with a bootloader of the other.
  const std::string boot =
      S::typeName(e.crc_key ? S::PKQRV_TYPE_BOOTLOADER : S::PKQRV_TYPE_BOOT_PROGBOARD);
  b.message_list.emplace_back(app, versionText(e.version_app));
  b.message_list.emplace_back(app + " CRC32", hex32(e.crc_app));
  b.message_list.emplace_back(boot, versionText(e.version_boot));
  b.message_list.emplace_back(boot + " CRC32", hex32(e.crc_boot));
  // The CRC marks the presence of an SE package. The SE name depends on the family and adds a
  // second row under the same caption when there is one.
  if (e.crc_se) {
    b.message_list.emplace_back(L::STRING_CAPTION_SE, versionText(e.version_se.value_or(0)));
    if (const auto se = ChipFamilies::_get_se_name(e.family))
      b.message_list.emplace_back(L::STRING_CAPTION_SE, *se);
    b.message_list.emplace_back(std::string(L::STRING_CAPTION_SE) + " " + L::STRING_CAPTION_CRC32,
                                hex32(*e.crc_se));
  }
  // A key has no version row, as the entry holds just its CRC.
  if (e.crc_key)
    b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_KEY) + " " + L::STRING_CAPTION_CRC32,
                                hex32(*e.crc_key));
  return b;
}

}  // namespace

// Reads the complete log and releases the programmer before any output, so the report or file is
// built from a full set of entries or not at all.
void func_argparse_log_get(const ParsedArgs& args) {
  const std::optional<std::string> output = args.text(opt::output);
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  // Has to precede the log commands: it tests that the programmer supports the log and yields the
  // value getLog needs.
  const Bytes tech = func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_LOG);
  const auto count = need(prog, prog.getLogCount());
  std::vector<LogEntry> entries;
  entries.reserve(count.count_log);
  for (std::uint32_t i = 0; i < count.count_log; ++i) {
    const auto e = need(prog, prog.getLog(i, tech));
    entries.push_back(e);
  }
  // `prog` refers to the object destroyed here; from now on only `count` and `entries` are used.
  conn.prog.reset();

  if (output) {
    nlohmann::ordered_json j;
    // One entry was read for each index below count_log, so "count" equals the length of the "log"
    // array. "max" is the programmer's own limit.
    j["count"] = count.count_log;
    j["max"] = count.max_log;
    j["log"] = nlohmann::ordered_json::array();
    for (const LogEntry& e : entries) j["log"].push_back(entryJson(e));
    // Indents with one tab per level.
    const std::string text = j.dump(1, '\t');
    if (!writeFileAtomic(*output,
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
             .ok())
      failError(strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, output->c_str()),
                M::NUMBER_ERROR_INVALID_ARG);
    showInfo(strprintf(L::STRING_ERROR_FILE_OK, output->c_str()));
    return;
  }
  std::vector<ReportBlock> blocks;
  ReportBlock head{"Log", {}};
  head.message_list.emplace_back(L::ARGS_CMD_LOG_COUNT, std::to_string(count.count_log));
  head.message_list.emplace_back(L::ARGS_CMD_LOG_MAX_COUNT, std::to_string(count.max_log));
  // The summary block goes in first, so that the report opens with the count and the maximum even
  // when the log is empty.
  blocks.push_back(head);
  for (std::size_t i = 0; i < entries.size(); ++i) blocks.push_back(entryBlock(i, entries[i]));
  showReport(blocks);
}

// The result of the capability test is not needed here; the call is made so that a programmer
// without a log is turned down before the erase command is sent.
void func_argparse_log_reset(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_LOG);
  // Shown before the command because the next call blocks for up to 10 seconds while the memory is
  // erased.
  showInfo(strprintf(L::ARGS_CMD_LOG_RESET_START, kLogResetTimeout));
  // The answer is checked before the success message, so that message is not reached when the
  // erase was refused.
  func_argparse_chip_error_cmd(prog, prog.getLogReset(kLogResetTimeout));
  conn.prog.reset();
  out().emit(MessageEvent{MessageLevel::Info, {L::ARGS_CMD_LOG_RESET_OK}, MessageStyle::Lines});
}

}  // namespace qrv::cli
