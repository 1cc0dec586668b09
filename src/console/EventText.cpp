/*
 * Renders an event as console text by handing it to the overload of ToText for its type, which
 * leaves layout and colour to the console object. Start, progress and result events give an empty
 * text, which Output::emit takes as nothing to print.
 */
#include "console/Events.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv {

namespace {

struct ToText {
  const QRVProgMessage& m;

  // The blocks already hold the laid-out form of any table among them, so the tables map is not
  // needed here.
  std::string operator()(const ReportEvent& e) const { return m.print_string(e.blocks); }
  std::string operator()(const TableEvent& e) const {
    return m.print_string({m.print_row(e.table)});
  }
  std::string operator()(const MessageEvent& e) const {
    // Plain texts get neither indent nor surrounding blank lines, so this case must return before
    // print_message adds them.
    if (e.style == MessageStyle::Plain) {
      std::string lines;
      for (const std::string& t : e.texts) lines += (lines.empty() ? "" : "\n") + t;
      return lines;
    }
    std::string body;
    for (const std::string& t : e.texts) body += m.print_message(t);
    // Decided before the level is looked at: a message in this style looks the same at every
    // level.
    if (e.style == MessageStyle::Lines) return body;
    switch (e.level) {
      case MessageLevel::Error:
        // The colour goes around caption and body together, so one pair of colour codes covers the
        // whole box.
        return m.aplly_error(m.get_caption_error() + body);
      case MessageLevel::Warning:
        return m.aplly_warning(m.get_caption_warning() + body);
      // Shares the colour of Info and differs in its caption only.
      case MessageLevel::Load:
        return m.aplly_info(m.get_caption_info(QRVProgMessageLanguage::STRING_ERROR_CAPTION_LOAD) +
                            body);
      case MessageLevel::Info:
        break;
    }
    return m.aplly_info(m.get_caption_info() + body);
  }
  std::string operator()(const DumpEvent& e) const { return m.print_dump(e.bytes); }
  std::string operator()(const PromptEvent& e) const { return m.aplly_input(e.text); }
  std::string operator()(const StartEvent&) const { return {}; }
  std::string operator()(const ProgressEvent&) const { return {}; }
  std::string operator()(const WaitingEvent& e) const { return m.print_wait_once(e.text); }
  std::string operator()(const ResultEvent&) const { return {}; }
};

}  // namespace

std::string eventText(const QRVProgMessage& m, const Event& event) {
  return std::visit(ToText{m}, event);
}

}  // namespace qrv
