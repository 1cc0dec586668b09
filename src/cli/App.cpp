/*
 * Ends runs and passes what handlers say to the output sink as events. The fail functions check
 * for a stop signal first, so a run already stopped shows nothing; they then emit what they have
 * to say and finish in exitRun, which throws Exit to unwind the stack. The last failure text and
 * the program directory are function-local statics shared by the whole process without a lock.
 */
#include "cli/App.h"

#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "link/StopSignal.h"

namespace qrv::cli {

namespace {

std::filesystem::path& programDirectorySetting() {
  static std::filesystem::path dir;
  return dir;
}

std::string& lastFailure() {
  static std::string text;
  return text;
}
}  // namespace

// Returns a reference to the shared string, so a later noteFailureText changes what the caller
// sees; copy it to keep it.
const std::string& lastFailureText() {
  return lastFailure();
}

void noteFailureText(const std::string& text) {
  lastFailure() = text;
}

void exitRun(int code) {
  // Checked again although the fail functions did so at their start: a signal may arrive while the
  // message is being shown, and its code must win over `code`.
  exitIfStopped();
  throw Exit{code};
}

void exitIfStopped() {
  // Zero means no signal was recorded. Signal 2, for example, ends the run with 128 + 2 = 130.
  if (const int sig = stopSignal()) throw Exit{SIGNAL_EXIT_BASE + sig};
}

QRVProgMessage& msg() {
  return runConsole();
}

void showInfo(const std::string& text) {
  out().emit(MessageEvent{MessageLevel::Info, {text}});
}

void showWarning(const std::string& text) {
  out().emit(MessageEvent{MessageLevel::Warning, {text}});
}

void showError(const std::string& text) {
  out().emit(MessageEvent{MessageLevel::Error, {text}});
}

void showReport(std::vector<ReportBlock> blocks) {
  out().emit(ReportEvent{std::move(blocks)});
}

void showReport(ReportEvent report) {
  out().emit(std::move(report));
}

void showTable(ReportTable table) {
  out().emit(TableEvent{std::move(table)});
}

void failError(const std::string& text, int code) {
  exitIfStopped();
  noteFailureText(text);
  showError(text);
  exitRun(code);
}

void failError(const Refusal& refusal) {
  failError(refusal.text, refusal.code);
}

void failError(const std::string& text, int code, const std::function<void()>& cleanup) {
  exitIfStopped();
  noteFailureText(text);
  showError(text);
  cleanup();
  exitRun(code);
}

void failInfo(const std::string& text, int code) {
  exitIfStopped();
  noteFailureText(text);
  showInfo(text);
  exitRun(code);
}

void failShowing(const std::vector<Event>& events, int code) {
  exitIfStopped();
  for (const Event& e : events) out().emit(e);
  exitRun(code);
}

void failSilently(int code) {
  exitIfStopped();
  exitRun(code);
}

void failWarning(const std::string& text, int code) {
  exitIfStopped();
  noteFailureText(text);
  showWarning(text);
  exitRun(code);
}

std::filesystem::path shippedDataFolder(const std::filesystem::path& executable_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // With an error_code, a folder that cannot be examined counts as absent instead of throwing.
  if (fs::is_directory(executable_dir / kShippedFolder, ec)) return executable_dir;
  const fs::path installed = executable_dir.parent_path() / kInstalledDataFolder;
  // For /opt/tool/bin this tries /opt/tool/lib/qrv_prog7. The name test keeps a build folder from
  // picking up an unrelated lib folder beside it.
  if (executable_dir.filename() == "bin" && fs::is_directory(installed / kShippedFolder, ec))
    return installed;
  return executable_dir;
}

std::filesystem::path programDirectory() {
  const std::filesystem::path& set = programDirectorySetting();
  // The set directory is searched like the executable's own, so callers pass the executable's
  // folder, not the one found by shippedDataFolder.
  if (!set.empty()) return shippedDataFolder(set);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::filesystem::current_path(ec);
  return shippedDataFolder(exe.parent_path());
}

void setProgramDirectory(const std::filesystem::path& dir) {
  programDirectorySetting() = dir;
}

}  // namespace qrv::cli
