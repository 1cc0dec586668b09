// Prints one JSON line of every event kind, with the awkward cases (several
// blocks at once, multi-line rows, text that is not UTF-8, an empty dump), so
// that the schema test can check what the renderer writes against the
// published schema.

#include <iostream>

#include "cli/gang/GangEvents.h"
#include "console/Events.h"

int main() {
  using namespace qrv;
  ReportBlock block{"BOARD", {}};
  block.message_list.emplace_back("UUID", "51c0ffee00012345");
  block.message_list.push_back(ReportRow::multi({"USER DATA", ""}, {"00 11", "22 33"}));
  const Event events[] = {
      StartEvent{"01.00.00.00", "info", "/dev/ttyACM0"},
      StartEvent{"01.00.00.00", "fileInfo", ""},
      ReportEvent{{block, block}},
      TableEvent{ReportTable{"KEYS", {"INDEX", "TYPE"}, {{"0", "GBL"}}}},
      MessageEvent{MessageLevel::Info, {"done"}},
      MessageEvent{MessageLevel::Warning, {"a", "b"}},
      MessageEvent{MessageLevel::Error, {"not \xff utf-8"}},
      MessageEvent{MessageLevel::Load, {"file.pkqrv"}},
      DumpEvent{0x08000000, {0x48, 0x65}},
      DumpEvent{0, {}},
      ProgressEvent{"write", 512, 1024},
      WaitingEvent{"Flashing"},
      PromptEvent{"Do you want to continue [yes/no]? "},
      ResultEvent{0, "NUMBER_OK", 0.25},
      ResultEvent{56, "NUMBER_ERROR_SLOTS_FLASH_OK_LOG_FAILL", 3},
  };
  for (const Event& e : events) std::cout << eventJson(e) << '\n';
  // Several programmers at once: every kind may carry the port of the box
  // whose run wrote it, and a summary closes the run.
  for (const Event& e : events) {
    const std::string json = eventJson(e);
    if (json.find('\n') == std::string::npos)
      std::cout << cli::withDevice(json, "/dev/ttyACM1") << '\n';
  }
  std::cout << cli::summaryJson({{"/dev/ttyACM0", 0, "NUMBER_OK", 1.5},
                                 {"/dev/ttyACM1", 70, "NUMBER_ERROR_GANG_FAILED", 0}})
            << '\n';
  std::cout << cli::summaryJson({}) << '\n';
}
