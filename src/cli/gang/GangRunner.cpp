/*
 * Runs one command on several programmers by starting this same program once per box and following
 * each run through two pipes. runGang checks the request, builds the list of boxes with their
 * arguments, then calls start, wait and report of a GangRun in that order. A single poll loop
 * reads all pipes: readFrom cuts standard output into lines, takeLine stores what they say in the
 * Box, and reapIfDone collects the exit code once both pipes have closed. In JSON mode lines are
 * passed on as they arrive; otherwise progress is shown live and the details are held for report.
 */
#include "cli/gang/GangRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

#include "cli/App.h"
#include "cli/gang/GangEvents.h"
#include "cli/gang/GangPlan.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/DeviceDiscovery.h"
#include "cli/procedures/ProgrammerProbe.h"
#include "cli/reports/PortListReport.h"
#include "console/ExitCodes.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "link/StopSignal.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using Clock = std::chrono::steady_clock;

// The running program, whatever name or path it was started by.
constexpr const char* kSelf = "/proc/self/exe";
// A line of a box's output longer than this is left out: a flash dump of the
// largest chips is a few MiB of hex; anything beyond is no event of ours.
constexpr std::size_t kMaxLineBytes = 16u << 20;
// What a box writes to standard error is kept up to this much (it writes
// nothing there in JSON mode unless it cannot start).
constexpr std::size_t kMaxErrorBytes = 64u << 10;
constexpr std::size_t kReadChunk = 64u << 10;
// A box asked to stop ends as a single run does, at once; one that has not
// ended after this long is killed.
constexpr std::chrono::seconds kStopBound{10};
// The live lines on a terminal are redrawn at most this often, and the wait
// for output wakes this often to notice a stop signal that came just before it.
constexpr std::chrono::milliseconds kTick{100};
// Without a terminal a box's progress is written each time it passes a step of this many percent.
constexpr int kPipeStepPercent = 10;

// One box's run from before its start to after its end. The descriptors are plain numbers with no
// destructor behind them, so they are closed by closeFd when their pipe ends.
struct Box {
  std::string port;
  std::string programmer_uuid;
  std::string chip_uuid;
  // Stays -1 until a fork succeeds. Signals and waits are guarded against that value, because
  // kill(-1) would reach every process the user may signal and waitpid(-1) would take any child.
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string line;          // the part of a line read so far
  bool skipping = false;     // inside a line past kMaxLineBytes
  std::string err;           // standard error, up to kMaxErrorBytes
  std::vector<Event> shown;  // what the box's run said, in order
  bool last_was_block = false;
  std::string last_error;
  std::string stage;
  // -1 means there is no measure to show, as before the first progress line or while waiting.
  int percent = -1;
  int printed_step = -1;
  std::optional<int> result_code;  // from its result event
  std::string result_name;
  bool stop_asked = false;
  bool ended = false;
  // Until the run is reaped this is -1, which report counts as a failure.
  int exit_code = -1;
  Clock::time_point started;
  Clock::time_point finished;

  double elapsed() const {
    return std::chrono::duration<double>((ended ? finished : Clock::now()) - started).count();
  }
  // A box that still finished with 0 after the stop request counts as a success, not as stopped.
  bool stopped() const { return stop_asked && exit_code != 0; }
};

// The -1 left behind is also the mark by which wait and reapIfDone know that the pipe has ended.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A failure's reason as one table cell: the last line of its message (the
// first says what failed, a request's dump may follow, the last says why:
// the port's reason, the programmer's last status).
std::string reasonLine(const std::string& text) {
  // Walks backwards line by line and skips blank ones. For "A\n  B\n" the text after the last
  // newline is empty, so end moves to that newline, and the next pass cuts out "  B" and returns
  // "B".
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t nl = text.rfind('\n', end - 1);
    const std::size_t from = nl == std::string::npos ? 0 : nl + 1;
    std::string line = text.substr(from, end - from);
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) return line.substr(first);
    if (nl == std::string::npos) break;
    end = nl;
  }
  return {};
}

std::string orNone(const std::string& text) {
  return text.empty() ? L::STRING_LIST_NO_VALUE : text;
}

