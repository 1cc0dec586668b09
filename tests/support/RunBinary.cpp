/*
 * Runs a program as a child process and collects its output, exit code and any timeout. The
 * constructor forks at once through start(); finish() then feeds stdin and drains both outputs in
 * one poll loop, so that neither side blocks on a full pipe, and reaps the child. A descriptor of
 * -1 means closed and a pid_ that is not positive means there is no child to signal or wait for;
 * the methods steer by these two marks. runProgram does the whole sequence in one call.
 */
#include "support/RunBinary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace qrv::test {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const RunOptions& options)
    : timeout_(options.timeout) {
  start(path, args, options);
}

ChildProcess::~ChildProcess() {
  // Still positive only if finish() has not reaped the child; it is killed and waited for so that
  // no process or zombie outlives the object.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(outFd_);
  closeFd(errFd_);
  closeFd(inFd_);
}

bool ChildProcess::signal(int sig) const {
  return pid_ > 0 && ::kill(pid_, sig) == 0;
}

RunResult ChildProcess::finish() {
  RunResult result;
  if (pid_ <= 0) {
    result.err = startError_;
    return result;
  }
  // Counted from the start of the child, not from this call, so time the test spends in between
  // uses up the same allowance.
  const auto deadline = startedAt_ + timeout_;
  // Only the outputs keep the loop going; a child that never reads its input does not hold it up.
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    auto add = [&](int fd, short events) {
      fds[n] = pollfd{fd, events, 0};
      return n++;
    };
    if (outFd_ >= 0) outIdx = add(outFd_, POLLIN);
    if (errFd_ >= 0) errIdx = add(errFd_, POLLIN);
    if (inFd_ >= 0) inIdx = add(inFd_, POLLOUT);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    const int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (outIdx >= 0 && fds[outIdx].revents) drain(outFd_, result.out);
    if (errIdx >= 0 && fds[errIdx].revents) drain(errFd_, result.err);
    if (inIdx >= 0 && fds[inIdx].revents) feed();
  }
  // Closed before the wait, so a child still reading its input sees the end of it and can finish.
  closeFd(inFd_);
  // Both outputs are closed; the child normally ends at once. One that
  // closed them and lives on is still bound by the deadline.
  if (!result.timedOut && !waitUntil(deadline)) {
    result.timedOut = true;
    ::kill(pid_, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may be given to another process, so signal() and the destructor must
  // no longer use it.
  pid_ = -1;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    // The shell's convention: a child ended by SIGKILL (9) gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  // Output already in the pipes after a kill is still worth showing.
  if (outFd_ >= 0) drain(outFd_, result.out);
  // The descriptors are non-blocking, so this returns even when a grandchild still holds the pipe
  // open.
  if (errFd_ >= 0) drain(errFd_, result.err);
  closeFd(outFd_);
  closeFd(errFd_);
  return result;
}

void ChildProcess::closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline) const {
  // A pidfd becomes readable when the process ends, which allows a wait with a time limit and
  // leaves the exit status for waitpid to collect.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd < 0) return true;  // no pidfd: the caller's waitpid blocks instead
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    ended = rc > 0;
    break;
  }
  ::close(pidfd);
  return ended;
}

// Reads until the pipe is empty for now, or closes it at end of file or on an error. As fd is the
// member itself, that close sets it to -1 and so ends the loop in finish().
void ChildProcess::drain(int& fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      into.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closeFd(fd);
    return;
  }
}

// MSG_NOSIGNAL: a child that exits early must not raise SIGPIPE in the test
// process.
void ChildProcess::feed() {
  // inPos_ remembers how far earlier calls got. When the socket is full the function returns and
  // the next POLLOUT resumes there; on any other error the rest of the text is dropped.
  while (inPos_ < stdinText_.size()) {
    const ssize_t put = ::send(inFd_, stdinText_.data() + inPos_, stdinText_.size() - inPos_,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      inPos_ += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;
  }
  closeFd(inFd_);
}

void ChildProcess::start(const std::string& path, const std::vector<std::string>& args,
                         const RunOptions& options) {
  startedAt_ = std::chrono::steady_clock::now();
  stdinText_ = options.stdinText.value_or("");

  // Everything the child needs is built before fork.
  std::vector<std::string> argStore;
  argStore.push_back(path);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only once argStore is complete, because growing the vector could move
  // the strings and leave them dangling.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : options.env) replaced = replaced || k == name;
    for (const auto& k : options.unsetEnv) replaced = replaced || k == name;
    // Names to be set are dropped here as well as those to be unset, so the entries appended below
    // do not appear twice.
    if (!replaced) envStore.push_back(entry);
  }
  for (const auto& [k, v] : options.env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPair[2] = {-1, -1};
  // Close-on-exec keeps the original descriptors out of the new program, while the copies dup2
  // makes on 0, 1 and 2 stay open. Stdin is a socket pair because feed() uses send(), which does
  // not work on a pipe.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPair[0], inPair[1]})
      if (fd >= 0) ::close(fd);
    return;
  }
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    ::dup2(inPair[1], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // A test process may block or ignore signals on its threads; the
    // program under test must start with the ordinary dispositions.
    sigset_t none;
    // The signal mask and ignored signals survive exec, so both are reset before it.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::sigaction(sig, &dfl, nullptr);
    // The directory changes before exec, so a relative program path is looked up from workDir.
    // Failure of either gives exit code 127, as in a shell.
    if (workDir && ::chdir(workDir) != 0) _exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    const char msg[] = "exec failed\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPair[1]);
  // The child's ends are closed above: a write end left open here would keep drain() from ever
  // seeing end of file.
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  inFd_ = inPair[0];
  if (pid < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    closeFd(outFd_);
    closeFd(errFd_);
    closeFd(inFd_);
    return;
  }
  pid_ = pid;
  for (int fd : {outFd_, errFd_, inFd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // With no text to send, the child sees the end of its input at once.
  if (stdinText_.empty()) closeFd(inFd_);
}

RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options) {
  ChildProcess child(path, args, options);
  return child.finish();
}

// Runs through the shell and keeps only standard output; a failed popen gives the same empty
// string as a silent command.
std::string runText(const std::string& command) {
  std::string text;
  FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!f) return text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) text += buf;
  ::pclose(f);
  return text;
}

}  // namespace qrv::test
