#pragma once
// The manual page qrv_prog7(1): a roff template (the prose: description,
// environment, files) with the parts that come from the command table and
// the exit codes filled in.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/docs/DocModel.h"

namespace qrv::docs {

struct ExitCodeEntry {
  int code;
  std::string name;     // the catalogue name, "NUMBER_OK"
  std::string meaning;  // may be empty
};

// What the template's placeholders are filled with besides the table.
struct ManPageFacts {
  std::string version;
  std::string date;  // "YYYY-MM-DD"
  std::vector<ExitCodeEntry> exitCodes;
  int signalBase = 0;          // runs ended by signal N exit with this plus N
  std::string signalExitText;  // what such a code means
  std::vector<std::pair<std::string, std::string>> values;  // further @NAME@ -> value
};

// Every exit code of the catalogue with its name and meaning, by code.
std::vector<ExitCodeEntry> catalogueExitCodes();

// The README's exit-code table (Markdown): code, name, meaning, then the
// codes of runs ended by a signal.
std::string exitCodeMarkdown(const std::vector<ExitCodeEntry>& codes, int signalBase,
                             const std::string& signalText);

// Text made safe for roff: backslashes and hyphens escaped, a line that would
// start with a control character ('.' or '\'') protected.
std::string roffEscape(const std::string& text);

// Fills @VERSION@, @DATE@, @GLOBAL_OPTIONS@, @COMMANDS@, @EXIT_STATUS@ and
// the further values in the template. A placeholder left unknown stays as it
// is (and is caught by the page's test).
std::string manPage(const DocModel& model, const std::string& templ, const ManPageFacts& facts);

// The udev rule template with @VENDOR@ and @PRODUCT@ filled in as udev
// compares them: four lower-case hexadecimal digits each, from the
// programmer's vendor x 65536 + product number.
std::string udevRule(const std::string& templ, std::uint32_t vidpid);

}  // namespace qrv::docs