// Starts one box's run. Only async-signal-safe calls between fork and exec:
// the process may have threads.
bool startBox(Box& box, const std::string& argv0, const std::vector<std::string>& args,
              std::string& why) {
  // O_CLOEXEC makes the original pipe ends vanish at exec, so one box's run does not hold
  // another's pipe. The copies made by dup2 do not inherit the flag and survive.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The argument array is built before the fork because allocating memory in the child could
  // deadlock on a lock held by another thread. The strings in words must not change once their
  // pointers are taken.
  std::vector<std::string> words{argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A process group of its own: the interrupt key reaches this run only,
    // which passes one SIGINT on (a second one would kill the box's run at once).
    ::setpgid(0, 0);
    // Should this run die without stopping the box's run, that run stops itself.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is sent only for a parent that dies after prctl. A changed parent id shows
    // that it died before, so the child leaves by itself.
    if (::getppid() != parent) ::_exit(M::NUMBER_ERROR_FAIL_VALUE);
    // The signal mask survives exec; a signal blocked in this run would stay blocked in the box's
    // run and could not stop it.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(kSelf, argv.data());
    const char* e = ::strerror(errno);
    // Standard error is the pipe by now, so a failed exec is not a failure of startBox: it shows
    // up later as a box that ended with this code and the reason in its err text.
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, e, ::strlen(e));
    ::_exit(M::NUMBER_ERROR_FAIL_VALUE);
  }
  // The close calls below may overwrite errno, so the reason for a failed fork is saved first.
  const int fork_errno = errno;
  // The parent must give up its write ends. While it held them, read would never report the end of
  // the stream and the box would never be reaped.
  if (null_in >= 0) ::close(null_in);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    why = std::strerror(fork_errno);
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  box.pid = pid;
  box.out_fd = out[0];
  box.err_fd = err[0];
  box.started = Clock::now();
  return true;
}

// Owns the boxes for the whole run and works on one thread. The vector keeps its size after
// construction, which the pointers taken in wait and the cursor movement in redraw depend on.
class GangRun {
 public:
  GangRun(std::vector<Box> boxes, bool fail_fast)
      : boxes_(std::move(boxes)), fail_fast_(fail_fast) {
    json_ = out().mode() == OutputMode::Json;
    // Redrawing in place needs a terminal, so a stream other than standard output, or standard
    // output sent to a file or pipe, gets plain progress lines instead.
    live_ = !json_ && !out().discarding() && &out().stream() == &std::cout &&
            ::isatty(STDOUT_FILENO) == 1;
    for (const Box& b : boxes_) port_width_ = std::max(port_width_, b.port.size());
  }

