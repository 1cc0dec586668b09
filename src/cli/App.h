#pragma once
// What every command handler shares: the run's console object, the output
// sink and the one family of ways to end a run.
//
// Threads: msg() and out() (console/Output.h) belong to the main thread, the
// one that runs the driver and the handlers. Code that runs on another thread
// (a bridge's I/O loop, say) hands its results to the main thread instead of
// printing, and never ends the run itself.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/Refusal.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"

namespace qrv {
class QRVProgMessage;
}

namespace qrv::cli {

// Thrown by exitRun and caught in main, so that destructors close ports,
// stop threads and remove temporary folders before the process ends.
struct Exit {
  int code;
};

// Ends the run with the exit code. Nothing else ends the process. After a
// stop signal (link/StopSignal.h) the code is that of the signal instead
// (128 + its number), whatever was asked.
[[noreturn]] void exitRun(int code);

// Ends the run silently when a stop signal was recorded; nothing otherwise.
// Every way a run reports a failure calls it first: after a stop, a request
// failed because of the stop, and there is nothing to report.
void exitIfStopped();

// The one console object of the run (created on first use).
QRVProgMessage& msg();

// Prints `text` in an error box (failError) or a warning box (failWarning)
// and ends the run with `code` (silently after a stop signal). For a failed
// programmer request use the common error report (ErrorReport.h), which shows
// the request's own text.
[[noreturn]] void failError(const std::string& text, int code);
[[noreturn]] void failWarning(const std::string& text, int code);
// A plan's refusal in an error box, ending the run with its code.
[[noreturn]] void failError(const Refusal& refusal);
// As failError, with `cleanup` run between the message and the end: a step
// that must not be skipped, such as resuming a halted core. It may end the
// run itself with its own report.
[[noreturn]] void failError(const std::string& text, int code,
                            const std::function<void()>& cleanup);
// An outcome that is not a success although nothing went wrong (the request
// was done before): `text` in an info box, then the end with `code`.
[[noreturn]] void failInfo(const std::string& text, int code);
// Shows the events (report blocks, message boxes), one after the other, and
// ends the run with `code`.
[[noreturn]] void failShowing(const std::vector<Event>& events, int code);
// Ends the run with `code` and no text of its own: the failure is on the
// console already, or is one the tool reports by its exit code only.
[[noreturn]] void failSilently(int code);

// What handlers say, handed to the run's sink as events (console/Events.h):
// a person sees the same boxes, blocks and tables as ever, a script the
// JSON lines.
void showInfo(const std::string& text);
void showWarning(const std::string& text);
void showError(const std::string& text);
void showReport(std::vector<ReportBlock> blocks);
void showReport(ReportEvent report);
void showTable(ReportTable table);

// The message of the last failure the run reported through the functions
// above or the common error report (ErrorReport.h); empty when none. For a
// caller that kept the console quiet and must still name the cause.
const std::string& lastFailureText();
// Records a failure's message as lastFailureText (empty: forget it).
void noteFailureText(const std::string& text);

// The folder of the firmware packages that ship with the tool, found from the
// folder of the running executable (set by the driver at start-up; the folder
// of /proc/self/exe until then) by shippedDataFolder.
std::filesystem::path programDirectory();
void setProgramDirectory(const std::filesystem::path& dir);

// The shipped packages lie in "programmer/" beside the executable (a build
// folder); a system install puts the executable in <prefix>/bin and them in
// <prefix>/lib/qrv_prog7/programmer, found relative to the executable so that
// an unpacked or relocated tree works too. Returns the folder that holds
// "programmer/": the executable's folder when it has one or when neither has
// (so that a missing package is named where a build would put it).
inline constexpr const char* kShippedFolder = "programmer";
inline constexpr const char* kInstalledDataFolder = "lib/qrv_prog7";
std::filesystem::path shippedDataFolder(const std::filesystem::path& executable_dir);

}  // namespace qrv::cli
