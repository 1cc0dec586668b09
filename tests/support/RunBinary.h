#pragma once
// Runs a program the way a user's shell would (but without a shell: no word
// splitting, no globbing) and captures what it writes.
//
//   auto r = qrv::test::runProgram(QRV_PROG7_BIN, {"info", "-d", port},
//                                  {.env = {{"HOME", home}}, .timeout = 5s});
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
// The child gets the parent's environment plus the additions, its standard
// input from a socket that carries `stdinText` (or nothing) and is then
// closed, and its standard output and error on two pipes that are read with
// poll until both close. Forking is safe in a test process that runs other
// threads: the child only calls async-signal-safe functions before exec.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qrv::test {

struct RunOptions {
  // Added to (or replacing entries of) the parent's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the environment the child gets.
  std::vector<std::string> unsetEnv;
  // Written to the child's standard input, which is closed afterwards. When
  // absent the child reads end-of-file at once.
  std::optional<std::string> stdinText;
  // Working directory of the child; empty keeps the parent's.
  std::string workDir;
  // The child is killed (SIGKILL) when it has not ended by then.
  std::chrono::milliseconds timeout{20000};
};

struct RunResult {
  std::string out;
  std::string err;
  // The exit status; 128 + signal number when a signal ended the child (as a
  // shell reports it); -1 when the child could not be started.
  int exitCode = -1;
  bool timedOut = false;
  bool signaled = false;
};

// A started child. finish() waits for it and collects its output; the
// destructor kills and reaps a child that was never finished. While the
// child runs unattended its output waits in the pipes (about 64 KiB each):
// a very chatty background child blocks until finish() drains them.
class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const RunOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& startError() const { return startError_; }

  // Sends a signal to the running child (for example SIGINT to stop a server).
  bool signal(int sig) const;

  // Feeds the remaining standard input, reads both outputs until they close
  // and reaps the child. The deadline counts from construction.
  RunResult finish();

 private:
  static void closeFd(int& fd);
  // Waits until the child has ended (without reaping it) or the deadline
  // passed; true when it ended.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) const;
  // Reads what is there; closes the descriptor at end-of-file.
  static void drain(int& fd, std::string& into);
  // Writes the next piece of standard input; closes it when all is written
  // or the child stopped reading.
  void feed();
  void start(const std::string& path, const std::vector<std::string>& args,
             const RunOptions& options);

  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point startedAt_;
  std::string stdinText_;
  std::size_t inPos_ = 0;
  std::string startError_;
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1, inFd_ = -1;
};

// Runs the program to its end (or its time-out) and returns what it wrote
// and how it ended.
RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// What a shell command line writes to its standard output, its errors
// dropped: for the system tools the tests check against (sha1sum, zbarimg).
std::string runText(const std::string& command);

}  // namespace qrv::test