  // args[i] belongs to boxes_[i]. A box that cannot be started is marked as ended with an error of
  // its own, and the others still run.
  void start(const std::string& argv0, const std::vector<std::vector<std::string>>& args) {
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      std::string why;
      if (!startBox(boxes_[i], argv0, args[i], why)) {
        Box& b = boxes_[i];
        b.started = b.finished = Clock::now();
        b.ended = true;
        b.exit_code = M::NUMBER_ERROR_FAIL_VALUE;
        b.last_error = strprintf(L::STRING_GANG_START_FAILED, b.port.c_str(), why.c_str());
        b.shown.push_back(MessageEvent{MessageLevel::Error, {b.last_error}});
      }
    }
  }

  void wait() {
    for (;;) {
      // stopping_ keeps later passes from sending SIGINT again, since the stop request stays set.
      if (stopRequested() && !stopping_) stopAll();
      std::vector<pollfd> fds;
      // Runs parallel to fds and gives, for each entry, the box and the address of its descriptor,
      // so that readFrom can tell the two pipes apart and close the right one.
      std::vector<std::pair<Box*, int*>> owners;
      bool running = false;
      for (Box& b : boxes_) {
        if (b.ended) continue;
        running = true;
        for (int* fd : {&b.out_fd, &b.err_fd}) {
          if (*fd < 0) continue;
          fds.push_back(pollfd{*fd, POLLIN, 0});
          owners.emplace_back(&b, fd);
        }
      }
      if (!running) break;
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kTick.count()));
      // An interrupted poll is no error: the pass goes on without reading, as revents is not
      // filled in then, and the next pass sees the stop request.
      if (ready < 0 && errno != EINTR) break;
      // Any event leads to a read, because a closed pipe may report only POLLHUP, and it is the
      // read returning 0 that closes the descriptor.
      for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i)
        if (fds[i].revents != 0) readFrom(*owners[i].first, *owners[i].second);
      for (Box& b : boxes_) reapIfDone(b);
      // Repeated on each pass until the box is reaped. An ended box is left out because its
      // process id may already belong to another process.
      if (stopping_ && Clock::now() > stop_deadline_)
        for (Box& b : boxes_)
          if (!b.ended && b.pid > 0) ::kill(b.pid, SIGKILL);
      redraw(false);
    }
    redraw(true);
  }

  int report() {
    std::vector<int> codes;
    for (const Box& b : boxes_) codes.push_back(b.exit_code);
    // The boxes' own lines have already gone out in takeLine, so only the closing summary is left
    // to write.
    if (json_) {
      std::vector<BoxSummary> summary;
      for (const Box& b : boxes_)
        summary.push_back(BoxSummary{
            b.port, b.exit_code, b.result_name.empty() ? exitCodeName(b.exit_code) : b.result_name,
            b.elapsed()});
      writeLine(summaryJson(summary));
      return gangExitCode(codes);
    }
    ReportTable table{L::STRING_GANG_CAPTION,
                      {L::STRING_GANG_CAPTION_PORT, L::STRING_GANG_CAPTION_PROGRAMMER,
                       L::STRING_GANG_CAPTION_CHIP, L::STRING_GANG_CAPTION_RESULT,
                       L::STRING_GANG_CAPTION_EXIT, L::STRING_GANG_CAPTION_TIME},
                      {}};
    std::string failed_ports;
    int failed = 0;
    for (const Box& b : boxes_) {
      table.row_list.push_back({b.port, orNone(b.programmer_uuid), orNone(b.chip_uuid),
                                resultText(b), std::to_string(b.exit_code),
                                strprintf(L::STRING_GANG_TIME, b.elapsed())});
      if (b.exit_code != 0) {
        ++failed;
        failed_ports += (failed_ports.empty() ? "" : ", ") + b.port;
      }
    }
    showTable(std::move(table));
    for (const Box& b : boxes_) {
      // A box that said nothing gets no heading; its row in the table is all there is to tell.
      if (b.shown.empty() && b.err.empty()) continue;
      out().print("");
      out().print(strprintf(L::STRING_GANG_BOX_HEADING, b.port.c_str()));
      for (const Event& e : b.shown) out().emit(e);
      if (!b.err.empty())
        out().emit(MessageEvent{MessageLevel::Error, {b.err}, MessageStyle::Lines});
    }
    const int code = gangExitCode(codes);
    // After a stop request the count of failures is left out, though the exit code still tells of
    // them.
    if (code != 0 && !stopRequested())
      showError(strprintf(L::STRING_GANG_FAILED_COUNT, L::STRING_GANG_FAILED, failed,
                          static_cast<int>(boxes_.size()), failed_ports.c_str()));
    return code;
  }

 private:
  // The order is the priority: success, then stopped, then the last error the run reported, then
  // its standard error, then the name of the code. A box that was stopped thus shows as stopped
  // even if it also reported an error.
  static std::string resultText(const Box& b) {
    if (b.exit_code == 0) return L::STRING_GANG_RESULT_OK;
    if (b.stopped()) return L::STRING_GANG_RESULT_STOPPED;
    if (!b.last_error.empty()) return reasonLine(b.last_error);
    if (!b.err.empty()) return reasonLine(b.err);
    return b.result_name.empty() ? exitCodeName(b.exit_code) : b.result_name;
  }

  void writeLine(const std::string& line) {
    if (out().discarding()) return;
    // Each line is flushed so that a reader at the other end of a pipe can follow the boxes while
    // they run.
    out().stream() << line << '\n' << std::flush;
  }

  void stopAll() {
    stopping_ = true;
    // One deadline holds for all boxes, counted from the moment of the request.
    stop_deadline_ = Clock::now() + kStopBound;
    for (Box& b : boxes_) {
      if (b.ended || b.pid <= 0) continue;
      b.stop_asked = true;
      ::kill(b.pid, SIGINT);
    }
  }

  // Does one read per call, so a box with much output does not hold up the others. `fd` must refer
  // to the box's own member, since its address decides which pipe is meant.
  void readFrom(Box& b, int& fd) {
    char buf[kReadChunk];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      // Text left in the buffer when standard output ends counts as a line even without its
      // newline.
      if (&fd == &b.out_fd && !b.line.empty() && !b.skipping) takeLine(b, b.line);
      b.line.clear();
      closeFd(fd);
      return;
    }
    if (&fd == &b.err_fd) {
      // With 65000 bytes kept and 1000 read, 536 are added to reach 65536; after that nothing is.
      // The pipe is still drained, because a full one would block the box's run.
      b.err.append(
          buf, std::min<std::size_t>(n, kMaxErrorBytes - std::min(kMaxErrorBytes, b.err.size())));
      return;
    }
    std::size_t from = 0;
    const std::size_t size = static_cast<std::size_t>(n);
    // A line may span several reads. With "x" held over, the chunk "ab\ncd" completes "xab" and
    // leaves "cd" for the next read.
    while (from < size) {
      const void* nl = std::memchr(buf + from, '\n', size - from);
      const std::size_t end = nl ? static_cast<const char*>(nl) - buf : size;
      if (!b.skipping) b.line.append(buf + from, end - from);
      // Past the limit the held text is dropped and the rest is skipped up to the next newline,
      // with one warning for the whole line. If that newline is in this same chunk, skipping keeps
      // the cut line from being taken below.
      if (b.line.size() > kMaxLineBytes) {
        b.line.clear();
        if (!b.skipping)
          b.shown.push_back(MessageEvent{MessageLevel::Warning,
                                         {strprintf(L::STRING_GANG_LINE_TOO_LONG, kMaxLineBytes)}});
        b.skipping = true;
      }
      if (nl == nullptr) break;
      if (!b.skipping) takeLine(b, b.line);
      b.line.clear();
      b.skipping = false;
      from = end + 1;
    }
  }

  void takeLine(Box& b, const std::string& line) {
    if (json_) {
      const std::string passed = withDevice(line, b.port);
      if (!passed.empty()) writeLine(passed);
    }
    // JSON mode needs this too: the summary takes the name of the exit code from the result line.
    ChildLine c = readChildLine(line);
    if (!c.programmer_uuid.empty()) b.programmer_uuid = c.programmer_uuid;
    if (!c.chip_uuid.empty()) b.chip_uuid = c.chip_uuid;
    switch (c.kind) {
      case ChildLine::Kind::Shown:
        if (!c.error.empty()) b.last_error = c.error;
        // Blocks that follow each other are joined into one report event, so that they are shown
        // as one report. This relies on a line marked as a block carrying a ReportEvent in
        // c.shown.
        if (c.block && b.last_was_block && !b.shown.empty() &&
            std::holds_alternative<ReportEvent>(b.shown.back())) {
          auto& blocks = std::get<ReportEvent>(b.shown.back()).blocks;
          for (ReportBlock& block : std::get<ReportEvent>(*c.shown).blocks)
            blocks.push_back(std::move(block));
        } else if (c.shown) {
          b.shown.push_back(std::move(*c.shown));
        }
        break;
      case ChildLine::Kind::Progress:
        dirty_ = true;
        b.stage = c.stage;
        // Whole percent, rounded down: 1 of 3 gives 33. A total of 0 gives 0 instead of a division
        // by zero.
        b.percent = c.total ? static_cast<int>(c.done * 100 / c.total) : 0;
        pipeProgress(b);
        break;
      case ChildLine::Kind::Waiting:
        dirty_ = true;
        b.stage = c.stage;
        b.percent = -1;
        pipeProgress(b);
        break;
      case ChildLine::Kind::Result:
        b.result_code = c.exit_code;
        b.result_name = c.name;
        break;
      default:
        break;
    }
    // Set for lines of any kind, so a line without the block mark between two blocks makes the
    // second one start a new report.
    b.last_was_block = c.block;
  }

  void pipeProgress(Box& b) {
    if (json_ || live_) return;
    // 10 and 19 percent both fall in step 1, so only the first of them is printed. A waiting stage
    // has no step and is printed each time; it also resets the step, so the next progress is
    // printed again.
    const int step = b.percent < 0 ? -1 : b.percent / kPipeStepPercent;
    if (step == b.printed_step && b.percent >= 0) return;
    b.printed_step = step;
    out().print(
        b.percent < 0
            ? strprintf(L::STRING_GANG_PIPE_STAGE, b.port.c_str(), b.stage.c_str())
            : strprintf(L::STRING_GANG_PIPE_PROGRESS, b.port.c_str(), b.stage.c_str(), b.percent));
  }

  void reapIfDone(Box& b) {
    // Both pipes must have ended first, so that the last error and the result line are known
    // before the outcome is printed.
    if (b.ended || b.pid <= 0 || b.out_fd >= 0 || b.err_fd >= 0) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(b.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    b.finished = Clock::now();
    b.ended = true;
    dirty_ = true;
    // A run ended by a signal gets a code above SIGNAL_EXIT_BASE, for example the base plus 9
    // after SIGKILL.
    b.exit_code = r < 0               ? M::NUMBER_ERROR_FAIL_VALUE
                  : WIFEXITED(status) ? WEXITSTATUS(status)
                                      : SIGNAL_EXIT_BASE + WTERMSIG(status);
    if (!json_ && !live_)
      out().print(
          strprintf(L::STRING_GANG_PIPE_END, b.port.c_str(), resultText(b).c_str(), b.exit_code));
    // This box is already marked as ended, so stopAll signals only the others. Their exits do not
    // trigger it again, as stopping_ is set by then.
    if (b.exit_code != 0 && fail_fast_ && !stopping_) stopAll();
  }

  std::string liveLine(const Box& b) const {
    std::string stage = b.stage.empty() ? L::STRING_GANG_STAGE_STARTING : b.stage;
    if (b.ended)
      stage = b.exit_code == 0 ? L::STRING_GANG_RESULT_OK
              : b.stopped()    ? L::STRING_GANG_RESULT_STOPPED
                               : L::STRING_GANG_STAGE_FAILED;
    // port_width_ is the longest port name, so the subtraction cannot wrap below zero and at least
    // two spaces follow.
    std::string line = b.port + std::string(port_width_ - b.port.size() + 2, ' ');
    std::string uuid = orNone(b.programmer_uuid);
    // Pads to a column of 18: a text of 10 characters gets 8 spaces, one of 16 or more gets 2.
    line += uuid + std::string(uuid.size() < 16 ? 18 - uuid.size() : 2, ' ') + stage;
    // A failed box shows no percentage. A successful one shows 100 even if its last progress line
    // said less, but none if it had no measure at the end.
    if (b.percent >= 0 && !(b.ended && b.exit_code != 0))
      line += strprintf(" %3d%%", b.ended && b.exit_code == 0 ? 100 : b.percent);
    return line;
  }

  void redraw(bool final) {
    if (!live_) return;
    const auto now = Clock::now();
    // The first and the final drawing are not held back; without the latter, the last change
    // within a tick could stay unseen.
    if (!final && drawn_ && (!dirty_ || now - last_draw_ < kTick)) return;
    dirty_ = false;
    last_draw_ = now;
    std::string text;
    // Moves the cursor up by one row per box, back to the first line drawn before; each line is
    // then cleared and rewritten. Other output in between would shift the rows.
    if (drawn_) text += "\x1b[" + std::to_string(boxes_.size()) + "A";
    for (const Box& b : boxes_) text += "\r\x1b[2K" + liveLine(b) + "\n";
    drawn_ = true;
    out().write(text);
  }

  std::vector<Box> boxes_;
  bool fail_fast_;
  bool json_ = false;
  bool live_ = false;
  bool drawn_ = false;
  bool dirty_ = false;  // a line changed since it was drawn
  bool stopping_ = false;
  std::size_t port_width_ = 0;
  Clock::time_point stop_deadline_;
  Clock::time_point last_draw_;
};

