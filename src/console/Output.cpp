/*
 * Passes a run's output to one stream, flushing after each write, and filters it by mode and
 * discard flag. In Json mode print and write drop their text, so emit alone reaches the stream.
 */
#include "console/Output.h"

#include <iostream>

#include "console/QRVProgMessage.h"

namespace qrv {

Output::Output(std::ostream& os) : os_(&os) {}

void Output::line(std::string_view text) {
  if (discard_) return;
  *os_ << text << '\n';
  os_->flush();
}

void Output::print(std::string_view text) {
  if (mode_ == OutputMode::Json) return;
  line(text);
}

void Output::write(std::string_view text) {
  if (discard_ || mode_ == OutputMode::Json) return;
  *os_ << text;
  os_->flush();
}

void Output::emit(const Event& event) {
  if (mode_ == OutputMode::Json) {
    line(eventJson(event));
    return;
  }
  const std::string text = eventText(console_ ? *console_ : runConsole(), event);
  if (std::holds_alternative<PromptEvent>(event)) {
    // A prompt gets no line break, so the answer is typed on the same line.
    write(text);
  } else if (!text.empty()) {
    print(text);
  }
}

QRVProgMessage& runConsole() {
  // Built on first use, which is also when the choice for or against colour is made.
  static QRVProgMessage instance;
  return instance;
}

Output& out() {
  static Output instance(std::cout);
  return instance;
}

}  // namespace qrv
