#pragma once
// The one sink every console line of a run goes through. The driver owns it;
// the silent update check switches it to discard, tests point it at a buffer.

#include <iosfwd>
#include <string_view>

#include "console/Events.h"

namespace qrv {

class QRVProgMessage;

// How events reach standard output: as console text for people, or as JSON
// Lines (one object per line) for scripts.
enum class OutputMode { Human, Json };

class Output {
 public:
  explicit Output(std::ostream& os);

  // Writes the text followed by one newline (ordinary printing). In Json
  // mode raw text is layout only (blank lines, bars, redraws) and is left
  // out: what a run says goes through emit.
  void print(std::string_view text);
  // Writes the text as it is and flushes (progress bars, waiting indicators,
  // prompts that redraw or stay on the same line); left out in Json mode.
  void write(std::string_view text);

  // Hands one event to the sink: in Human mode its console text (laid out
  // by runConsole() or the one given with setConsole), in Json mode one JSON line
  // per element, flushed.
  void emit(const Event& event);
  void setMode(OutputMode mode) { mode_ = mode; }
  OutputMode mode() const { return mode_; }
  void setConsole(const QRVProgMessage& console) { console_ = &console; }

  // While discarding, everything written is thrown away.
  void setDiscard(bool discard) { discard_ = discard; }
  bool discarding() const { return discard_; }

  void setStream(std::ostream& os) { os_ = &os; }
  std::ostream& stream() { return *os_; }

 private:
  void line(std::string_view text);

  std::ostream* os_;
  bool discard_ = false;
  OutputMode mode_ = OutputMode::Human;
  const QRVProgMessage* console_ = nullptr;
};

// The one console object of the run (created on first use), with which the
// sink lays out events unless given another.
QRVProgMessage& runConsole();

// The process-wide sink on standard output. It belongs to the main thread:
// other threads hand what they have to say to it rather than write here.
Output& out();

}  // namespace qrv