bool given(const ParsedArgs& parsed, std::string_view option) {
  // Not every command has each option, so has is asked only about one that the command declares.
  return parsed.declares(option) && parsed.has(option);
}

// Every programmer that answers the probe, with its UUID; the run ends as a
// device command without -d ends when none answers.
std::vector<Box> allProgrammers(const ParsedArgs& parsed) {
  const std::vector<ProbeResult> results =
      probeProgrammers(candidatePorts(false), probeSpeeds(parsed.integer(opt::baudrate)));
  // Comes before the results are used, so that a probe cut short by a stop is not reported as
  // finding no programmer.
  exitIfStopped();
  std::vector<Box> boxes;
  for (const ProbeResult& r : results) {
    if (r.state != ProbeState::Ready || !r.info) continue;
    Box b;
    b.port = r.port.name;
    b.programmer_uuid = programmerUuidText(r.info->uuid);
    boxes.push_back(std::move(b));
  }
  // An empty list must not go on to the run, where gangExitCode would turn no codes into success.
  if (boxes.empty()) {
    std::vector<Event> events{MessageEvent{MessageLevel::Error, {L::STRING_ERROR_NO_PROGRAMMER}}};
    for (Event& e : portListEvents(portListReport(results, true))) events.push_back(std::move(e));
    failShowing(events, M::NUMBER_ERROR_NOT_OPEN_PORT);
  }
  return boxes;
}

// The ports of the list, each with the UUID of the programmer that answers on
// it (asked once per port, all at once, before any box's run holds it).
std::vector<Box> listedProgrammers(const ParsedArgs& parsed, const std::string& device) {
  std::vector<Box> boxes;
  std::vector<PortCandidate> candidates;
  for (const std::string& port : splitPortList(device)) {
    Box b;
    b.port = port;
    boxes.push_back(std::move(b));
    // A port named twice becomes two boxes but is probed once: "A,B,A" gives three boxes and two
    // candidates.
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const PortCandidate& c) { return c.name == port; }))
      candidates.push_back(PortCandidate{port, L::STRING_LIST_NO_VALUE, ""});
  }
  const std::vector<ProbeResult> results =
      probeProgrammers(candidates, probeSpeeds(parsed.integer(opt::baudrate)));
  exitIfStopped();
  std::map<std::string, std::string> uuids;
  for (const ProbeResult& r : results)
    if (r.info) uuids[r.port.name] = programmerUuidText(r.info->uuid);
  // A port that did not answer gets an empty UUID here and keeps its box, unlike in
  // allProgrammers; its own run then decides the outcome.
  for (Box& b : boxes) b.programmer_uuid = uuids[b.port];
  return boxes;
}

}  // namespace

int runGang(const char* argv0, const std::vector<std::string>& args, const ParsedArgs& parsed,
            const ArgumentParser& parser) {
  // A missing device text becomes an empty one, which gangRefusal turns away as a list with an
  // empty entry.
  const std::string device = parsed.text(opt::device).value_or("");
  if (const auto refusal = gangRefusal(parsed.command, device, given(parsed, opt::yes)))
    failError(*refusal);
  const ArgumentParser* command = parser.findCommand(parsed.command);
  if (command == nullptr) return M::NUMBER_ERROR_FAIL_VALUE;

  std::vector<Box> boxes =
      device == ALL_PROGRAMMERS ? allProgrammers(parsed) : listedProgrammers(parsed, device);
  // Built in the order of the boxes, and before they are moved into the run, because start pairs
  // the two by index.
  std::vector<std::vector<std::string>> box_args;
  for (const Box& b : boxes)
    box_args.push_back(childArguments(args, parsed.command, command->arguments(), b.port));

  GangRun run(std::move(boxes), given(parsed, opt::failFast));
  // This is only the name the box's run sees as its own; the program executed is kSelf in either
  // case.
  run.start(argv0 != nullptr && *argv0 != '\0' ? argv0 : "qrv_prog7", box_args);
  run.wait();
  return run.report();
}

}  // namespace qrv::cli
